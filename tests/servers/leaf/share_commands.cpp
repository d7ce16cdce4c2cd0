// The harness's contact file share: this device's operation list, its share
// exchange and the dispatcher's share events, made by "share-init" once the
// account is signed in.
//
//   share-init                 wires the exchange; events follow as lines:
//                                "share-request GUID PIN SIZE" a receive waits for Accept
//                                "share-ended GUID"            an operation ended
//                                "share-failed REASON"         an operation stopped with a reason
//   share-offer PIN PATH       offers the local file or folder PATH to the contact PIN
//   share-accept GUID FOLDER   accepts the request GUID into the existing FOLDER
//   share-close                stops every operation and unwires the exchange
#include <memory>
#include <string>

#include "app/fileops/core/process_list.h"
#include "app/fileops/core/share_exchange.h"
#include "app/fileops/core/share_list_host.h"
#include "foundation/process.h"
#include "fs/tfs.h"
#include "identity/network_session.h"
#include "identity/tuid.h"
#include "overlay/session_dispatcher.h"
#include "tests/servers/leaf/leaf.h"

namespace taliq::leaf {
namespace {

using fileops::FileProcessList;
using fileops::ProcessListShareHost;
using fileops::ShareExchange;

struct ShareState {
  overlay::SessionDispatcher* dispatcher = nullptr;
  std::unique_ptr<FileProcessList> list;
  std::unique_ptr<ProcessListShareHost> host;
  std::unique_ptr<ShareExchange> exchange;
};

ShareState& State() {
  static ShareState state;
  return state;
}

void Unwire(ShareState& s) {
  if (s.dispatcher != nullptr) fileops::UnwireShareEvents(*s.dispatcher);
  s.exchange.reset();
  s.host.reset();
  s.list.reset();
  s.dispatcher = nullptr;
}

void Init(Leaf& leaf) {
  tuid* store = leaf.store();
  overlay::SessionDispatcher* d = leaf.dispatcher();
  tfs* files = dynamic_cast<tfs*>(process().fs.get());
  if (store == nullptr || d == nullptr || files == nullptr) {
    Leaf::Error("share-init", "the runtime is not running");
    return;
  }
  ShareState& s = State();
  Unwire(s);
  s.dispatcher = d;
  const auto send = [store](const std::string& pin, const std::string& text) {
    store->send_messages(pin, text);
  };
  s.list = std::make_unique<FileProcessList>(fileops::FileProcessServices{files, store});
  s.host = std::make_unique<ProcessListShareHost>(*s.list, send);
  s.exchange = std::make_unique<ShareExchange>(
      *s.host, fileops::ShareExchangeOptions{
                   .send = send, .chunk = [store](const std::string& pin) {
                     return store->ContactKeysOf(pin) ? fileops::kSealedShareChunk
                                                      : fileops::kShareChunk;
                   }});
  s.host->OnFail = [](const std::string& reason) { Leaf::Print("share-failed " + reason); };
  FileProcessList& list = *s.list;
  list.OnStepEnded = [](size_t index) { State().exchange->OfferCounted(index); };
  list.OnProcessStarted = [&list](size_t index) {
    const fileops::TFileProcess& p = list.at(index);
    if (p.ProcessType == TZEMProcessType::ptReceive && p.Session != nullptr) {
      Leaf::Print("share-request " + p.Session->GUID() + " " + p.PIN + " " +
                  std::to_string(p.KnownFS));
    }
  };
  list.OnProcessEnded = [&list](size_t index) {
    const fileops::TFileProcess& p = list.at(index);
    Leaf::Print("share-ended " + (p.Session != nullptr ? p.Session->GUID() : std::string("-")));
  };
  fileops::WireShareEvents(*d, *s.exchange);
  Leaf::Ok("share-init");
}

const bool kRegistered = [] {
  RegisterLeafCommand("share-init", "share-init", [](Leaf& leaf, const CommandLine&) { Init(leaf); });
  RegisterLeafCommand("share-offer", "share-offer PIN PATH", [](Leaf&, const CommandLine& l) {
    ShareState& s = State();
    if (s.list == nullptr || l.words.size() < 2) {
      Leaf::Error("share-offer", s.list == nullptr ? "no share-init" : "usage: share-offer PIN PATH");
      return;
    }
    tfs* files = dynamic_cast<tfs*>(process().fs.get());
    const std::string path = l.RestAfter(1);
    fileops::TFileProcess& p = s.list->StartProcess(
        TZEMProcessType::ptShare, {FileOperationItem(path, files->LocalAdapter())}, l.words[0], 0);
    Leaf::Ok("share-offer", p.Session->GUID());
  });
  RegisterLeafCommand("share-accept", "share-accept GUID FOLDER", [](Leaf&, const CommandLine& l) {
    ShareState& s = State();
    if (s.host == nullptr || l.words.size() < 2 || !s.host->Accept(l.words[0], l.RestAfter(1))) {
      Leaf::Error("share-accept", "no such request");
      return;
    }
    Leaf::Ok("share-accept");
  });
  RegisterLeafCommand("share-close", "share-close", [](Leaf&, const CommandLine&) {
    Unwire(State());
    Leaf::Ok("share-close");
  });
  return true;
}();

}  // namespace
}  // namespace taliq::leaf
