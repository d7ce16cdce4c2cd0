// unaMpegTSDemuxer: splits an MPEG-2 transport stream read from a bit reader into 188-byte
// packets, follows the program tables (PAT, CAT, PMT, TSDT) and the DVB service tables (NIT,
// SDT, EIT), keeps what it learns in lists, and hands elementary-stream payload, programme
// events and table arrivals to three virtual operations.
//
// Every length read from a packet or a section is bounded by what that packet or section
// holds. Section CRCs are read and not checked; version and section numbers do not filter.
// At most 256 PES PIDs are remembered; a further one is still told by its start code.
//
// Ownership: the demuxer owns its lists, their objects and its section readers; the reader
// belongs to the caller and must outlive the demuxer. Objects handed to onDX_event and the
// buffer handed to onDX_payload are valid only during the call. Thread safety: one thread at a
// time (the one that calls demux); the virtual operations run on it.
#ifndef TALIQ_MEDIA_BASE_MPEG_TS_H_
#define TALIQ_MEDIA_BASE_MPEG_TS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "media/base/bit_reader.h"
#include "media/base/id_list.h"
#include "media/base/object.h"

namespace taliq::media {

class unaMpegTSDescriptorList;
class unaMpegTSDemuxer;

// A keyed object of the tables with its own descriptor list.
class unaMpegTS_pwnID : public unaObject {
 public:
  ~unaMpegTS_pwnID() override;
  int32_t ID() const { return f_ID; }
  unaMpegTSDescriptorList* desc() const { return f_desc2; }
  // Reads the object's body from `reader`, `len` bytes being available; returns the bytes
  // consumed (never more than len).
  virtual int32_t reparse(unaBitReader_abstract* reader, int32_t len);
  // Bytes the constructor's reading consumed.
  int32_t parsed() const { return f_parsed; }

 protected:
  // Descriptors hold no list of their own (`withList` false); every other object does.
  explicit unaMpegTS_pwnID(int32_t id, bool withList = true);
  int32_t f_ID;
  unaMpegTSDescriptorList* f_desc2;
  int32_t f_parsed = 0;
};

// A list of keyed objects that owns them.
class unaMpegTS_pwnIDList : public unaIdList {
 public:
  unaMpegTS_pwnIDList();
  unaMpegTS_pwnID* byId(int32_t id) { return static_cast<unaMpegTS_pwnID*>(itemById(id)); }
  unaMpegTS_pwnID* at(int32_t index) { return static_cast<unaMpegTS_pwnID*>(get(index)); }

 protected:
  int64_t getId(void* item) override { return static_cast<unaMpegTS_pwnID*>(item)->ID(); }
};

class unaMpegTSDescriptor : public unaMpegTS_pwnID {
 public:
  unaMpegTSDescriptor(unaBitReader_abstract* reader, int32_t len);
  int32_t reparse(unaBitReader_abstract* reader, int32_t len) override;
  const uint8_t* data() const { return f_data; }
  int32_t dataLen() const { return f_dataLen; }
  // The data as 8-bit text, bytes below 32 as spaces, without leading or trailing blanks.
  std::string asString() const;

 private:
  uint8_t f_data[256] = {};
  int32_t f_dataLen = 0;
};

class unaMpegTSDescriptorList : public unaMpegTS_pwnIDList {
 public:
  // Reads descriptors from at most `len` bytes; the latest descriptor of a tag replaces an
  // earlier one. `len` returns the bytes used.
  void addDesc(unaBitReader_abstract* reader, int32_t& len);
  // The text of the descriptor with `tag`, or an empty text.
  std::string getDAsString(int32_t tag);
};

class unaMpegES : public unaMpegTS_pwnID {
 public:
  // `continuity` < 0: no counter seen yet.
  unaMpegES(int32_t pid, uint32_t nid, int32_t continuity);
  // True when `counter` is the one expected after the stored one (a repeat is a break).
  bool updateContinuity(int32_t counter);
  int32_t streamID() const { return f_streamID; }
  uint32_t NID() const { return f_NID; }
  bool scrambled() const { return f_scrambled; }
  bool priority() const { return f_priority; }
  int64_t totalCnt() const { return f_totalCnt; }
  uint8_t streamType() const { return f_streamType; }

