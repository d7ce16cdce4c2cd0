// The transport stream demuxer on packets built here: tables with their CRC-32/MPEG computed
// in the test, PES packets, continuity breaks, error and null packets, sections across
// packets, and lost sync.
#include "media/base/mpeg_ts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "media/base/bit_reader.h"

namespace taliq::media {
namespace {

// The CRC runs top bit first, starting from all ones, with no reflection and no final inversion.
// Appending the result to the same bytes therefore makes a second run over the whole end at zero.
uint32_t CrcMpeg(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) {
    crc ^= static_cast<uint32_t>(byte) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000U) ? (crc << 1) ^ 0x04C11DB7U : crc << 1;
  }
  return crc;
}

// Emits the low `bytes` bytes of the value, highest first, and drops anything above them:
// Be(0x013000, 3) gives 01 30 00.
std::string Be(uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A long-form section: header, body and CRC.
std::string Section(int tableId, int sub, const std::string& body) {
  // The length field counts what follows it: 5 more header bytes, the body and 4 CRC bytes, hence
  // size + 9. The 8-byte body of kPat gives a length of 17 and a section of 20 bytes. The length
  // has 12 bits, so a larger sum would run into the flag bits of 0xB000.
  std::string s = Be(static_cast<uint32_t>(tableId), 1) +
                  Be(0xB000U | static_cast<uint32_t>(body.size() + 9), 2) +
                  Be(static_cast<uint32_t>(sub), 2) + Be(0xC1, 1) + Be(0, 1) + Be(0, 1) + body;
  return s + Be(CrcMpeg(s), 4);
}

// The length is a single byte, so the data must stay within 255 bytes.
std::string Descriptor(int tag, const std::string& data) {
  return Be(static_cast<uint32_t>(tag), 1) + Be(static_cast<uint32_t>(data.size()), 1) + data;
}

// A packet of `payload` (padded with 0xFF) on `pid`.
std::string Packet(int pid, int counter, bool unitStart, const std::string& payload,
                   int control = 1, bool error = false) {
  // Three header bytes are packed into one number: error in bit 23, unit start in bit 22, the PID
  // from bit 8, control from bit 4 and the counter in the low 4 bits. PID 0x101 with counter 1 and
  // no unit start gives 47 01 01 11.
  std::string p =
      "\x47" + Be((error ? 0x800000U : 0) | (unitStart ? 0x400000U : 0) |
                      (static_cast<uint32_t>(pid) << 8) | (static_cast<uint32_t>(control) << 4) |
                      static_cast<uint32_t>(counter & 15),
                  3);
  p += payload;
  // This cuts as well as pads: only 184 payload bytes fit after the 4-byte header, so a longer
  // payload silently loses its tail.
  p.resize(188, '\xFF');
  return p;
}

// The leading zero is the pointer field, which says the section starts right behind it. It takes
// one payload byte, leaving 183 for the section, which is why longer sections are split at 183.
std::string SectionPacket(int pid, int counter, const std::string& section) {
  return Packet(pid, counter, true, std::string(1, '\0') + section);
}

// The header is 9 bytes plus `headerLen` filler bytes. The explicit 8 is needed because the
// literal contains NULs and would otherwise end at once.
std::string Pes(int headerLen) {
  std::string h("\x00\x00\x01\xC0\x00\x00\x80\x80", 8);
  h += Be(static_cast<uint32_t>(headerLen), 1) + std::string(static_cast<size_t>(headerLen), 'h');
  return h;
}

// Keeps plain values rather than pointers, so the tests can check sums per PID and the order of
// callbacks after the demuxer has moved on.
class Recorder : public unaMpegTSDemuxer {
 public:
  using unaMpegTSDemuxer::unaMpegTSDemuxer;
  std::map<int32_t, int64_t> payload;
  std::vector<std::pair<int32_t, int32_t>> tables;
  std::vector<int32_t> events;
  std::vector<uint64_t> startTimes;

 protected:
  void onDX_payload(int32_t pid, const uint8_t*, void*, int32_t len) override {
    payload[pid] += len;
  }
  void onDX_event(int32_t, unaMpegTSEvent* event) override {
    events.push_back(event->ID());
    startTimes.push_back(event->startTime());
  }
  void onDX_table(int32_t pid, int32_t tableID) override { tables.emplace_back(pid, tableID); }
};

// The reader is declared first because the demuxer is built on its pointer; destruction runs in
// reverse, so the demuxer goes before the reader. Repeated runs continue the same stream, with
// half-received sections kept.
struct Demux {
  unaPtr<unaBitReader_stream> reader{unaNew<unaBitReader_stream>()};
  unaPtr<Recorder> dx{unaNew<Recorder>(reader.get())};
  bool run(const std::string& bytes) {
    reader->write(bytes.data(), static_cast<int32_t>(bytes.size()));
    return dx->demux(true, true, nullptr);
  }
};

// The PIDs carry three set bits above their 13: 0xE010 is PID 0x10, given for programme 0 and read
// back as the NID, and 0xE100 is PID 0x100, the PMT of programme 1.
const std::string kPat = Section(0, 7, Be(0, 2) + Be(0xE010, 2) + Be(1, 2) + Be(0xE100, 2));
const std::string kPmt = Section(2, 1,
                                 Be(0xE101, 2) + Be(0xF000, 2) + Be(3, 1) + Be(0xE101, 2) +
                                     Be(0xF000 | 5, 2) + Descriptor(0x0A, "eng\x01"));

TEST(MpegTs, ProgramTablesAndPesPayload) {
  Demux d;
  EXPECT_TRUE(d.run(SectionPacket(0, 0, kPat) + SectionPacket(0x100, 0, kPmt) +
                    Packet(0x101, 0, true, Pes(5)) + Packet(0x101, 1, false, "")));
  EXPECT_EQ(d.dx->NID(), 0x10U);
  EXPECT_EQ(d.dx->tsID(), 7U);
  ASSERT_EQ(d.dx->programs()->count(), 1);
  auto* program = static_cast<unaMpegTSProgram*>(d.dx->programs()->byId(1));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->PID_PMT(), 0x100);
  EXPECT_EQ(program->PID_PCR(), 0x101);
  EXPECT_EQ(program->streams(), std::vector<int32_t>{0x101});
  auto* es = static_cast<unaMpegES*>(d.dx->estreams()->byId(0x101));
  ASSERT_NE(es, nullptr);
  EXPECT_EQ(es->streamType(), 3);
  EXPECT_EQ(es->desc()->getDAsString(0x0A), "eng");
  // The first packet yields 184 - 9 - 5 = 170 bytes. The second has no unit start, so all 184
  // bytes count, although they are only padding.
  EXPECT_EQ(d.dx->payload[0x101], 170 + 184);
  EXPECT_EQ(d.dx->stat().r_totalPayload, 354U);
  EXPECT_EQ(d.dx->stat().r_totalPackets, 4U);
  const std::vector<std::pair<int32_t, int32_t>> tables = {{0, 0}, {0x100, 2}};
  EXPECT_EQ(d.dx->tables, tables);
}

