/*
 * Builds DNS queries and decodes DNS messages. dnsBuildRequest has dnsNameToLabels encode the
 * names and fills in the question count at the end. Decoding starts at dnsParseSections, which
 * walks one offset through the message: unaDNSRR::parse moves it past a record and hands the
 * record data to the object that dnsMakeTypedData picks by type. Typed parsers get the whole
 * message with an offset and an end rather than a slice, because compressed names point back to
 * earlier bytes. Fields must be read in wire order, since a successful read moves the offset that
 * the next one uses.
 */
#include "media/base/dns_records.h"

#include <algorithm>

#include "media/base/big_endian.h"

namespace taliq::media {
namespace {

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}


}  // namespace

std::string dnsNameToLabels(std::string_view name) {
  std::string out;
  size_t start = 0;
  // `<=` lets an empty name or one ending in a dot take one more pass with an empty piece, which
  // is skipped. The last piece sets start to size + 1, which ends the loop.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    std::string_view piece = name.substr(start, dot - start);
    start = dot + 1;
    if (piece.empty()) continue;
    // A length byte has only six bits for the size: with both top bits set, expandLabel would take
    // it for a compression pointer.
    if (piece.size() > 63) piece = piece.substr(0, 63);
    // The encoded name, with this label and the final 0 byte, must stay below 255 bytes.
    if (out.size() + 1 + piece.size() + 1 >= kDnsMaxNameText) continue;
    out.push_back(static_cast<char>(piece.size()));
    out.append(piece);
  }
  out.push_back('\0');
  return out;
}

std::string dnsBuildRequest(uint16_t id, const std::vector<std::string>& resources, uint16_t qtype,
                            uint8_t opCode, uint16_t qClass, bool recurse, uint16_t& questions) {
  std::string out;
  appendBe16(out, id);
  // The operation code sits in bits 11 to 14 and recursion desired in bit 8: opCode 2 with recurse
  // gives 0x1000 | 0x0100 = 0x1100.
  appendBe16(out, static_cast<uint16_t>(((opCode & 0x0F) << 11) | (recurse ? 0x0100 : 0)));
  appendBe16(out, 0);  // question count, written below
  appendBe16(out, 0);
  appendBe16(out, 0);
  appendBe16(out, 0);
  questions = 0;
  for (const std::string& line : resources) {
    const std::string_view name = trimmed(line);
    if (name.empty()) continue;
    const std::string labels = dnsNameToLabels(name);
    // The 4 bytes are the type and class that follow the name. A name that does not fit is passed
    // over, not the end of the loop, so a shorter one later may still be placed. For example "a.b"
    // encodes to 5 bytes and brings a bare header from 12 to 21 bytes.
    if (out.size() + labels.size() + 4 >= static_cast<size_t>(kDnsMaxUdpMessage)) continue;
    out += labels;
    appendBe16(out, qtype);
    appendBe16(out, qClass);
    ++questions;
  }
  // Bytes 4 and 5 are the question count, high byte first. It can only be set now because skipped
  // names are not counted.
  out[4] = static_cast<char>(questions >> 8);
  out[5] = static_cast<char>(questions & 0xFF);
  return out;
}

// The number readers share one rule: `end` is first cut to the message size, and a read that does
// not fit returns 0 and leaves the offset where it was. That 0 looks like a real value, so callers
// check the remaining length beforehand.
uint8_t unaDNSReader::readUInt8(int32_t& offset, int32_t end) const {
  end = std::min(end, size);
  if (offset < 0 || offset + 1 > end) return 0;
  return data[offset++];
}

uint16_t unaDNSReader::readUInt16(int32_t& offset, int32_t end) const {
  end = std::min(end, size);
  if (offset < 0 || offset + 2 > end) return 0;
  const uint16_t value = static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]);
  offset += 2;
  return value;
}

int16_t unaDNSReader::readInt16(int32_t& offset, int32_t end) const {
  // The same 16 bits are reinterpreted as signed: 0xFFFF reads as -1.
  return static_cast<int16_t>(readUInt16(offset, end));
}

