/*
 * Implements the text list in two layers. TMyStrings builds line text, comma text, name=value
 * access and file or stream transfer on a few virtual operations, and TMyStringList supplies these
 * over a vector of text and object pairs. Loading collects all bytes first, then SetTextStr clears
 * the list and passes each line to Add; saving builds the whole text before writing it. Changes in
 * TMyStringList are framed by Changing and Changed, which stay silent while the shared update
 * counter is above 0. Sorted lists depend on the order that CompareTextIgnoreCase defines, because
 * Find searches by halving.
 */
#include "foundation/string_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <istream>
#include <ostream>
#include <sstream>
#include <system_error>
#include <utility>

#include "foundation/lists.h"
#include "platform/unique_fd.h"

namespace taliq {
namespace {

// Letters fold to lower case, so "_" (95) sorts before "a" (97) and "A" alike. Changing the
// direction of the fold would invalidate the order of lists already sorted.
unsigned char FoldCase(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// Without the cast, bytes from 0x80 up could be negative and would count as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool NeedsQuotes(std::string_view item) {
  for (const char c : item) {
    if (IsBlank(c) || c == '"' || c == ',') return true;
  }
  return false;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

using FileDescriptor = platform::UniqueFd;

[[noreturn]] void ThrowFileError(int err, const std::string& what, const std::string& file_name) {
  throw std::system_error(err, std::generic_category(), what + " \"" + file_name + "\"");
}

// Reads until end of file without asking for a size, so it also works for files that report none,
// such as those in /proc.
std::string ReadWholeFile(const std::string& file_name) {
  FileDescriptor fd(::open(file_name.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) ThrowFileError(errno, "cannot open", file_name);
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      // A signal interrupted the call before any data arrived; that is no error, so it is tried
      // again.
      if (errno == EINTR) continue;
      ThrowFileError(errno, "cannot read", file_name);
    }
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

void WriteWholeFile(const std::string& file_name, std::string_view data) {
  FileDescriptor fd(::open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) ThrowFileError(errno, "cannot create", file_name);
  while (!data.empty()) {
    const ssize_t put = ::write(fd.get(), data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(errno, "cannot write", file_name);
    }
    // write may accept fewer bytes than asked for, so only the accepted part is dropped and the
    // loop sends the rest.
    data.remove_prefix(static_cast<size_t>(put));
  }
  // Closed by hand because some file systems report a failed write only at close, and a destructor
  // could not pass that on.
  if (fd.Close() != 0) ThrowFileError(errno, "cannot write", file_name);
}

}  // namespace

// The first differing byte decides; if there is none, the shorter text comes first. "ab" sorts
// before "abc", and "B" after "abc".
int CompareTextIgnoreCase(std::string_view a, std::string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const unsigned char ca = FoldCase(a[i]);
    const unsigned char cb = FoldCase(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// TMyStrings

TMyStrings::TMyStrings() = default;

// The derived list is already destroyed at this point, so an adapter's ReleaseStrings must not
// read items or call the list's abstract methods.
TMyStrings::~TMyStrings() { SetStringsAdapter(nullptr); }

void* TMyStrings::GetObject(int) const { return nullptr; }

// An item that itself holds CR or LF is written unchanged and is split into several items when the
// text is read back.
std::string TMyStrings::GetTextStr() const {
  const int count = GetCount();
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += Get(i);
    text += "\r\n";
  }
  return text;
}

void TMyStrings::Put(int index, const std::string& s) {
  // Fetched before Delete, which drops the object pointer together with the item.
  void* object = GetObject(index);
  Delete(index);
  InsertObject(index, s, object);
}

void TMyStrings::PutObject(int, void*) {}

int TMyStrings::GetCapacity() const { return GetCount(); }

void TMyStrings::SetCapacity(int) {}

void TMyStrings::SetTextStr(std::string_view text) {
  UpdateBracket bracket(*this);
  Clear();
  // When there is no NUL, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\0'));
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      Add(std::string(text.substr(pos)));
      break;
    }
    Add(std::string(text.substr(pos, end - pos)));
    pos = end + 1;
    // Only an LF directly after a CR belongs to the same line end. "a\r\n\nb" therefore gives "a",
    // an empty item and "b".
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
}

int TMyStrings::Add(const std::string& s) {
  const int index = GetCount();
  Insert(index, s);
  return index;
}

int TMyStrings::AddObject(const std::string& s, void* object) {
  const int index = Add(s);
  // When a sorted list ignores a duplicate, Add returns the index of the existing item, and that
  // item's object is replaced here.
  PutObject(index, object);
  return index;
}

void TMyStrings::AddStrings(const TMyStrings& strings) {
  UpdateBracket bracket(*this);
  // Counted once before the loop; if strings is this same list, a count read on each turn would
  // keep growing.
  const int count = strings.GetCount();
  for (int i = 0; i < count; ++i) AddObject(strings.Get(i), strings.GetObject(i));
}

void TMyStrings::Exchange(int index1, int index2) {
  UpdateBracket bracket(*this);
  const std::string text = Get(index1);
  void* object = GetObject(index1);
  Put(index1, Get(index2));
  PutObject(index1, GetObject(index2));
  Put(index2, text);
  PutObject(index2, object);
}

int TMyStrings::IndexOf(std::string_view s) const {
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    if (CompareTextIgnoreCase(Get(i), s) == 0) return i;
  }
  return -1;
}

void TMyStrings::LoadFromFile(const std::string& file_name) {
  // The file is read completely before the list is touched, so a file that cannot be opened or
  // read leaves the items as they were.
  std::istringstream stream(ReadWholeFile(file_name));
  LoadFromStream(stream);
}

void TMyStrings::LoadFromStream(std::istream& stream) {
  UpdateBracket bracket(*this);
  std::string data;
  char buffer[65536];
  // The last block normally ends in a failed read that still delivered bytes, hence the gcount
  // test. 70000 bytes arrive as 65536 and then 4464.
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    data.append(buffer, static_cast<size_t>(stream.gcount()));
  }
  // Thrown before SetTextStr clears the list, so the old items survive a read error.
  if (stream.bad()) throw std::ios_base::failure("cannot read the string list's stream");
  // Reaching the end is the normal way out; leave the stream usable.
  stream.clear();
  SetTextStr(data);
}

void TMyStrings::Move(int cur_index, int new_index) {
  if (cur_index == new_index) return;
  const std::string text = Get(cur_index);
  void* object = GetObject(cur_index);
  // Reading the target first raises the index error while nothing is deleted.
  Get(new_index);
  UpdateBracket bracket(*this);
  Delete(cur_index);
  // new_index is the position in the finished list. Moving 0 to 2 in a, b, c leaves b, c after the
  // deletion and gives b, c, a.
  InsertObject(new_index, text, object);
}

void TMyStrings::SaveToFile(const std::string& file_name) const {
  std::ostringstream stream;
  // The text is complete in memory before the file is opened and truncated.
  SaveToStream(stream);
  WriteWholeFile(file_name, stream.view());
}

void TMyStrings::SaveToStream(std::ostream& stream) const {
  const std::string text = GetTextStr();
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!stream) throw std::ios_base::failure("cannot write the string list's stream");
}