 private:
  friend class unaMpegTSDemuxer;
  friend class unaMpegTSNetwork;
  int32_t f_streamID = 0;
  uint32_t f_NID;
  int32_t f_continuity;
  bool f_scrambled = false;
  bool f_priority = false;
  int64_t f_totalCnt;
  uint8_t f_streamType = 0;
};

class unaMpegTSProgram : public unaMpegTS_pwnID {
 public:
  // `pmt` -1: not yet known.
  unaMpegTSProgram(int32_t num, int32_t pmt, int32_t pcr);
  int32_t PID_PMT() const { return f_PID_PMT; }
  int32_t PID_PCR() const { return f_PID_PCR; }
  const std::vector<int32_t>& streams() const { return f_streams; }

 private:
  friend class unaMpegTSDemuxer;
  int32_t f_PID_PMT;
  int32_t f_PID_PCR;
  std::vector<int32_t> f_streams;
};

class unaMpegTSService : public unaMpegTS_pwnID {
 public:
  unaMpegTSService(int32_t srvID, uint32_t nid, uint32_t tsid, bool thisStream,
                   unaBitReader_abstract* reader, int32_t len);
  int32_t reparse(unaBitReader_abstract* reader, int32_t len) override;
  uint32_t NID() const { return f_network_id; }
  uint32_t TSID() const { return f_ts_id; }
  bool this_stream() const { return f_this_stream; }
  bool EIT_schedule_flag() const { return f_EIT_schedule_flag; }
  bool EIT_present_following_flag() const { return f_EIT_present_following_flag; }
  int32_t running_status() const { return f_running_status; }
  bool free_CA_mode() const { return f_free_CA_mode; }

 private:
  friend class unaMpegTSDemuxer;
  uint32_t f_network_id;
  uint32_t f_ts_id;
  bool f_this_stream;
  bool f_EIT_schedule_flag = false;
  bool f_EIT_present_following_flag = false;
  int32_t f_running_status = 0;
  bool f_free_CA_mode = false;
};

class unaMpegTSEvent : public unaMpegTS_pwnID {
 public:
  unaMpegTSEvent(int32_t evID, uint32_t tsid, uint32_t nid, int32_t srvID,
                 unaBitReader_abstract* reader, int32_t len);
  int32_t reparse(unaBitReader_abstract* reader, int32_t len) override;
  uint32_t TSID() const { return f_ts_id; }
  uint32_t NID() const { return f_network_id; }
  int32_t srvID() const { return f_service_id; }
  // The five start_time bytes in transmission order, the first in the lowest byte.
  uint64_t startTime() const { return f_start_time; }
  // The 24-bit BCD duration as read.
  uint32_t duration() const { return f_duration; }
  int32_t running_status() const { return f_running_status; }
  bool free_CA_mode() const { return f_free_CA_mode; }

 private:
  uint32_t f_ts_id;
  uint32_t f_network_id;
  int32_t f_service_id;
  uint64_t f_start_time = 0;
  uint32_t f_duration = 0;
  int32_t f_running_status = 0;
  bool f_free_CA_mode = false;
};

class unaMpegTSNetwork : public unaMpegTS_pwnID {
 public:
  unaMpegTSNetwork(unaMpegTSDemuxer* dex, int32_t id, unaBitReader_abstract* reader, int32_t len);
  int32_t reparse(unaBitReader_abstract* reader, int32_t len) override;

 private:
  unaMpegTSDemuxer* f_demuxer;
};

// Collects the sections of one PID.
class unaMpegTSDemuxerSectionReader : public unaBitReader_stream {
 public:
  unaMpegTSDemuxerSectionReader(unaMpegTSDemuxer* demuxer, int32_t pid);
  int32_t PID() const { return f_pid; }
  int32_t subID() const { return f_subID; }
  // Takes the section bytes of a packet from `reader`: `len` bytes on entry, the bytes used on
  // return (all of them, but 1 after a bad pointer field); `ps` is the unit-start flag.
  void append(unaBitReader_abstract* reader, int32_t& len, bool ps);

 protected:
  void doRestart() override;

 private:
  // Copies `count` bytes from `reader` into the section.
  void take(unaBitReader_abstract* reader, int32_t count);
  void fillAndParse();
  // Reads a section header and what follows of it in the packet; returns the bytes used.
  int32_t startOver(unaBitReader_abstract* reader, int32_t avail);

