// fileops_probe: runs one file operation headless through the real worker on
// the plain main-thread loop, with the real local adapter (and the storage
// adapters of the locations named on its command line) and, signed in, the
// real identity store of the test fixture; prints what happened as JSON on
// stdout. See tests/tools/README.md.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/fileops/core/process_list.h"
#include "foundation/application_table.h"
#include "foundation/encodings.h"
#include "foundation/process.h"
#include "fs/adapter_list.h"
#include "fs/cloud_http.h"
#include "fs/cloud_registration.h"
#include "fs/file_operation_item.h"
#include "fs/folders.h"
#include "fs/ftp_adapter.h"
#include "fs/known_hosts.h"
#include "fs/sftp_adapter.h"
#include "fs/tfs.h"
#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "platform/plain_loop.h"
#include "tests/fs/account_fakes.h"
#include "tests/support/signed_in_profile.h"

namespace taliq::fileops {
namespace {

using nlohmann::json;

// Printed to stderr by main, with exit status 2, whenever ParseOptions returns nothing. The option
// names here are plain text with no tie to the parser, so a new option or answer word has to be
// added in both places; the variable named in the last sentence is likewise spelled out again in
// kSecretVariable.
constexpr char kUsage[] =
    "usage: fileops_probe --op copy|move|delete|encrypt|decrypt|download [--to FOLDER]\n"
    "                     [--fixture signed-out|signed-in]\n"
    "                     [--answer retry|skip|overwrite|cancel] [--for-all]\n"
    "                     [--with-keys] [--max-answers N]\n"
    "                     [--location TYPE URI]... [--user NAME] [--host-key FILE]\n"
    "                     [--ca FILE] ITEM...\n"
    "The locations' password is read from the environment variable "
    "FILEOPS_PROBE_SECRET.\n";

// Where the password of the locations comes from: never the command line,
// which every user of the machine can read.
constexpr char kSecretVariable[] = "FILEOPS_PROBE_SECRET";

// A location given on the command line, as an account's location row holds it.
struct ProbeLocation {
  // Compared letter for letter in TrustHostKey, where only "SFTP" gets a host key, and passed
  // unchanged into the location row.
  std::string type;
  std::string uri;
};

// A retry answered once keeps failing the same way; past this many answers
// the probe stops the operation.
constexpr int kDefaultMaxAnswers = 100;

// What ParseOptions makes of the command line. The preset type is only a placeholder, since a
// command line without --op is refused; the other presets hold when their option is absent.
struct Options {
  TZEMProcessType type = TZEMProcessType::ptCopy;
  std::string destination;
  bool signed_in = false;
  // Empty stands for "cancel": there is no choice to hand to the worker then, and the failure
  // handler in Run stops the process instead.
  std::optional<ProcessChoice> answer = ProcessChoice::kSkip;
  // The word for `answer` as it was typed, kept beside it because the report repeats it for each
  // failure that gets that answer.
  std::string answer_name = "skip";
  bool for_all = false;
  bool with_keys = false;
  int max_answers = kDefaultMaxAnswers;
  std::vector<ProbeLocation> locations;
  std::string user;
  std::string host_key_file;
  std::string ca_file;
  std::vector<std::string> items;
};

// Walks the words once, left to right. An option that lacks its value fails the has_value test,
// drops through to the leading-dash branch and is refused, so a closing "--to" gives no options at
// all. The word after a value option is taken as it stands, even if it begins with a dash. An item
// whose name begins with a dash has to be written with a path, such as "./-x".
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  bool have_type = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--op" && has_value) {
      const std::string name = argv[++i];
      for (TZEMProcessType type : kProcessTypes) {
        if (ProcessTypeName(type) == name) {
          options.type = type;
          have_type = true;
        }
      }
      // Share and receive need a contact session.
      if (!have_type || options.type == TZEMProcessType::ptShare ||
          options.type == TZEMProcessType::ptReceive) {
        return std::nullopt;
      }
    } else if (arg == "--to" && has_value) {
      options.destination = argv[++i];
    } else if (arg == "--fixture" && has_value) {
      const std::string name = argv[++i];
      if (name != "signed-in" && name != "signed-out") return std::nullopt;
      options.signed_in = name == "signed-in";
    } else if (arg == "--answer" && has_value) {
      options.answer_name = argv[++i];
      if (options.answer_name == "retry") {
        options.answer = ProcessChoice::kRetry;
      } else if (options.answer_name == "skip") {
        options.answer = ProcessChoice::kSkip;
      } else if (options.answer_name == "overwrite") {
        options.answer = ProcessChoice::kOverwrite;
      } else if (options.answer_name == "cancel") {
        options.answer.reset();
      } else {
        return std::nullopt;
      }
    } else if (arg == "--for-all") {
      options.for_all = true;
    } else if (arg == "--with-keys") {
      options.with_keys = true;
    } else if (arg == "--max-answers" && has_value) {
      options.max_answers = std::stoi(argv[++i]);
    } else if (arg == "--location" && i + 2 < argc) {
      // Needs two words after the option, hence the i + 2 bound above. With "--location" at 3, the
      // type is word 4 and the URI word 5; i becomes 5 and the loop goes on at 6.
      options.locations.push_back({argv[i + 1], argv[i + 2]});
      i += 2;
    } else if (arg == "--user" && has_value) {
      options.user = argv[++i];
    } else if (arg == "--host-key" && has_value) {
      options.host_key_file = argv[++i];
    } else if (arg == "--ca" && has_value) {
      options.ca_file = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return std::nullopt;
    } else {
      options.items.push_back(arg);
    }
  }
  // Tested only after the loop because options may come in any order: "--op download" can stand
  // before the "--location" it depends on.
  if (!have_type) return std::nullopt;
  // A download fetches items of a location.
  if (options.type == TZEMProcessType::ptDownload && options.locations.empty()) {
    return std::nullopt;
  }
  return options;
}