uint32_t unaDNSReader::readUInt32(int32_t& offset, int32_t end) const {
  end = std::min(end, size);
  if (offset < 0 || offset + 4 > end) return 0;
  // Each byte is widened before shifting, as a byte of 0x80 or more shifted by 24 would not fit a
  // signed int. Bytes 192, 0, 2, 1 give 0xC0000201.
  const uint32_t value = (uint32_t{data[offset]} << 24) | (uint32_t{data[offset + 1]} << 16) |
                         (uint32_t{data[offset + 2]} << 8) | uint32_t{data[offset + 3]};
  offset += 4;
  return value;
}

std::string unaDNSReader::readBlock(int32_t& offset, int32_t end, int32_t count) const {
  end = std::min(end, size);
  if (count <= 0 || offset < 0 || offset >= end) return {};
  count = std::min(count, end - offset);
  std::string out(reinterpret_cast<const char*>(data + offset), static_cast<size_t>(count));
  offset += count;
  return out;
}

// Follows labels and pointers with `at`, while `offset` stops moving at the first pointer: the
// caller goes on after the name as stored, not after the place it points to. Damaged input is not
// reported; the text gathered so far is returned.
std::string unaDNSReader::expandLabel(int32_t end, bool isText, int32_t& offset) const {
  std::string text;
  end = std::min(end, size);
  int32_t at = offset;         // where reading goes on
  bool jumped = false;         // reading follows a compression pointer
  bool separatorDue = false;   // a pointer's "." was written, the next label adds none
  int32_t segmentStart = at;   // a pointer must land before the part it interrupts
  int32_t pointers = 0;
  bool cut = false;            // the text reached its limit: labels are skipped, not kept
  while (at >= 0 && at < end) {
    const uint8_t byte = data[at];
    // Character strings are never compressed: their length byte may be 192 or more.
    if (byte >= 0xC0 && !isText) {
      // The dot is written before the jump, and separatorDue keeps the label at the target from
      // adding a second one.
      if (!text.empty() && !separatorDue) text.push_back('.');
      separatorDue = true;
      int32_t target = -1;
      // The low 14 bits are an offset from the start of the message: 0xC0 0x0C gives 12, the first
      // byte after the header.
      if (at + 1 < size) target = ((byte & 0x3F) << 8) | data[at + 1];
      if (!jumped) offset = at + 2;
      jumped = true;
      // Each target must lie below the start of the part being read, so targets strictly decrease
      // and a chain of pointers cannot loop.
      if (target < 0 || target >= end || target >= segmentStart || ++pointers > kDnsMaxPointers)
        break;
      at = target;
      segmentStart = target;
      continue;
    }
    if (byte == 0) {
      ++at;
      if (!jumped) offset = at;
      jumped = true;  // the name has ended
      break;
    }
    // A label running past the bound is dropped whole, and without an earlier pointer the offset
    // stays on its length byte.
    if (at + 1 + byte > end) break;
    if (!cut) {
      const size_t extra = (text.empty() || separatorDue ? 0 : 1) + byte;
      if (text.size() + extra > kDnsMaxNameText) {
        cut = true;
      } else {
        if (!text.empty() && !separatorDue) text.push_back('.');
        text.append(reinterpret_cast<const char*>(data + at + 1), byte);
        separatorDue = false;
      }
    }
    // Labels left out of the text are still stepped over, so the offset ends up behind the
    // complete name.
    at += 1 + byte;
    if (!jumped) offset = at;
    if (isText) break;
  }
  if (!jumped && at > offset) offset = at;
  // Only domain names get the root's dot; an empty character string stays empty.
  if (text.empty() && !isText) text = ".";
  return text;
}

void unaDNSRR_A::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  // Shorter data leaves the address at 0.
  if (end - offset >= 4) f_ip = reader.readUInt32(offset, end);
}

void unaDNSRR_NS::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  f_ns = reader.expandLabel(end, false, offset);
}

void unaDNSRR_CNAME::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  f_cname = reader.expandLabel(end, false, offset);
}

