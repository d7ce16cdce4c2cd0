// What one contact text costs the two stores, in SQL statements (counted with SQLite's trace
// hook on each store's connection): the sender logs and seals it, the receiver opens and
// answers it, the sender takes the receipt and looks for the next unsent text. None of it may
// grow with the message log: a sender holding ten thousand texts the contact never confirmed
// runs as many statements per text as one holding ten.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "identity/table_store.h"
#include "tests/overlay/session_world.h"

namespace taliq::overlay {
namespace {

using test::kPinA;
using test::kPinB;

// Counts the statements a store's connection starts while it lives.
class StatementCounter {
 public:
  explicit StatementCounter(tuid& store) : store_(store) {
    const auto lock = store_.store().Lock();
    sqlite3_trace_v2(store_.store().connection(), SQLITE_TRACE_STMT, &Count, this);
  }
  ~StatementCounter() {
    const auto lock = store_.store().Lock();
    sqlite3_trace_v2(store_.store().connection(), 0, nullptr, nullptr);
  }
  StatementCounter(const StatementCounter&) = delete;
  StatementCounter& operator=(const StatementCounter&) = delete;
  int64_t count() const { return count_.load(); }

 private:
  static int Count(unsigned, void* self, void*, void* sql) {
    // Trigger programs report their own lines ("-- ..."); one statement counts once.
    const char* text = static_cast<const char*>(sql);
    if (text == nullptr || std::string_view(text).substr(0, 2) != "--") {
      ++static_cast<StatementCounter*>(self)->count_;
    }
    return 0;
  }

  tuid& store_;
  std::atomic<int64_t> count_{0};
};

class ContactTextCostTest : public test::SessionWorld {
 protected:
  void SetUp() override {
    SessionWorld::SetUp();
    Link();
  }

  // A asks B to be a contact and B accepts: their texts are sealed from then on.
  void Link() {
    a->Dispatcher();
    b->Dispatcher().OnContactMessage = [this](const TZEMNetworkSession&, const std::string& text,
                                              const std::string&, uint32_t) {
      received.push_back(text);
    };
    a->store->contact_add(kPinB, kPinB, "", 1, false);
    a->store->send_ping();
    ASSERT_TRUE(Drain());
    b->store->contact_accept(kPinA);
    ASSERT_TRUE(Drain());
    ASSERT_TRUE(a->store->ContactKeysOf(kPinB));
  }

  // `count` texts from A to B that B never confirmed, each resent once already in this run of
  // A's program (the texts of a long absence whose receipts never came).
  void StoreUnconfirmed(int count) {
    identity::TableStore& store = a->store->store();
    {
      const auto lock = store.Lock();
      identity::TableStore::ScopedTransaction transaction(store);
      for (int i = 0; i < count; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "U%09d", i);
        store.AppendRow("message", {{"from_msg", Value(kPinA)},
                                    {"to_msg", Value(kPinB)},
                                    {"app", Value(store.application_id())},
                                    {"msg", Value("unconfirmed " + std::to_string(i))},
                                    {"type_msg", UniversalMessageTypeToInt(mtChat)},
                                    {"time_msg", Value(test::kStartTime + i)},
                                    {"isread", Value(0)},
                                    {"unique_msg", Value(id)},
                                    {"_upd_", Value(test::kStartTime)},
                                    {"_del_", Value(0)}});
      }
      transaction.Commit();
    }
    // Resent while B was away: the relay was gone and nothing arrived.
    const auto send = a->store->SendToSupernodes;
    a->store->SendToSupernodes = nullptr;
    for (int i = 0; i <= count; ++i) a->store->send_unread_messages(kPinB);
    a->store->SendToSupernodes = send;
  }

  // The statements both stores run for one text from A to B, its arrival and its receipt.
  int64_t OneText(const std::string& text) {
    const size_t before = received.size();
    int64_t statements = 0;
    {
      StatementCounter on_a(*a->store);
      StatementCounter on_b(*b->store);
      a->store->contact_SendMessage(kPinB, text);
      EXPECT_TRUE(Drain());
      statements = on_a.count() + on_b.count();
    }
    EXPECT_EQ(received.size(), before + 1) << text;
    if (received.size() > before) {
      EXPECT_EQ(received.back(), text);
    }
    return statements;
  }

  std::vector<std::string> received;
};

TEST_F(ContactTextCostTest, StatementsPerTextDoNotGrowWithTheLog) {
  std::vector<int64_t> costs;
  for (const int stored : {10, 10000}) {
    MakeNodes();
    Link();
    StoreUnconfirmed(stored);
    // The first text reads what later texts keep (the contact's keys).
    OneText("first after " + std::to_string(stored));
    // The store's own periodic passes may fall inside a text's window and add their statements
    // to it (a slow build meets them often): a text's cost is the fewest seen over a few.
    int64_t fewest = OneText("second after " + std::to_string(stored));
    for (int i = 3; i <= 5; ++i) {
      fewest = std::min(fewest, OneText("text " + std::to_string(i) + " after " +
                                        std::to_string(stored)));
    }
    costs.push_back(fewest);
    std::printf("%d stored messages: %lld statements per text\n", stored,
                static_cast<long long>(fewest));
  }
  ASSERT_EQ(costs.size(), 2u);
  EXPECT_EQ(costs[0], costs[1]) << "statements per text at 10 and at 10,000 stored messages";
}

TEST_F(ContactTextCostTest, KeptKeysFollowAChangeOfTheContactRow) {
  const auto keys = a->store->ContactKeysOf(kPinB);
  ASSERT_TRUE(keys);
  // Kept: asking again runs no statement.
  {
    StatementCounter counter(*a->store);
    EXPECT_EQ(a->store->ContactKeysOf(kPinB), keys);
    EXPECT_EQ(counter.count(), 0);
  }
  // Any change of the contact table is seen at the next question.
  a->store->SetContactValue(kPinB, "box_key", Value(""));
  EXPECT_FALSE(a->store->ContactKeysOf(kPinB));
  a->store->SetContactKeys(kPinB, *keys);
  EXPECT_EQ(a->store->ContactKeysOf(kPinB), keys);
  a->store->contact_delete(kPinB);
  EXPECT_FALSE(a->store->ContactKeysOf(kPinB));
}

}  // namespace
}  // namespace taliq::overlay