TEST(MpegTs, ContinuityErrorsAndNullPackets) {
  for (bool tolerate : {false, true}) {
    Demux d;
    d.dx->setTolerateContinuity(tolerate);
    d.run(SectionPacket(0, 0, kPat) + SectionPacket(0x100, 0, kPmt) +
          Packet(0x101, 0, true, Pes(5)) + Packet(0x101, 2, false, "") +  // skips 1
          Packet(0x101, 2, false, "") +                                   // repeats 2
          Packet(0x101, 3, false, "") + Packet(8191, 0, false, "") +
          Packet(0x101, 4, false, "", 1, true) + Packet(0x101, 4, false, "", 0));
    // With tolerance three full packets are added to the 170 bytes, 722 in all; without it only
    // one is, giving 354.
    EXPECT_EQ(d.dx->payload[0x101], 170 + (tolerate ? 3 : 1) * 184) << tolerate;
    EXPECT_EQ(d.dx->stat().r_totalPackets, 9U);
    // The figure is the same in both modes, so packets refused for their counter are not part of
    // it.
    EXPECT_EQ(d.dx->stat().r_totalPacketsSkipped, 3U);
  }
}

TEST(MpegTs, AdaptationFieldsAndLostSync) {
  Demux d;
  // Adaptation field of 10 bytes before the PES header: 188 - 4 - 11 - 9 - 5 payload bytes.
  const std::string adapted = Be(10, 1) + std::string(10, '\0') + Pes(5);
  // Two stray bytes after the PMT put the next packet off the 188-byte grid, so the demuxer has to
  // search for the 0x47 again. Control 3 marks an adaptation field followed by payload.
  EXPECT_TRUE(d.run(SectionPacket(0, 0, kPat) + SectionPacket(0x100, 0, kPmt) + "\x12\x34" +
                    Packet(0x101, 0, true, adapted, 3) + Packet(0x101, 1, false, "")));
  EXPECT_EQ(d.dx->payload[0x101], 159 + 184);
  // A PID never declared, and a start code, still count as PES.
  EXPECT_TRUE(d.run(Packet(0x300, 0, true, Pes(0))));
  EXPECT_EQ(d.dx->payload[0x300], 175);
  Demux none;
  // No byte here is 0x47, so no packet can be found.
  EXPECT_FALSE(none.run(std::string(1000, '\x11')));
}

