// The harness's commands on another device of the signed-in account: each runs one operation of
// the device's "zelk://" adapter, whose requests and replies travel sealed through the
// supernodes to the account's own PIN. They run on the main thread; an adapter's wait for a
// reply keeps the main loop turning, so the reply's dispatch reaches it.
//
//   device-adapters            rebuilds the account's adapters: "adapter ID ADDRESS" each
//   device-list URI            "entry NAME SIZE" for each entry of the folder
//   device-exists URI          "ok device-exists file|folder|none"
//   device-mkdir URI           a new folder
//   device-delete URI          deletes a file
//   device-get URI LOCAL       copies the device's file to a local path
//   device-put LOCAL URI       copies a local file to the device
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "fs/adapter.h"
#include "fs/tfs.h"
#include "tests/servers/leaf/leaf.h"

namespace taliq::leaf {
namespace {

tfs* Files() { return dynamic_cast<tfs*>(process().fs.get()); }

// The account adapter whose address begins `uri`, kept alive for the operation; null after an
// "error" line.
std::shared_ptr<tfs_taliq_adapter> AdapterFor(const char* name, const std::string& uri) {
  tfs* files = Files();
  if (files == nullptr) {
    Leaf::Error(name, "no file system");
    return nullptr;
  }
  if (files->AvailAdapters().empty()) files->DoUpdateRemoteServices();
  for (const auto& adapter : files->AvailAdapters()) {
    if (!adapter->Address().empty() && uri.starts_with(adapter->Address())) {
      if (!adapter->Connected()) adapter->Connect();
      return adapter;
    }
  }
  Leaf::Error(name, "no adapter for " + uri);
  return nullptr;
}

// Answers a status code of the adapter (0 is success).
void Status(const char* name, const tfs_taliq_adapter& adapter, int32_t code) {
  if (code == 0) {
    Leaf::Ok(name);
  } else {
    Leaf::Error(name, std::to_string(code) + " " + adapter.LastError());
  }
}

bool NeedWords(const CommandLine& line, size_t count, const char* name) {
  if (line.words.size() >= count) return true;
  Leaf::Error(name, "usage: " + LeafCommands().at(name).usage);
  return false;
}

const bool kRegistered = [] {
  RegisterLeafCommand("device-adapters", "device-adapters", [](Leaf&, const CommandLine&) {
    tfs* files = Files();
    if (files == nullptr) {
      Leaf::Error("device-adapters", "no file system");
      return;
    }
    files->DoUpdateRemoteServices();
    for (const auto& adapter : files->AvailAdapters()) {
      Leaf::Print("adapter " + adapter->ID() + " " + adapter->Address());
    }
    Leaf::Ok("device-adapters", std::to_string(files->AvailAdapters().size()));
  });
  RegisterLeafCommand("device-list", "device-list URI", [](Leaf&, const CommandLine& l) {
    if (!NeedWords(l, 1, "device-list")) return;
    const auto adapter = AdapterFor("device-list", l.words[0]);
    if (!adapter) return;
    std::vector<tfs_entry_information> entries;
    if (!adapter->CollectDirectoryEntries(l.words[0], "", entries, false, {}, "")) {
      Leaf::Error("device-list", adapter->LastError());
      return;
    }
    const std::vector<TAdvancedSearchRec> listing = adapter->DirectoryListing;
    for (const TAdvancedSearchRec& entry : listing) {
      Leaf::Print("entry " + entry.Path + " " + std::to_string(entry.Size));
    }
    Leaf::Ok("device-list", std::to_string(listing.size()));
  });
  RegisterLeafCommand("device-exists", "device-exists URI", [](Leaf&, const CommandLine& l) {
    if (!NeedWords(l, 1, "device-exists")) return;
    const auto adapter = AdapterFor("device-exists", l.words[0]);
    if (!adapter) return;
    const char* kind = adapter->FileExists(l.words[0])        ? "file"
                       : adapter->DirectoryExists(l.words[0]) ? "folder"
                                                              : "none";
    Leaf::Ok("device-exists", kind);
  });
  RegisterLeafCommand("device-mkdir", "device-mkdir URI", [](Leaf&, const CommandLine& l) {
    if (!NeedWords(l, 1, "device-mkdir")) return;
    const auto adapter = AdapterFor("device-mkdir", l.words[0]);
    if (adapter) Status("device-mkdir", *adapter, adapter->DirectoryMake(l.words[0]));
  });
  RegisterLeafCommand("device-delete", "device-delete URI", [](Leaf&, const CommandLine& l) {
    if (!NeedWords(l, 1, "device-delete")) return;
    const auto adapter = AdapterFor("device-delete", l.words[0]);
    if (adapter) Status("device-delete", *adapter, adapter->FileDelete(l.words[0]));
  });
  RegisterLeafCommand("device-get", "device-get URI LOCAL", [](Leaf&, const CommandLine& l) {
    if (!NeedWords(l, 2, "device-get")) return;
    const auto adapter = AdapterFor("device-get", l.words[0]);
    if (!adapter) return;
    std::error_code error;
    std::filesystem::remove(l.words[1], error);
    adapter->fLastError.clear();
    adapter->Download(l.words[0], l.words[1], 0, FileOperationId{});
    const uintmax_t size = std::filesystem::file_size(l.words[1], error);
    if (error) {
      Leaf::Error("device-get", adapter->LastError());
      return;
    }
    Leaf::Ok("device-get", std::to_string(size));
  });
  RegisterLeafCommand("device-put", "device-put LOCAL URI", [](Leaf&, const CommandLine& l) {
    if (!NeedWords(l, 2, "device-put")) return;
    const auto adapter = AdapterFor("device-put", l.words[1]);
    if (!adapter) return;
    adapter->fLastError.clear();
    adapter->Upload(l.words[0], l.words[1], 0, FileOperationId{});
    if (!adapter->LastError().empty()) {
      Leaf::Error("device-put", adapter->LastError());
      return;
    }
    Leaf::Ok("device-put");
  });
  return true;
}();

}  // namespace
}  // namespace taliq::leaf
