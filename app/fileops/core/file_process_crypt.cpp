// The work steps of encryption and decryption: names through the name
// registry, contents block by block through the crypto registry, remote
// items through a local cache copy.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "app/fileops/core/file_process.h"
#include "app/fileops/core/process_paths.h"
#include "foundation/paths.h"
#include "fs/adapter.h"
#include "fs/adapter_types.h"
#include "fs/tfs.h"
#include "identity/registry_steps.h"
#include "identity/tuid.h"

namespace taliq::fileops {
namespace {

constexpr char kSignInToEncrypt[] =
    "Sign in to encrypt files: the keys of encrypted files are kept in your profile. Nothing "
    "was renamed or changed.";
constexpr char kSignInToDecrypt[] =
    "Sign in to decrypt files: the keys of encrypted files are kept in your profile.";
constexpr char kNoRemoteDecrypt[] =
    "Items on a remote location cannot be decrypted there: copy the item to this computer and "
    "decrypt it here.";

// Open mode of a file converted in place: read and write an existing file.
constexpr uint32_t kOpenConvert = kOpenRead | kOpenWrite;

// `path` without a trailing separator (a folder named with one).
std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

}  // namespace

enum class TFileProcess::BlockResult { kMore, kDone, kFailed };

bool TFileProcess::SignedInForCrypto(bool encrypt) {
  tuid* uid = services_.uid;
  if (uid != nullptr && uid->fauth() && uid->SignedIn()) return true;
  return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
              encrypt ? kSignInToEncrypt : kSignInToDecrypt);
}

bool TFileProcess::FindOrMakeNameRow(const TAdapterFileInfo& item) {
  const std::string folder = ExtractFilePath(item.FileName);
  TZEMURIRegistry entry;
  entry.OriginalURI = item.FileName;
  entry.ResultURI = folder + NewObfuscatedName();
  // The row is stored before anything is renamed: a name is never changed
  // without the row that gives it back.
  if (!identity::uri_register(*services_.uid, entry)) {
    return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel}, kSignInToEncrypt);
  }
  work_.URI.LocationID = entry.LocationID;
  work_.URI.OriginalURI = folder + entry.OriginalURI;
  work_.URI.ResultURI = folder + entry.ResultURI;
  return true;
}

bool TFileProcess::RenameItem(TAdapterFileInfo& item, const std::string& from,
                              const std::string& to) {
  tfs_taliq_adapter* adapter = item.Adapter != nullptr ? item.Adapter : LocalAdapter();
  // The local adapter never renames over an item; other adapters are asked
  // first, since their servers may replace what stands there.
  if (!IsLocal(item) && (adapter->FileExists(to) || adapter->DirectoryExists(to))) {
    return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel}, kTextFileAlreadyExists);
  }
  const int32_t result =
      item.isDirectory ? adapter->DirectoryRename(from, to) : adapter->FileRename(from, to);
  if (!ErrorCheckInt({TProcessOption::optTryAgain, TProcessOption::optCancel}, result, adapter)) {
    return false;
  }
  // `from` may be the item's own name, which changes now.
  const std::string old_name = from;
  item.FileName = to;
  work_.FileName = to;
  FilesChanged();
  if (item.isDirectory) RewriteContents(old_name, to);
  return true;
}

// The items inside a renamed folder are found under its new name: the path
// is rewritten where it begins with the old one, and only there.
void TFileProcess::RewriteContents(const std::string& old_prefix, const std::string& new_prefix) {
  for (TAdapterFileInfo& other : work_.Files) {
    if (other.FileName == old_prefix) continue;
    if (std::optional<std::string> moved =
            ReplacePathPrefix(other.FileName, old_prefix, new_prefix)) {
      other.FileName = std::move(*moved);
    }
  }
  FilesChanged();
}

bool TFileProcess::OpenForConversion(tfs_taliq_adapter* adapter, const std::string& path) {
  source_adapter_ = adapter;
  return ErrorCheckInt({TProcessOption::optTryAgain, TProcessOption::optCancel},
                       adapter->FileOpen(path, kOpenConvert, source_,
                                         TSBFileShareMode::ssmDenyWrite),
                       adapter);
}

