// The DNS client: request building, answer parsing, and the client against dnsmasq, unbound
// and a scripted responder on 127.0.0.x port 53.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/base/dns_client.h"
#include "media/base/dns_records.h"
#include "media/base/net_settings.h"
#include "tests/media/base/dns_fixtures.h"
#include "tests/media/base/socket_test_env.h"
#include "tests/servers/dns_servers.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_home.h"

namespace taliq::media::test {
namespace {

using taliq::test::DnsmasqServer;
using taliq::test::ScriptedDnsResponder;
using taliq::test::UnboundServer;

unaDNSSections ParseAnswer(const std::string& message) {
  unaDNSSections sections;
  dnsParseSections(message, sections);
  return sections;
}


TEST(DnsRequest, NamesBecomeLabels) {
  const std::string plain = Label("example") + Label("test") + std::string(1, '\0');
  struct Case {
    const char* name;
    std::string labels;
  } cases[] = {
      {"example.test", plain},
      {"example.test.", plain},
      {"example..test", plain},
      {".example.test", plain},
      {".", std::string(1, '\0')},
      {"a", Label("a") + std::string(1, '\0')},
  };
  for (const Case& c : cases) EXPECT_EQ(dnsNameToLabels(c.name), c.labels) << c.name;

  const std::string longLabel(70, 'x');
  EXPECT_EQ(dnsNameToLabels(longLabel), Label(std::string(63, 'x')) + std::string(1, '\0'));
  // Five 63-byte labels would make 321 bytes: only those that keep the name below 255 stay.
  std::string longName;
  for (int i = 0; i < 5; ++i) longName += std::string(63, static_cast<char>('a' + i)) + ".";
  const std::string encoded = dnsNameToLabels(longName);
  EXPECT_LT(encoded.size(), 255u);
  EXPECT_EQ(encoded.size(), 3u * 64 + 1);
}

TEST(DnsRequest, HeaderQuestionsAndTheSizeLimit) {
  uint16_t questions = 0;
  const std::string request = dnsBuildRequest(0xBEEF, {"example.test", " ", "b.test"}, 33, 2, 1,
                                              true, questions);
  EXPECT_EQ(questions, 2);
  EXPECT_EQ(request.substr(0, 12), DnsHeader(0xBEEF, (2 << 11) | 0x0100, 2, 0, 0, 0));
  EXPECT_EQ(request.substr(12), dnsNameToLabels("example.test") + Be16(33) + Be16(1) +
                                    dnsNameToLabels("b.test") + Be16(33) + Be16(1));

  std::vector<std::string> many(40, std::string(20, 'n') + ".test");
  const std::string big = dnsBuildRequest(1, many, 1, 0, 1, false, questions);
  EXPECT_LT(big.size(), 512u);
  EXPECT_EQ(big.size(), 12u + questions * (dnsNameToLabels(many[0]).size() + 4));
  EXPECT_EQ(static_cast<uint8_t>(big[3]), 0);  // no recursion desired

  // The query keeps the TCP length prefix in front of the message.
  unaDNSQuery query(7, "", "example.test", 1, 0, 1, true, unaDnsTR_UDP);
  EXPECT_EQ(query.req().substr(0, 2), Be16(7));
}

TEST(DnsAnswer, EveryTypedRecordReadsItsFields) {
  const unaDNSSections s = ParseAnswer(TypedAnswer());
  ASSERT_EQ(s.QD.size(), 1u);
  EXPECT_TRUE(s.QD[0].isQuestion());
  EXPECT_EQ(s.QD[0].rname(), "example.test");
  ASSERT_EQ(s.AN.size(), 15u);
  for (const unaDNSRR& r : s.AN) {
    EXPECT_EQ(r.rname(), "example.test");
    EXPECT_EQ(r.rttl(), 60u);
    EXPECT_NE(r.rdataObj(), nullptr) << r.rtype();
  }
  const auto* srv = s.AN[0].rdataAs<unaDNSRR_SRV>();
  ASSERT_NE(srv, nullptr);
  EXPECT_EQ(srv->priority(), 10);
  EXPECT_EQ(srv->weight(), 20);
  EXPECT_EQ(srv->port(), 3478);
  EXPECT_EQ(srv->target(), "stun.example.test");
  EXPECT_EQ(s.AN[1].rdataAs<unaDNSRR_A>()->ipH(), 0x7F000048u);
  EXPECT_EQ(s.AN[2].rdataAs<unaDNSRR_MX>()->preference(), -2);
  EXPECT_EQ(s.AN[2].rdataAs<unaDNSRR_MX>()->exchange(), "mail.example.test");
  EXPECT_EQ(s.AN[3].rdataAs<unaDNSRR_TXT>()->text(), "hello world");
  // A pointer into another record's data (the SRV target).
  EXPECT_EQ(s.AN[4].rdataAs<unaDNSRR_CNAME>()->cname(), "alias.stun.example.test");
  EXPECT_EQ(s.AN[5].rdataAs<unaDNSRR_NS>()->ns(), "ns1.example.test");
  EXPECT_EQ(s.AN[6].rdataAs<unaDNSRR_PTR>()->domain(), "host.example.test");
  EXPECT_EQ(s.AN[7].rdataAs<unaDNSRR_RP>()->mbox(), "admin.example.test");
  EXPECT_EQ(s.AN[7].rdataAs<unaDNSRR_RP>()->dname(), "info.example.test");
  EXPECT_EQ(s.AN[8].rdataAs<unaDNSRR_AAAA>()->ip().size(), 16u);
  const auto* soa = s.AN[9].rdataAs<unaDNSRR_SOA>();
  EXPECT_EQ(soa->mname(), "ns1.example.test");
  EXPECT_EQ(soa->rname(), "host.example.test");
  EXPECT_EQ(soa->serial(), 2024u);
  EXPECT_EQ(soa->min(), 300u);
  const auto* naptr = s.AN[10].rdataAs<unaDNSRR_NAPTR>();
  EXPECT_EQ(naptr->order(), 100);
  EXPECT_EQ(naptr->pref(), 10);
  EXPECT_EQ(naptr->flags(), "S");
  EXPECT_EQ(naptr->services(), "SIP+D2U");
  EXPECT_EQ(naptr->regexp(), "");
  EXPECT_EQ(naptr->replace(), "_sip._udp.example.test");
  const auto* sig = s.AN[11].rdataAs<unaDNSRR_RRSIG>();
  EXPECT_EQ(sig->typeCovered(), 1);
  EXPECT_EQ(sig->algo(), 8);
  EXPECT_EQ(sig->labels(), 2);
  EXPECT_EQ(sig->originalTTL(), 300u);
  EXPECT_EQ(sig->signatureExpiration(), 1700000000u);
  EXPECT_EQ(sig->signatureInception(), 1690000000u);
  EXPECT_EQ(sig->keyTag(), 4242);
  EXPECT_EQ(sig->signer(), "example.test");
  EXPECT_EQ(sig->signature(), "SIGNATURE");
  const auto* key = s.AN[12].rdataAs<unaDNSRR_DNSKEY>();
  EXPECT_TRUE(key->zoneKF());
  EXPECT_TRUE(key->SEP());
  EXPECT_EQ(key->proto(), 3);
  EXPECT_EQ(key->algo(), 8);
  EXPECT_EQ(key->pubKey(), "KEYBYTES");
  EXPECT_EQ(s.AN[13].rdataAs<unaDNSRR_NSEC>()->nextDomain(), "next.example.test");
  EXPECT_EQ(s.AN[13].rdataAs<unaDNSRR_NSEC>()->bitmap(), std::string("\x00\x01\x40", 3));
  const auto* param = s.AN[14].rdataAs<unaDNSRR_NSEC3PARAM>();
  EXPECT_EQ(param->algo(), 1);
  EXPECT_EQ(param->iterations(), 10);
  EXPECT_EQ(param->salt(), "-");
}

// Reads the name at offset 12 of a header followed by `body`.
std::string NameAt12(const std::string& body, int32_t end = -1) {
  const std::string m = DnsHeader(1, 0x8000, 0, 0, 0, 0) + body;
  const unaDNSReader reader{reinterpret_cast<const uint8_t*>(m.data()),
                            static_cast<int32_t>(m.size())};
  int32_t offset = 12;
  return reader.expandLabel(end < 0 ? static_cast<int32_t>(m.size()) : end, false, offset);
}

TEST(DnsAnswer, HostilePointersEndTheName) {
  // Pointer to itself, forward pointer, a two-pointer loop, a pointer past the end bound.
  EXPECT_EQ(NameAt12(Label("a") + "\xC0\x0E"), "a.");
  EXPECT_EQ(NameAt12(Label("a") + "\xC0\x20" + std::string(20, '\0')), "a.");
  EXPECT_EQ(NameAt12(Label("a") + "\xC0\x11" + Label("b") + "\xC0\x0E"), "a.");
  EXPECT_EQ(NameAt12(Label("x") + "\xC0\x0C", 14), "x");  // the pointer lies past the bound
  EXPECT_EQ(NameAt12(std::string("\xC0\x0C", 2)), ".");
  // A chain of backward pointers longer than 32 is cut off.
  std::string chain = Label("end") + std::string(1, '\0');
  for (int i = 0; i < 40; ++i) {
    const int previous = 12 + (i == 0 ? 0 : 5 + (i - 1) * 2);
    chain += std::string("\xC0", 1) + std::string(1, static_cast<char>(previous));
  }
  const std::string m = DnsHeader(1, 0x8000, 0, 0, 0, 0) + chain;
  const unaDNSReader reader{reinterpret_cast<const uint8_t*>(m.data()),
                            static_cast<int32_t>(m.size())};
  int32_t offset = static_cast<int32_t>(m.size()) - 2;  // the last pointer
  EXPECT_EQ(reader.expandLabel(static_cast<int32_t>(m.size()), false, offset), ".");
  offset = 12 + 5 + 2 * 20;  // twenty pointers reach the name
  EXPECT_EQ(reader.expandLabel(static_cast<int32_t>(m.size()), false, offset), "end");
  EXPECT_EQ(offset, 12 + 5 + 2 * 20 + 2);

  // Names stop at 255 bytes of text, however many labels follow.
  std::string labels;
  for (int i = 0; i < 6; ++i) labels += Label(std::string(60, static_cast<char>('a' + i)));
  EXPECT_LE(NameAt12(labels + std::string(1, '\0')).size(), 255u);
}

TEST(DnsAnswer, ACutRecordEndsTheSections) {
  std::string m = TypedAnswer();
  m.resize(m.size() - 3);  // the NSEC3PARAM record loses its end; the data length is cut
  EXPECT_EQ(ParseAnswer(m).AN.size(), 15u);
  const std::string whole = TypedAnswer();
  // Cut inside the second record's fixed fields: only the first one is kept.
  const unaDNSSections first = ParseAnswer(whole);
  const std::string cut = whole.substr(0, static_cast<size_t>(first.AN[1].rdata()) - 4);
  EXPECT_EQ(ParseAnswer(cut).AN.size(), 1u);
  EXPECT_TRUE(ParseAnswer(whole.substr(0, 11)).QD.empty());
}

class DnsClientTest : public SocketLayerTest {
 protected:
  void SetUp() override {
    g_tickSkew = 0;
    setTickSource(&SkewedTick);
  }
  void TearDown() override { setTickSource(nullptr); }
};

TEST_F(DnsClientTest, NoServersFinishesAtOnceAndNothingDefaults) {
  setNetSettings({});
  EXPECT_EQ(unaDNSClient::getDNSServersList(), "");
  for (unaDNS_transport transport : {unaDnsTR_UDP, unaDnsTR_UDP_then_TCP}) {
    auto client = unaMake<RecordingDnsClient>("", transport);
    client->query("example.test", 1);
    ASSERT_TRUE(client->Wait(1, std::chrono::seconds(5)));
    const FinishedQuery done = client->Finished()[0];
    EXPECT_EQ(done.status, -1);
    EXPECT_EQ(done.issued, transport == unaDnsTR_UDP ? 1 : 2);
  }
  setNetSettings({"127.0.0.9\n\n 127.0.0.10 \n", "", "", "", ""});
  EXPECT_EQ(unaDNSClient::getDNSServersList(), "127.0.0.9\r\n127.0.0.10\r\n");
  setNetSettings({});
}

TEST_F(DnsClientTest, RecordsOfEveryKindFromDnsmasq) {
  DnsmasqServer dnsmasq(
      "127.0.0.71",
      {"--host-record=stun1.example.test,127.0.0.72",
       "--srv-host=_stun._udp.example.test,stun1.example.test,3478,10,20",
       "--srv-host=_stun._udp.example.test,stun2.example.test,3479,20,5",
       "--srv-host=_stun._udp.example.test,stun3.example.test,3480,10,60",
       "--txt-record=txt.example.test,hello world", "--mx-host=example.test,mail.example.test,15",
       "--cname=alias.example.test,stun1.example.test",
       "--ptr-record=72.0.0.127.in-addr.arpa,stun1.example.test",
       "--naptr-record=example.test,100,10,S,SIP+D2U,,_sip._udp.example.test"});
  ASSERT_TRUE(dnsmasq.ready());
  // Every packet of the exchange stays on loopback.
  taliq::test::TempDir dir;
  const std::string capture = dir / "dns.pcap";
  // Each packet is written as it is seen: a packet left in the kernel's ring when tcpdump stops
  // would be lost. The ring holds whole snapshots: at the default snapshot length of 256 KiB
  // its 2 MiB hold eight, and a burst of questions and answers overruns it; these datagrams
  // are a few hundred bytes, so 1 KiB snapshots in 8 MiB hold thousands.
  taliq::test::ChildProcess tcpdump({"tcpdump", "-Z", "root", "-i", "any", "-n", "-U",
                                     "--immediate-mode", "-s", "1024", "-B", "8192", "-w", capture},
                                    dir / "tcpdump.log");
  // The packets the capture holds so far that `filter` matches (a file still being written
  // reads up to its last whole packet).
  const auto captured = [&capture](const char* filter) {
    if (!std::filesystem::exists(capture)) return std::ptrdiff_t{0};
    const std::string lines = taliq::test::RunTool({"tcpdump", "-r", capture, "-n", filter});
    return std::count(lines.begin(), lines.end(), '\n');
  };
  // tcpdump makes its file before it captures: datagrams to the discard port, where nobody
  // listens, go out until one shows in the capture.
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in discard{};
  discard.sin_family = AF_INET;
  discard.sin_port = htons(9);
  ::inet_pton(AF_INET, "127.0.0.71", &discard.sin_addr);
  bool capturing = false;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !capturing && std::chrono::steady_clock::now() < end;) {
    ::sendto(probe, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&discard), sizeof discard);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    capturing = captured("udp port 9") > 0;
  }
  ::close(probe);
  ASSERT_TRUE(capturing) << "a datagram to 127.0.0.71 port 9 in tcpdump's capture within 30 s";
  auto client = unaMake<RecordingDnsClient>("127.0.0.71", unaDnsTR_UDP_then_TCP);
  struct Ask {
    const char* name;
    uint16_t type;
  } asks[] = {{"stun1.example.test", 1},       {"_stun._udp.example.test", 33},
              {"txt.example.test", 16},        {"example.test", 15},
              {"alias.example.test", 5},       {"72.0.0.127.in-addr.arpa", 12},
              {"example.test", 35}};
  std::vector<uint16_t> ids;
  for (const Ask& ask : asks) ids.push_back(client->query(ask.name, ask.type));
  ASSERT_TRUE(client->Wait(std::size(asks)));
  for (const FinishedQuery& done : client->Finished()) {
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.respCode, 0);
    EXPECT_FALSE(done.wasTCP);
    ASSERT_FALSE(done.answerNames.empty()) << done.id;
    const unaDNSSections s = ParseAnswer(done.resp);
    const size_t which = static_cast<size_t>(
        std::find(ids.begin(), ids.end(), done.id) - ids.begin());
    ASSERT_LT(which, std::size(asks));
    const unaDNSRR& first = s.AN[0];
    switch (asks[which].type) {
      case 1:
        EXPECT_EQ(first.rdataAs<unaDNSRR_A>()->ipH(), 0x7F000048u);
        break;
      case 33: {
        ASSERT_EQ(s.AN.size(), 3u);
        std::vector<std::string> seen;
        for (const unaDNSRR& r : s.AN) {
          const auto* srv = r.rdataAs<unaDNSRR_SRV>();
          seen.push_back(std::to_string(srv->priority()) + "/" + std::to_string(srv->weight()) +
                         "/" + std::to_string(srv->port()) + "/" + srv->target());
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"10/20/3478/stun1.example.test",
                                                  "10/60/3480/stun3.example.test",
                                                  "20/5/3479/stun2.example.test"}));
        break;
      }
      case 16:
        EXPECT_EQ(first.rdataAs<unaDNSRR_TXT>()->text(), "hello world");
        break;
      case 15:
        EXPECT_EQ(first.rdataAs<unaDNSRR_MX>()->preference(), 15);
        EXPECT_EQ(first.rdataAs<unaDNSRR_MX>()->exchange(), "mail.example.test");
        break;
      case 5:
        EXPECT_EQ(first.rdataAs<unaDNSRR_CNAME>()->cname(), "stun1.example.test");
        break;
      case 12:
        EXPECT_EQ(first.rdataAs<unaDNSRR_PTR>()->domain(), "stun1.example.test");
        break;
      case 35:
        EXPECT_EQ(first.rdataAs<unaDNSRR_NAPTR>()->services(), "SIP+D2U");
        EXPECT_EQ(first.rdataAs<unaDNSRR_NAPTR>()->replace(), "_sip._udp.example.test");
        break;
    }
  }
  // Seven questions and seven answers, each one datagram, pass through the capture.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       captured("udp port 53") < 14 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(tcpdump.pid(), SIGINT);
  tcpdump.Wait();
  const std::string all = taliq::test::MustRun({"tcpdump", "-r", capture, "-n", "udp port 53"});
  EXPECT_GE(std::count(all.begin(), all.end(), '\n'), 14)
      << "the seven questions and answers in tcpdump's capture within 30 s:\n" << all;
  // Only DNS is looked at: the capture sees the whole machine, whose own ARP
  // and management traffic may pass meanwhile.
  const std::string outside = taliq::test::MustRun(
      {"tcpdump", "-r", capture, "-n",
       "port 53 and not (src net 127.0.0.0/8 and dst net 127.0.0.0/8)"});
  EXPECT_EQ(outside, "");
}