void unaDNSRR_SOA::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  // The 20 bytes of numbers follow the two names: the names are read with end bounds that
  // leave room for them.
  f_mname = reader.expandLabel(end - 21, false, offset);
  // The first name's bound is one byte lower than this one because the second name needs at least
  // its own 0 byte before the numbers.
  f_rname = reader.expandLabel(end - 20, false, offset);
  if (end - offset >= 20) {
    f_serial = reader.readUInt32(offset, end);
    f_refresh = reader.readUInt32(offset, end);
    f_retry = reader.readUInt32(offset, end);
    f_expire = reader.readUInt32(offset, end);
    f_min = reader.readUInt32(offset, end);
  }
}

void unaDNSRR_PTR::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  f_domain = reader.expandLabel(end, false, offset);
}

void unaDNSRR_MX::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  // Data too short for the preference leaves both fields at their defaults, so the exchange is
  // empty here rather than ".".
  if (end - offset < 2) return;
  f_pref = reader.readInt16(offset, end);
  f_exchange = reader.expandLabel(end, false, offset);
}

void unaDNSRR_TXT::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  f_text = reader.expandLabel(end, true, offset);
}

void unaDNSRR_RP::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  f_mbox = reader.expandLabel(end, false, offset);
  f_dname = reader.expandLabel(end, false, offset);
}

void unaDNSRR_AAAA::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  if (end - offset >= 16) f_ip = reader.readBlock(offset, end, 16);
}

void unaDNSRR_SRV::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  if (end - offset >= 6) {
    f_priority = reader.readUInt16(offset, end);
    f_weight = reader.readUInt16(offset, end);
    f_port = reader.readUInt16(offset, end);
  }
  f_target = reader.expandLabel(end, false, offset);
}

void unaDNSRR_NAPTR::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  if (end - offset >= 4) {
    f_order = reader.readUInt16(offset, end);
    f_pref = reader.readUInt16(offset, end);
  }
  // Three length-prefixed strings come first, then a domain name, hence the change of the isText
  // argument on the last call.
  f_flags = reader.expandLabel(end, true, offset);
  f_services = reader.expandLabel(end, true, offset);
  f_regexp = reader.expandLabel(end, true, offset);
  f_replace = reader.expandLabel(end, false, offset);
}

void unaDNSRR_RRSIG::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  // 18 is the size of the fixed part: 2 + 1 + 1 + 4 + 4 + 4 + 2 bytes.
  if (end - offset >= 18) {
    f_typeCovered = reader.readUInt16(offset, end);
    f_algo = reader.readUInt8(offset, end);
    f_labels = reader.readUInt8(offset, end);
    f_originalTTL = reader.readUInt32(offset, end);
    f_signatureExpiration = reader.readUInt32(offset, end);
    f_signatureInception = reader.readUInt32(offset, end);
    f_keyTag = reader.readUInt16(offset, end);
  }
  f_signer = reader.expandLabel(end, false, offset);
  // The signature has no length of its own: it is whatever the signer name leaves of the record
  // data.
  f_signature = reader.readBlock(offset, end, end - offset);
}

void unaDNSRR_DNSKEY::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  if (end - offset >= 4) {
    const uint16_t flags = reader.readUInt16(offset, end);
    // The two flags are independent bits: 257 (0x0101) sets both, 256 sets only f_zoneKF.
    f_zoneKF = (flags & 0x0100) != 0;
    f_SEP = (flags & 0x0001) != 0;
    f_proto = reader.readUInt8(offset, end);
    f_algo = reader.readUInt8(offset, end);
  }
  f_pubKey = reader.readBlock(offset, end, end - offset);
}

void unaDNSRR_NSEC::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  f_nextDomain = reader.expandLabel(end, false, offset);
  // The type bitmap is kept as raw bytes and not decoded.
  f_bitmap = reader.readBlock(offset, end, end - offset);
}

void unaDNSRR_NSEC3PARAM::parse(const unaDNSReader& reader, int32_t offset, int32_t end) {
  if (end - offset < 5) return;
  f_algo = reader.readUInt8(offset, end);
  f_flags = reader.readUInt8(offset, end);
  f_iterations = reader.readUInt16(offset, end);
  const uint8_t saltLength = reader.readUInt8(offset, end);
  // A salt length larger than the remaining data is cut by readBlock, so the salt can be shorter
  // than announced.
  f_salt = reader.readBlock(offset, end, saltLength);
  if (f_salt.empty()) f_salt = "-";
}