// The account the facade asks for before it makes location adapters, when
// the probe runs signed out: the rows come from the command line, the cache
// names are the store's own.
class CommandLineAccount : public taliq::test::FakeIdentity {
 public:
  // The namespace has to be named in the call: a bare PINToCache would find this member first and
  // call itself without end.
  std::string PINToCache(std::string_view full_path) override {
    return identity::PINToCache(full_path);
  }
};

// Host and port of "scheme://host:port/..."; port 0 when none is named.
std::pair<std::string, uint16_t> HostAndPort(const std::string& uri) {
  std::string rest = uri.substr(uri.find("://") == std::string::npos ? 0 : uri.find("://") + 3);
  rest = rest.substr(0, rest.find('/'));
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return {rest, 0};
  return {rest.substr(0, colon), static_cast<uint16_t>(std::stoi(rest.substr(colon + 1)))};
}

// Trusts the OpenSSH public-key line in `file` for every SFTP location, as
// the settings window's question does. Empty, or what went wrong.
std::string TrustHostKey(const Options& options) {
  std::ifstream in(options.host_key_file);
  std::string kind;
  std::string blob;
  // Takes the first two words of the file, the key type and the base64 key; whatever follows them,
  // such as a comment, is not read. The type is read only to get past it.
  if (!(in >> kind >> blob)) return "cannot read a host key from " + options.host_key_file;
  KnownHostsFile known(folders::GetApplicationFolder() + "known_hosts");
  for (const ProbeLocation& location : options.locations) {
    if (location.type != "SFTP") continue;
    const auto [host, port] = HostAndPort(location.uri);
    // The first refusal ends the loop, and its text becomes the error that Run prints.
    if (std::string error = known.TrustHostKey(host, port, DecodeBase64(blob)); !error.empty()) {
      return error;
    }
  }
  return std::string();
}

// One location row per location of the command line.
void FillRows(const Options& options, taliq::test::Rows& rows) {
  // Null when the variable is unset. The check below turns that into an empty secret, since a
  // string must not be built from a null pointer. All rows share this one secret and the one
  // --user name.
  const char* secret = std::getenv(kSecretVariable);
  for (size_t i = 0; i < options.locations.size(); ++i) {
    // Numbered from 1, so the first location is "location 1" with the id "probe-1"; the number
    // keeps the ids apart even when two locations have the same type and URI.
    rows.rows.push_back({{"alias", "location " + std::to_string(i + 1)},
                         {"location_id", "probe-" + std::to_string(i + 1)},
                         {"location_type", options.locations[i].type},
                         {"uri", options.locations[i].uri},
                         {"port", "0"},
                         {"key", options.user},
                         {"secret", secret != nullptr ? secret : ""}});
  }
}

// Names come out in the order of the table below, whatever the order inside the set, so tests can
// compare the whole array. An option that the table lacks would be left out without notice.
json OptionNames(const TProcessOptions& options) {
  json names = json::array();
  static constexpr std::pair<TProcessOption, const char*> kNames[] = {
      {TProcessOption::otpAccept, "otpAccept"},
      {TProcessOption::optOverwrite, "optOverwrite"},
      {TProcessOption::optTryAgain, "optTryAgain"},
      {TProcessOption::optCancel, "optCancel"}};
  for (const auto& [option, name] : kNames) {
    if (options.Contains(option)) names.push_back(name);
  }
  return names;
}