  unaMpegTSDemuxer* f_demuxer;
  int32_t f_pid;
  int32_t f_table_id = 0;
  int32_t f_expectedLen = 0;
  int32_t f_collected = 0;
  bool f_syntax = false;
  int32_t f_subID = 0;
  int32_t f_version = 0;
  bool f_current = false;
  int32_t f_sec_num = 0;
  int32_t f_sec_lastNum = 0;
  uint8_t f_subReadBuf[256] = {};
};

struct unaMpegTSDemuxerStat {
  uint64_t r_totalPackets = 0;
  uint64_t r_totalPacketsSkipped = 0;
  uint64_t r_totalPayload = 0;
};

class unaMpegTSDemuxer : public unaObject {
 public:
  static constexpr int32_t kMaxKnownPES = 256;

  explicit unaMpegTSDemuxer(unaBitReader_abstract* reader);
  ~unaMpegTSDemuxer() override;

  // Processes the packets available in the reader; true when a sync byte was met. `loop`
  // false stops after one packet; `lookupSynch` false stops at the first byte that is not a
  // sync byte. More out-of-sync runs than good packets within 100 ends the call.
  bool demux(bool loop, bool lookupSynch, void* userData);

  const unaMpegTSDemuxerStat& stat() const { return f_stat; }
  unaMpegTS_pwnIDList* estreams() { return &f_estreams; }
  unaMpegTS_pwnIDList* programs() { return &f_programs; }
  unaMpegTS_pwnIDList* services() { return &f_services; }
  unaMpegTS_pwnIDList* networks() { return &f_networks; }
  unaMpegTSDescriptorList* desc() { return &f_descriptors; }
  uint32_t tsID() const { return f_ts_id; }
  uint32_t NID() const { return f_NID; }
  bool tolerateContinuity() const { return f_tolerateC; }
  void setTolerateContinuity(bool value) { f_tolerateC = value; }

 protected:
  // Payload bytes of a packet that no section reader took; `data` is valid during the call.
  virtual void onDX_payload(int32_t pid, const uint8_t* data, void* userData, int32_t len);
  // One event of an EIT section; freed right after the call.
  virtual void onDX_event(int32_t pid, unaMpegTSEvent* event);
  // After every section handled.
  virtual void onDX_table(int32_t pid, int32_t tableID);

 private:
  friend class unaMpegTSDemuxerSectionReader;
  friend class unaMpegTSNetwork;

  // Handles the rest of a packet after its four header bytes; returns the bytes used.
  int32_t packet(uint32_t header, void* userData);
  // Reads a PES header; false drops the packet. `used` grows by the bytes read.
  bool readPES(int32_t pid, int32_t avail, int32_t& used);
  bool isPSI(int32_t pid);
  bool isKnownPES(int32_t pid) const;
  unaMpegTSDemuxerSectionReader* sectionReader(int32_t pid, bool create);
  unaMpegES* stream(int32_t pid, uint32_t nid, int32_t continuity);
  // Parses a section body of `len` bytes from `reader`, passing over whatever it leaves.
  void parseSection(unaMpegTSDemuxerSectionReader* section, int32_t tableID,
                    unaBitReader_abstract* reader, int32_t len);

  unaBitReader_abstract* f_reader;
  uint8_t f_payload[256] = {};
  uint32_t f_ts_id = 0;
  uint32_t f_NID = 0xFFFFFFFF;
  int32_t f_known_PES[kMaxKnownPES] = {};
  int32_t f_known_PEScount = 0;
  unaMpegTS_pwnIDList f_estreams;
  unaMpegTS_pwnIDList f_programs;
  unaMpegTSDescriptorList f_descriptors;
  unaMpegTS_pwnIDList f_services;
  unaMpegTS_pwnIDList f_networks;
  unaMpegTSDemuxerStat f_stat;
  std::vector<unaMpegTSDemuxerSectionReader*> f_sreaders;
  bool f_tolerateC = false;
  int32_t f_statOOSPackets = 0;
  int32_t f_statOKPackets = 0;
  int32_t f_statPackets = 0;
};

}  // namespace taliq::media

#endif  // TALIQ_MEDIA_BASE_MPEG_TS_H_