void TMyStrings::Append(const std::string& s) { Add(s); }

void TMyStrings::InsertObject(int index, const std::string& s, void* object) {
  Insert(index, s);
  PutObject(index, object);
}

void TMyStrings::Assign(const TMyStrings& source) {
  // Without this test, Clear would empty the source before it is copied.
  if (&source == this) return;
  UpdateBracket bracket(*this);
  Clear();
  AddStrings(source);
}

void TMyStrings::BeginUpdate() {
  // Called before the counter rises, because Changing fires only while it is 0. If a handler
  // throws here, the counter is still untouched.
  if (update_count_ == 0) SetUpdateState(true);
  ++update_count_;
}

void TMyStrings::EndUpdate() {
  // An unmatched EndUpdate must not drive the counter below 0, which would
  // silence the change events for good.
  if (update_count_ == 0) return;
  --update_count_;
  // Called after the counter is back at 0, otherwise Changed would stay silent. It fires even if
  // nothing changed inside the bracket. An OnChange handler must not throw when an UpdateBracket
  // closes, since an exception leaving a destructor ends the program.
  if (update_count_ == 0) SetUpdateState(false);
}

bool TMyStrings::Equals(const TMyStrings& strings) const {
  const int count = GetCount();
  if (count != strings.GetCount()) return false;
  for (int i = 0; i < count; ++i) {
    if (Get(i) != strings.Get(i)) return false;
  }
  return true;
}

// Searching for null finds the first item that has no object attached.
int TMyStrings::IndexOfObject(const void* object) const {
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    if (GetObject(i) == object) return i;
  }
  return -1;
}

