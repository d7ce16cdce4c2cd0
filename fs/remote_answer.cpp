/*
 * Answers the requests that other devices of the account send and hands incoming replies to the
 * adapters that wait for them. A request passes `AcceptedRequest`, which checks its origin, PIN,
 * session and address; then `Answer` maps its path onto a local volume with `ConfineDevicePath`
 * and does the work through the local adapter or a file stream. An empty optional at any stage
 * means that no reply goes out, so the asking device sees its wait run out. Nothing is kept
 * between requests: each piece of a transfer opens its file again.
 */
#include "fs/remote_answer.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>

#include "foundation/paths.h"
#include "fs/local_adapter_stream.h"
#include "fs/navigation.h"
#include "fs/remote_adapter.h"
#include "fs/remote_requests.h"

namespace taliq {
namespace {

// `realpath` allocates the result when its second argument is null, so it is freed here. It fails
// when any element of the path does not exist, which `ResolveInside` uses to find the part that
// does.
std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// Compares whole elements: for the root "/Volumes/A", the path "/Volumes/AB" has 'B' after the
// prefix and is outside. The root "/" needs its own case, since "/Users" has no second slash after
// it. Both arguments must be resolved paths.
bool Inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

// The first `count` elements below `real_root`: the deepest part that exists
// resolved (links followed), the rest appended as it is. Nothing when that
// part lies outside `real_root`.
std::optional<std::string> ResolveInside(const std::string& real_root,
                                         const std::vector<std::string>& elements, size_t count) {
  // With x, y and z below the root and only x present, this tries three elements, then two, then
  // one, and appends "/y/z" to the resolved x. The counter is unsigned, so the test for 0 at the
  // end must come before the decrement.
  for (size_t existing = count;; --existing) {
    std::string path = real_root;
    for (size_t i = 0; i < existing; ++i) path += '/' + elements[i];
    if (std::optional<std::string> real = RealPath(path)) {
      if (!Inside(*real, real_root)) return std::nullopt;
      for (size_t i = existing; i < count; ++i) *real += '/' + elements[i];
      return real;
    }
    if (existing == 0) return std::nullopt;
  }
}

// `Answer` uses this to refuse changes to the top folder of a volume. A new command that changes
// files must be added here, or the default lets it through.
bool IsChange(DeviceCommand command) {
  switch (command) {
    case DeviceCommand::ul:
    case DeviceCommand::fd:
    case DeviceCommand::dd:
    case DeviceCommand::dm:
    case DeviceCommand::fr:
    case DeviceCommand::dr:
      return true;
    default:
      return false;
  }
}

std::vector<TAdvancedSearchRec> ListFolder(const ConfinedDevicePath& folder,
                                           const DeviceAnswerContext& context) {
  std::vector<TAdvancedSearchRec> entries;
  if (folder.volume_root) {
    for (const platform::Volume& volume : context.volumes) {
      // Volumes without a name or with a leading dot are left out, as are those whose path does
      // not resolve.
      if (volume.name.empty() || volume.name.front() == '.') continue;
      std::optional<std::string> real = RealPath(volume.path);
      if (!real) continue;
      entries.push_back({true, true, std::string(kVolumesRoot) + volume.name, 0, 0, 0});
    }
    return entries;
  }
  // A listing adapter of its own: the facade's local adapter keeps the
  // listing of this device's own window in its DirectoryListing.
  tfs_local_adapter lister(nullptr, AdapterSettings());
  // A folder that cannot be listed gives an empty listing, which is still sent as a reply.
  if (!lister.CollectEntries(folder.local)) return entries;
  entries = std::move(lister.DirectoryListing);
  for (TAdvancedSearchRec& entry : entries) {
    // The asking device gets paths in the form it asked with, not the resolved local ones: "a.txt"
    // in a folder shown as "/Volumes/Disk/docs" becomes "/Volumes/Disk/docs/a.txt".
    entry.Path = folder.shown + '/' + ExtractFileName(entry.Path);
  }
  return entries;
}

std::optional<std::string> ReadPiece(const DeviceRequest& request, const ConfinedDevicePath& file,
                                     const DeviceAnswerContext& context,
                                     const std::string& session) {
  if (!context.local->FileExists(file.local)) return std::nullopt;
  // `ConfineDevicePath` leaves the last element unresolved, so `O_NOFOLLOW` makes the open fail
  // when that element is a link.
  std::unique_ptr<tfs_local_file_stream> stream = tfs_local_file_stream::Open(
      file.local, O_RDONLY | O_NOFOLLOW, TSBFileShareMode::ssmDenyWrite);
  const int64_t total = stream->Size();
  // At offset 4 of a 10-byte file this gives 6, or the piece limit if that is smaller. An offset
  // past the end gives 0, not a negative length.
  const int64_t count = std::clamp<int64_t>(total - request.offset, 0, kDevicePieceSize);
  std::string data(static_cast<size_t>(count), '\0');
  stream->Seek(request.offset, SEEK_SET);
  // Cut to what was really read. The next offset is computed from this length, and the downloading
  // side refuses a reply where the two disagree.
  data.resize(stream->Read(data.data(), data.size()));
  return DevicePieceReplyText(session, request,
                              request.offset + static_cast<int64_t>(data.size()), total, data);
}

std::optional<std::string> WritePiece(const DeviceRequest& request,
                                      const ConfinedDevicePath& file, const std::string& session) {
  // Each piece opens the file anew, so `O_TRUNC` among these flags would drop the pieces written
  // before.
  std::unique_ptr<tfs_local_file_stream> stream = tfs_local_file_stream::Open(
      file.local, O_WRONLY | O_CREAT | O_NOFOLLOW, TSBFileShareMode::ssmExclusive);
  // An upload starts at 0: the tail of an older, longer file must not stay.
  if (request.offset == 0) stream->SetSize(0);
  stream->Seek(request.offset, SEEK_SET);
  const size_t written = stream->Write(request.data.data(), request.data.size());
  // Reports the bytes really written, which lets the uploading side notice a short write.
  return DevicePieceReplyText(session, request, request.offset + static_cast<int64_t>(written),
                              request.size);
}

std::optional<std::string> Answer(const DeviceRequest& request,
                                  const DeviceAnswerContext& context) {
  std::optional<ConfinedDevicePath> target = ConfineDevicePath(request.uri, context.volumes);
  if (!target) return std::nullopt;
  // The volume root is a list of volumes without a local path, so only listing it and testing that
  // it exists make sense.
  if (target->volume_root && request.command != DeviceCommand::dir &&
      request.command != DeviceCommand::de) {
    return std::nullopt;
  }
  if (target->volume_top && IsChange(request.command)) return std::nullopt;

  tfs_local_adapter& local = *context.local;
  const std::string session = context.own->SessionText();
  auto answer = [&](bool value) { return DeviceAnswerReplyText(session, request, value); };
  switch (request.command) {
    case DeviceCommand::dir:
      return DeviceListingReplyText(session, request, ListFolder(*target, context));
    case DeviceCommand::dl:
      return ReadPiece(request, *target, context, session);
    case DeviceCommand::ul:
      return WritePiece(request, *target, session);
    case DeviceCommand::fe:
      return answer(local.FileExists(target->local));
    case DeviceCommand::de:
      // The first test must stay in front: `local` is not set for the volume root.
      return answer(target->volume_root || local.DirectoryExists(target->local));
    case DeviceCommand::fd:
      return answer(local.FileDelete(target->local) == kAdapterOk);
    case DeviceCommand::dd:
      return answer(local.DirectoryRemove(target->local) == kAdapterOk);
    case DeviceCommand::dm:
      return answer(local.DirectoryMake(target->local) == kAdapterOk);
    case DeviceCommand::fr:
    case DeviceCommand::dr: {
      std::optional<ConfinedDevicePath> to = ConfineDevicePath(request.second_uri, context.volumes);
      // The source was checked above; the new name must not be the volume root or the top of a
      // volume either.
      if (!to || to->volume_root || to->volume_top) return std::nullopt;
      const int32_t result = request.command == DeviceCommand::fr
                                 ? local.FileRename(target->local, to->local)
                                 : local.DirectoryRename(target->local, to->local);
      return answer(result == kAdapterOk);
    }
  }
  return std::nullopt;
}

// A failure of the local work (a file that cannot be opened, a full disk)
// leaves the request unanswered.
std::optional<std::string> AnswerOrNothing(const DeviceRequest& request,
                                           const DeviceAnswerContext& context) {
  try {
    return Answer(request, context);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The request read from `text` when it may be answered here.
std::optional<DeviceRequest> AcceptedRequest(std::string_view text, const MessageOrigin& origin,
                                             const DeviceAnswerContext& context) {
  if (!origin.own_device || context.local == nullptr || context.own == nullptr) {
    return std::nullopt;
  }
  std::optional<DeviceRequest> request = ParseDeviceRequest(text);
  if (!request) return std::nullopt;
  OwnDevice& own = *context.own;
  const std::string pin = own.PIN();
  if (pin.empty() || request->session.first_pin != pin) return std::nullopt;
  // Requests go to the account's own PIN and so reach the sending session as well, which must not
  // answer itself.
  if (request->session.guid == own.SessionGUID()) return std::nullopt;
  // Other devices of the account get the same text; only the one named in the address goes on. A
  // rename must name this device in both addresses.
  if (!own.IsCurrentZELK(request->uri)) return std::nullopt;
  if (IsRenameCommand(request->command) && !own.IsCurrentZELK(request->second_uri)) {
    return std::nullopt;
  }
  return request;
}

}  // namespace

// Fills `shown` with the path as asked and `local` with the path to work on. If "a" links to "c"
// on the volume at "/Volumes/Disk", a request for "a/b" is shown as "/Volumes/Disk/a/b" and works
// on "/Volumes/Disk/c/b". For the volume root `local` is not set, so callers must test
// `volume_root` first.
std::optional<ConfinedDevicePath> ConfineDevicePath(std::string_view uri,
                                                    const std::vector<platform::Volume>& volumes) {
  const std::string volume_path = ZELKPathToLocalPath(uri);
  if (!volume_path.starts_with(kVolumesRoot)) return std::nullopt;
  std::vector<std::string> elements;
  std::string_view rest = std::string_view(volume_path).substr(std::string_view(kVolumesRoot).size());
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // ".." is refused rather than resolved, while empty elements and "." are dropped:
    // "Disk//a/./b" becomes Disk, a and b.
    if (element == "..") return std::nullopt;
    if (element.empty() || element == ".") continue;
    elements.emplace_back(element);
  }
  ConfinedDevicePath confined;
  if (elements.empty()) {
    confined.volume_root = true;
    confined.shown = "/Volumes";
    return confined;
  }
  auto volume = std::find_if(volumes.begin(), volumes.end(),
                             [&](const platform::Volume& v) { return v.name == elements.front(); });
  if (volume == volumes.end()) return std::nullopt;
  std::optional<std::string> real_root = RealPath(volume->path);
  if (!real_root) return std::nullopt;
  confined.shown = std::string(kVolumesRoot) + elements.front();
  elements.erase(elements.begin());
  if (elements.empty()) {
    confined.local = *real_root;
    confined.volume_top = true;
    return confined;
  }
  for (const std::string& element : elements) confined.shown += '/' + element;
  // The whole path with links followed (what a listing or an existence
  // test reaches), then the folder the last element is taken from.
  if (!ResolveInside(*real_root, elements, elements.size())) return std::nullopt;
  std::optional<std::string> folder = ResolveInside(*real_root, elements, elements.size() - 1);
  if (!folder) return std::nullopt;
  // The last element is kept unresolved, so that a delete or a rename gets the link itself and not
  // its target.
  confined.local = *folder + '/' + elements.back();
  return confined;
}

std::optional<std::string> AnswerDeviceRequest(std::string_view text, const MessageOrigin& origin,
                                               const DeviceAnswerContext& context) {
  std::optional<DeviceRequest> request = AcceptedRequest(text, origin, context);
  if (!request) return std::nullopt;
  return AnswerOrNothing(*request, context);
}

// The reply goes to the PIN in the request, which `AcceptedRequest` found equal to our own. False
// covers a request not accepted, one left unanswered and a failed send.
bool HandleDeviceRequest(std::string_view text, const MessageOrigin& origin,
                         const DeviceAnswerContext& context, DeviceChannel& channel) {
  std::optional<DeviceRequest> request = AcceptedRequest(text, origin, context);
  if (!request) return false;
  std::optional<std::string> reply = AnswerOrNothing(*request, context);
  return reply && channel.Send(request->session.first_pin, *reply);
}

bool HandleDeviceReply(std::string_view text, const MessageOrigin& origin, OwnDevice& own,
                       const std::vector<std::shared_ptr<tfs_taliq_adapter>>& adapters) {
  if (!origin.own_device) return false;
  std::optional<DeviceReply> reply = ParseDeviceReply(text);
  if (!reply) return false;
  const std::string pin = own.PIN();
  if (pin.empty() || reply->session.first_pin != pin) return false;
  // A reply also comes back to the session that sent it, where it is dropped.
  if (reply->session.guid == own.SessionGUID()) return false;
  for (const std::shared_ptr<tfs_taliq_adapter>& adapter : adapters) {
    auto* device = dynamic_cast<tfs_remote_adapter*>(adapter.get());
    // The first adapter with a request waiting on the key takes the reply, and the search ends.
    // Other kinds of adapter, and null entries, give a null cast and are skipped.
    if (device != nullptr && device->TakeReply(*reply)) return true;
  }
  return false;
}

}  // namespace taliq
