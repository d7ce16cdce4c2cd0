// RecordingHost: an AdapterHost for adapter tests. It records what adapters
// tell their host (errors, URIs, changed items, events) under one lock, so
// adapters running on listing or transfer threads can call it.
#ifndef TALIQ_TESTS_FS_RECORDING_HOST_H_
#define TALIQ_TESTS_FS_RECORDING_HOST_H_

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/adapter_host.h"

namespace taliq::test {

class RecordingHost : public AdapterHost {
 public:
  std::string LastURI() const override {
    std::lock_guard lock(mutex);
    return last_uri;
  }
  void SetLastURI(const std::string& uri) override {
    std::lock_guard lock(mutex);
    last_uri = uri;
  }
  std::string RaisedErrorMsgID() const override {
    std::lock_guard lock(mutex);
    return raised_error_id;
  }
  void SetRaisedError(const std::string& message, const std::string& location_id) override {
    std::lock_guard lock(mutex);
    raised_error_msg = message;
    raised_error_id = location_id;
    ++raised_errors;
  }
  void SetLastModifiedItem(const std::string& full_path) override {
    std::lock_guard lock(mutex);
    last_modified = full_path;
  }
  tfs_taliq_adapter* LocalAdapter() override { return local; }
  std::string GetApplicationFolder() override { return app_folder; }
  std::string GetSyncFolder() override { return sync_folder; }
  bool HasItemRemovedByName() const override { return removed_handler; }
  bool HasNewRemoteItemAvailable() const override { return remote_handler; }
  void FireItemRemovedByName(const std::string& full_name) override {
    std::lock_guard lock(mutex);
    removed.push_back(full_name);
    fired_on_main.push_back(main_thread_id == std::this_thread::get_id());
  }
  void FireNewRemoteItemAvailable(const RemoteItemNotice& notice) override {
    std::lock_guard lock(mutex);
    notices.push_back(notice);
    fired_on_main.push_back(main_thread_id == std::this_thread::get_id());
  }

  // Settings, made before the adapter under test.
  tfs_taliq_adapter* local = nullptr;
  std::string app_folder;
  std::string sync_folder;
  bool removed_handler = false;
  bool remote_handler = false;
  std::thread::id main_thread_id = std::this_thread::get_id();

  // What was recorded; read under `mutex` while adapters may still run.
  mutable std::mutex mutex;
  std::string last_uri;
  std::string raised_error_msg;
  std::string raised_error_id;
  int raised_errors = 0;
  std::string last_modified;
  std::vector<std::string> removed;
  std::vector<RemoteItemNotice> notices;
  std::vector<bool> fired_on_main;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_FS_RECORDING_HOST_H_
