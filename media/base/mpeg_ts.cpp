/*
 * Cuts a transport stream into 188-byte packets and sorts their contents by PID. demux finds the
 * sync byte and gives the rest of the header to packet, which checks continuity, then feeds tables
 * to a section reader and other payload to onDX_payload. A section that fits in one packet is
 * parsed straight from the input; a longer one is first gathered in the section reader's own
 * stream. Each step reports the bytes it used and demux skips the remainder, so these counts must
 * match what was really read or the next sync byte is missed.
 */
#include "media/base/mpeg_ts.h"

#include <algorithm>
#include <cstring>

namespace taliq::media {
namespace {

constexpr int32_t kPacketSize = 188;
constexpr int32_t kNullPid = 8191;
constexpr int32_t kOutOfSyncWindow = 100;

// These stream ids have no optional PES header after the length field, so readPES turns them away
// before it looks for the marker bits.
bool HasNoPesHeader(uint32_t streamId) {
  return streamId == 0xBC || streamId == 0xBE || streamId == 0xBF ||
         (streamId >= 0xF0 && streamId <= 0xF2) || (streamId >= 0xF4 && streamId <= 0xF8) ||
         streamId == 0xFF;
}

}  // namespace

// Section reader

unaMpegTSDemuxerSectionReader::unaMpegTSDemuxerSectionReader(unaMpegTSDemuxer* demuxer, int32_t pid)
    : f_demuxer(demuxer), f_pid(pid) {}

void unaMpegTSDemuxerSectionReader::doRestart() {
  unaBitReader_stream::doRestart();
  // f_expectedLen is above 0 only while a section split over packets is being gathered; append
  // relies on this to tell whether bytes continue one.
  f_expectedLen = 0;
  f_collected = 0;
}

// Moves bytes from the packet into this reader's own stream and counts them in f_collected. It
// stops early when the source has no more.
void unaMpegTSDemuxerSectionReader::take(unaBitReader_abstract* reader, int32_t count) {
  while (count > 0) {
    const int32_t got = reader->readBytes(std::min(count, 255), f_subReadBuf);
    if (got <= 0) return;
    write(f_subReadBuf, got);
    f_collected += got;
    count -= got;
  }
}

void unaMpegTSDemuxerSectionReader::fillAndParse() {
  // A section cut short by the next unit start is completed with zero bytes, in steps.
  std::memset(f_subReadBuf, 0, sizeof f_subReadBuf);
  while (f_collected < f_expectedLen) {
    const int32_t step = std::min<int32_t>(f_expectedLen - f_collected, sizeof f_subReadBuf);
    write(f_subReadBuf, step);
    f_collected += step;
  }
  // The reader passed here is this object itself: the bits now come from the gathered bytes, not
  // from the packet. The restart afterwards clears the way for the next section.
  f_demuxer->parseSection(this, f_table_id, this, f_expectedLen);
  restart();
}

int32_t unaMpegTSDemuxerSectionReader::startOver(unaBitReader_abstract* reader, int32_t avail) {
  restart();
  if (avail < 3) return 0;
  f_table_id = static_cast<int32_t>(reader->nextBits(8));
  // Table id 0xFF marks stuffing, so just the one byte read is reported as used.
  if (f_table_id == 0xFF) return 1;
  const uint32_t word = reader->nextBits(16);
  int32_t used = 3;
  f_syntax = (word & 0x8000) != 0;
  int32_t length = static_cast<int32_t>(word & 0xFFF);
  if (f_syntax) {
    if (avail - used < 5) return used;
    f_subID = static_cast<int32_t>(reader->nextBits(16));
    const uint32_t version = reader->nextBits(8);
    // The version sits in bits 1 to 5 and the current flag in bit 0: 0xC3 gives version 1,
    // current.
    f_version = static_cast<int32_t>((version >> 1) & 0x1F);
    f_current = (version & 1) != 0;
    f_sec_num = static_cast<int32_t>(reader->nextBits(8));
    f_sec_lastNum = static_cast<int32_t>(reader->nextBits(8));
    used += 5;
    // The section length counts from behind its own field, so the 5 bytes just read come off; what
    // remains is the part parseSection gets.
    length -= 5;
    if (length < 0) return used;
  } else {
    f_subID = 0;
  }
  if (length <= avail - used) {
    f_demuxer->parseSection(this, f_table_id, reader, length);
    // Counts the whole section as used, so parseSection must have taken exactly `length` bytes
    // from the reader.
    return used + length;
  }
  f_expectedLen = length;
  // The first part of a split section: with 183 bytes available and a section length of 300, 295
  // are expected after the 8 header bytes, 175 are taken now and 120 are still due.
  take(reader, avail - used);
  return avail;
}

void unaMpegTSDemuxerSectionReader::append(unaBitReader_abstract* reader, int32_t& len, bool ps) {
  const int32_t avail = len;
  int32_t used = 0;
  if (ps) {
    const auto pointer = static_cast<int32_t>(reader->nextBits(8));
    used = 1;
    if (pointer >= avail) {
      restart();
      len = 1;
      return;
    }
    if (f_expectedLen <= 0) {
      reader->skipBytes(pointer);
    } else {
      // Bytes in front of the new section finish the one in progress. If 120 are due but the
      // pointer is 100, 100 are taken and fillAndParse adds 20 zeros.
      const int32_t n = std::min(f_expectedLen - f_collected, pointer);
      take(reader, n);
      fillAndParse();
      reader->skipBytes(pointer - n);
    }
    used += pointer;
    used += startOver(reader, avail - used);
  } else if (f_expectedLen > 0) {
    const int32_t n = std::min(f_expectedLen - f_collected, avail);
    take(reader, n);
    used = n;
    if (f_collected >= f_expectedLen) fillAndParse();
  }
  // Stuffing, or further sections within the packet, which are not read.
  reader->skipBytes(avail - used);
  // `len` comes in as the bytes available and goes out as the bytes consumed.
  len = avail;
}

// Demuxer

unaMpegTSDemuxer::unaMpegTSDemuxer(unaBitReader_abstract* reader) : f_reader(reader) {}

unaMpegTSDemuxer::~unaMpegTSDemuxer() {
  for (unaMpegTSDemuxerSectionReader* r : f_sreaders) unaFree(r);
}

// Empty defaults. The data given to onDX_payload lies in f_payload, which later packets overwrite,
// so an implementation must use or copy it before returning.
void unaMpegTSDemuxer::onDX_payload(int32_t, const uint8_t*, void*, int32_t) {}
void unaMpegTSDemuxer::onDX_event(int32_t, unaMpegTSEvent*) {}
void unaMpegTSDemuxer::onDX_table(int32_t, int32_t) {}

unaMpegTSDemuxerSectionReader* unaMpegTSDemuxer::sectionReader(int32_t pid, bool create) {
  for (unaMpegTSDemuxerSectionReader* r : f_sreaders) {
    if (r->PID() == pid) return r;
  }
  if (!create) return nullptr;
  f_sreaders.push_back(unaNew<unaMpegTSDemuxerSectionReader>(this, pid));
  return f_sreaders.back();
}

// A new stream starts with the counter of its first packet, so packet checks continuity only from
// the second one on.
unaMpegES* unaMpegTSDemuxer::stream(int32_t pid, uint32_t nid, int32_t continuity) {
  if (auto* es = static_cast<unaMpegES*>(f_estreams.byId(pid))) return es;
  auto* es = unaNew<unaMpegES>(pid, nid, continuity);
  f_estreams.add(static_cast<const void*>(es));
  return es;
}

bool unaMpegTSDemuxer::isKnownPES(int32_t pid) const {
  return std::find(f_known_PES, f_known_PES + f_known_PEScount, pid) !=
         f_known_PES + f_known_PEScount;
}

bool unaMpegTSDemuxer::isPSI(int32_t pid) {
  if (pid <= 3 || (pid >= 16 && pid <= 22) || (pid >= 28 && pid <= 31)) return true;
  if (static_cast<uint32_t>(pid) == f_NID) return true;
  // Comes before the program lookup: a PID that has already shown a valid PES header is not taken
  // for a program's table, even if a program names it.
  if (isKnownPES(pid)) return false;
  for (int32_t i = 0; i < f_programs.count(); ++i) {
    auto* p = static_cast<unaMpegTSProgram*>(f_programs.at(i));
    if (p != nullptr && p->PID_PMT() == pid) return true;
  }
  return false;
}

bool unaMpegTSDemuxer::readPES(int32_t pid, int32_t avail, int32_t& used) {
  const uint32_t start = f_reader->nextBits(24);
  used += 3;
  if (start != 1) return false;
  const uint32_t streamId = f_reader->nextBits(8);
  f_reader->nextBits(16);
  used += 3;
  // The fixed part of the header is 9 bytes long, so a shorter payload is refused before the
  // remaining 3 are read.
  if (HasNoPesHeader(streamId) || avail < 9) return false;
  const uint32_t marker = f_reader->nextBits(8);
  used += 1;
  if ((marker >> 6) != 2) return false;
  f_reader->nextBits(8);
  const auto headerLen = static_cast<int32_t>(f_reader->nextBits(8));
  used += 2;
  // Optional header bytes are skipped only within this packet. With 184 bytes available and a
  // header length of 5, 14 bytes are used and 170 remain as payload.
  const int32_t skip = std::clamp(std::min(headerLen, avail - 9), 0, avail - 9);
  f_reader->skipBytes(skip);
  used += skip;
  // A full list stops taking PIDs, but the packet's payload is still delivered.
  if (!isKnownPES(pid) && f_known_PEScount < kMaxKnownPES) f_known_PES[f_known_PEScount++] = pid;
  return true;
}

int32_t unaMpegTSDemuxer::packet(uint32_t header, void* userData) {
  const bool error = (header >> 23) & 1;
  const bool unitStart = (header >> 22) & 1;
  const bool priority = (header >> 21) & 1;
  const auto pid = static_cast<int32_t>((header >> 8) & 0x1FFF);
  const uint32_t scrambling = (header >> 6) & 3;
  const uint32_t control = (header >> 4) & 3;
  const auto counter = static_cast<int32_t>(header & 15);
  // Counts the sync byte read by demux and the 3 header bytes passed in.
  int32_t used = 4;
  if (error || pid == kNullPid || control == 0) {
    ++f_stat.r_totalPacketsSkipped;
    return used;
  }
  if (control & 2) {
    const auto length = static_cast<int32_t>(f_reader->nextBits(8));
    // A length beyond the packet is cut to 183, the most that can follow the length byte. A length
    // of 7 brings `used` to 12.
    const int32_t skip = std::min(length, kPacketSize - used - 1);
    f_reader->skipBytes(skip);
    used += 1 + skip;
  }
  if ((control & 1) == 0) return used;
  bool dropped = false;
  auto* es = static_cast<unaMpegES*>(f_estreams.byId(pid));
  if (es != nullptr) {
    if (!es->updateContinuity(counter)) {
      // After a gap, the gathered part of a section no longer joins up with what follows, so it is
      // thrown away whether or not gaps are tolerated.
      if (auto* r = sectionReader(pid, false)) r->restart();
      dropped = !f_tolerateC;
    }
  } else {
    es = stream(pid, f_NID, counter);
  }
  es->f_scrambled = scrambling != 0;
  es->f_priority = priority;
  int32_t avail = kPacketSize - used;
  // A dropped packet still goes to its section reader, but as a continuation; having just been
  // restarted, the reader skips the bytes and begins no new section.
  if (dropped || !unitStart) {
    if (auto* r = sectionReader(pid, false)) {
      r->append(f_reader, avail, false);
      used += avail;
    }
  } else if (avail < 6) {
    dropped = true;
  } else if (isPSI(pid)) {
    sectionReader(pid, true)->append(f_reader, avail, true);
    used += avail;
  } else {
    dropped = !readPES(pid, avail, used);
  }
  const int32_t rest = kPacketSize - used;
  if (!dropped && rest > 0) {
    const int32_t got = f_reader->readBytes(rest, f_payload);
    used += got;
    f_stat.r_totalPayload += static_cast<uint64_t>(got);
    onDX_payload(pid, f_payload, userData, got);
  }
  return used;
}

bool unaMpegTSDemuxer::demux(bool loop, bool lookupSynch, void* userData) {
  if (f_reader == nullptr) return false;
  bool metSync = false;
  bool goOn = true;
  bool outOfSync = false;
  f_reader->skipToByte();
  if (f_reader->bytesLeft() < kPacketSize) f_reader->readSubBuf(-1, true);
  // A whole packet must be at hand before it is begun, so packet can read its fields without
  // checking for the end of data.
  while (goOn && f_reader->bytesLeft() >= kPacketSize) {
    if (f_reader->nextBits(8) == 0x47) {
      metSync = true;
      ++f_stat.r_totalPackets;
      const int32_t used = packet(f_reader->nextBits(24), userData);
      if (used < kPacketSize) f_reader->skipBytes(kPacketSize - used);
      ++f_statOKPackets;
      ++f_statPackets;
      outOfSync = false;
      goOn = loop;
    } else {
      // A run of bytes without sync counts once, however long it is, until a packet is found.
      if (!outOfSync) {
        ++f_statOOSPackets;
        ++f_statPackets;
      }
      outOfSync = true;
      goOn = lookupSynch;
    }
    // The counters are members and carry over between calls. At 101 events the balance is drawn:
    // 50 packets against 51 losses of sync ends this call, and counting starts again from 0.
    if (f_statPackets > kOutOfSyncWindow) {
      const bool bad = f_statOKPackets < f_statOOSPackets;
      f_statOKPackets = f_statOOSPackets = f_statPackets = 0;
      if (bad) goOn = false;
    }
    if (goOn && f_reader->bytesLeft() < kPacketSize) f_reader->readSubBuf(-1, true);
  }
  return metSync;
}

}  // namespace taliq::media