std::string TMyStrings::GetName(int index) const {
  const std::string item = Get(index);
  const size_t equals = item.find('=');
  return equals == std::string::npos ? std::string() : item.substr(0, equals);
}

int TMyStrings::IndexOfName(std::string_view name) const {
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    const std::string item = Get(i);
    const size_t equals = item.find('=');
    if (equals != std::string::npos &&
        CompareTextIgnoreCase(std::string_view(item).substr(0, equals), name) == 0) {
      return i;
    }
  }
  return -1;
}

std::string TMyStrings::GetValue(std::string_view name) const {
  const int index = IndexOfName(name);
  if (index < 0) return std::string();
  const std::string item = Get(index);
  // IndexOfName guarantees an "=". Only the first one splits, so "a=b=c" has the value "b=c". An
  // empty result can mean a missing name or an empty value.
  return item.substr(item.find('=') + 1);
}

void TMyStrings::SetValue(std::string_view name, std::string_view value) {
  const int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  // The item takes the caller's spelling of the name: setting "key" to 2 over "Key=1" leaves
  // "key=2".
  std::string item(name);
  item += '=';
  item += value;
  // A new entry is added whole: adding an empty item and then putting the
  // text would leave a stray empty item in a sorted list, which refuses Put.
  if (index < 0) {
    Add(item);
  } else {
    Put(index, item);
  }
}

std::string TMyStrings::CommaText() const {
  const int count = GetCount();
  // Joined normally, a single empty item would give an empty text, which SetCommaText reads as no
  // items. Two empty items are distinct already, as ",".
  if (count == 1 && Get(0).empty()) return "\"\"";
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    const std::string item = Get(i);
    if (!NeedsQuotes(item)) {
      text += item;
      continue;
    }
    // The items a b and c"d become "a b","c""d".
    text += '"';
    for (const char c : item) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

void TMyStrings::SetCommaText(std::string_view text) {
  UpdateBracket bracket(*this);
  Clear();
  if (TrimBlanks(text).empty()) return;
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    std::string item;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      // A quoted field without a closing quote runs to the end of the text, commas included.
      while (pos < text.size()) {
        if (text[pos] == '"') {
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            item += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        item += text[pos++];
      }
    }
    size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    // For an unquoted field this is the whole item. After a closing quote it appends what stands
    // before the comma, so "a"b gives ab.
    item += TrimBlanks(text.substr(pos, end - pos));
    Add(item);
    // Without a further comma the text is finished. After a trailing comma pos equals the size,
    // and one more round adds the empty last item: "a," gives "a" and "".
    if (end == text.size()) break;
    pos = end + 1;
  }
}

void TMyStrings::SetStringsAdapter(std::shared_ptr<TMyStringsAdapter> adapter) {
  // The old adapter is released before the new one is told, so setting the same adapter again
  // gives it a release followed by a reference.
  if (adapter_) adapter_->ReleaseStrings();
  adapter_ = std::move(adapter);
  if (adapter_) adapter_->ReferenceStrings(*this);
}

void TMyStrings::SetUpdateState(bool) {}

// TMyStringList

TMyStringList::TMyStringList() = default;

TMyStringList::~TMyStringList() {
  on_change_ = nullptr;
  on_changing_ = nullptr;
}

void TMyStringList::Error() { throw EStringListError(std::string()); }

// Callers check before Changing, so a refused index fires no event.
void TMyStringList::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount()) Error();
}

std::string TMyStringList::Get(int index) const {
  CheckIndex(index);
  return items_[index].text;
}

void* TMyStringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[index].object;
}

void TMyStringList::Put(int index, const std::string& s) {
  // A new text could break the order that Find relies on. PutObject has no such test because
  // objects play no part in the order.
  if (sorted_) Error();
  CheckIndex(index);
  Changing();
  items_[index].text = s;
  Changed();
}

void TMyStringList::PutObject(int index, void* object) {
  CheckIndex(index);
  // This is a change of its own: AddObject outside an update bracket fires one pair of events for
  // the text and another for the object.
  Changing();
  items_[index].object = object;
  Changed();
}

void TMyStringList::SetCapacity(int value) {
  if (value < GetCount() || value > kMaxListSize) {
    Error();
  }
  // reserve never reduces a vector, so the spare room is given up first and the wanted size is
  // then reserved again.
  if (value < capacity_) items_.shrink_to_fit();
  items_.reserve(static_cast<size_t>(value));
  capacity_ = value;
}