// Reads the block at FileProgress of the open file into the buffer; its
// length, or -1 after a reported failure.
int64_t TFileProcess::ReadBlock(tfs_taliq_adapter* adapter, int64_t size) {
  const int64_t length = std::min<int64_t>(kProcessBlockSize, size - work_.FileProgress);
  if (length <= 0) return 0;
  GrowBuffer(length);
  adapter->FileSeek(source_, work_.FileProgress, TSBFileSeekOrigin::sfsoBegin);
  if (adapter->FileRead(source_, buffer_, 0, static_cast<int32_t>(length)) != length) {
    Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
         "Could not read " + work_.FileName +
             (adapter->LastError().empty() ? "" : ": " + adapter->LastError()));
    return -1;
  }
  return length;
}

bool TFileProcess::WriteBlock(tfs_taliq_adapter* adapter, int64_t length) {
  adapter->FileSeek(source_, work_.FileProgress, TSBFileSeekOrigin::sfsoBegin);
  if (adapter->FileWrite(source_, buffer_, 0, static_cast<int32_t>(length)) != length) {
    return Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
                "Could not write " + work_.FileName +
                    (adapter->LastError().empty() ? "" : ": " + adapter->LastError()));
  }
  return true;
}

TFileProcess::BlockResult TFileProcess::EncryptBlock(tfs_taliq_adapter* adapter) {
  const int64_t size = adapter->FileGetSize(source_);
  const int64_t length = ReadBlock(adapter, size);
  if (length < 0) return BlockResult::kFailed;
  if (length == 0) return BlockResult::kDone;
  const int64_t offset = work_.FileProgress;
  const std::string_view plain(reinterpret_cast<const char*>(buffer_.data()),
                               static_cast<size_t>(length));
  const std::string hash = identity::ProfileRecords::BlockHash(size, offset, plain);
  work_.Crypto.OriginalSHA1 = hash;
  TZEMCryptoRecord row;
  const identity::RegistryLookup found = identity::crypto_find(*services_.uid, hash, row);
  if (found == identity::RegistryLookup::kSignedOut) {
    Fail({TProcessOption::optTryAgain, TProcessOption::optCancel}, kSignInToEncrypt);
    return BlockResult::kFailed;
  }
  if (found == identity::RegistryLookup::kFound && row.Encrypted && row.CryptoSHA1 == hash) {
    // The block as stored is an encrypted block already.
    work_.Crypto = row;
    work_.FileProgress += length;
    return work_.FileProgress < size ? BlockResult::kMore : BlockResult::kDone;
  }
  // A block seen before (the same content, size and offset) keeps its key.
  const std::string key = found == identity::RegistryLookup::kFound && !row.Key.empty()
                              ? row.Key
                              : RandomKeyText();
  cipher_.Encrypt(key, std::span<uint8_t>(buffer_.data(), static_cast<size_t>(length)));
  TZEMCryptoRecord block;
  block.Algorithm = kBlockAlgorithmAes128;
  block.OriginalSHA1 = hash;
  block.CryptoSHA1 = identity::ProfileRecords::BlockHash(
      size, offset,
      std::string_view(reinterpret_cast<const char*>(buffer_.data()), static_cast<size_t>(length)));
  block.Key = key;
  block.Encrypted = true;
  block.Size = length;
  // The key is stored before the block is: an encrypted block always has
  // its row.
  if (!identity::crypto_register(*services_.uid, block)) {
    Fail({TProcessOption::optTryAgain, TProcessOption::optCancel}, kSignInToEncrypt);
    return BlockResult::kFailed;
  }
  work_.Crypto = block;
  if (!WriteBlock(adapter, length)) return BlockResult::kFailed;
  work_.FileProgress += length;
  return work_.FileProgress < size ? BlockResult::kMore : BlockResult::kDone;
}

TFileProcess::BlockResult TFileProcess::DecryptBlock(tfs_taliq_adapter* adapter) {
  const int64_t size = adapter->FileGetSize(source_);
  const int64_t length = ReadBlock(adapter, size);
  if (length < 0) return BlockResult::kFailed;
  if (length == 0) return BlockResult::kDone;
  const std::string hash = identity::ProfileRecords::BlockHash(
      size, work_.FileProgress,
      std::string_view(reinterpret_cast<const char*>(buffer_.data()), static_cast<size_t>(length)));
  TZEMCryptoRecord row;
  const identity::RegistryLookup found = identity::crypto_find(*services_.uid, hash, row);
  if (found == identity::RegistryLookup::kSignedOut) {
    Fail({TProcessOption::optTryAgain, TProcessOption::optCancel}, kSignInToDecrypt);
    return BlockResult::kFailed;
  }
  // Only a block stored encrypted under a known key changes; a plain block,
  // or one the registry does not know, stays as it is.
  if (found == identity::RegistryLookup::kFound && row.CryptoSHA1 == hash && length >= 16) {
    work_.Crypto = row;
    cipher_.Decrypt(row.Key, std::span<uint8_t>(buffer_.data(), static_cast<size_t>(length)));
    if (!WriteBlock(adapter, length)) return BlockResult::kFailed;
  }
  work_.FileProgress += length;
  return work_.FileProgress < size ? BlockResult::kMore : BlockResult::kDone;
}

