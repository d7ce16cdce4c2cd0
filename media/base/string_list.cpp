/*
 * Stores each text as one malloc'ed block and builds lookup, name=value editing and line splitting
 * on the record list's slots. Writers hand the base list a block from makeBlock; readers turn a
 * slot back into a view with blockText and copy what they need before releasing the lock. Compound
 * edits hold the exclusive lock while calling simpler methods that lock again, so the lock has to
 * nest on one thread. readFromFile ends in setText, which refills the list through addLines.
 */
#include "media/base/string_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "media/base/text.h"
#include "platform/unique_fd.h"

namespace taliq::media {
namespace {

constexpr int32_t kNameTimeout = 100;

}  // namespace

unaStringList::unaStringList() : unaRecordList(uldt_string, true, false) {}

// For "abc" the block is 7 bytes: the length 3 in host byte order, then the characters. An empty
// text still gets a 4-byte block, which keeps it distinct from the null returned when malloc
// fails.
void* unaStringList::makeBlock(std::string_view value) {
  const uint32_t length = static_cast<uint32_t>(value.size());
  auto* block = static_cast<uint8_t*>(std::malloc(4 + value.size()));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &length, 4);
  if (!value.empty()) std::memcpy(block + 4, value.data(), value.size());
  return block;
}

// The view points into the block, so callers hold the list's lock for as long as they use it. A
// null block reads as an empty text.
std::string_view unaStringList::blockText(const void* block) {
  if (block == nullptr) return {};
  uint32_t length;
  std::memcpy(&length, block, 4);
  return std::string_view(static_cast<const char*>(block) + 4, length);
}

int32_t unaStringList::add(std::string_view value) {
  void* block = makeBlock(value);
  const int32_t index = doAdd(block);
  // The list did not take a refused block, so it is freed here or it would leak.
  if (index < 0) std::free(block);
  return index;
}

int32_t unaStringList::insert(int32_t index, std::string_view value) {
  void* block = makeBlock(value);
  const int32_t result = doInsert(index, block, true);
  if (result < 0) std::free(block);
  return result;
}

std::string unaStringList::get(int32_t index) {
  if (index < 0 || index >= count() || !lock(true, 100)) return {};
  // The count is tested again under the lock because another thread may have removed items since
  // the first test.
  std::string text(index < count() ? blockText(slotItem(index)) : std::string_view());
  unlockRO();
  return text;
}

void unaStringList::setItem(int32_t index, std::string_view value) {
  if (!lock(false)) return;
  if (index >= 0 && index < count()) doSetItem(index, makeBlock(value), true, 2);
  unlockWO();
}

int32_t unaStringList::indexOf(std::string_view value, bool exact) {
  if (!lockNonEmptyList_r(this, true)) return -1;
  int32_t found = -1;
  for (int32_t i = 0; i < count() && found < 0; ++i) {
    const std::string_view item = blockText(slotItem(i));
    if (exact ? item == value : sameString(value, item, true)) found = i;
  }
  unlockRO();
  return found;
}

int32_t unaStringList::indexOfValue(std::string_view name) {
  if (!lockNonEmptyList_r(this, true)) return -1;
  // With "=" in the prefix, "port" finds "Port=1" but neither "portal=1" nor a bare "port".
  const std::string prefix = loCase(name) + "=";
  int32_t found = -1;
  for (int32_t i = 0; i < count() && found < 0; ++i) {
    const std::string_view item = blockText(slotItem(i));
    if (item.size() >= prefix.size() && loCase(item.substr(0, prefix.size())) == prefix) found = i;
  }
  unlockRO();
  return found;
}

std::string unaStringList::getName(int32_t index) {
  if (index < 0 || index >= count() || !lock(true, kNameTimeout)) return {};
  std::string name;
  if (index < count()) {
    const std::string_view item = blockText(slotItem(index));
    name = std::string(item.substr(0, item.find('=')));
  }
  unlockRO();
  return name;
}

std::string unaStringList::getValue(std::string_view name) {
  if (!lock(true)) return {};
  std::string value;
  const int32_t index = indexOfValue(name);
  if (index >= 0) {
    const std::string_view item = blockText(slotItem(index));
    const size_t equals = item.find('=');
    if (equals != std::string_view::npos) value = std::string(item.substr(equals + 1));
  }
  unlockRO();
  return value;
}

void unaStringList::setValue(std::string_view name, std::string_view value) {
  if (!lock(false)) return;
  std::string item(name);
  item += '=';
  item += value;
  // The search and the write share one exclusive lock, so the index cannot go stale between them.
  const int32_t index = indexOfValue(name);
  if (index >= 0) {
    setItem(index, item);
  } else {
    add(item);
  }
  unlockWO();
}

void unaStringList::setName(int32_t index, std::string_view name) {
  if (!lock(false, kNameTimeout)) return;
  std::string item(name);
  item += '=';
  if (index < 0) {
    add(item);
  } else {
    item += getValue(name);
    setItem(index, item);
  }
  unlockWO();
}

std::string unaStringList::getText() {
  std::string text;
  if (!lock(true)) return text;
  for (int32_t i = 0; i < count(); ++i) {
    text += blockText(slotItem(i));
    text += "\r\n";
  }
  unlockRO();
  return text;
}

void unaStringList::addLines(std::string_view text) {
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (!isCRLF(text[i])) {
      ++i;
      continue;
    }
    add(text.substr(start, i - start));
    ++i;
    // Skipping at most one more break character keeps blank lines in CR LF text: a, CR LF, CR LF,
    // b gives "a", "" and "b".
    if (i < text.size() && isCRLF(text[i])) ++i;
    start = i;
  }
  if (start < text.size()) add(text.substr(start));
}

void unaStringList::setText(std::string_view text) {
  if (!lock(false, kNameTimeout)) return;
  // Clearing and refilling under one exclusive lock keeps readers that take the lock from seeing a
  // half-filled list.
  clear(2);
  addLines(text);
  unlockWO();
}

int32_t unaStringList::readFromFile(const std::string& fileName) {
  platform::UniqueFd file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return -1;
  struct stat info;
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  // Item lengths and offsets are 32-bit: a text of 2 GiB or more is refused unread.
  if (info.st_size < 0 || info.st_size > INT32_MAX) return -1;
  std::string bytes(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 here means the file ended before the size fstat gave. The list is still
    // untouched, as setText runs only after a full read.
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  setText(bytes);
  return 0;
}

}  // namespace taliq::media
