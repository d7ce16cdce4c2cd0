/*
 * Checks the value, object, record, id and string lists against literal expected contents. Most
 * tests feed a list, change it, then read it back by index through Items or Texts. Ownership is
 * checked by counting live Counted objects, so a test compares the counter with its value at the
 * start and deletes what a list was told to keep. The doFree argument of a removal runs through
 * these tests: 0 keeps the item, 1 frees it, 2 follows the list's autoFree flag. The last tests
 * cover locks, the data event and concurrent use, and join their threads before reading the final
 * state.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "media/base/id_list.h"
#include "media/base/record_list.h"
#include "media/base/string_list.h"
#include "tests/support/temp_home.h"

namespace taliq::media {
namespace {

using namespace std::chrono_literals;

// Count and items are fetched in separate calls, so the result is one consistent snapshot only
// while no other thread changes the list.
std::vector<int32_t> Items(unaList& list) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < list.count(); ++i) out.push_back(list.getInt32(i));
  return out;
}

std::vector<std::string> Texts(unaStringList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.count(); ++i) out.push_back(list.get(i));
  return out;
}

// Counts the instances alive, so that a test sees which ones a list freed.
class Counted : public unaObject {
 public:
  explicit Counted(int64_t id = 0) : id_(id) { ++alive; }
  // The base destructor is virtual, so a list that deletes through a unaObject pointer still
  // brings the counter down.
  ~Counted() override { --alive; }
  int64_t id_;
  static inline std::atomic<int> alive{0};
};

class CountedIds : public unaIdList {
 public:
  explicit CountedIds(bool sorted = false) : unaIdList(uldt_obj, sorted) {}

 protected:
  // The list looks items up by ids it took from here earlier. Changing id_ afterwards goes
  // unnoticed until updateIds, as IndexFollowsEveryChange shows.
  int64_t getId(void* item) override { return static_cast<Counted*>(item)->id_; }
};

TEST(MediaList, SortedInsertionKeepsDuplicatesTogether) {
  struct Case {
    std::vector<int32_t> fed, held;
  };
  const Case cases[] = {
      {{5, 1, 3, 3}, {1, 3, 3, 5}},
      {{9, 8, 7, 6, 5}, {5, 6, 7, 8, 9}},
      {{2, 2, 2}, {2, 2, 2}},
      {{-1, 4, -7, 0, 4}, {-7, -1, 0, 4, 4}},
  };
  for (const Case& c : cases) {
    unaList list(uldt_int32, true);
    for (int32_t v : c.fed) EXPECT_GE(list.add(v), 0);
    EXPECT_EQ(Items(list), c.held);
  }
  unaList list(uldt_int32, true);
  for (int32_t v : {5, 1, 3, 3}) list.add(v);
  // With 1 3 3 5 held, the search may land on either 3, so both indexes are accepted.
  const int32_t at = list.indexOf(3);
  EXPECT_TRUE(at == 1 || at == 2) << at;
  EXPECT_EQ(list.indexOf(4), -1);
  // An explicit insertion ends the order.
  EXPECT_EQ(list.insert(0, 9), 0);
  // Putting 9 in front of 1 3 3 5 breaks the ascending order, so the list drops its sorted flag
  // until sort is called.
  EXPECT_FALSE(list.sorted());
  // Five items are held, so index 5 would append and index 6 lies beyond the end. The refusal
  // leaves the count alone.
  EXPECT_EQ(list.insert(list.count() + 1, 7), -1);
  EXPECT_EQ(list.count(), 5);
  EXPECT_TRUE(list.sort());
  EXPECT_EQ(Items(list), (std::vector<int32_t>{1, 3, 3, 5, 9}));
  unaList empty(uldt_int32);
  EXPECT_FALSE(empty.removeFromEdge(true));
  EXPECT_TRUE(empty.sort());
}

TEST(MediaList, SortMatchesAscendingOrderOnRandomData) {
  unaList list(uldt_int32);
  std::vector<int32_t> expected;
  uint32_t seed = 12345;
  for (int i = 0; i < 1000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The unsigned seed wraps without undefined behaviour and the shift leaves 0 to 65535, so v
    // runs from -100 to 99. A thousand draws from 200 possible values guarantee duplicates, and
    // the fixed seed makes a failure repeatable.
    const int32_t v = static_cast<int32_t>(seed >> 16) % 200 - 100;
    list.add(v);
    expected.push_back(v);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(list.sort());
  EXPECT_EQ(Items(list), expected);
  list.reverse();
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Items(list), expected);
}

TEST(MediaList, CapacityGrowsInStepsAndShrinksOnlyOnForcedClear) {
  unaList list(uldt_int32);
  EXPECT_EQ(list.capacity(), 0);
  for (int i = 0; i < 257; ++i) list.add(i);
  // 257 items take 512 slots, the same size that the request for 300 below is rounded up to.
  EXPECT_EQ(list.capacity(), 512);
  while (list.count() > 0) ASSERT_TRUE(list.removeFromEdge(false));
  EXPECT_EQ(list.capacity(), 512);
  // Clearing without force keeps the slots for reuse; the forced clear below gives them back.
  list.clear(2, false);
  EXPECT_EQ(list.capacity(), 512);
  list.clear(2, true);
  EXPECT_EQ(list.capacity(), 0);
  list.setCapacity(300);
  EXPECT_EQ(list.capacity(), 512);
  // A request below the present capacity is ignored, so setCapacity cannot be used to shrink this
  // list.
  list.setCapacity(10);
  EXPECT_EQ(list.capacity(), 512);
}

TEST(MediaList, ObjectListFreesByDoFree) {
  // The counter is shared by the tests in this process, so the checks are relative to its value at
  // the start.
  const int before = Counted::alive.load();
  {
    unaObjectList owning(true);
    for (int i = 0; i < 3; ++i) owning.add(new Counted);
    Counted* kept = owning.getAs<Counted>(1);
    EXPECT_TRUE(owning.removeByIndex(1, 0));  // kept
    EXPECT_EQ(Counted::alive.load(), before + 3);
    // The item at index 0 is freed because autoFree is on. That leaves the kept object and the
    // last one, and only the last still belongs to the list.
    EXPECT_TRUE(owning.removeByIndex(0, 2));  // autoFree
    EXPECT_EQ(Counted::alive.load(), before + 2);
    delete kept;
  }
  EXPECT_EQ(Counted::alive.load(), before);  // the rest went with the list
  {
    unaObjectList holding(false);
    Counted* first = new Counted;
    Counted* second = new Counted;
    holding.add(first);
    holding.add(second);
    // Removing index 0 moves the second object down to index 0, which is why the next removal uses
    // the same index.
    EXPECT_TRUE(holding.removeByIndex(0, 1));  // freed even without autoFree
    EXPECT_EQ(Counted::alive.load(), before + 1);
    EXPECT_TRUE(holding.removeByIndex(0, 2));  // follows autoFree: kept
    EXPECT_EQ(Counted::alive.load(), before + 1);
    delete second;
  }
  EXPECT_EQ(Counted::alive.load(), before);
}

TEST(MediaList, EventsComeBeforeRemovalAndMayChangeDoFree) {
  const int before = Counted::alive.load();
  unaObjectList list(true);
  std::vector<std::string> seen;
  list.setOnItemBeforeRemove(
      [&](unaList*, intptr_t index) { seen.push_back("remove " + std::to_string(index)); });
  // doFree comes by reference and is read again after the handler returns. Setting it to 0
  // overrides the 2 passed below, which would have freed the object in this owning list.
  list.setOnItemRelease([&](unaList*, intptr_t index, uintptr_t& doFree) {
    seen.push_back("release " + std::to_string(index));
    doFree = 0;  // the handler keeps the object
  });
  Counted* item = new Counted;
  list.add(item);
  // Drops whatever adding may have logged, so that only the events of the removal are compared.
  seen.clear();
  EXPECT_TRUE(list.removeByIndex(0, 2));
  EXPECT_EQ(seen, (std::vector<std::string>{"remove 0", "release 0"}));
  EXPECT_EQ(Counted::alive.load(), before + 1);
  delete item;

  // A record list frees by the doFree it was given, whatever the handler says.
  unaRecordList records(true);
  records.setOnItemRelease([](unaList*, intptr_t, uintptr_t& doFree) { doFree = 0; });
  records.add(std::malloc(16));
  EXPECT_TRUE(records.removeByIndex(0, 2));  // freed: ASan reports a leak otherwise
}

TEST(MediaList, RawCopiesIntoOwningListsAreRefused) {
  unaObjectList source(false);
  // These live on the stack, so a list that deleted them would corrupt memory; they go only into
  // lists built with autoFree off.
  Counted a, b;
  source.add(&a);
  source.add(&b);
  unaObjectList owning(true);
  owning.add(new Counted);
  // Copying bare pointers would give one object two owners and free it twice. The refusal returns
  // 0 and leaves the item already held in place.
  EXPECT_EQ(owning.assign(&source), 0);
  EXPECT_EQ(owning.copyFrom(&source, unaco_add), 0);
  EXPECT_EQ(owning.count(), 1);
  unaRecordList records(true);
  void* slots[2] = {std::malloc(4), std::malloc(4)};
  EXPECT_EQ(records.copyFrom(slots, sizeof(slots), unaco_add), 0);
  // The refused copy took no ownership, so both blocks are still the test's to free.
  std::free(slots[0]);
  std::free(slots[1]);
  unaStringList strings;
  unaStringList other;
  other.add("x");
  EXPECT_EQ(strings.assign(&other), 0);

  // A list that does not own its items copies, and releases what assign drops by its rule.
  unaObjectList holding(false);
  int released = 0;
  holding.setOnItemRelease([&](unaList*, intptr_t, uintptr_t&) { ++released; });
  Counted c;
  holding.add(&c);
  released = 0;
  EXPECT_EQ(holding.assign(&source), 2);
  // Only c was displaced, so the release event fires once; the two pointers copied in raise none.
  EXPECT_EQ(released, 1);
  EXPECT_EQ(holding.getObject(0), &a);
  EXPECT_EQ(holding.getObject(1), &b);
}

TEST(MediaList, ValueListsCopyAsWritten) {
  struct Case {
    unaListCopyOpEnum op;
    int32_t start;
    std::vector<int32_t> result;
  };
  // Each case starts from 1 2 3 and brings in 7 8. Add and assign ignore the start. Replacing from
  // index 2 overwrites the 3 with 7 and then appends 8, while replacing from 0 leaves the 3
  // behind.
  const Case cases[] = {
      {unaco_add, 1, {1, 2, 3, 7, 8}},
      {unaco_insert, 1, {1, 7, 8, 2, 3}},
      {unaco_insert, 10, {1, 2, 3, 7, 8}},  // the start is clipped to the count
      {unaco_replaceExisting, 2, {1, 2, 7, 8}},
      {unaco_replaceExisting, 0, {7, 8, 3}},
      {unaco_assign, 2, {7, 8}},
  };
  const int32_t incoming[2] = {7, 8};
  for (const Case& c : cases) {
    unaList list(uldt_int32);
    for (int32_t v : {1, 2, 3}) list.add(v);
    // The return value is the list's new count, not the number copied: inserting two items into
    // three gives 5, assigning them gives 2.
    EXPECT_EQ(list.copyFrom(incoming, sizeof(incoming), c.op, c.start),
              static_cast<int32_t>(c.result.size()));
    EXPECT_EQ(Items(list), c.result) << c.op << " at " << c.start;
  }
  // An array that carries its own count in front, as copyTo writes it.
  unaList source(uldt_int32);
  for (int32_t v : {4, 5, 6}) source.add(v);
  void* block = nullptr;
  // Four bytes of count and three 4-byte items make 16. The block is allocated by copyTo and
  // released by the caller with free.
  EXPECT_EQ(source.copyTo(block, true), 16);
  unaList target(uldt_int32);
  // A size of -1 makes copyFrom take the number of items from the front of the block.
  EXPECT_EQ(target.copyFrom(block, -1, unaco_add), 3);
  std::free(block);
  EXPECT_EQ(Items(target), (std::vector<int32_t>{4, 5, 6}));
  EXPECT_EQ(target.copyFrom(nullptr, 8, unaco_add), 0);
  EXPECT_EQ(target.copyFrom(incoming, sizeof(incoming), static_cast<unaListCopyOpEnum>(9)), 0);
  EXPECT_EQ(target.count(), 3);
  unaList wide(uldt_int64);
  EXPECT_EQ(wide.assign(&target), 0);  // slots of another size
  unaList copy(uldt_int32);
  EXPECT_EQ(copy.assign(&target), 3);
  EXPECT_EQ(copy.asString(",", true, 16), "4,5,6");
}

TEST(MediaList, SixtyFourBitValues) {
  unaList list(uldt_int64, true);
  list.add(int64_t{1} << 40);
  // Zero extension would turn -5 into 4294967291 and sort it after 7 instead of first.
  list.add(int32_t{-5});  // sign-extended
  list.add(int64_t{7});
  EXPECT_EQ(list.getInt64(0), -5);
  EXPECT_EQ(list.getInt64(2), int64_t{1} << 40);
  int64_t stored;
  std::memcpy(&stored, list.get(1), 8);  // the slot's address
  EXPECT_EQ(stored, 7);
  EXPECT_EQ(list.indexOf(int32_t{-5}), 0);
  EXPECT_EQ(list.indexOf(int64_t{1} << 40), 2);
  EXPECT_EQ(list.asString(" "), "-5 7 1099511627776");
  EXPECT_TRUE(list.removeItem(int64_t{7}));
  EXPECT_EQ(list.count(), 2);
  unaList unsorted(uldt_int64);
  unsorted.add(int64_t{3});
  unsorted.add(int64_t{-3});
  EXPECT_EQ(unsorted.indexOf(int64_t{-3}), 1);
  EXPECT_EQ(unsorted.asString(",", false), "3,-3");
}

TEST(MediaIdList, IndexFollowsEveryChange) {
  const int before = Counted::alive.load();
  {
    CountedIds list;
    for (int64_t id : {10, 20, 30}) ASSERT_GE(list.add(new Counted(id)), 0);
    auto* duplicate = new Counted(20);
    // A refused add leaves the object with the caller, which must delete it.
    EXPECT_EQ(list.add(duplicate), -1);
    delete duplicate;
    EXPECT_EQ(list.indexOfId(20), 1);
    // The second argument is where the search starts; id 20 sits at index 1, so a search from 2
    // misses it.
    EXPECT_EQ(list.indexOfId(20, 2), -1);
    EXPECT_EQ(list.insert(0, new Counted(5)), 0);
    EXPECT_EQ(list.indexOfId(30), 3);
    auto* refused = new Counted(99);
    // Only four items are held, so index 9 is out of range. The -2 tells this apart from the -1
    // that a duplicate id gave above.
    EXPECT_EQ(list.insert(9, refused), -2);  // not added: still ours to free
    delete refused;
    EXPECT_TRUE(list.removeByIndex(1, 2));  // id 10 goes
    EXPECT_EQ(list.indexOfId(10), -1);
    EXPECT_EQ(list.indexOfId(30), 2);
    list.reverse();  // 30 20 5
    EXPECT_EQ(list.indexOfId(30), 0);
    EXPECT_EQ(list.indexOfId(5), 2);
    EXPECT_TRUE(list.sort());  // 5 20 30, searched in halves now
    EXPECT_EQ(list.indexOfId(5), 0);
    EXPECT_EQ(list.indexOfId(30), 2);
    EXPECT_EQ(static_cast<Counted*>(list.itemById(20))->id_, 20);
    // Changes the id behind the list's back: 25 is not found until updateIds reads the three ids
    // again. It still lies between 5 and 30, so the sorted order holds.
    static_cast<Counted*>(list.get(1))->id_ = 25;
    EXPECT_EQ(list.indexOfId(25), -1);
    EXPECT_EQ(list.updateIds(), 3);
    EXPECT_EQ(list.indexOfId(25), 1);
    EXPECT_TRUE(list.removeById(25));
    EXPECT_FALSE(list.removeById(25));
    list.setAllowDuplicateId(true);
    // Items 5 and 30 remain, and with duplicates allowed a second 5 is accepted, making three.
    EXPECT_GE(list.add(new Counted(5)), 0);
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.idCapacity(), 256);
  }
  EXPECT_EQ(Counted::alive.load(), before);
}

TEST(MediaStringList, TextBreaksAndNameValues) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // A break is a CR or LF together with one LF directly after it, if there is one. A break at the
  // end closes the last item without adding an empty one, so a lone CR LF gives one empty item and
  // an empty text gives none.
  const Case cases[] = {
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\nb", {"a", "b"}},  // the second LF belongs to the first break
      {"a\n\r\nb", {"a", "", "b"}},
      {"a\rb\r\n", {"a", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"", {}},
      {"\r\n", {""}},
      {"one", {"one"}},
  };
  unaStringList list;
  for (const Case& c : cases) {
    list.setText(c.text);
    EXPECT_EQ(Texts(list), c.items) << '"' << c.text << '"';
  }
  list.setText("a\r\n\r\nb");
  // Each item is written with CR LF after it, the last included, and by the rule above reading
  // that text back gives the same items.
  EXPECT_EQ(list.getText(), "a\r\n\r\nb\r\n");

  list.setText("Host=example\r\nport=80\r\nempty=\r\nplain");
  EXPECT_EQ(list.getValue("PORT"), "80");
  // A present but empty value and a missing name both give an empty string, so getValue alone
  // cannot tell them apart.
  EXPECT_EQ(list.getValue("empty"), "");
  EXPECT_EQ(list.getValue("missing"), "");
  EXPECT_EQ(list.indexOfValue("host"), 0);
  EXPECT_EQ(list.getName(0), "Host");
  // An item without an equals sign counts as all name.
  EXPECT_EQ(list.getName(3), "plain");
  list.setValue("port", "8080");
  EXPECT_EQ(list.get(1), "port=8080");
  list.setValue("new", "1");
  EXPECT_EQ(list.get(4), "new=1");
  // Index -1 appends an item with an empty value instead of renaming one.
  list.setName(-1, "added");
  EXPECT_EQ(list.get(5), "added=");
  list.setName(3, "port");  // takes the value of the item already named so
  EXPECT_EQ(list.get(3), "port=8080");
  EXPECT_EQ(list.indexOf("PLAIN"), -1);
  // With the flag false the match ignores case, and the spaces around the text do not count
  // either.
  EXPECT_EQ(list.indexOf(" host=EXAMPLE ", false), 0);
  EXPECT_EQ(list.insert(1, "between"), 1);
  EXPECT_EQ(list.insert(99, "x"), -1);
  list.setItem(1, "replaced");
  EXPECT_EQ(list.get(1), "replaced");
  EXPECT_EQ(list.get(99), "");
}

TEST(MediaStringList, ReadFromFile) {
  test::TempDir dir;
  unaStringList list;
  list.setText("kept");
  EXPECT_EQ(list.readFromFile(dir / "missing.txt"), -1);
  // A failed read must leave the old contents alone, so the list is replaced only once the file
  // has been read.
  EXPECT_EQ(Texts(list), std::vector<std::string>{"kept"});
  {
    // The inner block closes the stream, so the text is on disk before the list reads it. The
    // lines end in CR LF, in a bare LF and in nothing.
    std::ofstream out(dir / "lines.txt", std::ios::binary);
    out << "first\r\nsecond\nthird";
  }
  EXPECT_EQ(list.readFromFile(dir / "lines.txt"), 0);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"first", "second", "third"}));
  { std::ofstream out(dir / "empty.txt"); }
  // An empty file is a success that empties the list, unlike a missing one.
  EXPECT_EQ(list.readFromFile(dir / "empty.txt"), 0);
  EXPECT_EQ(list.count(), 0);

  // 3 GiB (sparse): too large for the list's 32-bit sizes, refused unread.
  list.setText("kept");
  const std::string huge = dir / "huge.bin";
  const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // 3 << 30 is 3221225472, above the 32-bit signed limit of 2147483647; the int64_t operand keeps
  // the shift itself from overflowing.
  ASSERT_EQ(::ftruncate(fd, int64_t{3} << 30), 0);
  ::close(fd);
  EXPECT_EQ(list.readFromFile(huge), -1);
  EXPECT_EQ(Texts(list), std::vector<std::string>{"kept"});
  EXPECT_EQ(list.readFromFile(dir.path().string()), -1);  // a folder
}

TEST(MediaList, LockHelpersAndLockedObjects) {
  EXPECT_FALSE(lockList_r(nullptr, true));
  unaObjectList list(false);
  // No lock is held after a failure, so nothing is released here.
  EXPECT_FALSE(lockNonEmptyList_r(&list, true));
  Counted item;
  list.add(&item);
  ASSERT_TRUE(lockNonEmptyList_r(&list, false, 100));
  unlockListWO(&list);
  // This takes the object's own lock, so it is released through the object and not through the
  // list.
  unaObject* locked = list.lockObject(0, false, 100);
  ASSERT_EQ(locked, &item);
  // Held exclusively by this thread: another thread cannot take it.
  std::atomic<bool> other{true};
  // The flag starts true, so the check below passes only if the thread ran and failed to get the
  // lock within 20 ms.
  std::thread([&] { other = item.acquire(true, 20); }).join();
  EXPECT_FALSE(other.load());
  locked->releaseWO();
  EXPECT_EQ(list.lockObject(5, true, 100), nullptr);
  unaList values(uldt_int32);
  values.add(1);
  // A list of plain values has no object to lock.
  EXPECT_EQ(values.lockObject(0, true, 100), nullptr);
}

TEST(MediaList, DataEventWakesAConsumer) {
  unaList list(uldt_int32);
  EXPECT_FALSE(list.waitForData(0));
  std::atomic<int32_t> got{-1};
  std::thread consumer([&] {
    if (list.waitForData(5000)) got = list.getInt32(0);
  });
  // Gives the consumer time to be waiting already. If it is late the result is the same, because
  // the event stays set while an item is held.
  std::this_thread::sleep_for(30ms);
  list.add(42);
  consumer.join();
  EXPECT_EQ(got.load(), 42);
  EXPECT_TRUE(list.checkDataEvent());
  // Taking out the last item resets the event, so the poll below finds nothing.
  EXPECT_TRUE(list.removeFromEdge());
  EXPECT_FALSE(list.waitForData(0));
}

TEST(MediaList, SharedBetweenThreads) {
  unaList list(uldt_int32, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_GE(list.add(t * 1000 + i), 0);
        if (i % 3 == 0) list.removeItem(t * 1000 + i);
        // Looks up values of the first thread's range while other threads shift the slots. The
        // answer depends on timing and is ignored; the call only has to be harmless.
        list.indexOf(i);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The multiples of 3 from 0 to 198 number 67, so each thread leaves 133 of its 200 values and
  // the list holds 532. The ranges do not overlap, so no thread removes another's value.
  EXPECT_EQ(list.count(), 4 * (200 - 67));
  for (int32_t i = 1; i < list.count(); ++i) ASSERT_LE(list.getInt32(i - 1), list.getInt32(i));
}

}  // namespace
}  // namespace taliq::media