void TFileProcess::EndBlockStep(TAdapterFileInfo& item, BlockResult result) {
  switch (result) {
    case BlockResult::kMore:
      --work_.FileIndex;
      break;
    case BlockResult::kDone:
      FinishConvertedItem(item);
      break;
    case BlockResult::kFailed:
      break;
  }
}

void TFileProcess::FinishConvertedItem(TAdapterFileInfo& item) {
  CloseHandles();
  // The item's whole size counts as processed.
  work_.FileProgress = item.FileSize;
  DoOnItemCrypted();
}

bool TFileProcess::RefusedLink(const TAdapterFileInfo& item) {
  struct stat st;
  if (item.isDirectory || source_ != nullptr || ::lstat(item.FileName.c_str(), &st) != 0 ||
      !S_ISLNK(st.st_mode)) {
    return false;
  }
  // Converting through a link would rewrite a file outside the selection.
  const bool loop = ::stat(item.FileName.c_str(), &st) != 0 && errno == ELOOP;
  Fail({TProcessOption::optCancel},
       item.FileName + (loop ? " is a link that leads back to itself (a loop)" : " is a link") +
           ": links are neither encrypted nor decrypted");
  return true;
}

void TFileProcess::EncryptStep(TAdapterFileInfo& item) {
  if (item.isDirectory) {
    if (!SignedInForCrypto(true)) return;
    item.FileName = WithoutTrailingSeparator(item.FileName);
    if (!FindOrMakeNameRow(item)) return;
    work_.FileName = item.FileName;
    if (item.FileName != work_.URI.ResultURI &&
        !RenameItem(item, item.FileName, work_.URI.ResultURI)) {
      return;
    }
    DoOnItemCrypted();
    return;
  }
  if (!IsLocal(item)) {
    EncryptRemoteStep(item);
    return;
  }
  tfs_taliq_adapter* adapter = item.Adapter != nullptr ? item.Adapter : LocalAdapter();
  if (RefusedLink(item)) return;
  if (work_.FileProgress == 0 && source_ == nullptr) {
    // An empty file is neither renamed nor changed.
    if (item.FileSize <= 0) return;
    if (!SignedInForCrypto(true) || !FindOrMakeNameRow(item)) return;
    work_.FileName = item.FileName;
    if (item.FileName != work_.URI.ResultURI &&
        !RenameItem(item, item.FileName, work_.URI.ResultURI)) {
      return;
    }
  }
  if (source_ == nullptr && !OpenForConversion(adapter, item.FileName)) return;
  EndBlockStep(item, EncryptBlock(adapter));
}

