/*
 * Checks the session registry: finding and creating sessions by GUID, reading a session from the
 * front of a received text, and looking after the node's own session. A text holds the GUID, then
 * four states and a PIN for each of two sides, separated by bars. Parsing finds or registers the
 * session, fills in its sides and cuts the text down to what follows. Each test uses a registry of
 * its own.
 */
#include "overlay/sessions.h"

#include <gtest/gtest.h>

#include <string>

namespace taliq::overlay {
namespace {

constexpr auto kIdle = TStreamStateSession::csIdle;
constexpr auto kActive = TStreamStateSession::csActive;

TEST(SessionsTest, GuidToSessionCreatesExactlyOneSessionCarryingTheGuid) {
  tsessions sessions;
  EXPECT_EQ(sessions.GUIDToSession("ABC", false), nullptr);
  EXPECT_EQ(sessions.Count(), 0u);
  auto made = sessions.GUIDToSession("ABC", true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GUID(), "ABC");
  EXPECT_EQ(sessions.Count(), 1u);
  EXPECT_EQ(sessions.GUIDToSession("ABC", true), made);
  EXPECT_EQ(sessions.Count(), 1u);
  EXPECT_TRUE(sessions.GUIDSessionExists("ABC"));
  // GUIDs are compared case-sensitively.
  EXPECT_FALSE(sessions.GUIDSessionExists("abc"));
}

TEST(SessionsTest, OfTwoSessionsWithOneGuidTheFirstRegisteredIsFound) {
  tsessions sessions;
  auto first = sessions.CreateSession();
  auto second = sessions.CreateSession();
  // Forces a duplicate GUID. Lookup goes by order of registration, so the second appears only once
  // the first is removed.
  second->SetGUID(first->GUID());
  EXPECT_EQ(sessions.GUIDToSession(first->GUID(), false), first);
  sessions.Remove(first.get());
  EXPECT_EQ(sessions.GUIDToSession(second->GUID(), false), second);
}

TEST(SessionsTest, ParseSessionExistsLooksAtTheTextBeforeTheFirstBar) {
  tsessions sessions;
  sessions.GUIDToSession("G1", true);
  EXPECT_TRUE(sessions.ParseSessionExists("G1|0|0"));
  EXPECT_FALSE(sessions.ParseSessionExists("G2|0|0"));
  // Without a bar there is no GUID field to read, so the answer is false even though G1 is
  // registered.
  EXPECT_FALSE(sessions.ParseSessionExists("G1"));
}

TEST(SessionsTest, ParseFromStreamReadsRegistersAndCuts) {
  tsessions sessions;
  sessions.SetOwnPinSource([] { return std::string("111"); });
  // The second side carries the own PIN 111, so the sides are swapped: 0,1,0,0,111 becomes
  // Incoming and 1,0,0,0,222 becomes Outgoing.
  std::string data = "NEWGUID|1|0|0|0|222|0|1|0|0|111|hello";
  const auto result = sessions.ParseSessionFromStream(data, true);
  ASSERT_NE(result.session, nullptr);
  EXPECT_TRUE(result.created);
  EXPECT_EQ(result.error, SessionTextError::kOk);
  EXPECT_EQ(result.session->GUID(), "NEWGUID");
  EXPECT_EQ(result.session->Incoming, (TSessionSide{kIdle, kActive, kIdle, kIdle, "111"}));
  EXPECT_EQ(result.session->Outgoing, (TSessionSide{kActive, kIdle, kIdle, kIdle, "222"}));
  EXPECT_EQ(data, "hello");

  // Neither PIN is the own one, so the order is kept and 333 lands in Outgoing. With no bar after
  // it, the last PIN also stays in the text.
  std::string again = "NEWGUID|0|0|0|0|222|0|0|0|0|333";
  const auto second = sessions.ParseSessionFromStream(again, true);
  EXPECT_EQ(second.session, result.session);
  EXPECT_FALSE(second.created);
  EXPECT_EQ(result.session->Outgoing.PIN, "333");
  EXPECT_EQ(again, "333");
  EXPECT_EQ(sessions.Count(), 1u);
}

TEST(SessionsTest, UnseenGuidWithoutCreationLeavesTheTextAlone) {
  tsessions sessions;
  std::string data = "UNSEEN|0|0|0|0|a|0|0|0|0|b";
  const auto result = sessions.ParseSessionFromStream(data, false);
  EXPECT_EQ(result.session, nullptr);
  EXPECT_FALSE(result.created);
  EXPECT_EQ(data, "UNSEEN|0|0|0|0|a|0|0|0|0|b");
  EXPECT_EQ(sessions.Count(), 0u);
}

TEST(SessionsTest, BadStateSaysWhetherThisCallCreatedTheSession) {
  tsessions sessions;
  std::string data = "G9|1|z|0|0|a|0|0|0|0|b";
  const auto fresh = sessions.ParseSessionFromStream(data, true);
  EXPECT_EQ(fresh.error, SessionTextError::kBadState);
  EXPECT_TRUE(fresh.created);
  ASSERT_NE(fresh.session, nullptr);
  // States are stored as they are read: the leading 1 was applied before z failed.
  EXPECT_EQ(fresh.session->Incoming.videoState, kActive);

  std::string again = "G9|q|0|0|0|a|0|0|0|0|b";
  const auto existing = sessions.ParseSessionFromStream(again, true);
  EXPECT_EQ(existing.error, SessionTextError::kBadState);
  EXPECT_FALSE(existing.created);
}

TEST(SessionsTest, OwnSessionIsAdoptedOnceAndForgottenOnRemoval) {
  tsessions sessions;
  auto own = std::make_shared<TZEMNetworkSession>();
  sessions.SetOwnSession(own);
  // The own session may already be registered, and adopting it again must not add a second entry.
  sessions.Adopt(own);
  EXPECT_EQ(sessions.Count(), 1u);
  EXPECT_EQ(sessions.own_session(), own);
  EXPECT_EQ(sessions.GUIDToSession(own->GUID(), false), own);
  sessions.Remove(own.get());
  EXPECT_EQ(sessions.own_session(), nullptr);
  EXPECT_EQ(sessions.Count(), 0u);
  // An index past the end gives null.
  EXPECT_EQ(sessions.At(0), nullptr);
}

}  // namespace
}  // namespace taliq::overlay
