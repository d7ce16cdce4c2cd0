/*
 * Checks the text form of a network session: a GUID followed by four states and a PIN for each of
 * two sides, separated by bars. GetSerialized writes it, and ReadFields takes the part after the
 * GUID, fills both sides and removes what it read from the caller's string. The own PIN passed to
 * ReadFields decides whether the sides are swapped, so that Incoming describes this user whichever
 * end wrote the text.
 */
#include "identity/network_session.h"

#include <gtest/gtest.h>

#include <string>

namespace taliq {
namespace {

constexpr auto kIdle = TStreamStateSession::csIdle;
constexpr auto kActive = TStreamStateSession::csActive;

TEST(NetworkSessionTest, NewSessionHasAShortGuidAndIdleStates) {
  TZEMNetworkSession a;
  TZEMNetworkSession b;
  ASSERT_EQ(a.GUID().size(), 32u);
  EXPECT_EQ(a.GUID().find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(a.GUID(), b.GUID());
  EXPECT_EQ(a.Incoming, TSessionSide{});
  EXPECT_EQ(a.Outgoing, TSessionSide{});
  // Both PINs are empty, which is why the text has two bars in the middle and ends with one.
  EXPECT_EQ(a.GetSerialized(), a.GUID() + "|0|0|0|0||0|0|0|0|");
}

TEST(NetworkSessionTest, StateBytes) {
  EXPECT_EQ(CallSessionToByte(kActive), 1);
  EXPECT_EQ(CallSessionToByte(kIdle), 0);
  EXPECT_EQ(ByteCallSession(0), kIdle);
  EXPECT_EQ(ByteCallSession(1), kActive);
  // Anything but 0 counts as active, negative numbers included.
  EXPECT_EQ(ByteCallSession(7), kActive);
  EXPECT_EQ(ByteCallSession(-1), kActive);
}

TEST(NetworkSessionTest, SerialisesElevenFieldsInOrder) {
  TZEMNetworkSession s("G1");
  // The two sides alternate in opposite phase, so a swapped side or a shifted field changes the
  // text.
  s.Incoming = {kActive, kIdle, kActive, kIdle, "111"};
  s.Outgoing = {kIdle, kActive, kIdle, kActive, "222"};
  EXPECT_EQ(s.GetSerialized(), "G1|1|0|1|0|111|0|1|0|1|222");
  EXPECT_EQ(s.Serialize(), s.GetSerialized());
}

TEST(NetworkSessionTest, ReadFieldsRoundTripsAndLeavesTheFurtherFields) {
  TZEMNetworkSession sent("G1");
  sent.Incoming = {kActive, kIdle, kActive, kIdle, "111"};
  sent.Outgoing = {kIdle, kActive, kIdle, kActive, "222"};
  // ReadFields expects the text without its GUID, so substr(3) cuts off "G1|". The own PIN 999
  // matches neither side, so nothing is swapped.
  std::string data = sent.GetSerialized().substr(3) + "|msg|42";

  TZEMNetworkSession read("G1");
  ASSERT_EQ(read.ReadFields(data, "999"), SessionTextError::kOk);
  EXPECT_EQ(read.Incoming, sent.Incoming);
  EXPECT_EQ(read.Outgoing, sent.Outgoing);
  EXPECT_EQ(data, "msg|42");
}

TEST(NetworkSessionTest, TextFromAContactSwapsTheSides) {
  // The contact 222 writes its own side as Incoming and names us (111) on Outgoing.
  std::string data = "1|0|0|1|222|0|1|1|0|111|rest";
  // The own PIN 111 is found on Outgoing, so states and PINs change places together.
  TZEMNetworkSession s("G");
  ASSERT_EQ(s.ReadFields(data, "111"), SessionTextError::kOk);
  EXPECT_EQ(s.Incoming, (TSessionSide{kIdle, kActive, kActive, kIdle, "111"}));
  EXPECT_EQ(s.Outgoing, (TSessionSide{kActive, kIdle, kIdle, kActive, "222"}));
  EXPECT_EQ(data, "rest");
}

TEST(NetworkSessionTest, TextFromAnotherOwnDeviceSwapsOnlyTheStates) {
  // Both sides carry the own PIN, so a swap shows in the states alone: the leading 1|1|0|0 ends up
  // on Outgoing.
  std::string data = "1|1|0|0|111|0|0|1|1|111";
  TZEMNetworkSession s("G");
  ASSERT_EQ(s.ReadFields(data, "111"), SessionTextError::kOk);
  EXPECT_EQ(s.Incoming, (TSessionSide{kIdle, kIdle, kActive, kActive, "111"}));
  EXPECT_EQ(s.Outgoing, (TSessionSide{kActive, kActive, kIdle, kIdle, "111"}));
}

TEST(NetworkSessionTest, TrailingPinStaysAsTheRemainingText) {
  // No bar follows the last PIN, so it is read into Outgoing and also stays in data.
  std::string data = "0|0|0|0|111|0|0|0|0|222";
  TZEMNetworkSession s("G");
  ASSERT_EQ(s.ReadFields(data, "999"), SessionTextError::kOk);
  EXPECT_EQ(s.Outgoing.PIN, "222");
  EXPECT_EQ(data, "222");
}

TEST(NetworkSessionTest, EmptyOwnPinSwapsNothing) {
  // The Outgoing PIN is empty and equals the empty own PIN. That must not count as a match, or the
  // active state would move to Outgoing.
  std::string data = "1|0|0|0|111|0|0|0|0|";
  TZEMNetworkSession s("G");
  ASSERT_EQ(s.ReadFields(data, ""), SessionTextError::kOk);
  EXPECT_EQ(s.Incoming.videoState, kActive);
  EXPECT_EQ(s.Incoming.PIN, "111");
}

TEST(NetworkSessionTest, NonDigitStateStopsAndKeepsWhatWasRead) {
  struct Case {
    const char* data;
    TSessionSide incoming;
  };
  // A letter, an empty field and a trailing blank each stop the reading. The third case fails on
  // the Outgoing side, so Incoming is already complete; it is not swapped although 222 is the own
  // PIN.
  const Case cases[] = {
      {"1|x|0|0|111|0|0|0|0|222", {kActive, kIdle, kIdle, kIdle, ""}},
      {"1||0|0|111|0|0|0|0|222", {kActive, kIdle, kIdle, kIdle, ""}},
      {"1|1|1|1|111|0|1 |0|0|222", {kActive, kActive, kActive, kActive, "111"}},
  };
  for (const Case& c : cases) {
    std::string data = c.data;
    TZEMNetworkSession s("G");
    EXPECT_EQ(s.ReadFields(data, "222"), SessionTextError::kBadState) << c.data;
    EXPECT_EQ(s.Incoming, c.incoming) << c.data;
  }
}

TEST(NetworkSessionTest, DecimalStatesAboveOneCountAsActive) {
  // Signs and several digits are accepted: +2, -3 and 10 are active, 0 is idle.
  std::string data = "+2|-3|0|10|a|0|0|0|0|b";
  TZEMNetworkSession s("G");
  ASSERT_EQ(s.ReadFields(data, "z"), SessionTextError::kOk);
  EXPECT_EQ(s.Incoming, (TSessionSide{kActive, kActive, kIdle, kActive, "a"}));
}

}  // namespace
}  // namespace taliq