int TMyStringList::Add(const std::string& s) {
  int index = GetCount();
  // Find sets index even when it finds nothing; it is then the place where the new text keeps the
  // order.
  if (sorted_ && Find(s, index)) {
    switch (duplicates_) {
      case TDuplicates::dupIgnore:
        return index;
      case TDuplicates::dupError:
        Error();
      case TDuplicates::dupAccept:
        break;
    }
  }
  InsertItem(index, s);
  return index;
}

void TMyStringList::Clear() {
  // An empty list returns at once and keeps any capacity set beforehand.
  if (items_.empty()) return;
  Changing();
  items_.clear();
  items_.shrink_to_fit();
  capacity_ = 0;
  Changed();
}

void TMyStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TMyStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(items_[index1], items_[index2]);
  Changed();
}

int TMyStringList::IndexOf(std::string_view s) const {
  if (!sorted_) return TMyStrings::IndexOf(s);
  int index = 0;
  return Find(s, index) ? index : -1;
}

void TMyStringList::Insert(int index, const std::string& s) {
  if (sorted_) Error();
  if (index < 0 || index > GetCount()) Error();
  InsertItem(index, s);
}

void TMyStringList::Move(int cur_index, int new_index) {
  // Checked before the base method runs, because that deletes the item first and its Insert would
  // then be refused. Equal indexes pass, as nothing is moved.
  if (cur_index != new_index && sorted_) {
    Error();
  }
  TMyStrings::Move(cur_index, new_index);
}

// Valid only while the items are in CompareTextIgnoreCase order. Everything before lo is smaller
// than s, and everything after hi is equal or greater.
bool TMyStringList::Find(std::string_view s, int& index) const {
  bool found = false;
  int lo = 0;
  int hi = GetCount() - 1;
  while (lo <= hi) {
    const int mid = static_cast<int>(static_cast<unsigned>(lo + hi) >> 1);
    const int order = CompareTextIgnoreCase(items_[mid].text, s);
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (order == 0) {
        found = true;
        // With hi at mid - 1, this ends the loop on the match. With dupAccept the search goes on
        // to the left: for "b" in b, b, b it gives 0, otherwise the middle index 1.
        if (duplicates_ != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TMyStringList::Sort() {
  if (sorted_ || GetCount() < 2) return;
  Changing();
  QuickSort(0, GetCount() - 1);
  Changed();
}

void TMyStringList::SetSorted(bool value) {
  if (value == sorted_) return;
  // Must come before the flag is set, since Sort returns at once on a sorted list. Equal texts
  // already present stay, whatever the Duplicates mode.
  if (value) Sort();
  sorted_ = value;
}

void TMyStringList::Changed() {
  if (UpdateCount() == 0 && on_change_) on_change_(*this);
}

void TMyStringList::Changing() {
  if (UpdateCount() == 0 && on_changing_) on_changing_(*this);
}

void TMyStringList::SetUpdateState(bool updating) {
  if (updating) {
    Changing();
  } else {
    Changed();
  }
}

// Does not check index or order; Add and Insert do that first. The new item has a null object
// until PutObject is called.
void TMyStringList::InsertItem(int index, const std::string& s) {
  Changing();
  if (GetCount() == capacity_) SetCapacity(GrownCapacity(capacity_));
  items_.insert(items_.begin() + index, Item{s, nullptr});
  Changed();
}

void TMyStringList::QuickSort(int left, int right) {
  do {
    int i = left;
    int j = right;
    // A copy, because the swaps below may move the pivot's item while it is still being compared
    // with.
    const std::string pivot = items_[static_cast<unsigned>(left + right) >> 1].text;
    do {
      while (CompareTextIgnoreCase(items_[i].text, pivot) < 0) ++i;
      while (CompareTextIgnoreCase(items_[j].text, pivot) > 0) --j;
      // Also true for i == j, where the swap does nothing but both indexes must still move on for
      // the loop to end. Whole items are swapped, so each object stays with its text.
      if (i <= j) {
        std::swap(items_[i], items_[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Only the left part recurses; the right part is handled by the outer loop. For c, a, b the
    // pivot a gives a, c, b, and the next round sorts c, b.
    if (left < j) QuickSort(left, j);
    left = i;
  } while (left < right);
}

}  // namespace taliq