TEST_F(DnsClientTest, ALargeAnswerIsAskedAgainOverTcp) {
  const std::string a(200, 'a'), b(200, 'b'), c(200, 'c');
  UnboundServer unbound("127.0.0.73", "big.test.",
                        {"big.test. 60 IN TXT \"" + a + "\" \"" + b + "\" \"" + c + "\""});
  ASSERT_TRUE(unbound.ready());
  auto both = unaMake<RecordingDnsClient>("127.0.0.73", unaDnsTR_UDP_then_TCP);
  both->query("big.test", 16);
  ASSERT_TRUE(both->Wait(1));
  FinishedQuery done = both->Finished()[0];
  EXPECT_EQ(done.status, 0);
  EXPECT_TRUE(done.wasTCP);
  EXPECT_EQ(done.issued, 2);
  EXPECT_GT(done.resp.size(), 512u);
  const unaDNSSections s = ParseAnswer(done.resp);
  ASSERT_EQ(s.AN.size(), 1u);
  EXPECT_EQ(s.AN[0].rdataAs<unaDNSRR_TXT>()->text(), a);

  // UDP alone takes the truncated answer as it is.
  auto udp = unaMake<RecordingDnsClient>("127.0.0.73", unaDnsTR_UDP);
  udp->query("big.test", 16);
  ASSERT_TRUE(udp->Wait(1));
  done = udp->Finished()[0];
  EXPECT_EQ(done.status, 0);
  EXPECT_FALSE(done.wasTCP);
  EXPECT_LE(done.resp.size(), 512u);
}