// The cases are DNS type codes. A new record type needs its class and a case here; without the
// case its records are still kept, with only the offset and length of their data.
std::unique_ptr<unaDNSRR_subType> dnsMakeTypedData(uint16_t type) {
  switch (type) {
    case 1: return std::make_unique<unaDNSRR_A>();
    case 2: return std::make_unique<unaDNSRR_NS>();
    case 5: return std::make_unique<unaDNSRR_CNAME>();
    case 6: return std::make_unique<unaDNSRR_SOA>();
    case 12: return std::make_unique<unaDNSRR_PTR>();
    case 15: return std::make_unique<unaDNSRR_MX>();
    case 16: return std::make_unique<unaDNSRR_TXT>();
    case 17: return std::make_unique<unaDNSRR_RP>();
    case 28: return std::make_unique<unaDNSRR_AAAA>();
    case 33: return std::make_unique<unaDNSRR_SRV>();
    case 35: return std::make_unique<unaDNSRR_NAPTR>();
    case 46: return std::make_unique<unaDNSRR_RRSIG>();
    case 47: return std::make_unique<unaDNSRR_NSEC>();
    case 48: return std::make_unique<unaDNSRR_DNSKEY>();
    case 51: return std::make_unique<unaDNSRR_NSEC3PARAM>();
    default: return nullptr;
  }
}

bool unaDNSRR::parse(const unaDNSReader& reader, int32_t& offset, int32_t maxLen,
                     bool isQuestion) {
  maxLen = std::min(maxLen, reader.size);
  f_isQuestion = isQuestion;
  if (offset >= maxLen) return false;
  // The bound leaves room for the type and class that must follow any name.
  f_name = reader.expandLabel(maxLen - 4, false, offset);
  if (offset + 4 > maxLen) return false;
  f_type = reader.readUInt16(offset, maxLen);
  f_class = reader.readUInt16(offset, maxLen);
  if (isQuestion) return true;
  // The time to live takes 4 bytes and the data length 2.
  if (offset + 6 > maxLen) return false;
  f_ttl = reader.readUInt32(offset, maxLen);
  const int32_t announced = reader.readUInt16(offset, maxLen);
  // Cutting the announced length to what is left keeps the typed parser inside the message: 40
  // announced with 16 bytes left becomes 16.
  f_rdlen = std::min(announced, maxLen - offset);
  f_rdata = offset;
  f_rdataObj = dnsMakeTypedData(f_type);
  // The typed parser gets a copy of the offset, so the next record's position depends only on
  // f_rdlen, however much the parser consumed.
  if (f_rdataObj != nullptr) f_rdataObj->parse(reader, offset, offset + f_rdlen);
  offset += f_rdlen;
  return true;
}

void dnsParseSections(std::string_view message, unaDNSSections& sections) {
  // Results of an earlier call are cleared first, so a message shorter than the header yields four
  // empty sections.
  sections = {};
  if (message.size() < 12) return;
  const unaDNSReader reader{reinterpret_cast<const uint8_t*>(message.data()),
                            static_cast<int32_t>(std::min<size_t>(message.size(), 0x7FFFFFFF))};
  // The id and flags in bytes 0 to 3 are not looked at; the four counts fill bytes 4 to 11.
  int32_t offset = 4;
  uint16_t counts[4];
  for (uint16_t& count : counts) count = reader.readUInt16(offset, reader.size);
  // This is the order of the sections on the wire. Index 0 holds the questions, which have no time
  // to live or data.
  std::vector<unaDNSRR>* lists[4] = {&sections.QD, &sections.AN, &sections.NS, &sections.AR};
  offset = 12;
  for (int section = 0; section < 4; ++section) {
    for (uint16_t i = 0; i < counts[section]; ++i) {
      unaDNSRR record;
      // After a failure the start of the next record is unknown, so the remaining sections are
      // given up too; records already stored stay.
      if (!record.parse(reader, offset, reader.size, section == 0)) return;
      lists[section]->push_back(std::move(record));
    }
  }
}

}  // namespace taliq::media