// A remote file is converted through a local cache copy: downloaded,
// renamed on its location, encrypted block by block, uploaded beside the item
// under a temporary name, and only then the item's plain content deleted and
// the encrypted copy given the item's name.
void TFileProcess::EncryptRemoteStep(TAdapterFileInfo& item) {
  tfs_taliq_adapter* adapter = item.Adapter;
  tfs_taliq_adapter* local = LocalAdapter();
  if (remote_item_ != work_.FileIndex) {
    // A skipped item leaves its cache copy behind.
    DropRemoteCopy();
    remote_item_ = work_.FileIndex;
  }
  switch (remote_stage_) {
    case 0: {
      // Nothing is fetched or renamed for a user who cannot store the keys.
      if (!SignedInForCrypto(true)) return;
      cache_copy_ = services_.fs->GetApplicationCacheFolder() + ".encrypt.XXXXXX.part";
      const int fd = ::mkstemps(cache_copy_.data(), 5);
      if (fd < 0) {
        Fail({TProcessOption::optTryAgain, TProcessOption::optCancel},
             "Cannot write into the cache folder");
        return;
      }
      ::close(fd);
      // The size of a remote item is known only once it is here: a selected
      // item may have been counted with no size at all.
      if (!Download(adapter, item.FileName, cache_copy_, -1)) {
        DropRemoteCopy();
        return;
      }
      struct stat st;
      if (::stat(cache_copy_.c_str(), &st) != 0 || st.st_size == 0) {
        // An empty file is neither renamed nor changed.
        DropRemoteCopy();
        return;
      }
      if (!FindOrMakeNameRow(item)) {
        DropRemoteCopy();
        return;
      }
      work_.FileName = item.FileName;
      if (item.FileName != work_.URI.ResultURI &&
          !RenameItem(item, item.FileName, work_.URI.ResultURI)) {
        DropRemoteCopy();
        return;
      }
      work_.FileProgress = 0;
      remote_stage_ = 1;
      --work_.FileIndex;
      return;
    }
    case 1:
      if (!SignedInForCrypto(true)) return;
      if (source_ == nullptr && !OpenForConversion(local, cache_copy_)) return;
      switch (EncryptBlock(local)) {
        case BlockResult::kMore:
          --work_.FileIndex;
          return;
        case BlockResult::kFailed:
          return;
        case BlockResult::kDone:
          CloseHandles();
          work_.FileProgress = 0;
          remote_stage_ = 2;
          --work_.FileIndex;
          return;
      }
      return;
    case 2: {
      if (remote_temporary_.empty()) {
        remote_temporary_ = item.FileName + "." + RandomKeyText().substr(0, 8) + ".part";
      }
      struct stat st;
      const int64_t size = ::stat(cache_copy_.c_str(), &st) == 0 ? st.st_size : -1;
      std::string upload = remote_temporary_;
      std::replace(upload.begin(), upload.end(), '\\', '/');
      if (!Upload(adapter, cache_copy_, upload, size)) return;
      remote_stage_ = 3;
      [[fallthrough]];
    }
    case 3:
      if (adapter->FileExists(item.FileName) &&
          !ErrorCheckInt({TProcessOption::optTryAgain, TProcessOption::optCancel},
                         adapter->FileDelete(item.FileName), adapter)) {
        remote_stage_ = 3;
        return;
      }
      if (!ErrorCheckInt({TProcessOption::optTryAgain, TProcessOption::optCancel},
                         adapter->FileRename(remote_temporary_, item.FileName), adapter)) {
        return;
      }
      DropRemoteCopy();
      work_.FileProgress = 0;
      DoOnItemCrypted();
      return;
    default:
      return;
  }
}

void TFileProcess::DropRemoteCopy() {
  if (!cache_copy_.empty()) ::unlink(cache_copy_.c_str());
  cache_copy_.clear();
  remote_temporary_.clear();
  remote_stage_ = 0;
  remote_item_ = -1;
}

void TFileProcess::DecryptStep(TAdapterFileInfo& item) {
  if (!IsLocal(item)) {
    Fail({TProcessOption::optCancel}, kNoRemoteDecrypt);
    return;
  }
  tfs_taliq_adapter* adapter = item.Adapter != nullptr ? item.Adapter : LocalAdapter();
  if (RefusedLink(item)) return;
  const bool first = work_.FileProgress == 0 && source_ == nullptr;
  if (item.isDirectory || first) {
    if (!item.isDirectory && item.FileSize <= 0) return;
    if (!SignedInForCrypto(false)) return;
    if (item.isDirectory) item.FileName = WithoutTrailingSeparator(item.FileName);
    TZEMURIRegistry row;
    const identity::RegistryLookup found = identity::uri_find(*services_.uid, item.FileName, row);
    if (found == identity::RegistryLookup::kSignedOut) {
      Fail({TProcessOption::optTryAgain, TProcessOption::optCancel}, kSignInToDecrypt);
      return;
    }
    work_.FileName = item.FileName;
    work_.URI = TZEMURIRegistry{std::string(), item.FileName, item.FileName};
    if (found == identity::RegistryLookup::kFound) {
      const std::string folder = ExtractFilePath(item.FileName);
      work_.URI = TZEMURIRegistry{row.LocationID, folder + row.OriginalURI,
                                  folder + row.ResultURI};
      // An item that has its name back already keeps it.
      if (ExtractFileName(item.FileName) == row.ResultURI &&
          item.FileName != work_.URI.OriginalURI &&
          !RenameItem(item, item.FileName, work_.URI.OriginalURI)) {
        return;
      }
    }
    if (item.isDirectory) {
      DoOnItemCrypted();
      return;
    }
  }
  if (source_ == nullptr && !OpenForConversion(adapter, item.FileName)) return;
  EndBlockStep(item, DecryptBlock(adapter));
}

}  // namespace taliq::fileops
