// The dispatcher's entry: sign-in state, framing, the shared guards per word, the sender check,
// the sealed-only words, the session cap, the deletion queue and the call-control operations.
#include "overlay/session_dispatcher.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/overlay/session_world.h"

namespace taliq::overlay {
namespace {

using test::kPinA;
using test::kPinB;
using test::WorldNode;

// No node of the world signs in with this PIN. Texts addressed to it are recorded by the relay but
// delivered to nobody, so C exists only as a contact row or a claimed sender.
constexpr char kPinC[] = "9i8j7k6l";

// Every event of `node`'s dispatcher, as "Event arg" lines.
std::vector<std::string>& Record(WorldNode& node) {
  // The handlers write into the node's own vector through this pointer, and the caller gets a
  // reference to the same vector. Both are valid only as long as the node, so call this again
  // after MakeNodes().
  std::vector<std::string>* events = &node.events;
  events->clear();
  // The first call builds the dispatcher from node.options, so a test has to set its hooks and log
  // before it calls Record.
  SessionDispatcher& d = node.Dispatcher();
  const auto with = [events](const char* name) {
    return [events, name](const TZEMNetworkSession&, const std::string& arg) {
      events->push_back(std::string(name) + " " + arg);
    };
  };
  const auto plain = [events](const char* name) {
    return [events, name](const TZEMNetworkSession&) { events->push_back(name); };
  };
  // These events take the session pointer by non-const reference, so they need a handler signature
  // of their own.
  const auto by_ref = [events](const char* name) {
    return [events, name](SessionDispatcher::SessionPtr&) { events->push_back(name); };
  };
  d.OnLocationOnline = with("LocationOnline");
  d.OnIncomingCall = plain("IncomingCall");
  d.OnDesktopInit = plain("DesktopInit");
  d.OnDesktopDone = plain("DesktopDone");
  d.OnDesktopData = with("DesktopData");
  d.OnContactMessage = [events](const TZEMNetworkSession&, const std::string& message,
                                const std::string& id, uint32_t) {
    // The id goes before the text, and the trailing number is dropped. Text "hi" with id M1
    // becomes "Message M1 hi".
    events->push_back("Message " + id + " " + message);
  };
  d.OnNewAVCall = by_ref("NewAVCall");
  d.OnEndAVCall = by_ref("EndAVCall");
  d.OnFileTransferStart = by_ref("FileTransferStart");
  d.OnCallVideoToggle = with("VideoToggle");
  d.OnCallPauseToggle = with("PauseToggle");
  d.OnCallMicToggle = with("MicToggle");
  d.OnContactStatusChanged = with("Status");
  d.OnContactAvatarKeyChanged = with("AvatarKey");
  d.OnContactAvatarData = with("AvatarData");
  d.OnContactNicknameChanged = with("Nickname");
  d.OnContactTextChanged = with("Text");
  d.OnContactShareRead = [events](const TZEMNetworkSession&, uint32_t offset, uint32_t length) {
    events->push_back("ShareRead " + std::to_string(offset) + " " + std::to_string(length));
  };
  d.OnNewContactRequest = [events](const std::string& pin, const std::string&) {
    events->push_back("NewContactRequest " + pin);
  };
  d.OnContactDisconnect = [events](const std::string& pin) {
    events->push_back("Disconnect " + pin);
  };
  return *events;
}

class DispatcherTest : public test::SessionWorld {
 protected:
  // B's session toward A with GUID `guid` and B's own side `own_side`.
  std::string FromB(const std::string& guid = "G-B", const std::string& own_side = kPinB) {
    // Written from the sender's viewpoint: Incoming carries the sender's own PIN and Outgoing the
    // receiver's. Passing kPinC as `own_side` makes a session that claims C whatever PIN the text
    // is stamped with.
    TZEMNetworkSession s(guid);
    s.Incoming.PIN = own_side;
    s.Outgoing.PIN = kPinA;
    return s.GetSerialized();
  }
  // What A sent to supernodes: "command payload" lines.
  std::vector<std::string> SentByA() {
    std::vector<std::string> out;
    // Filtering on the node name rather than the PIN keeps A2's traffic out, since A2 shares A's
    // PIN. The command is printed in decimal, as in "194 5e6f7g8h".
    for (const auto& c : Relayed()) {
      if (c.from == "A") out.push_back(std::to_string(c.command) + " " + c.payload);
    }
    return out;
  }
};

struct GuardRow {
  const char* name;
  // -1: no contact row; -2: a soft-deleted row; else the live row's "auth".
  int auth;
  std::string text;  // after the session text
  std::vector<std::string> events;
  std::vector<std::string> replies;  // reply words A sends back to B
};

TEST_F(DispatcherTest, GuardMatrix) {
  // FROM stands for B's session text and is filled in by the loop. A declined contact (auth 2)
  // still gets a read receipt for a text that is not shown, while a stranger or a deleted contact
  // gets none. The share row asks for offset 4294967296, which is 2^32 and one past the range of
  // uint32_t, and expects it to be read as 0.
  const std::vector<GuardRow> rows = {
      {"pm from a stranger", -1, "instant_pm|FROM|M1|hi", {}, {}},
      {"pm from auth 0", 0, "instant_pm|FROM|M1|hi", {"Message M1 hi"}, {"instant_read"}},
      {"pm from auth 1", 1, "instant_pm|FROM|M1|hi|there", {"Message M1 hi|there"},
       {"instant_read"}},
      {"pm from auth 2", 2, "instant_pm|FROM|M1|hi", {}, {"instant_read"}},
      {"pm from a deleted contact", -2, "instant_pm|FROM|M1|hi", {}, {}},
      {"call from auth 1", 1, "start_call|FROM", {"IncomingCall"}, {}},
      {"call from auth 0", 0, "start_call|FROM", {}, {}},
      {"call from auth 2", 2, "start_call|FROM", {}, {}},
      {"call from a stranger", -1, "start_call|FROM", {}, {}},
      {"avatar from auth 0", 0, "avatar|FROM|B|key|bytes", {"AvatarData B|key|bytes"}, {}},
      {"avatar from auth 2", 2, "avatar|FROM|B|key|bytes", {}, {}},
      {"avatar from a stranger", -1, "avatar|FROM|B|key|bytes", {}, {}},
      {"status from a stranger", -1, "status|FROM|Online|k|Bee|out",
       {"AvatarKey k", "Nickname Bee", "Text out", "Status Online"}, {}},
      {"status from auth 2", 2, "status|FROM|Online|k|Bee|out", {}, {}},
      {"status from a deleted contact", -2, "status|FROM|Online|k|Bee|out", {}, {"unlink"}},
      {"offline status", 1, "status|FROM|Offline", {"Status Offline"}, {}},
      {"request from a stranger", -1, "request|FROM|Online|k|a|t",
       {"NewContactRequest 5e6f7g8h"}, {}},
      {"request from a live contact", 1, "request|FROM|Online|k|a|t", {}, {}},
      {"request from auth 2", 2, "request|FROM|Online|k|a|t", {}, {}},
      {"share read from auth 1", 1, "share|FROM|read|4294967296|65400", {"ShareRead 0 65400"},
       {}},
      {"share from auth 2", 2, "share|FROM|read|0|65400", {}, {}},
      {"cache answers nothing", 1, "cache|FROM|get|zelk://x", {}, {}},
      {"unknown word", 1, "nonsense|FROM", {}, {}},
      // A leaf's own text about its departure is relayed with its own stamp: only the
      // supernode's notice (stamped with the receiver's PIN) counts.
      {"disconnect relayed from a leaf", 1, "disconnect|5e6f7g8h", {}, {}},
  };
  for (const GuardRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets new stores and a new registry. Otherwise a contact row, a session or the text
    // id M1 from an earlier row would change the outcome of the next.
    MakeNodes();
    if (row.auth >= 0) a->PutContact(kPinB, row.auth);
    // The last argument is the "_del_" column, and a non-zero value marks the row as deleted.
    if (row.auth == -2) a->PutContact(kPinB, 1, 1, 5);
    auto& events = Record(*a);
    std::string text = row.text;
    // The disconnect row names a PIN instead of a session, so it has no placeholder and goes in
    // unchanged.
    if (const size_t at = text.find("FROM"); at != std::string::npos) {
      text.replace(at, 4, FromB());
    }
    // Cleared after the setup so that only what the injected text triggers is counted as a reply.
    ClearRelayed();
    Inject(*a, kPinB, text);
    EXPECT_EQ(events, row.events);
    std::vector<std::string> replies;
    for (const std::string& payload : SentBy("A", CMD_CLIENT_SYNC)) {
      // The payload is "pin;word|...". Cutting after the first semicolon and then before the first
      // bar turns "5e6f7g8h;instant_read|..." into "instant_read".
      const std::string text_part = payload.substr(payload.find(';') + 1);
      replies.push_back(text_part.substr(0, text_part.find('|')));
    }
    EXPECT_EQ(replies, row.replies);
  }
}

// The sender resends an unread text until the read receipt is back, and a copy can come over a
// second supernode: each arrival is answered, the text is shown once.
TEST_F(DispatcherTest, ARepeatedTextIdIsAnsweredButShownOnce) {
  a->PutContact(kPinB, 1);
  a->PutContact(kPinC, 1);
  auto& events = Record(*a);
  ClearRelayed();
  Inject(*a, kPinB, "instant_pm|" + FromB() + "|M1|hi");
  // instant_sync carries a time between the id and the text, yet shares its ids with instant_pm:
  // M1 was already shown, so this copy raises no event.
  Inject(*a, kPinB, "instant_sync|" + FromB() + "|M1|1700000000|hi");
  Inject(*a, kPinB, "instant_pm|" + FromB() + "|M1|hi");
  Inject(*a, kPinB, "instant_sync|" + FromB() + "|M2|1700000001|again");
  // Ids are told apart per sender, so C's M1 is a new text although B has already used that id.
  Inject(*a, kPinC, "instant_pm|" + FromB("G-C", kPinC) + "|M1|from c");
  EXPECT_EQ(events, (std::vector<std::string>{"Message M1 hi", "Message M2 again",
                                              "Message M1 from c"}));
  size_t receipts = 0;
  for (const std::string& payload : SentBy("A", CMD_CLIENT_SYNC)) {
    // The semicolon and the bar on either side make this match the whole command word. The bool
    // adds 0 or 1.
    receipts += payload.find(";instant_read|") != std::string::npos;
  }
  // Five texts went in and three were shown. The two repeats of B's M1 are answered as well.
  EXPECT_EQ(receipts, 5u);
}

TEST_F(DispatcherTest, NothingOutsideSignInStateNine) {
  a->PutContact(kPinB, 1);
  auto& events = Record(*a);
  // The world signs its nodes in with state 9. Only this value differs from a setup in which both
  // texts would be accepted.
  a->store->login_elevation_state = 8;
  Inject(*a, kPinB, "instant_pm|" + FromB() + "|M1|hi");
  Inject(*a, kPinB, "start_call|" + FromB());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(SentByA().empty());
  // The state is checked before the session text is registered, so G-B must not show up in the
  // registry.
  EXPECT_EQ(a->sessions.Count(), 1u) << "only the own session";
}

TEST_F(DispatcherTest, EchoAndUnregisteredSessionsAreIgnored) {
  // B is an authorised contact here, so the refusals below rest on the session alone and not on
  // the contact guard.
  a->PutContact(kPinB, 1);
  auto& events = Record(*a);
  // A's own session GUID coming back.
  Inject(*a, kPinB, "status|" + FromB(a->store->session.GUID()) + "|Online|k|a|t");
  // Words that need a registered session.
  for (const char* word : {"answer_call", "stop_call", "call_started", "call_pause_toggle",
                           "start_file_transfer"}) {
    Inject(*a, kPinB, std::string(word) + "|" + FromB("UNREGISTERED") + "|x");
  }
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(SentByA().empty()) << "no 194 either for an unregistered stop_call";
  EXPECT_FALSE(a->sessions.GUIDSessionExists("UNREGISTERED"));
}

TEST_F(DispatcherTest, UnknownWordPausesOnly) {
  int pauses = 0;
  // Set before Record, which builds the dispatcher, and in place of the do-nothing pause that the
  // world installs.
  a->options.hooks.pause = [&] { ++pauses; };
  auto& events = Record(*a);
  Inject(*a, kPinB, "no bar at all");
  // Command words are case-sensitive: "Status" is unknown although "status" is a command, so it
  // pauses just like the text without a bar.
  Inject(*a, kPinB, "Status|" + FromB() + "|Online");
  EXPECT_EQ(pauses, 2);
  EXPECT_TRUE(events.empty());
}

// Forged texts: each leaves every table as it was and sends nothing.
TEST_F(DispatcherTest, ForgedTextsChangeNothing) {
  // B and C are both authorised, so a forgery cannot be turned away merely because its sender or
  // the PIN it names is unknown.
  a->PutContact(kPinB, 1);
  a->PutContact(kPinC, 1);
  a->PutLocation(test::kDeviceA2, false);
  auto& events = Record(*a);
  Record(*a2);
  // Dump includes deleted rows, so a row that was only marked deleted shows up as a difference
  // too.
  const auto tables = [&] {
    return std::vector<std::vector<std::string>>{a->Dump("contact"), a->Dump("location"),
                                                 a->Dump("message")};
  };
  const auto before = tables();

  // A text sealed by A2 that A opened once.
  const auto sealed_status = a2->seal->Seal("status|" + a2->SessionTo(kPinA) +
                                            "|Online|k|a|t|" + test::kDeviceA2);
  ASSERT_TRUE(sealed_status);
  // Same device id and same clock as A2, but another account. The key is then the only reason A
  // has to refuse what this seals.
  OwnDeviceSeal stranger({.remote_uid = [] { return std::string("another account"); },
                          .device_id = test::kDeviceA2,
                          .clock = [this] { return now.load(); }});

  struct Forgery {
    const char* name;
    std::string stamped;
    std::string text;
  };
  // Both sides name C, so whichever side is read as the peer disagrees with B's stamp.
  TZEMNetworkSession c_session("G-C");
  c_session.Incoming.PIN = kPinC;
  c_session.Outgoing.PIN = kPinC;
  // Four kinds: texts stamped B whose content names C, own-device words sent without a seal, a
  // seal made for another account, and a genuine seal arriving under a contact's stamp.
  const std::vector<Forgery> forgeries = {
      {"unlink naming C, sent by B", kPinB, "unlink|" + c_session.GetSerialized()},
      {"request naming C, sent by B", kPinB, "request|" + FromB("G-X", kPinC) + "|Online|k|a|t"},
      {"pm naming C, sent by B", kPinB, "instant_pm|" + FromB("G-Y", kPinC) + "|M1|hi"},
      {"disconnect naming C, sent by B", kPinB, "disconnect|" + std::string(kPinC)},
      {"unsealed zelk from the own PIN", kPinA,
       "zelk|" + a2->SessionTo(kPinA) + "|info|" + test::kDeviceA2},
      {"unsealed sync", kPinA, "sync|contact|1|0|pin=x"},
      {"unsealed desktop init", kPinA, "desktop|" + a2->SessionTo(kPinA) + "|init|S1"},
      {"unsealed status from the own PIN", kPinA,
       "status|" + a2->SessionTo(kPinA) + "|Online|k|a|t|" + test::kDeviceA2},
      {"sealed under another account's key", kPinA,
       *stranger.Seal("status|" + a2->SessionTo(kPinA) + "|Online|k|a|t|" + test::kDeviceA2)},
      {"sealed text stamped by a contact", kPinB, *sealed_status},
  };
  // All cases run in one world and are compared with one snapshot, so a change slipping through in
  // one case also fails those after it.
  for (const Forgery& f : forgeries) {
    Inject(*a, f.stamped, f.text);
    EXPECT_TRUE(events.empty()) << f.name;
    EXPECT_TRUE(SentByA().empty()) << f.name;
    EXPECT_EQ(tables(), before) << f.name;
  }

  // The genuine sealed status opens once; its replay and a stale copy do nothing.
  Inject(*a, kPinA, *sealed_status);
  // This same sealed text was already refused under B's stamp in the loop. That it opens now shows
  // that the refusal did not use it up.
  EXPECT_FALSE(events.empty());
  events.clear();
  ClearRelayed();
  const auto after = tables();
  Inject(*a, kPinA, *sealed_status);
  // Sealed before the clock moves and not delivered until afterwards, so it is refused for its age
  // and not as a replay.
  const auto stale = a2->seal->Seal("status|" + a2->SessionTo(kPinA) + "|Online|k|a|t|" +
                                    test::kDeviceA2);
  // The seals read their time from `now`. This moves it 960 seconds, from 1800000000 to
  // 1800000960.
  now += 16 * 60;
  Inject(*a, kPinA, *stale);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(SentByA().empty());
  EXPECT_EQ(tables(), after);
}

TEST_F(DispatcherTest, FailedSessionsAreQueuedAndFreedOnePerTick) {
  auto& d = a->Dispatcher();
  for (const char* guid : {"G1", "G2", "G3"}) {
    Inject(*a, kPinB, "instant_pm|" + FromB(guid) + "|M|x");  // B is no contact
  }
  // A refused text still registers its session. The GUID then waits in the queue in order of
  // arrival.
  EXPECT_EQ(d.pending_deletions(), (std::deque<std::string>{"G1", "G2", "G3"}));
  EXPECT_TRUE(d.deletion_timer_enabled());
  for (const char* guid : {"G1", "G2", "G3"}) {
    EXPECT_TRUE(a->sessions.GUIDSessionExists(guid));
    // The world sets manual_ticks, so the test runs each tick itself. One call frees the session
    // at the front and leaves the others registered until their turn.
    d.CheckDeletedSessions();
    EXPECT_FALSE(a->sessions.GUIDSessionExists(guid));
  }
  // The timer goes off once the queue is empty, and the node's own session was not among those
  // freed.
  EXPECT_FALSE(d.deletion_timer_enabled());
  EXPECT_TRUE(a->sessions.GUIDSessionExists(a->store->session.GUID()));
  d.CheckDeletedSessions();  // nothing left: nothing happens
}

TEST_F(DispatcherTest, SessionCapDropsTheOneTooMany) {
  a->PutContact(kPinB, 1);
  auto& events = Record(*a);
  while (a->sessions.Count() < kMaxSessions) a->sessions.CreateSession();
  // The registry is full, so this GUID would be number kMaxSessions + 1. Neither a session, an
  // event nor a receipt may come of it, although B is authorised.
  Inject(*a, kPinB, "instant_pm|" + FromB("NEW") + "|M|x");
  EXPECT_FALSE(a->sessions.GUIDSessionExists("NEW"));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(SentByA().empty());
  // Indexes start at 0, so this is the last session, and removing it frees exactly one place.
  a->sessions.Remove(a->sessions.At(kMaxSessions - 1).get());
  // The same id M is shown this time, so the dropped text was not remembered as already seen.
  Inject(*a, kPinB, "instant_pm|" + FromB("NEW") + "|M|x");
  EXPECT_EQ(events, (std::vector<std::string>{"Message M x"}));
}

TEST_F(DispatcherTest, ToggleTowardAnOfflineContact) {
  a->PutContact(kPinB, 1, /*status=*/0);
  auto& events = Record(*a);
  // Passing true registers the session under this GUID. The PINs are then set from A's viewpoint,
  // with its own PIN on the Incoming side.
  auto session = a->sessions.GUIDToSession("CALL", true);
  session->Incoming.PIN = kPinA;
  session->Outgoing.PIN = kPinB;
  a->Dispatcher().ToggleCallVideo(session);
  EXPECT_TRUE(SentByA().empty());
  EXPECT_EQ(a->Dispatcher().pending_deletions(), std::deque<std::string>{"CALL"});
  // The event is raised although nothing was sent. Its argument is A's own PIN, the side that
  // toggled, and not the contact's.
  EXPECT_EQ(events, std::vector<std::string>{std::string("VideoToggle ") + kPinA});

  // EndCall for a PIN that is no contact sends nothing and still raises the event.
  session->Outgoing.PIN = kPinC;
  events.clear();
  a->Dispatcher().EndCall(session);
  EXPECT_TRUE(SentByA().empty());
  EXPECT_EQ(events, std::vector<std::string>{"EndAVCall"});
}

TEST_F(DispatcherTest, AnswerCallDrawsDistinctTunnelNumbers) {
  a->PutContact(kPinB, 1);
  // Read in fours: 5,5,1,2 fails because the first two are equal, 1,2,1,3 because the first and
  // third are equal, and 10,20,30,40 passes. A clash discards all four numbers, not just the
  // repeated one.
  std::deque<uint16_t> draws = {5, 5, 1, 2, 1, 2, 1, 3, 10, 20, 30, 40};
  std::vector<std::pair<uint16_t, uint16_t>> tunnels;
  a->options.hooks.random_ssrc = [&] {
    // Taking from an empty deque is undefined behaviour, so the script must hold at least as many
    // numbers as the dispatcher draws.
    const uint16_t next = draws.front();
    draws.pop_front();
    return next;
  };
  a->options.hooks.set_rtp_tunnel = [&](uint16_t send, uint16_t receive) {
    tunnels.emplace_back(send, receive);
  };
  auto& events = Record(*a);
  Inject(*a, kPinB, "start_call|" + FromB("CALL"));
  Inject(*a, kPinB, "start_call|" + FromB("CALL"));
  EXPECT_EQ(events, std::vector<std::string>{"IncomingCall"}) << "once per GUID";
  events.clear();
  // answer_call needs a registered session, which the start_call above provided.
  Inject(*a, kPinB, "answer_call|" + FromB("CALL"));
  EXPECT_TRUE(draws.empty());
  // The session as A writes it: same GUID as B's, with the two PINs on opposite sides.
  TZEMNetworkSession read("CALL");
  read.Incoming.PIN = kPinA;
  read.Outgoing.PIN = kPinB;
  // The order counts: B learns its numbers, the supernode is told to start, then B hears that the
  // call has started. Of 10,20,30,40, B is sent 30 and 20, while A's own tunnel takes 10 to send
  // and 40 to receive.
  EXPECT_EQ(SentByA(),
            (std::vector<std::string>{
                "181 " + std::string(kPinB) + ";call_tunnel|" + read.GetSerialized() + "|30|20",
                "193 10;20;30;40;" + std::string(kPinB),
                "181 " + std::string(kPinB) + ";call_started|" + read.GetSerialized()}));
  EXPECT_EQ(tunnels, (std::vector<std::pair<uint16_t, uint16_t>>{{10, 40}}));
  EXPECT_EQ(events, std::vector<std::string>{"NewAVCall"});

  // The real generator, many times.
  a->dispatcher.reset();
  // The dispatcher was dropped first because hooks are handed over when it is built. Record then
  // builds a new one without the scripted numbers.
  a->options.hooks.random_ssrc = nullptr;
  Record(*a);
  // The CALL session lives in the node's registry and not in the dispatcher, so it is still known
  // after the rebuild.
  for (int i = 0; i < 300; ++i) Inject(*a, kPinB, "answer_call|" + FromB("CALL"));
  const auto starts = SentBy("A", CMD_RTP_START);
  // The relay record was not cleared, so the scripted call above adds one start to these 300.
  ASSERT_EQ(starts.size(), 301u);
  for (const std::string& payload : starts) {
    RtpStart start;
    ASSERT_EQ(ReadRtpStart(payload, &start), WireError::kOk);
    EXPECT_NE(start.ssrc[0], start.ssrc[1]);
    EXPECT_NE(start.ssrc[2], start.ssrc[3]);
    EXPECT_NE(start.ssrc[0], start.ssrc[2]);
    EXPECT_NE(start.ssrc[1], start.ssrc[3]);
    EXPECT_LT(start.ssrc[0], 65535);
  }
}

TEST_F(DispatcherTest, StopCallFromADeclinedContactOnlyStopsTheRelay) {
  a->PutContact(kPinB, 2);
  auto& events = Record(*a);
  // A stop_call for an unregistered session sends nothing, so the call has to be known beforehand.
  a->sessions.GUIDToSession("CALL", true);
  Inject(*a, kPinB, "stop_call|" + FromB("CALL"));
  EXPECT_EQ(SentByA(), std::vector<std::string>{"194 " + std::string(kPinB)});
  EXPECT_TRUE(events.empty());
  // The session stays registered: the refusal ends the relay but does not remove the call.
  EXPECT_TRUE(a->sessions.GUIDSessionExists("CALL"));
}

// A call text that is refused leaves one line in the log and no event: a start from someone
// who is no authorised contact, a second start of a known call, a stop of an unknown call.
TEST_F(DispatcherTest, RefusedCallTextsLeaveALogLine) {
  std::vector<std::string> log;
  a->options.log = [&](const std::string& line) { log.push_back(line); };
  auto& events = Record(*a);
  struct Case {
    const char* name;
    int auth;  // -1: no contact row
    std::string text;
    std::vector<std::string> events;
    const char* logged;  // nullptr: nothing
  };
  // The order matters because the cases share one world: "the same start again" is refused only
  // because the case before it registered CALL.
  const std::vector<Case> cases = {
      {"a stranger's start", -1, "start_call|" + FromB("S1"), {}, "who is no authorised contact"},
      {"a declined contact's start", 2, "start_call|" + FromB("S2"), {},
       "who is no authorised contact"},
      {"a contact's start", 1, "start_call|" + FromB("CALL"), {"IncomingCall"}, nullptr},
      {"the same start again", 1, "start_call|" + FromB("CALL"), {}, "for the known call"},
      {"a stop of an unknown call", 1, "stop_call|" + FromB("NO-SUCH-CALL"), {},
       "for the unknown call \"NO-SUCH-CALL\""},
      {"a stop with nothing", 1, "stop_call|", {}, "for the unknown call \"\""},
  };
  bool row = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The contact row is appended once. Later cases change its auth in place, so B does not end up
    // with two rows.
    if (c.auth >= 0 && !row) {
      a->PutContact(kPinB, c.auth);
      row = true;
    } else if (c.auth >= 0) {
      a->store->SetContactValue(kPinB, "auth", Value(int64_t{c.auth}));
    }
    events.clear();
    log.clear();
    Inject(*a, kPinB, c.text);
    EXPECT_EQ(events, c.events);
    if (c.logged == nullptr) {
      // The message is evaluated only when the expectation fails, so front() is not called on an
      // empty log.
      EXPECT_TRUE(log.empty()) << log.front();
    } else {
      // ASSERT leaves the test here if the count is wrong, which keeps the log[0] reads below
      // within range.
      ASSERT_EQ(log.size(), 1u);
      EXPECT_TRUE(log[0].starts_with("session dispatcher: ")) << log[0];
      EXPECT_NE(log[0].find(c.logged), std::string::npos) << log[0];
    }
  }
}

TEST_F(DispatcherTest, TwoDispatchersLiveInOneProcess) {
  a->PutContact(kPinB, 1);
  b->PutContact(kPinA, 1);
  auto& a_events = Record(*a);
  auto& b_events = Record(*b);
  a->store->contact_SendMessage(kPinB, "hello");
  Drain();
  ASSERT_EQ(b_events.size(), 1u);
  // The store picks the message id, so only the end of the recorded line can be compared.
  EXPECT_TRUE(b_events[0].ends_with(" hello"));
  EXPECT_TRUE(a_events.empty());
}

}  // namespace
}  // namespace taliq::overlay
