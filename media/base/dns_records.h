// DNS messages: request building, name reading and resource records with typed data.
//
// unaDNSRR reads one question or resource record out of a received message; its typed data
// object (unaDNSRR_A ... unaDNSRR_NSEC3PARAM) reads the record data of the fifteen types the
// client knows. Reading never goes past the message: a name stops at the end bound, at 255
// bytes of text, at a compression pointer that does not point before the name part it
// interrupts, and after 32 pointers.
//
// Ownership: a record owns its typed data object; records keep no pointer into the message
// (the data location is an offset). Plain objects: one thread at a time.
#ifndef TALIQ_MEDIA_BASE_DNS_RECORDS_H_
#define TALIQ_MEDIA_BASE_DNS_RECORDS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::media {

inline constexpr int32_t kDnsMaxUdpMessage = 512;
inline constexpr size_t kDnsMaxNameText = 255;
inline constexpr int32_t kDnsMaxPointers = 32;

// The labels of `name` (cut at dots, empty pieces skipped, labels cut to 63 bytes, a label
// that would bring the encoded name to 255 bytes or more left out), ending with the 0 byte.
// "." alone is the root.
std::string dnsNameToLabels(std::string_view name);

// The request message for the trimmed, non-empty lines of `resources`: the 12-byte header (id,
// operation code, recursion desired), then one question per name while the message stays below
// 512 bytes. `questions` receives the count placed.
std::string dnsBuildRequest(uint16_t id, const std::vector<std::string>& resources, uint16_t qtype,
                            uint8_t opCode, uint16_t qClass, bool recurse, uint16_t& questions);

// A bounded reader over a received message.
struct unaDNSReader {
  const uint8_t* data = nullptr;
  int32_t size = 0;  // bytes of the message; pointers must land inside it

  // Big-endian numbers at `offset` (advanced); 0 when they would pass `end`.
  uint16_t readUInt16(int32_t& offset, int32_t end) const;
  int16_t readInt16(int32_t& offset, int32_t end) const;
  uint32_t readUInt32(int32_t& offset, int32_t end) const;
  uint8_t readUInt8(int32_t& offset, int32_t end) const;
  // `count` bytes (cut to what is left before `end`); empty for count <= 0.
  std::string readBlock(int32_t& offset, int32_t end, int32_t count) const;
  // A domain name (or with `isText` one length-prefixed character string) at `offset`, read
  // while the offset is below `end`. An empty name reads as ".".
  std::string expandLabel(int32_t end, bool isText, int32_t& offset) const;
};

class unaDNSRR;

// The typed data of a record; parse reads the record data [offset, end).
class unaDNSRR_subType {
 public:
  virtual ~unaDNSRR_subType() = default;
  virtual void parse(const unaDNSReader& reader, int32_t offset, int32_t end) = 0;
};

class unaDNSRR_A : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  uint32_t ipH() const { return f_ip; }

 private:
  uint32_t f_ip = 0;
};

class unaDNSRR_NS : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  const std::string& ns() const { return f_ns; }

 private:
  std::string f_ns;
};

class unaDNSRR_CNAME : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  const std::string& cname() const { return f_cname; }

 private:
  std::string f_cname;
};

class unaDNSRR_SOA : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  const std::string& mname() const { return f_mname; }
  const std::string& rname() const { return f_rname; }
  uint32_t serial() const { return f_serial; }
  uint32_t refresh() const { return f_refresh; }
  uint32_t retry() const { return f_retry; }
  uint32_t expire() const { return f_expire; }
  uint32_t min() const { return f_min; }

 private:
  std::string f_mname, f_rname;
  uint32_t f_serial = 0, f_refresh = 0, f_retry = 0, f_expire = 0, f_min = 0;
};

class unaDNSRR_PTR : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  const std::string& domain() const { return f_domain; }

 private:
  std::string f_domain;
};

class unaDNSRR_MX : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  int16_t preference() const { return f_pref; }
  const std::string& exchange() const { return f_exchange; }

 private:
  int16_t f_pref = 0;
  std::string f_exchange;
};

class unaDNSRR_TXT : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  // The first character string.
  const std::string& text() const { return f_text; }

 private:
  std::string f_text;
};

class unaDNSRR_RP : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  const std::string& mbox() const { return f_mbox; }
  const std::string& dname() const { return f_dname; }

 private:
  std::string f_mbox, f_dname;
};

class unaDNSRR_AAAA : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  // The 16 address bytes (empty when the data was shorter).
  const std::string& ip() const { return f_ip; }

 private:
  std::string f_ip;
};

