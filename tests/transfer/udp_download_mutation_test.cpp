// Seeded mutations of the datagrams a UDP source reads (supernode answers, pings, file checks,
// index and piece answers): whatever arrives, the source ends in a known state, nothing is
// written outside its range and the index never grows past its length.
#include <gtest/gtest.h>

#include <random>

#include "foundation/sha1.h"
#include "tests/support/mutation.h"
#include "tests/transfer/upload_fixture.h"
#include "transfer/download/udp_client.h"

namespace taliq::transfer::download::test {
namespace {

using overlay::tSourceState;
using upload::test::Ip;
using upload::test::Le;

// Runs 400 rounds, each with a fresh download and one source placed directly in the state that
// expects the chosen datagram. One loopback socket plays both supernode and uploader and sends a
// single datagram, plain or mutated, after which UdpStep runs up to three times at a fixed tick.
// The hooks stand in for the engine and record the lowest and highest file offset written and the
// count of index bytes. The checks then read these records and the states of the sources the
// download still holds.
class UdpDownloadMutationTest : public taliq::test::TempHomeTest {};

TEST_F(UdpDownloadMutationTest, MutatedAnswersLeaveKnownStates) {
  net::InitSocketInterface();
  const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = Ip("127.0.0.1");
  // The port was left at zero, so the kernel picks a free one, and getsockname below reads it back
  // for the seeds and the source's addresses.
  ASSERT_EQ(::bind(sender, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t size = sizeof local;
  ::getsockname(sender, reinterpret_cast<sockaddr*>(&local), &size);
  const uint16_t sender_port = ntohs(local.sin_port);

  const std::string sha1(20, '\x33');
  const uint32_t handle = 1;
  const std::string head = sha1 + Le(handle, 4);
  const std::string data(300, 'd');
  const std::string fields = TransferField(9, "ZELK 0.0.1.3054") + TransferField(2, "n") +
                             TransferField(8, std::string(12, '\x07')) +
                             TransferField(13, std::string(16, '\x05'));
  // The first byte is the opcode, and 0x15 has two layouts told apart by state: an index answer
  // carries a 4-byte offset (0) and a 4-byte total length (1500), a piece answer an 8-byte file
  // offset (1000) and then fields.
  const std::pair<tSourceState, std::string> seeds[] = {
      {tSourceState::srs_UDPPushing, "\x05" + Le(sender_port, 2) + Le(0, 2) + head + "...."},
      {tSourceState::srs_UDPPushing, "\x0D"},
      {tSourceState::srs_waitingForUserUdpAck, "\x0B" + head},
      {tSourceState::srs_UDPreceivingICH,
       "\x15" + head + Le(0, 4) + Le(1500, 4) + std::string(1000, 'i')},
      {tSourceState::srs_UDPreceivingICH, "\x17" + head + Le(0, 4)},
      {tSourceState::srs_waitingForUserUDPPieceAck, "\x15" + head + Le(1000, 8) + fields +
                                                        TransferField(36, Sha1Str(data)) +
                                                        TransferField(35, data)},
      {tSourceState::srs_UDPDownloading, "\x20" + head + Le(1000, 8) + fields},
  };
  // The fixed seed makes every run draw the same mutations. A failing round depends on the draws
  // before it, so replay from round 0.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 400; ++round) {
    const auto& [state, seed] = seeds[round % std::size(seeds)];
    EngineLists lists;
    auto d = std::make_unique<tdownload>();
    d->size = 20000;
    d->hash_sha1 = sha1;
    d->FPieceSize = state == tSourceState::srs_UDPreceivingICH ? 16384 : 0;
    d->stream = TFile::Open((home() / "sync_m.bin").string(), TFile::Mode::kCreate);
    // Taken before the move below; the object stays at the same heap address, so the reference
    // holds until the list is cleared or the entry is erased.
    tdownload& download = *d;
    lists.download_list.push_back(std::move(d));
    auto s = std::make_unique<trisorsa_download>();
    trisorsa_download& source = *s;
    s->ip = Ip("127.0.0.1");
    s->his_servers.push_back(Le(Ip("127.0.0.1"), 4) + Le(sender_port, 2));
    s->state = state;
    // Both ends are inclusive: 1000 to 1999 is 1000 bytes, and the piece seed's 300 bytes at
    // offset 1000 would fill 1000 to 1299.
    s->start_byte = 1000;
    s->end_byte = 1999;
    s->size_to_receive = 1000;
    s->download = &download;
    s->UDP_Socket = OpenUdpSocket("127.0.0.5", [](uint32_t) { return 0u; });
    ASSERT_GE(s->UDP_Socket, 0);
    sockaddr_in own{};
    socklen_t own_size = sizeof own;
    ::getsockname(s->UDP_Socket, reinterpret_cast<sockaddr*>(&own), &own_size);
    download.lista_risorse.push_back(std::move(s));
    SourceExtra& x = lists.extras[&source];
    // Handle, addresses and ports match the seeds and the sending socket, as the exchanges that
    // would have set them are skipped.
    x.udp_handle = handle;
    x.UDPNatPort = sender_port;
    x.push_server_ip = Ip("127.0.0.1");
    x.push_server_port = sender_port;
    x.getting_phash = state == tSourceState::srs_UDPreceivingICH;
    download.is_getting_phash = x.getting_phash;

    SourceSteps steps;
    // Gives the same range again, so the bounds checked at the end of the round also hold for a
    // source that asks for another one.
    steps.assign_range = [](tdownload&, trisorsa_download& src) {
      src.start_byte = 1000;
      src.end_byte = 1999;
      return true;
    };
    ReceiveHooks hooks;
    // A highest of -1 means nothing was written, and the range check is then skipped.
    int64_t lowest = INT64_MAX, highest = -1;
    // Notes file offsets before the cache takes the bytes: 300 bytes with no progress yet give
    // 1000 and 1000 + 0 + 300 - 1 = 1299.
    hooks.write = [&](tdownload&, trisorsa_download& src, TWriteCache& cache, const char* bytes,
                      size_t n) {
      lowest = std::min(lowest, src.start_byte + src.progress_su_disco);
      highest =
          std::max(highest, src.start_byte + src.progress_su_disco + static_cast<int64_t>(n) - 1);
      cache.write(bytes, n);
    };
    size_t index_bytes = 0;
    hooks.start_phash = [&](tdownload& dl, trisorsa_download&, std::string_view, bool& done) {
      dl.phash_Stream = TFile::Open((home() / "phash_m.tmp").string(), TFile::Mode::kCreate);
      done = false;
      return true;
    };
    hooks.append_phash = [&](tdownload& dl, std::string_view bytes) {
      // With 1000 bytes held, a further 1000 are cut to 500. Without the cut the count could pass
      // 1500 and the unsigned subtraction would wrap on the next call.
      const size_t take = std::min<size_t>(1500 - index_bytes, bytes.size());
      dl.phash_Stream->WriteAt(static_cast<int64_t>(index_bytes), bytes.substr(0, take));
      index_bytes += take;
    };
    hooks.corrupt_phash = [&](tdownload&, trisorsa_download&, bool& done) {
      // The index seed's 1000 bytes alone leave the list unfinished; it is done at exactly 1500.
      done = index_bytes == 1500;
      return false;
    };
    hooks.load_pieces = [](tdownload&) {};
    hooks.draw = [](uint32_t) { return 7u; };
    UdpHooks udp;
    udp.alt_sources = [](tdownload&, std::string_view) {};
    // The source enters this state without the file check that leads to it, so the index stream is
    // opened here; append_phash would otherwise use a null stream.
    if (state == tSourceState::srs_UDPreceivingICH) {
      bool done = false;
      hooks.start_phash(download, source, {}, done);
    }

    std::string bytes = seed;
    // Every fifth round sends the seed unchanged. As 5 and 7 share no factor, each of the seven
    // seeds goes out intact once in 35 rounds.
    if (round % 5 != 0) bytes = taliq::test::Mutate({bytes}, rng());
    ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&own), sizeof own);
    pollfd p{source.UDP_Socket, POLLIN, 0};
    ::poll(&p, 1, 1000);
    ReceiveCounters counters;
    for (int pass = 0; pass < 3; ++pass) {
      bool owned = false;
      // UdpStep can destroy the source, so only its address is compared until it is found in the
      // list; its state is read after that.
      for (const auto& o : download.lista_risorse) owned = owned || o.get() == &source;
      if (!owned || !IsUdpState(source.state)) break;
      UdpStep(lists, download, source, steps, hooks, udp, counters, 5000);
    }
    if (highest >= 0) {
      EXPECT_GE(lowest, 1000) << "round " << round;
      EXPECT_LE(highest, 1999) << "round " << round;
    }
    EXPECT_LE(index_bytes, 1500u);
    // A destroyed source has left the list, so an empty list is an accepted end too.
    for (const auto& src : download.lista_risorse) {
      EXPECT_TRUE(IsUdpState(src->state) || src->state == tSourceState::srs_idle)
          << "round " << round;
    }
    for (const auto& src : download.lista_risorse) CloseUdp(*src);
    lists.extras.clear();  // their write caches write to the download's file
    lists.download_list.clear();
    // Drain what the source sent back.
    char sink[10000];
    // With MSG_DONTWAIT, recv returns -1 once the queue is empty, which ends the loop instead of
    // blocking.
    while (::recv(sender, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
  ::close(sender);
}

}  // namespace
}  // namespace taliq::transfer::download::test
