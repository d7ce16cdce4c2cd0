// Leaf: one device of the overlay in its own process, for tests that run several devices side
// by side on 127.0.0.x. It starts the program's runtime (the identity store, the file system,
// the node with every network thread the program wires) under this process's HOME, with its
// own device identifier, source address and chosen supernodes, takes commands as lines and
// prints what it sees as lines.
//
// Output: one line per reply or event, words separated by one blank, free text last. A command
// answers "ok NAME ..." or "error NAME why"; every other line is an event.
//
// Commands come from a table that any file of the program may extend: a file defines its
// commands and registers them at static initialisation with RegisterLeafCommand (see
// commands.cpp), so the table needs no central list.
//
// Ownership: main() owns the Leaf; the Leaf owns the placeholder downloads of its hash requests
// and its search records, and outlives the runtime it starts (Stop frees the runtime first).
//
// Threads: everything runs on the main thread (the plain loop), except Print, which any
// thread may call.
#ifndef TALIQ_TESTS_SERVERS_LEAF_LEAF_H_
#define TALIQ_TESTS_SERVERS_LEAF_LEAF_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/plain_loop.h"

namespace taliq {
class tprocess;
class tuid;
}

namespace taliq::overlay {
class tzelk;
class tpeer;
class SessionDispatcher;
struct SearchRecord;
struct tdownload;
}  // namespace taliq::overlay

namespace taliq::leaf {

struct LeafOptions {
  // Source address of the links to the supernodes ("127.0.0.x").
  std::string bind_address = "127.0.0.1";
  // This device's identifier (16 characters, the location id).
  std::string device_id;
  // The only supernodes the link may contact (address, port); they are written as the routers
  // rows of a fresh settings file.
  std::vector<std::pair<std::string, uint16_t>> supernodes;
  // The application id this process runs as.
  uint8_t application_id = 1;
};

class Leaf;

// A command's words after its name, and the rest of the line after the name as typed (for
// free text).
struct CommandLine {
  std::vector<std::string> words;
  std::string rest;
  // The rest after the first `n` words, blanks at its start dropped.
  std::string RestAfter(size_t n) const;
};

using LeafCommand = std::function<void(Leaf& leaf, const CommandLine& line)>;

struct LeafCommandEntry {
  std::string usage;
  LeafCommand run;
};

// Adds `name` to the command table (a later registration of the same name replaces it);
// returns true so that a file can register from a namespace-scope initialiser. Static
// initialisation or main thread.
bool RegisterLeafCommand(std::string name, std::string usage, LeafCommand run);
// The table, by name.
const std::map<std::string, LeafCommandEntry>& LeafCommands();

// Registers the process's media manager (call_commands.cpp), bound to `bind_address`.
void RegisterLeafMediaManager(tprocess& process, const std::string& bind_address);

class Leaf {
 public:
  Leaf(LeafOptions options, platform::PlainLoop& loop);
  ~Leaf();
  Leaf(const Leaf&) = delete;
  Leaf& operator=(const Leaf&) = delete;

  // Starts the runtime and hooks every event this harness prints; "" or what failed.
  std::string Start();
  // Frees the runtime (a signed-in account signs out and uploads its profile first).
  void Stop();

  // Runs one command line; unknown names answer "error".
  void Execute(const std::string& line);

  // Writes one line to standard output at once. Any thread.
  static void Print(std::string_view line);
  // Prints "ok NAME ..." / "error NAME why".
  static void Ok(std::string_view name, std::string_view detail = {});
  static void Error(std::string_view name, std::string_view why);

  // Adds a step the harness runs every 100 ms on the main thread (to report state that has no
  // event, such as search results). Main thread.
  void AddWatch(std::function<void()> step);

  // Asks the loop to end; main() then stops the runtime, whose stop signs a signed-in account
  // out first.
  void Quit();
  bool quitting() const { return quitting_.load(); }

  // The runtime's parts; null while they do not exist.
  tuid* store();
  overlay::tzelk* node();
  overlay::tpeer* link();
  overlay::SessionDispatcher* dispatcher();

  const LeafOptions& options() const { return options_; }
  platform::PlainLoop& loop() { return loop_; }

  // Searches and hash requests of the built-in commands.
  uint16_t NextSearchId() { return ++last_search_id_; }
  void KeepSearch(std::shared_ptr<overlay::SearchRecord> search);
  // A placeholder download whose hash hits the harness reports as "source" lines.
  overlay::tdownload& NewHashRequest(const std::string& sha1);

 private:
  void HookEvents();
  void Poll();
  void ReportSearches();
  void ReportSources();
  void ReportLinks();

  LeafOptions options_;
  platform::PlainLoop& loop_;
  std::atomic<bool> quitting_{false};
  bool started_ = false;
  platform::TimerId poll_timer_ = 0;
  std::vector<std::function<void()>> watches_;
  uint16_t last_search_id_ = 0;
  struct KeptSearch {
    std::shared_ptr<overlay::SearchRecord> record;
    size_t reported = 0;
  };
  std::vector<KeptSearch> searches_;
  std::vector<std::unique_ptr<overlay::tdownload>> hash_requests_;
  size_t reported_links_ = 0;
};

}  // namespace taliq::leaf

#endif  // TALIQ_TESTS_SERVERS_LEAF_LEAF_H_
