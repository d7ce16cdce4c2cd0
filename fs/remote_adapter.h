// tfs_remote_adapter ("zelk://"): the storage adapter of another device
// signed in with the same account.
//
// It has no connection of its own. Each operation becomes a request text
// (fs/remote_requests.h) sent through the device channel to the account's
// own PIN, so that it reaches every device of the account; the device that
// the path names answers (fs/remote_answer.h) and the reply handling hands
// the reply to the waiting adapter (`TakeReply`). A request waits at most
// 3000 ms on the end's clock; on the main thread the wait keeps processing
// events, since replies are delivered there.
//
// Each waiting request keeps its own reply record, so requests made at once
// from several threads (a listing, a file operation, the main thread) never
// read each other's results. The pending keys (`commands_stack`), the reply
// fields of the base (`commands_boolean`, `command_offset`, `command_size`,
// `command_data`) and `DirectoryListing` while a reply refills it are
// guarded by one lock per adapter.
//
// Transfers move pieces of at most kDevicePieceSize bytes (fs/remote_requests.h: sized so a
// sealed piece fits one overlay frame) with 64-bit offsets and
// report through TransferReporter; `Transaction` and `Stream` are cleared
// however a transfer ends.
//
// Ownership: as tfs_taliq_adapter; the channel and own-device objects of the
// DeviceEnd are not owned and must outlive the adapter.
//
// Threads: operations on the thread that calls them; TakeReply and Interrupt
// from any thread.
#ifndef TALIQ_FS_REMOTE_ADAPTER_H_
#define TALIQ_FS_REMOTE_ADAPTER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fs/adapter.h"
#include "fs/device_channel.h"
#include "fs/remote_requests.h"

namespace taliq {

class tfs_remote_adapter : public tfs_taliq_adapter {
 public:
  static constexpr std::chrono::milliseconds kReplyWait{3000};

  tfs_remote_adapter(AdapterHost* parent_fs, const AdapterSettings& settings, DeviceEnd end);
  // Disconnects first.
  ~tfs_remote_adapter() override;

  // Lists the device's volumes when not connected, then tells the
  // location-online hook (fs/adapter_list.h) that this location is online.
  void Connect() override;
  void Disconnect() override;
  // The "dir" request; false without a reply or when the account has no
  // location row with this adapter's ID (nothing is sent then). The other
  // arguments are not used: the entries go to DirectoryListing.
  bool CollectDirectoryEntries(const std::string& path, const std::string& relative_prefix,
                               std::vector<tfs_entry_information>& entries, bool recursive,
                               const std::vector<std::string>& masks,
                               const std::string& regex) override;
  // Empties DirectoryListing; listing goes through CollectDirectoryEntries.
  bool CollectEntries(const std::string& path) override;
  // Answered from the last listing when it holds the name as a file (or
  // folder); otherwise the "fe" ("de") request.
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  // 0 when the device answered "true", else -1.
  int32_t FileDelete(const std::string& path) override;
  int32_t DirectoryRemove(const std::string& path) override;
  int32_t DirectoryMake(const std::string& path) override;
  int32_t FileRename(const std::string& from_name, const std::string& to_name) override;
  int32_t DirectoryRename(const std::string& from_name, const std::string& to_name) override;
  // Copies the device file into the local file `to_uri` (made or emptied); a
  // failed or cancelled download keeps the pieces received.
  void Download(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
                FileOperationId operation) override;
  // Copies the local file to the device (an empty file too), then announces
  // the item as the base does, also when nothing could be sent.
  void Upload(const std::string& from_uri, const std::string& to_uri, int32_t file_index,
              FileOperationId operation) override;
  // Ends the waits under way at once and fails every later request.
  void Interrupt() override;

  // Takes `reply` when one of this adapter's requests waits on its key: the
  // oldest such request gets it and its key leaves `commands_stack`.
  bool TakeReply(const DeviceReply& reply);

 private:
  struct Pending {
    std::string key;
    bool answered = false;
    DeviceReply reply;
  };

  // Sends one request and waits for its reply.
  std::optional<DeviceReply> Request(DeviceCommand command, const std::string& path_field,
                                     int64_t offset = 0, int64_t size = 0,
                                     std::string_view data = {});
  // Takes `pending` and one copy of its key off the lists. Holds reply_mutex_.
  void DropPending(const std::shared_ptr<Pending>& pending);
  // Clears fRefreshing and sets fAdapterListingAvailable after a request.
  // The flags change under reply_mutex_, since requests may run on several
  // threads at once.
  void FinishRequest();
  std::chrono::steady_clock::time_point Now() const;
  int32_t ChangeRequest(DeviceCommand command, const std::string& field);
  bool ExistenceRequest(DeviceCommand command, const std::string& path);

  DeviceEnd end_;
  std::atomic<bool> interrupted_{false};
  std::mutex reply_mutex_;
  std::condition_variable replied_;
  std::vector<std::shared_ptr<Pending>> pending_;
};

// Registers tfs_remote_adapter for every device location type, each made
// with `end`.
void RegisterRemoteAdapter(DeviceEnd end);

}  // namespace taliq

#endif  // TALIQ_FS_REMOTE_ADAPTER_H_
