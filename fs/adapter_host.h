// AdapterHost: what a storage adapter needs of the file-system facade that
// made it. The facade `tfs` implements it; tests use small fakes.
//
// Ownership: the facade owns its adapters and outlives them; an adapter only
// keeps a pointer to its host.
//
// Threads: adapters call the host from the thread they run on (main thread,
// folder listing thread, file operation thread). Functions marked "main
// thread" are called by adapters only on the main thread (they hand the call
// over by synchronisation otherwise); the others may be called from any
// thread, so the host guards the state behind them.
#ifndef TALIQ_FS_ADAPTER_HOST_H_
#define TALIQ_FS_ADAPTER_HOST_H_

#include <cstdint>
#include <string>

namespace taliq {

class tfs_taliq_adapter;

// Kind of a listed item.
enum class TZEMResourceType : uint8_t { rtSpecial, rtCollection, rtElement, rtLink, rtGroup };

// The arguments of the facade's OnNewRemoteItemAvailable event (the image
// stream is always empty when an adapter fires it).
struct RemoteItemNotice {
  tfs_taliq_adapter* adapter = nullptr;  // the facade's local adapter
  tfs_taliq_adapter* sender = nullptr;   // the adapter that announces
  std::string path;
  std::string filename;
  TZEMResourceType resource_type = TZEMResourceType::rtElement;
  bool has_sub_items = false;
  int64_t file_size = 0;
};

class AdapterHost {
 public:
  virtual ~AdapterHost() = default;

  // The facade's LastURI: the URI of the location listed last. Any thread.
  virtual std::string LastURI() const = 0;

  // Records the location listed last (the facade's LastURI). Any thread.
  virtual void SetLastURI(const std::string& uri) = 0;

  // The location id of the pending connection error; empty when none. Any thread.
  virtual std::string RaisedErrorMsgID() const = 0;

  // Stores a pending connection or listing failure with the location it
  // concerns; the facade's error timer reports it on the main thread (a later
  // failure replaces one not yet reported). Any thread.
  virtual void SetRaisedError(const std::string& message, const std::string& location_id) = 0;

  // Records the full path of the item the file system last changed or
  // removed (fLastModifiedItem). Any thread.
  virtual void SetLastModifiedItem(const std::string& full_path) = 0;

  // The facade's local adapter (`local`); null while there is none. Any thread.
  virtual tfs_taliq_adapter* LocalAdapter() = 0;

  // The application folder, ending in "/"; not created. Any thread.
  virtual std::string GetApplicationFolder() = 0;

  // The sync folder, ending in "/", created when missing. Any thread.
  virtual std::string GetSyncFolder() = 0;

  // Whether OnItemRemovedByName / OnNewRemoteItemAvailable is assigned. Main thread.
  virtual bool HasItemRemovedByName() const = 0;
  virtual bool HasNewRemoteItemAvailable() const = 0;

  // Fires the event when it is assigned. Main thread.
  virtual void FireItemRemovedByName(const std::string& full_name) = 0;
  virtual void FireNewRemoteItemAvailable(const RemoteItemNotice& notice) = 0;
};

}  // namespace taliq

#endif  // TALIQ_FS_ADAPTER_HOST_H_