TEST(MpegTs, SectionsAcrossPacketsAndTheServiceTables) {
  // An SDT with two services whose names make it span two packets.
  const std::string name1(120, 'A'), name2(90, 'B');
  auto service = [](int id, const std::string& name) {
    const std::string d = Descriptor(
        0x48, std::string("\x01\x03Pro", 5) + Be(static_cast<uint32_t>(name.size()), 1) + name);
    // The top three bits of 0x8000 are 100, the running status 4 checked below; the low 12 bits
    // hold the descriptor length.
    return Be(static_cast<uint32_t>(id), 2) + Be(0xFD, 1) +
           Be(0x8000U | static_cast<uint32_t>(d.size()), 2) + d;
  };
  const std::string sdt =
      Section(0x42, 7, Be(0x1234, 2) + Be(0xFF, 1) + service(1, name1) + service(2, name2));
  // The SDT is 251 bytes, so 68 go into the second packet. Were it to fit in one, the test would
  // no longer cover joining.
  ASSERT_GT(sdt.size(), 183U);
  // An EIT with two events; a TSDT and a CAT built by hand; a NIT naming the network.
  auto event = [](int id) {
    const std::string d = Descriptor(0x4D, "eng\x02Hi\x00");
    return Be(static_cast<uint32_t>(id), 2) + std::string("\xE3\x3B\x12\x30\x00", 5) +
           Be(0x013000, 3) + Be(0x8000U | static_cast<uint32_t>(d.size()), 2) + d;
  };
  const std::string eit =
      Section(0x4E, 1, Be(7, 2) + Be(0x1234, 2) + Be(0, 1) + Be(0x4E, 1) + event(5) + event(6));
  const std::string tsdt = Section(3, 0, Descriptor(0x40, "first") + Descriptor(0x40, "second"));
  const std::string cat = Section(1, 0, Descriptor(9, std::string("\x0B\x00\xE0\x20", 4)));
  const std::string nit =
      Section(0x40, 0x3001,
              Be(0xF000U | 8, 2) + Descriptor(0x40, " Net\x01 ") + Be(0xF00A, 2) + Be(7, 2) +
                  Be(0x1234, 2) + Be(0xF004, 2) + Descriptor(0x41, "ab"));
  Demux d;
  // The first packet on PID 1 has only padding after its pointer field and must not report a
  // table, but it still uses up counter 0, so the CAT follows with 1.
  d.run(SectionPacket(0, 0, kPat) + SectionPacket(1, 0, "") + SectionPacket(1, 1, cat) +
        SectionPacket(0x11, 0, sdt.substr(0, 183)) + Packet(0x11, 1, false, sdt.substr(183)) +
        SectionPacket(0x12, 0, eit) + SectionPacket(2, 0, tsdt) + SectionPacket(0x10, 0, nit));
  ASSERT_EQ(d.dx->services()->count(), 2);
  auto* s1 = static_cast<unaMpegTSService*>(d.dx->services()->byId(1));
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s1->NID(), 0x1234U);
  EXPECT_EQ(s1->TSID(), 7U);
  EXPECT_TRUE(s1->this_stream());
  EXPECT_EQ(s1->running_status(), 4);
  // The 'x' is the name's length byte, 120 or 0x78, which sits between provider and name. The
  // leading bytes 01 and 03 are gone from the string.
  EXPECT_EQ(s1->desc()->getDAsString(0x48).substr(0, 6), "ProxAA");
  auto* s2 = static_cast<unaMpegTSService*>(d.dx->services()->byId(2));
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s2->desc()->getDAsString(0x48).back(), 'B');
  EXPECT_EQ(d.dx->events, (std::vector<int32_t>{5, 6}));
  // The five bytes E3 3B 12 30 00 are taken with the first as the lowest.
  EXPECT_EQ(d.dx->startTimes[0], 0x0030123BE3ULL);
  EXPECT_EQ(d.dx->desc()->count(), 1);
  // Both descriptors share tag 0x40, and the later one replaces the earlier, so one entry is left.
  EXPECT_EQ(d.dx->desc()->getDAsString(0x40), "second");
  auto* catEs = static_cast<unaMpegES*>(d.dx->estreams()->byId(1));
  ASSERT_NE(catEs, nullptr);
  EXPECT_EQ(catEs->desc()->count(), 1);
  ASSERT_EQ(d.dx->networks()->count(), 1);
  EXPECT_EQ(d.dx->networks()->at(0)->desc()->getDAsString(0x40), "Net");
  auto* ts = static_cast<unaMpegES*>(d.dx->estreams()->byId(7));
  ASSERT_NE(ts, nullptr);
  // This id comes from the NIT's transport stream entry, not from the table's own 0x3001.
  EXPECT_EQ(ts->NID(), 0x1234U);
  EXPECT_EQ(ts->desc()->getDAsString(0x41), "ab");
  const std::vector<std::pair<int32_t, int32_t>> tables = {{0, 0},       {1, 1}, {0x11, 0x42},
                                                           {0x12, 0x4E}, {2, 3}, {0x10, 0x40}};
  EXPECT_EQ(d.dx->tables, tables);
}

