// Two contacts, A (sharing) and B (receiving), each a real signed-in store
// with its own dispatcher, operation list and share exchange, over the
// session suites' relay (tests/overlay/session_world.h): every "share|" text
// travels as the stores send it and is parsed by the receiving dispatcher.
//
// Threads: the test's main thread only.
#ifndef TALIQ_TESTS_APP_FILEOPS_CORE_SHARE_WORLD_H_
#define TALIQ_TESTS_APP_FILEOPS_CORE_SHARE_WORLD_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/fileops/core/process_list.h"
#include "app/fileops/core/share_exchange.h"
#include "app/fileops/core/share_list_host.h"
#include "foundation/application_table.h"
#include "fs/tfs.h"
#include "overlay/commands.h"
#include "overlay/text_payloads.h"
#include "tests/overlay/session_world.h"

namespace taliq::fileops::test {

using taliq::test::kPinA;
using taliq::test::kPinB;

// One contact's share end: its operations, their host and the exchange,
// wired to the node's dispatcher.
struct ShareEnd {
  explicit ShareEnd(taliq::test::WorldNode& node)
      : node(node),
        list(FileProcessServices{&fs, node.store.get()}),
        host(list, [&node](const std::string& pin, const std::string& text) {
          node.store->send_messages(pin, text);
        }),
        exchange(host, ShareExchangeOptions{.send = [&node](const std::string& pin,
                                                            const std::string& text) {
          node.store->send_messages(pin, text);
        },
                                                  .chunk = {}}) {
    host.OnFail = [this](const std::string& reason) { failures.push_back(reason); };
    list.OnStepEnded = [this](size_t index) { exchange.OfferCounted(index); };
    list.OnProcessEnded = [this](size_t) { ++ended; };
    WireShareEvents(node.Dispatcher(), exchange);
  }
  ~ShareEnd() { UnwireShareEvents(node.Dispatcher()); }

  taliq::test::WorldNode& node;
  tfs fs;
  FileProcessList list;
  ProcessListShareHost host;
  ShareExchange exchange;
  std::vector<std::string> failures;
  int ended = 0;
};

class ShareWorld : public taliq::test::SessionWorld {
 protected:
  void SetUp() override {
    CurrentApplicationID = 0;
    SessionWorld::SetUp();
    a->PutContact(kPinB, 1);
    b->PutContact(kPinA, 1);
    share = std::make_unique<ShareEnd>(*a);
    receive = std::make_unique<ShareEnd>(*b);
  }
  void TearDown() override {
    share.reset();
    receive.reset();
    SessionWorld::TearDown();
  }

  std::filesystem::path P(const std::string& relative) const { return home() / relative; }

  // Runs the loop until `done` (the workers and the relay meanwhile).
  bool Until(const std::function<bool()>& condition) {
    return loop.RunUntil(condition, std::chrono::seconds(60));
  }

  // A offers the items `paths` to B; answers once B's request stands.
  bool Offer(const std::vector<std::filesystem::path>& paths) {
    std::vector<TAdapterFileInfo> items;
    for (const auto& path : paths) items.push_back(FileOperationItem(path.string(), share->fs.LocalAdapter()));
    share->list.StartProcess(TZEMProcessType::ptShare, std::move(items), kPinB, 0);
    return Until([&] { return receive->list.size() == 1; });
  }
  std::string ReceiveGUID() { return receive->list.at(0).Session->GUID(); }

  // The words of the share texts `from` sent, in order ("read 0 65400",
  // "write 0 5 5", "done 5", ...; a write without its bytes).
  std::vector<std::string> ShareWords(const std::string& from) {
    std::vector<std::string> words;
    for (const std::string& payload : SentBy(from, overlay::CMD_CLIENT_SYNC)) {
      overlay::PinText pin_text;
      if (overlay::ReadPinText(payload, &pin_text) != overlay::WireError::kOk) continue;
      std::string text = pin_text.text;
      if (!text.starts_with("share|")) continue;
      std::vector<std::string> fields;
      size_t start = 0;
      for (int i = 0; i < 17; ++i) {
        const size_t bar = text.find('|', start);
        fields.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      if (fields.size() < 13) continue;
      std::string word = fields[12];
      const size_t shown = word == "write" ? 16 : word == "request" ? 14 : fields.size();
      for (size_t i = 13; i < std::min(shown, fields.size()); ++i) word += " " + fields[i];
      words.push_back(word);
    }
    return words;
  }

  // A text from A toward B on session `guid` (A's own side first).
  std::string FromA(const std::string& guid, const std::string& tail) {
    TZEMNetworkSession s(guid);
    s.Incoming.PIN = kPinA;
    s.Outgoing.PIN = kPinB;
    return ShareText(s, tail);
  }

  std::unique_ptr<ShareEnd> share;
  std::unique_ptr<ShareEnd> receive;
};

}  // namespace taliq::fileops::test

#endif  // TALIQ_TESTS_APP_FILEOPS_CORE_SHARE_WORLD_H_
