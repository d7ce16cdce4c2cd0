// Runs file operations through the real worker on a plain main-thread loop,
// with the real file-system facade (and its local adapter) in a temporary
// HOME. Failures are answered by a policy, as a user at the panel would.
//
// Threads: the test's main thread only.
#ifndef TALIQ_TESTS_APP_FILEOPS_CORE_PROCESS_FIXTURE_H_
#define TALIQ_TESTS_APP_FILEOPS_CORE_PROCESS_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/fileops/core/process_list.h"
#include "foundation/application_table.h"
#include "fs/file_operation_item.h"
#include "fs/tfs.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"

namespace taliq::fileops::test {

// `size` bytes of a seeded xorshift stream: no two blocks alike, nothing a
// copy could get right by accident.
inline std::string Pattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// What the test's "user" answers to a failure.
struct AnswerPolicy {
  // Nothing: the operation is stopped, as with the panel's stop button.
  std::optional<ProcessChoice> choice = ProcessChoice::kSkip;
  bool for_all = false;
};

// One finished operation as the test sees it.
struct ProcessRun {
  std::vector<ProcessFailure> failures;
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> crypted;
  std::vector<std::string> downloaded;
  // The public fields after the last step.
  std::vector<TAdapterFileInfo> files;
  int64_t total_size = 0;
  int64_t total_progress = 0;
  int64_t total_files = 0;
  int64_t steps = 0;
  int64_t transfers = 0;
  bool ended = false;
};

class ProcessRunner {
 public:
  // Uses the loop installed by the caller; `services.fs` may be null.
  explicit ProcessRunner(FileProcessServices services) : list_(services), fs_(services.fs) {
    list_.OnShowOptions = [this](size_t index, const ProcessFailure& failure) {
      run_.failures.push_back(failure);
      TFileProcess& process = list_.at(index);
      if (!policy.choice) {
        list_.StopProcess(index);
        return;
      }
      process.Answer(*policy.choice, policy.for_all);
    };
    list_.OnStepEnded = [this](size_t index) {
      ++run_.steps;
      if (OnStep) OnStep(list_.at(index));
    };
    list_.OnProcessEnded = [this](size_t index) {
      TFileProcess& process = list_.at(index);
      run_.files = process.Files;
      run_.total_size = process.TotalSize;
      run_.total_progress = process.TotalProgress;
      run_.total_files = process.TotalFiles;
      run_.transfers = process.TransfersStarted();
      run_.ended = true;
    };
    if (fs_ != nullptr) {
      fs_->OnItemRemovedByName = [this](const std::string& path) { run_.removed.push_back(path); };
      fs_->OnItemCrypted = [this](const std::string& original, const std::string& result) {
        run_.crypted.emplace_back(original, result);
      };
      fs_->OnDownloadCompleted = [this](const std::string& path) {
        run_.downloaded.push_back(path);
      };
    }
  }
  ~ProcessRunner() {
    if (fs_ != nullptr) {
      fs_->OnItemRemovedByName = nullptr;
      fs_->OnItemCrypted = nullptr;
      fs_->OnDownloadCompleted = nullptr;
    }
  }

  // Runs one operation to its end; each path is an item selected in its own
  // folder, held by `adapter` (the facade's local adapter when null).
  ProcessRun Run(TZEMProcessType type, const std::vector<std::string>& paths,
                 const std::string& destination, tfs_taliq_adapter* adapter = nullptr) {
    std::vector<TAdapterFileInfo> items;
    if (adapter == nullptr && fs_ != nullptr) adapter = fs_->LocalAdapter();
    for (const std::string& path : paths) items.push_back(FileOperationItem(path, adapter));
    return RunItems(type, std::move(items), destination);
  }

  ProcessRun RunItems(TZEMProcessType type, std::vector<TAdapterFileInfo> items,
                      const std::string& destination) {
    run_ = ProcessRun();
    list_.StartProcess(type, std::move(items), destination, 0);
    platform::MainThread* main = platform::InstalledMainThread();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!list_.empty() && std::chrono::steady_clock::now() < limit) {
      main->ProcessEvents();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(list_.empty()) << "the operation did not end";
    // The ended worker is joined by a posted call.
    main->ProcessEvents();
    return run_;
  }

  FileProcessList& list() { return list_; }

  AnswerPolicy policy;
  // Called on the main thread after every step of the running operation.
  std::function<void(TFileProcess&)> OnStep;

 private:
  FileProcessList list_;
  tfs* fs_;
  ProcessRun run_;
};

}  // namespace taliq::fileops::test

#endif  // TALIQ_TESTS_APP_FILEOPS_CORE_PROCESS_FIXTURE_H_