TEST_F(DnsClientTest, ServerFailuresAndWrongSenders) {
  std::atomic<int> mode{0};
  ScriptedDnsResponder responder("127.0.0.74", [&](const std::string& request, bool overTcp) {
    switch (mode.load()) {
      case 0:  // SERVFAIL over UDP, an answer over TCP
        return overTcp ? DnsReply(request, 0x0180, {DnsRecord("\xC0\x0C", 1, 5, Be32(0x7F000001))})
                       : DnsReply(request, 0x0182, {});
      case 1:  // REFUSED everywhere
        return DnsReply(request, 0x0185, {});
      case 2: {  // a wrong id
        std::string reply = DnsReply(request, 0x0180, {});
        reply[0] = static_cast<char>(reply[0] ^ 0x55);
        return reply;
      }
      default:
        return DnsReply(request, 0x0180, {DnsRecord("\xC0\x0C", 1, 5, Be32(0x7F000002))});
    }
  });
  ASSERT_TRUE(responder.ready());

  // SERVFAIL under UDP alone is the answer.
  auto udp = unaMake<RecordingDnsClient>("127.0.0.74", unaDnsTR_UDP);
  udp->query("x.test", 1);
  ASSERT_TRUE(udp->Wait(1));
  EXPECT_EQ(udp->Finished()[0].status, 0);
  EXPECT_EQ(udp->Finished()[0].respCode, 2);
  EXPECT_EQ(responder.udpRequests(), 1);

  // Under UDP then TCP the same server is asked again over TCP.
  auto both = unaMake<RecordingDnsClient>("127.0.0.74", unaDnsTR_UDP_then_TCP);
  both->query("x.test", 1);
  ASSERT_TRUE(both->Wait(1));
  EXPECT_EQ(both->Finished()[0].status, 0);
  EXPECT_TRUE(both->Finished()[0].wasTCP);
  EXPECT_EQ(both->Finished()[0].answerTypes, std::vector<uint16_t>{1});

  mode = 1;
  both->query("x.test", 1);
  ASSERT_TRUE(both->Wait(2));
  EXPECT_EQ(both->Finished()[1].respCode, 5);
  EXPECT_TRUE(both->Finished()[1].wasTCP);

  // A wrong id and a reply from another port are passed over; the query times out on the
  // client's clock.
  for (int spoof : {0, 1}) {
    mode = spoof ? 3 : 2;
    responder.SpoofSourcePort(spoof ? 5353 : 0);
    auto client = unaMake<RecordingDnsClient>("127.0.0.74", unaDnsTR_UDP);
    const int before = responder.udpRequests();
    client->query("x.test", 1);
    for (int i = 0; i < 200 && responder.udpRequests() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(client->Finished().empty());
    g_tickSkew += 12500;
    ASSERT_TRUE(client->Wait(1));
    EXPECT_EQ(client->Finished()[0].status, -1);
  }
  responder.SpoofSourcePort(0);
}

TEST_F(DnsClientTest, ADeadFirstServerRotatesToTheNext) {
  ScriptedDnsResponder live("127.0.0.76", [](const std::string& request, bool) {
    return DnsReply(request, 0x0180, {DnsRecord("\xC0\x0C", 1, 5, Be32(0x7F00004C))});
  });
  ASSERT_TRUE(live.ready());
  auto client = unaMake<RecordingDnsClient>("127.0.0.75\n127.0.0.76", unaDnsTR_UDP_then_TCP);
  client->query("x.test", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(client->Finished().empty());
  // The UDP send to the dead server times out; TCP to it is refused; the next server answers.
  g_tickSkew += 12500;
  ASSERT_TRUE(client->Wait(1));
  const FinishedQuery done = client->Finished()[0];
  EXPECT_EQ(done.status, 0);
  EXPECT_FALSE(done.wasTCP);
  EXPECT_EQ(done.issued, 3);
  EXPECT_EQ(live.udpRequests(), 1);

  // The thread ends 20 s after its last send once idle, and the next query starts it again.
  EXPECT_NE(client->status(), unatsStopped);
  g_tickSkew += 20500;
  for (int i = 0; i < 300 && client->status() != unatsStopped; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(client->status(), unatsStopped);
  client->query("127.0.0.76", "y.test", 1, 0, 1, true);
  ASSERT_TRUE(client->Wait(2));
  EXPECT_EQ(client->Finished()[1].status, 0);
}

}  // namespace
}  // namespace taliq::media::test