// The live rows of the two registries of encrypted items; keys only when asked.
json RegistryRows(tuid& uid, bool with_keys) {
  // Both arrays exist from the start, so a reader of the report finds an empty list, not a missing
  // member, when the store has no such table.
  json rows = {{"uri", json::array()}, {"crypto", json::array()}};
  // Held until the function returns, because the count and the row positions used below belong
  // together only while the table stays the same.
  auto lock = uid.store().Lock();
  identity::TableStore& store = uid.store();
  for (const char* table : {"uri", "crypto"}) {
    if (!store.HasTable(table)) continue;
    const int64_t count = store.CountRows(table, identity::RowFilter::kLive);
    for (int64_t i = 0; i < count; ++i) {
      const std::optional<int64_t> id = store.RowAt(table, i, identity::RowFilter::kLive);
      if (!id) continue;
      if (std::string(table) == "uri") {
        rows["uri"].push_back({{"original", store.ReadCell(table, *id, "original").AsText()},
                               {"obfuscated", store.ReadCell(table, *id, "obfuscated").AsText()},
                               {"location", store.ReadCell(table, *id, "location").AsText()}});
        continue;
      }
      json row = {{"algorithm", store.ReadCell(table, *id, "algorithm").AsInt()},
                  {"original", store.ReadCell(table, *id, "original").AsText()},
                  {"crypto", store.ReadCell(table, *id, "crypto").AsText()},
                  {"encrypted", store.ReadCell(table, *id, "encrypted").AsBool()},
                  {"size", store.ReadCell(table, *id, "size").AsInt()}};
      // Without --with-keys the member is absent rather than empty, which the probe's test checks.
      if (with_keys) row["key"] = store.ReadCell(table, *id, "key").AsText();
      rows["crypto"].push_back(std::move(row));
    }
  }
  return rows;
}

