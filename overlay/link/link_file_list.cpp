// The main-thread step of the link thread: the refresh of the node's address, the upload of the
// shared-file list over one ready link and the announcement of freshly completed downloads.
#include <algorithm>

#include "foundation/process.h"
#include "foundation/random.h"
#include "foundation/text_clean.h"
#include "fs/tfs.h"
#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/library_record.h"
#include "overlay/link/tpeer.h"
#include "overlay/node.h"
#include "overlay/packet.h"
#include "overlay/shared_files.h"

namespace taliq::overlay {
namespace {

// Counts record bytes before compression. It is passed before a frame is sent, so a frame can hold
// more than this.
constexpr size_t kListChunkBytes = 800;
constexpr size_t kMaxListedFiles = 750;
constexpr uint8_t kImageType = 7;

// Counts UTF-8 characters by leaving out the continuation bytes (binary 10xxxxxx): the two bytes
// 0xC3 0xA9 count as one.
size_t Characters(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  }));
}

// Keeps empty files, titles outside 2 to 64 characters and images with "albumart" in the title out
// of the full list.
bool Listed(const record_file_library& record) {
  if (record.fsize == 0) return false;
  const size_t title = Characters(record.title);
  if (title < 2 || title > 64) return false;
  if (record.amime == kImageType && AsciiLower(record.title).find("albumart") != std::string::npos) {
    return false;
  }
  return true;
}

std::string ListFrame(std::string_view records) {
  return BuildFrame(CMD_SHARED_FILE_LIST, CompressAnsiString(records));
}

}  // namespace

// The number of finished scans as the link thread sees it: the option wins over the file system
// object, and without either it is 0, which keeps uploads from starting.
uint32_t tpeer::ShareScans() {
  if (options_.share_scans) return options_.share_scans();
  if (auto* fs = dynamic_cast<tfs*>(node_.process().fs.get())) return fs->ShareScans.load();
  return 0;
}

// Runs the steps in a fixed order: settings and address, fresh downloads, then at most one full
// list. An exception ends this round only; the next call starts from the top.
void tpeer::sync_GUI() {
  try {
    should_connect_ = !hold_down_.load();
    if (connected_count() == 0) node_.process().cambiato_search = true;
    {
      std::lock_guard lock(node_.link_send_mutex());
      // Scaled down to fit 16 bits: 25000 becomes 250.
      announced_.speed = static_cast<int16_t>(node_.velocita_up.load() / 100);
      announced_.queue_length = node_.queue_length.load();
    }
    // The flag is cleared before the work, so a request that arrives meanwhile is kept for the
    // next round.
    if (refresh_requested_.exchange(false)) refresh_labels();
    update_fresh_download_files();
    std::vector<tkorv_node*> links;
    {
      std::lock_guard lock(node_.link_send_mutex());
      // A copy, because send_file_list takes this same mutex for each frame it queues.
      links = connected_nodes_;
    }
    const uint32_t scans = ShareScans();
    for (tkorv_node* link : links) {
      // ListSents trails the scan count while a list is due. One link is served per round, and the
      // others wait for later calls.
      if (link->ready_for_filelist && link->ListSents < scans) {
        send_file_list(*link);
        refresh_labels();
        break;
      }
    }
  } catch (...) {
  }
}

void tpeer::refresh_labels() {
  const std::string ip = my_localip();
  if (!ip.empty() && ip != node_.localip()) {
    node_.set_localip(ip);
    node_.localipC = dotstring_to_ipint(ip);
  }
}

void tpeer::update_fresh_download_files() {
  std::vector<FreshDownload> fresh = node_.fresh_downloaded_files.TakeAll();
  if (fresh.empty()) return;
  const uint32_t scans = ShareScans();
  std::lock_guard lock(node_.link_send_mutex());
  std::vector<tkorv_node*> ready;
  for (tkorv_node* link : connected_nodes_) {
    // The reverse of the test in sync_GUI: a link still due a full list is passed over here.
    if (link->ready_for_filelist && link->ListSents >= scans) ready.push_back(link);
  }
  // Without a link that already has the current list, the records join the next full list.
  if (ready.empty()) return;
  for (const FreshDownload& item : fresh) {
    const std::string record = serialize_sharedfile(item.record);
    if (record.empty()) continue;
    // Each record travels in a frame of its own, built once and queued to all the ready links.
    const std::string frame = ListFrame(record);
    for (tkorv_node* link : ready) queue_raw_locked(*link, frame, false);
  }
}

void tpeer::send_file_list(tkorv_node& link) {
  try {
    // The supernode holds an earlier list from this link, so that is withdrawn before the new
    // records are queued.
    if (link.EverSentFilelist) {
      std::lock_guard lock(node_.link_send_mutex());
      queue_locked(link, CMD_WITHDRAW_SHARED_LIST, {});
    }
    // Holds pointers only; sorting and shuffling them leaves the node's list in its order.
    std::vector<const record_file_library*> files;
    if (TMyList* shared = node_.lista_shared()) {
      for (int i = 0; i < shared->Count(); ++i) {
        files.push_back(static_cast<const record_file_library*>(shared->Get(i)));
      }
    }
    // Past the limit, which files go out changes from upload to upload. The order is the
    // upload's own: the library thread owns the node's list.
    if (files.size() > kMaxListedFiles) {
      // An odd draw puts the largest files first, an even one shuffles them.
      if (Random(65535) % 2 == 1) {
        std::stable_sort(files.begin(), files.end(),
                         [](const auto* a, const auto* b) { return a->fsize > b->fsize; });
      } else {
        // Swaps each place, from the last down, with one at or before it. This relies on Random(n)
        // staying below n.
        for (size_t i = files.size() - 1; i > 0; --i) {
          std::swap(files[i], files[Random(static_cast<uint32_t>(i + 1))]);
        }
      }
    }
    std::string buffer;
    size_t listed = 0;
    for (const record_file_library* file : files) {
      // Counts only records that were added, so files that are filtered out do not use up the
      // limit.
      if (listed >= kMaxListedFiles) break;
      if (file == nullptr || !Listed(*file)) continue;
      const std::string record = serialize_sharedfile(*file);
      if (record.empty()) continue;
      buffer += record;
      ++listed;
      // Tested after a whole record is added, so no record is split between frames. Records of 300
      // bytes give 300, 600, 900, and the third one sends the frame.
      if (buffer.size() > kListChunkBytes) {
        std::lock_guard lock(node_.link_send_mutex());
        queue_raw_locked(link, ListFrame(buffer), false);
        buffer.clear();
      }
    }
    // Sends the rest that stayed at or below the threshold.
    if (!buffer.empty()) {
      std::lock_guard lock(node_.link_send_mutex());
      queue_raw_locked(link, ListFrame(buffer), false);
    }
    // Reached only when the whole list was queued. After an exception ListSents stays behind the
    // scan count, so sync_GUI tries this link again.
    ++link.ListSents;
    ++link.HistSentFilelists;
    link.EverSentFilelist = true;
    refresh_requested_ = true;
  } catch (...) {
  }
}

}  // namespace taliq::overlay