class unaDNSRR_SRV : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  uint16_t priority() const { return f_priority; }
  uint16_t weight() const { return f_weight; }
  uint16_t port() const { return f_port; }
  const std::string& target() const { return f_target; }

 private:
  uint16_t f_priority = 0, f_weight = 0, f_port = 0;
  std::string f_target;
};

class unaDNSRR_NAPTR : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  uint16_t order() const { return f_order; }
  uint16_t pref() const { return f_pref; }
  const std::string& flags() const { return f_flags; }
  const std::string& services() const { return f_services; }
  const std::string& regexp() const { return f_regexp; }
  const std::string& replace() const { return f_replace; }

 private:
  uint16_t f_order = 0, f_pref = 0;
  std::string f_flags, f_services, f_regexp, f_replace;
};

class unaDNSRR_RRSIG : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  uint16_t typeCovered() const { return f_typeCovered; }
  uint8_t algo() const { return f_algo; }
  uint8_t labels() const { return f_labels; }
  uint32_t originalTTL() const { return f_originalTTL; }
  uint32_t signatureExpiration() const { return f_signatureExpiration; }
  uint32_t signatureInception() const { return f_signatureInception; }
  uint16_t keyTag() const { return f_keyTag; }
  const std::string& signer() const { return f_signer; }
  const std::string& signature() const { return f_signature; }

 private:
  uint16_t f_typeCovered = 0;
  uint8_t f_algo = 0, f_labels = 0;
  uint32_t f_originalTTL = 0, f_signatureExpiration = 0, f_signatureInception = 0;
  uint16_t f_keyTag = 0;
  std::string f_signer, f_signature;
};

class unaDNSRR_DNSKEY : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  bool zoneKF() const { return f_zoneKF; }
  bool SEP() const { return f_SEP; }
  uint8_t proto() const { return f_proto; }
  uint8_t algo() const { return f_algo; }
  const std::string& pubKey() const { return f_pubKey; }

 private:
  bool f_zoneKF = false, f_SEP = false;
  uint8_t f_proto = 0, f_algo = 0;
  std::string f_pubKey;
};

class unaDNSRR_NSEC : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  const std::string& nextDomain() const { return f_nextDomain; }
  const std::string& bitmap() const { return f_bitmap; }

 private:
  std::string f_nextDomain, f_bitmap;
};

class unaDNSRR_NSEC3PARAM : public unaDNSRR_subType {
 public:
  void parse(const unaDNSReader& reader, int32_t offset, int32_t end) override;
  uint8_t algo() const { return f_algo; }
  uint8_t flags() const { return f_flags; }
  uint16_t iterations() const { return f_iterations; }
  // The salt bytes, "-" when empty.
  const std::string& salt() const { return f_salt; }

 private:
  uint8_t f_algo = 0, f_flags = 0;
  uint16_t f_iterations = 0;
  std::string f_salt;
};

// One question or resource record.
class unaDNSRR {
 public:
  // Reads a record at `offset` (advanced past it) of a message of `maxLen` bytes. False when
  // the record was cut short by the end of the message (the caller stops reading there).
  bool parse(const unaDNSReader& reader, int32_t& offset, int32_t maxLen, bool isQuestion);

  bool isQuestion() const { return f_isQuestion; }
  const std::string& rname() const { return f_name; }
  uint16_t rtype() const { return f_type; }
  uint16_t rclass() const { return f_class; }
  uint32_t rttl() const { return f_ttl; }
  int32_t rdlen() const { return f_rdlen; }
  // Offset of the record data in the message.
  int32_t rdata() const { return f_rdata; }
  // The typed data, or null for other types.
  const unaDNSRR_subType* rdataObj() const { return f_rdataObj.get(); }
  template <class T>
  const T* rdataAs() const {
    return dynamic_cast<const T*>(f_rdataObj.get());
  }

 private:
  std::string f_name;
  uint16_t f_type = 0;
  uint16_t f_class = 0;
  uint32_t f_ttl = 0;
  int32_t f_rdlen = 0;
  int32_t f_rdata = 0;
  bool f_isQuestion = false;
  std::unique_ptr<unaDNSRR_subType> f_rdataObj;
};

// The typed data object for `type`, or null.
std::unique_ptr<unaDNSRR_subType> dnsMakeTypedData(uint16_t type);

// The four sections of an answer.
struct unaDNSSections {
  std::vector<unaDNSRR> QD, AN, NS, AR;
};

// Reads the four sections of `message` with the header's counts; records that could be read
// whole are kept, and a record cut short ends the reading.
void dnsParseSections(std::string_view message, unaDNSSections& sections);

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_DNS_RECORDS_H_