// Returns 1 when the setup fails, before anything is written to stdout, and 0 once the report is
// printed. Failures of single items don't change the status; they are found in the report. The
// order of the locals matters, since they are destroyed in reverse.
int Run(const Options& options) {
  CurrentApplicationID = 0;
  platform::PlainLoop loop;
  platform::ScopedMainThread installed(loop);
  // The fixture makes a temporary HOME with a signed-in profile for the run.
  std::unique_ptr<taliq::test::SignedInProfile> profile;
  if (options.signed_in) profile = std::make_unique<taliq::test::SignedInProfile>();
  taliq::test::Rows rows;
  if (!options.locations.empty()) {
    if (!profile) process().uid = std::make_unique<CommandLineAccount>();
    RegisterSftpAdapter(RemoteStorageOptions{});
    RegisterFtpAdapter(RemoteStorageOptions{});
    RegisterStorageServiceAdapters();
    if (!options.ca_file.empty()) {
      InstallStorageCaFileReader([ca = options.ca_file] { return ca; });
    }
    if (!options.host_key_file.empty()) {
      if (std::string error = TrustHostKey(options); !error.empty()) {
        std::fprintf(stderr, "fileops_probe: %s\n", error.c_str());
        return 1;
      }
    }
    FillRows(options, rows);
    // Passes a pointer to the local `rows`, so they must be filled before this and detached before
    // they are destroyed; the guard below does the latter on every return after it.
    InstallAccountLocations(&rows);
  }
  // The account's rows and store go before the facade and the workers.
  struct Uninstall {
    bool locations;
    bool account;
    // Runs after `list` and `fs` are gone, as both are declared later, and before `rows` is
    // destroyed. The account is reset only where Run installed a CommandLineAccount itself, not
    // when a profile is in use.
    ~Uninstall() {
      if (locations) InstallAccountLocations(nullptr);
      if (account) process().uid.reset();
    }
  } uninstall{!options.locations.empty(), !options.locations.empty() && !profile};
  tfs fs;
  fs.DoUpdateRemoteServices();
  // All adapters must be connected before the operation starts; one failure ends the run with
  // status 1 and an empty stdout, so a wrong password never shows up as a failed item.
  for (const std::shared_ptr<tfs_taliq_adapter>& adapter : fs.AvailAdapters()) {
    adapter->Connect();
    if (!adapter->Connected()) {
      std::fprintf(stderr, "fileops_probe: cannot connect to %s: %s\n", adapter->fID.c_str(),
                   adapter->LastError().c_str());
      return 1;
    }
  }
  // Null when signed out; the worker then gets no identity store, and the report has no "registry"
  // member.
  tuid* uid = profile != nullptr ? &profile->uid() : nullptr;
  FileProcessList list(FileProcessServices{&fs, uid});

  // The handlers below add to this through references. "ended" turns true only in OnProcessEnded,
  // so a report that still says false comes from an operation that did not finish.
  json report = {{"operation", std::string(ProcessTypeName(options.type))},
                 {"signed_in", options.signed_in},
                 {"failures", json::array()},
                 {"removed", json::array()},
                 {"crypted", json::array()},
                 {"downloaded", json::array()},
                 {"ended", false}};
  fs.OnItemRemovedByName = [&](const std::string& path) { report["removed"].push_back(path); };
  fs.OnItemCrypted = [&](const std::string& original, const std::string& result) {
    report["crypted"].push_back({original, result});
  };
  fs.OnDownloadCompleted = [&](const std::string& path) { report["downloaded"].push_back(path); };
  int answers = 0;
  int64_t steps = 0;
  list.OnStepEnded = [&](size_t) { ++steps; };
  list.OnShowOptions = [&](size_t index, const ProcessFailure& failure) {
    // The answer is tested first, so "cancel" stops at the first failure without counting. With
    // --max-answers 2, failures 1 and 2 get the chosen answer, and the third raises the count to 3
    // and stops the process.
    const bool stop = !options.answer || ++answers > options.max_answers;
    report["failures"].push_back({{"options", OptionNames(failure.options)},
                                  {"error", failure.error},
                                  {"item", failure.item},
                                  {"index", failure.index},
                                  {"answer", stop ? "cancel" : options.answer_name},
                                  {"for_all", !stop && options.for_all}});
    if (stop) {
      list.StopProcess(index);
    } else {
      list.at(index).Answer(*options.answer, options.for_all);
    }
  };
  list.OnProcessEnded = [&](size_t index) {
    // Read here, while the list still holds the process; by the time RunUntil returns normally the
    // list is empty.
    const TFileProcess& process = list.at(index);
    report["ended"] = true;
    report["counters"] = {{"TotalSize", process.TotalSize},
                          {"TotalProgress", process.TotalProgress},
                          {"TotalFiles", process.TotalFiles},
                          {"FilesCount", process.FilesCount},
                          {"FileIndex", process.FileIndex},
                          {"Terminating", process.Terminating},
                          {"steps", steps},
                          {"transfers", process.TransfersStarted()}};
    json files = json::array();
    for (const TAdapterFileInfo& item : process.Files) {
      files.push_back({{"FileName", item.FileName},
                       {"isDirectory", item.isDirectory},
                       {"FileSize", item.FileSize}});
    }
    report["files"] = std::move(files);
  };

  std::vector<TAdapterFileInfo> items;
  for (const std::string& path : options.items) {
    // Null for a path that lies under none of the locations, which then goes to the local adapter.
    // Local and remote items can therefore be mixed on one command line.
    tfs_taliq_adapter* location = fs.LocationRemoteAddress(path);
    items.push_back(FileOperationItem(path, location != nullptr ? location : fs.LocalAdapter()));
  }
  list.StartProcess(options.type, std::move(items), options.destination, 0);
  // The 24 hours are an upper bound, not a wait: the loop ends as soon as the list is empty.
  loop.RunUntil([&] { return list.empty(); }, std::chrono::hours(24));
  // The ended worker is joined by a call posted to the loop.
  loop.ProcessEvents();
  // Comes after the worker is joined, so the rows are those the finished operation left.
  if (uid != nullptr) report["registry"] = RegistryRows(*uid, options.with_keys);
  // `fs` is declared before `report` and outlives it, so handlers that refer to the report must
  // not stay behind.
  fs.OnItemRemovedByName = nullptr;
  fs.OnItemCrypted = nullptr;
  fs.OnDownloadCompleted = nullptr;
  std::cout << report.dump(2) << std::endl;
  return 0;
}

}  // namespace
}  // namespace taliq::fileops

// Exit status 2 means the command line was refused, 1 that the run failed or threw, 0 that a
// report is on stdout. The probe's tests tell these apart.
int main(int argc, char** argv) {
  const std::optional<taliq::fileops::Options> options =
      taliq::fileops::ParseOptions(argc, argv);
  if (!options) {
    std::fputs(taliq::fileops::kUsage, stderr);
    return 2;
  }
  try {
    return taliq::fileops::Run(*options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fileops_probe: %s\n", error.what());
    return 1;
  }
}