TEST(MpegTs, CutSectionIsCompletedByTheNextUnitStart) {
  // A PAT of 50 programmes cut after its first packet; the next unit start's pointer field
  // covers none of the rest, so the section is completed with zero bytes (entries of programme
  // 0 on PID 0) and parsed before the new PAT.
  std::string entries;
  // Programme i gets PID 0x100 + i, so programme 1 starts at 0x101 here but at 0x100 in kPat,
  // which lets the end of the test tell which table was applied last.
  for (uint32_t i = 1; i <= 50; ++i) entries += Be(i, 2) + Be(0xE000 | (0x100 + i), 2);
  const std::string big = Section(0, 9, entries);
  Demux d;
  d.run(SectionPacket(0, 0, big.substr(0, 183)));
  EXPECT_TRUE(d.dx->tables.empty());
  d.run(Packet(0, 1, true, std::string(1, '\0') + kPat));
  const std::vector<std::pair<int32_t, int32_t>> tables = {{0, 0}, {0, 0}};
  EXPECT_EQ(d.dx->tables, tables);
  // 175 body bytes came: 43 whole entries and the programme number of the 44th.
  EXPECT_EQ(d.dx->programs()->count(), 44);
  // Programme 43 is absent from kPat and keeps its old entry: a new PAT updates the list without
  // clearing it.
  EXPECT_EQ(static_cast<unaMpegTSProgram*>(d.dx->programs()->byId(43))->PID_PMT(), 0x100 + 43);
  EXPECT_EQ(static_cast<unaMpegTSProgram*>(d.dx->programs()->byId(1))->PID_PMT(), 0x100);
  EXPECT_EQ(d.dx->NID(), 0x10U);
  EXPECT_EQ(d.dx->tsID(), 7U);
}

}  // namespace
}  // namespace taliq::media
