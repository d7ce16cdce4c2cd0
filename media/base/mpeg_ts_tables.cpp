// The keyed objects of the transport stream tables and the parsing of section bodies.
#include <algorithm>
#include <cstring>

#include "media/base/mpeg_ts.h"

namespace taliq::media {
namespace {

// Reads whole bytes of a section body, never more than `left`; a read past the end gives 0.
struct Cursor {
  unaBitReader_abstract* reader;
  // Bytes of the body not yet consumed. Code that hands the reader to another object must subtract
  // what that object used, since only the calls here keep the count themselves.
  int32_t left;

  uint32_t read(int32_t bytes) {
    // A failed read empties the cursor, so the loops that test `left` end and later reads also
    // give 0.
    if (bytes > left || reader->eof(8 * bytes)) {
      left = 0;
      return 0;
    }
    left -= bytes;
    return reader->nextBits(8 * bytes);
  }
  // Descriptors of a loop that claims `length` bytes, kept within the body less its CRC.
  void descriptors(unaMpegTSDescriptorList* list, int32_t length) {
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    // With 20 bytes left, a claimed length of 100 becomes 16.
    int32_t len = std::clamp(length, 0, std::max(left - 4, 0));
    const int32_t claimed = len;
    list->addDesc(reader, len);
    left -= len;
    // addDesc can stop short of the claimed length, for example on one odd byte at the end.
    // Passing over the rest puts the next field where the table says it starts.
    skip(claimed - len);
  }
  // The status word (running status, free CA mode, loop length) that closes a service or an
  // event entry, and its descriptor loop, which may run to the end of the entry.
  void statusAndDescriptors(unaMpegTSDescriptorList* list, int32_t& runningStatus, bool& freeCA) {
    // The word splits into 3, 1 and 12 bits: 0x8012 gives running status 4, free CA mode false and
    // a loop of 18 bytes.
    const uint32_t word = read(2);
    runningStatus = static_cast<int32_t>(word >> 13);
    freeCA = ((word >> 12) & 1) != 0;
    // No CRC is held back here, because parseSection has already taken its four bytes off the
    // length it gives a service or an event.
    int32_t loop = std::min(static_cast<int32_t>(word & 0xFFF), left);
    const int32_t claimed = loop;
    list->addDesc(reader, loop);
    left -= loop;
    skip(claimed - loop);
  }
  void skip(int32_t bytes) {
    bytes = std::clamp(bytes, 0, left);
    reader->skipBytes(bytes);
    left -= bytes;
  }
};

template <class T, class... Args>
T* Make(Args&&... args) {
  return unaNew<T>(std::forward<Args>(args)...);
}

}  // namespace

unaMpegTS_pwnID::unaMpegTS_pwnID(int32_t id, bool withList)
    : f_ID(id), f_desc2(withList ? Make<unaMpegTSDescriptorList>() : nullptr) {}

unaMpegTS_pwnID::~unaMpegTS_pwnID() { unaFree(f_desc2); }

// A virtual call from the base constructor would reach this version, so each class that reads a
// body calls reparse in its own constructor.
int32_t unaMpegTS_pwnID::reparse(unaBitReader_abstract*, int32_t) { return 0; }

unaMpegTS_pwnIDList::unaMpegTS_pwnIDList() : unaIdList(uldt_obj) { setAutoFree(true); }

unaMpegTSDescriptor::unaMpegTSDescriptor(unaBitReader_abstract* reader, int32_t len)
    : unaMpegTS_pwnID(0, false) {
  // The ID stays 0 until reparse has read the tag.
  f_parsed = reparse(reader, len);
}

int32_t unaMpegTSDescriptor::reparse(unaBitReader_abstract* reader, int32_t len) {
  // Too short for a tag and a length, so nothing is consumed. addDesc asks for two bytes first,
  // which means each of its passes advances by at least 2.
  if (len < 2) return 0;
  f_ID = static_cast<int32_t>(reader->nextBits(8));
  const int32_t length = static_cast<int32_t>(reader->nextBits(8));
  // A stated length of 50 with 12 bytes available stores 10. The 8-bit length cannot exceed 255,
  // so the data fits the buffer.
  f_dataLen = std::min({length, std::max(len - 2, 0), 256});
  f_dataLen = reader->readBytes(f_dataLen, f_data);
  return f_dataLen + 2;
}

std::string unaMpegTSDescriptor::asString() const {
  std::string text;
  // Bytes of 128 and above pass through unchanged; a leading DVB character-table selector is below
  // 32 and so is trimmed away as a blank.
  for (int32_t i = 0; i < f_dataLen; ++i)
    text += f_data[i] < 32 ? ' ' : static_cast<char>(f_data[i]);
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void unaMpegTSDescriptorList::addDesc(unaBitReader_abstract* reader, int32_t& len) {
  int32_t used = 0;
  while (len - used >= 2 && !reader->eof(16)) {
    auto* d = Make<unaMpegTSDescriptor>(reader, len - used);
    used += d->parsed();
    // Removal comes before the add so that a tag has one entry in the list.
    removeById(d->ID());
    // After a failed add the list does not own the descriptor, so it is freed here.
    if (add(static_cast<const void*>(d)) < 0) unaFree(d);
  }
  len = used;
}

std::string unaMpegTSDescriptorList::getDAsString(int32_t tag) {
  auto* d = static_cast<unaMpegTSDescriptor*>(byId(tag));
  return d != nullptr ? d->asString() : std::string();
}

unaMpegES::unaMpegES(int32_t pid, uint32_t nid, int32_t continuity)
    : unaMpegTS_pwnID(pid),
      f_NID(nid),
      f_continuity(continuity),
      f_totalCnt(continuity >= 0 ? 1 : 0) {}

bool unaMpegES::updateContinuity(int32_t counter) {
  // With no counter stored, the one before `counter` is assumed, so the first packet is accepted:
  // 0 gives 15, whose successor is 0.
  if (f_continuity < 0) f_continuity = (counter + 15) % 16;
  const int32_t expected = (f_continuity + 1) % 16;
  // Stored even on a break, so counting resumes at once: after 3, a 7 returns false, but a
  // following 8 returns true.
  f_continuity = counter;
  if (counter != expected) return false;
  ++f_totalCnt;
  return true;
}

unaMpegTSProgram::unaMpegTSProgram(int32_t num, int32_t pmt, int32_t pcr)
    : unaMpegTS_pwnID(num), f_PID_PMT(pmt), f_PID_PCR(pcr) {}

unaMpegTSService::unaMpegTSService(int32_t srvID, uint32_t nid, uint32_t tsid, bool thisStream,
                                   unaBitReader_abstract* reader, int32_t len)
    : unaMpegTS_pwnID(srvID), f_network_id(nid), f_ts_id(tsid), f_this_stream(thisStream) {
  f_parsed = reparse(reader, len);
}

int32_t unaMpegTSService::reparse(unaBitReader_abstract* reader, int32_t len) {
  Cursor c{reader, len};
  // The flags byte and the status word need three bytes; with fewer, the fields keep their earlier
  // values.
  if (len < 3) return 0;
  const uint32_t flags = c.read(1);
  f_EIT_schedule_flag = (flags & 2) != 0;
  f_EIT_present_following_flag = (flags & 1) != 0;
  // On a repeated reading the list is not cleared: a tag that comes again is replaced, and the
  // others stay.
  c.statusAndDescriptors(f_desc2, f_running_status, f_free_CA_mode);
  return len - c.left;
}

unaMpegTSEvent::unaMpegTSEvent(int32_t evID, uint32_t tsid, uint32_t nid, int32_t srvID,
                               unaBitReader_abstract* reader, int32_t len)
    : unaMpegTS_pwnID(evID), f_ts_id(tsid), f_network_id(nid), f_service_id(srvID) {
  f_parsed = reparse(reader, len);
}

int32_t unaMpegTSEvent::reparse(unaBitReader_abstract* reader, int32_t len) {
  if (len <= 10) return 0;
  Cursor c{reader, len};
  // Cleared first because the loop ORs bytes in, and a second reading would mix with the old
  // value. The bytes C0 79 12 45 00 give 0x451279C0.
  f_start_time = 0;
  for (int i = 0; i < 5; ++i) f_start_time |= static_cast<uint64_t>(c.read(1)) << (8 * i);
  f_duration = c.read(3);
  c.statusAndDescriptors(f_desc2, f_running_status, f_free_CA_mode);
  return len - c.left;
}

unaMpegTSNetwork::unaMpegTSNetwork(unaMpegTSDemuxer* dex, int32_t id, unaBitReader_abstract* reader,
                                   int32_t len)
    : unaMpegTS_pwnID(id), f_demuxer(dex) {
  f_parsed = reparse(reader, len);
}

int32_t unaMpegTSNetwork::reparse(unaBitReader_abstract* reader, int32_t len) {
  Cursor c{reader, len};
  c.descriptors(f_desc2, static_cast<int32_t>(c.read(2) & 0xFFF));
  int32_t loop = std::min(static_cast<int32_t>(c.read(2) & 0xFFF), std::max(c.left - 4, 0));
  // An entry's fixed part is 6 bytes. `loop` never exceeds `c.left - 4`, so the CRC is not taken
  // for an entry, and a failed read drives `loop` below 0 and ends the pass.
  while (loop >= 6) {
    const int32_t before = c.left;
    const auto tsid = static_cast<int32_t>(c.read(2));
    const uint32_t onid = c.read(2);
    const auto length = static_cast<int32_t>(c.read(2) & 0xFFF);
    unaMpegES* es = f_demuxer->stream(tsid, onid, -1);
    es->f_NID = onid;
    // The descriptors are held to this entry's share of the loop as well as to the body.
    c.descriptors(es->desc(), std::min(length, loop - 6));
    loop -= before - c.left;
  }
  // The rest of the section (the CRC) is left to the caller.
  return len - c.left;
}

void unaMpegTSDemuxer::parseSection(unaMpegTSDemuxerSectionReader* section, int32_t tableID,
                                    unaBitReader_abstract* reader, int32_t len) {
  Cursor c{reader, len};
  const int32_t pid = section->PID();
  // The meaning depends on the table: transport stream for PAT and SDT, program number for PMT,
  // network for NIT and service for EIT.
  const int32_t sub = section->subID();
  if (tableID == 0x00) {
    f_ts_id = static_cast<uint32_t>(sub);
    // Four bytes of entry plus four of CRC: a 12-byte body gives two entries and stops with 4
    // left.
    while (c.left >= 8) {
      const auto num = static_cast<int32_t>(c.read(2));
      const auto entryPid = static_cast<int32_t>(c.read(2) & 0x1FFF);
      // Number 0 announces the network PID instead of a program, so nothing is added to
      // f_programs.
      if (num == 0) {
        f_NID = static_cast<uint32_t>(entryPid);
      } else if (auto* p = static_cast<unaMpegTSProgram*>(f_programs.byId(num))) {
        p->f_PID_PMT = entryPid;
      } else {
        auto* made = Make<unaMpegTSProgram>(num, entryPid, -1);
        if (f_programs.add(static_cast<const void*>(made)) < 0) unaFree(made);
      }
    }
  } else if (tableID == 0x01) {
    if (auto* es = static_cast<unaMpegES*>(f_estreams.byId(pid))) {
      c.descriptors(es->desc(), c.left - 4);
    }
  } else if (tableID == 0x02) {
    auto* p = static_cast<unaMpegTSProgram*>(f_programs.byId(sub));
    // A PMT may arrive before the PAT that lists it; the program is then made with PMT PID -1,
    // which the PAT branch fills in later.
    if (p == nullptr) {
      p = Make<unaMpegTSProgram>(sub, -1, -1);
      if (f_programs.add(static_cast<const void*>(p)) < 0) {
        unaFree(p);
        p = nullptr;
      }
    }
    if (p != nullptr) {
      p->f_PID_PCR = static_cast<int32_t>(c.read(2) & 0x1FFF);
      c.descriptors(p->desc(), static_cast<int32_t>(c.read(2) & 0xFFF));
      // A PMT is sent repeatedly, and without this each repeat would append the same PIDs again.
      p->f_streams.clear();
      // With 15 bytes left and 6 bytes of descriptors, one entry uses 11 and the loop stops at the
      // CRC.
      while (c.left >= 4 + 5) {
        const auto type = static_cast<uint8_t>(c.read(1));
        const auto esPid = static_cast<int32_t>(c.read(2) & 0x1FFF);
        const auto info = static_cast<int32_t>(c.read(2) & 0xFFF);
        p->f_streams.push_back(esPid);
        unaMpegES* es = stream(esPid, f_NID, -1);
        es->f_streamType = type;
        es->f_NID = f_NID;
        c.descriptors(es->desc(), info);
      }
    }
  } else if (tableID == 0x03) {
    c.descriptors(&f_descriptors, c.left - 4);
  } else if (tableID == 0x40 || tableID == 0x41) {
    if (auto* n = static_cast<unaMpegTSNetwork*>(f_networks.byId(sub))) {
      c.left -= n->reparse(reader, c.left);
    } else {
      auto* made = Make<unaMpegTSNetwork>(this, sub, reader, c.left);
      // Counted before the add, because `made` is freed if the add fails.
      c.left -= made->parsed();
      if (f_networks.add(static_cast<const void*>(made)) < 0) unaFree(made);
    }
  } else if (tableID == 0x42 || tableID == 0x46) {
    const uint32_t onid = c.read(2);
    c.read(1);
    // The smallest service entry is 5 bytes, so 9 are needed with the CRC; the body passed on is
    // then 3, the least that reparse accepts.
    while (c.left > 8) {
      const auto srv = static_cast<int32_t>(c.read(2));
      const int32_t body = c.left - 4;
      if (auto* s = static_cast<unaMpegTSService*>(f_services.byId(srv))) {
        c.left -= s->reparse(reader, body);
      } else {
        auto* made = Make<unaMpegTSService>(srv, onid, static_cast<uint32_t>(sub), tableID == 0x42,
                                            reader, body);
        c.left -= made->parsed();
        if (f_services.add(static_cast<const void*>(made)) < 0) unaFree(made);
      }
    }
  } else if (tableID >= 0x4E && tableID <= 0x6F) {
    const uint32_t tsid = c.read(2);
    const uint32_t onid = c.read(2);
    c.read(2);
    while (c.left >= 14) {
      const auto ev = static_cast<int32_t>(c.read(2));
      auto* event = Make<unaMpegTSEvent>(ev, tsid, onid, sub, reader, c.left - 4);
      c.left -= event->parsed();
      onDX_event(pid, event);
      unaFree(event);
    }
  }
  // Passes over the CRC, and the whole body of a table with no branch above, so such tables are
  // still reported to onDX_table.
  c.skip(c.left);
  onDX_table(pid, tableID);
}

}  // namespace taliq::media
