// The runtime's lists of 8-bit texts: the abstract TMyStrings and the concrete,
// optionally sorted TMyStringList.
//
// Each item is a byte string with an attached object pointer. The texts are
// the runtime's wire and file data, so they are kept byte for byte (no
// encoding is assumed). Objects are owned by the caller: a list never frees
// them, and destroying a list releases only its texts and its array.
//
// TMyStrings gives name=value access ("name=value" items), line text (CR LF
// after every item), comma text, and loading and saving from streams and
// files, all in terms of a few abstract operations. TMyStringList stores the
// items, keeps them in case-insensitive order when Sorted, handles equal texts
// by its Duplicates mode and fires OnChanging / OnChange around every change
// (once per update bracket while BeginUpdate / EndUpdate nest).
//
// Thread safety: none. A list takes no lock; code that shares one list between
// threads guards it itself. Event handlers run on the thread that changes the
// list and must not change the list themselves.
#ifndef TALIQ_FOUNDATION_STRING_LIST_H_
#define TALIQ_FOUNDATION_STRING_LIST_H_

#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace taliq {

// Raised by TMyStringList for an index or capacity out of range, a change that
// a sorted list refuses, and a refused duplicate. The list is unchanged.
class EStringListError : public std::runtime_error {
 public:
  explicit EStringListError(const std::string& message) : std::runtime_error(message) {}
};

// Compares two texts ignoring case: ASCII letters compare as their lower case,
// every other byte by its unsigned value. Negative, 0 or positive. The order
// does not depend on the process's locale, so sorted lists and stored files
// agree between runs and machines.
int CompareTextIgnoreCase(std::string_view a, std::string_view b);

class TMyStrings;

// An outside view of a TMyStrings, told when it is attached and released.
class TMyStringsAdapter {
 public:
  virtual ~TMyStringsAdapter() = default;
  virtual void ReferenceStrings(TMyStrings& strings) = 0;
  virtual void ReleaseStrings() = 0;
};

class TMyStrings {
 public:
  TMyStrings();
  virtual ~TMyStrings();
  TMyStrings(const TMyStrings&) = delete;
  TMyStrings& operator=(const TMyStrings&) = delete;

  // The text at `index`; a bad index raises the list's index error.
  virtual std::string Get(int index) const = 0;
  virtual int GetCount() const = 0;
  // The object at `index`; null in this base.
  virtual void* GetObject(int index) const;
  // Every text followed by CR LF (the last one too); empty for an empty list.
  virtual std::string GetTextStr() const;
  // Replaces the text at `index`, keeping its object.
  virtual void Put(int index, const std::string& s);
  // Attaches `object` to the item at `index`; nothing in this base.
  virtual void PutObject(int index, void* object);
  // The capacity; Count in this base.
  virtual int GetCapacity() const;
  // Nothing in this base.
  virtual void SetCapacity(int value);
  // Clears the list, then adds one item per line. A line ends at CR, at LF or
  // at CR LF; a NUL byte ends the whole text; a last line without a line end
  // is still added. One update bracket around it all.
  virtual void SetTextStr(std::string_view text);
  // Appends `s` (Insert at Count); returns its index.
  virtual int Add(const std::string& s);
  // Add, then PutObject at the returned index.
  virtual int AddObject(const std::string& s, void* object);
  // AddObject of every text and object of `strings`, in order, in one update
  // bracket. Adding a list to itself appends a copy of its items.
  virtual void AddStrings(const TMyStrings& strings);
  virtual void Clear() = 0;
  virtual void Delete(int index) = 0;
  // Swaps texts and objects of two items, in one update bracket.
  virtual void Exchange(int index1, int index2);
  // The first index whose text equals `s` ignoring case; -1 when absent.
  virtual int IndexOf(std::string_view s) const;
  virtual void Insert(int index, const std::string& s) = 0;
  // Replaces the list by the file's bytes as text. Raises std::system_error
  // when the file cannot be opened or read.
  virtual void LoadFromFile(const std::string& file_name);
  // Replaces the list by the bytes from the stream's position to its end, as
  // text, in one update bracket. Raises std::ios_base::failure on a read error.
  virtual void LoadFromStream(std::istream& stream);
  // Moves the item (text and object) at `cur_index` to `new_index`, in one
  // update bracket; nothing when equal. Both indexes are checked (0..Count-1)
  // before anything changes, so a bad index never loses the item.
  virtual void Move(int cur_index, int new_index);
  // Creates or truncates the file and writes the text (CR LF line ends).
  // Raises std::system_error when the file cannot be created or written.
  virtual void SaveToFile(const std::string& file_name) const;
  // Writes the text (CR LF line ends). Raises std::ios_base::failure when the
  // stream fails.
  virtual void SaveToStream(std::ostream& stream) const;

  int Count() const { return GetCount(); }
  int Capacity() const { return GetCapacity(); }
  std::string Text() const { return GetTextStr(); }
  void SetText(std::string_view text) { SetTextStr(text); }

  // Add without result.
  void Append(const std::string& s);
  // Insert, then PutObject.
  void InsertObject(int index, const std::string& s, void* object);
  // Clear, then AddStrings(source), in one update bracket. Assigning a list
  // to itself leaves it as it is.
  void Assign(const TMyStrings& source);
  // Nested update brackets: the first BeginUpdate calls SetUpdateState(true),
  // the EndUpdate that closes the last one SetUpdateState(false).
  void BeginUpdate();
  void EndUpdate();
  // True when both lists have the same count and byte-equal texts (objects
  // are not compared).
  bool Equals(const TMyStrings& strings) const;
  // The first index whose object is `object`; -1 when absent.
  int IndexOfObject(const void* object) const;

  // The part of item `index` before its first "="; empty when it has none.
  std::string GetName(int index) const;
  // The first item that has an "=" and whose part before the first "=" equals
  // `name` ignoring case; -1 when none.
  int IndexOfName(std::string_view name) const;
  // The text after "name=" of the item IndexOfName finds; empty when none.
  std::string GetValue(std::string_view name) const;
  // Non-empty `value`: the item IndexOfName finds becomes name=value (Put),
  // or name=value is added when there is none. Empty `value`: the item found
  // is deleted; nothing when there is none.
  void SetValue(std::string_view name, std::string_view value);

  // The items joined by ",". An item that holds a byte up to the blank, a
  // double quote or a comma is put in double quotes with its inner quotes
  // doubled. A list of exactly one empty item gives "\"\"".
  std::string CommaText() const;
  // Clears the list and adds the items of a comma text: fields split at
  // commas outside double quotes, blanks and control bytes around a field
  // dropped, a quoted field taken with doubled quotes as one quote; a text
  // ending in a comma ends in an empty item; an empty text gives no item.
  // CommaText() read back this way gives the same list.
  void SetCommaText(std::string_view text);

  const std::shared_ptr<TMyStringsAdapter>& StringsAdapter() const { return adapter_; }
  // Tells the old adapter to release the list, keeps `adapter` and tells it
  // to reference the list.
  void SetStringsAdapter(std::shared_ptr<TMyStringsAdapter> adapter);

 protected:
  // Called by BeginUpdate / EndUpdate at the outer bracket; nothing here.
  virtual void SetUpdateState(bool updating);
  int UpdateCount() const { return update_count_; }

  // Opens an update bracket for its lifetime, so an exception closes it too.
  class UpdateBracket {
   public:
    explicit UpdateBracket(TMyStrings& strings) : strings_(strings) { strings_.BeginUpdate(); }
    ~UpdateBracket() { strings_.EndUpdate(); }
    UpdateBracket(const UpdateBracket&) = delete;
    UpdateBracket& operator=(const UpdateBracket&) = delete;

   private:
    TMyStrings& strings_;
  };

 private:
  int update_count_ = 0;
  std::shared_ptr<TMyStringsAdapter> adapter_;
};

// How a sorted TMyStringList treats a text equal (ignoring case) to one it has.
enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TMyStringList : public TMyStrings {
 public:
  using TNotifyEvent = std::function<void(TMyStringList& sender)>;

  // Empty, unsorted, dupIgnore, no handlers.
  TMyStringList();
  // No event fires while the list is destroyed.
  ~TMyStringList() override;

  // Index checked against 0..Count-1, else EStringListError.
  std::string Get(int index) const override;
  int GetCount() const override { return static_cast<int>(items_.size()); }
  void* GetObject(int index) const override;
  // Raises EStringListError when sorted or for a bad index.
  void Put(int index, const std::string& s) override;
  void PutObject(int index, void* object) override;
  int GetCapacity() const override { return capacity_; }
  // Reallocates to `value` items. Raises EStringListError, the list unchanged,
  // when `value` is below Count or above kMaxListSize: no item is ever lost.
  void SetCapacity(int value) override;
  // Unsorted: appends. Sorted: inserts at the ordered place; an equal text is
  // handled by Duplicates (dupIgnore returns the existing index and adds
  // nothing, dupError raises EStringListError, dupAccept inserts before the
  // equal texts). Returns the index used.
  int Add(const std::string& s) override;
  // Nothing when empty; otherwise releases every item, capacity 0.
  void Clear() override;
  void Delete(int index) override;
  void Exchange(int index1, int index2) override;
  // Unsorted: linear search ignoring case. Sorted: Find; -1 when not found.
  int IndexOf(std::string_view s) const override;
  // Raises EStringListError when sorted or for an index outside 0..Count.
  void Insert(int index, const std::string& s) override;
  // Raises EStringListError when sorted (the item could not be put back at
  // another place); otherwise as TMyStrings::Move.
  void Move(int cur_index, int new_index) override;

  // Binary search of a sorted list for `s` ignoring case. True when found;
  // `index` is then the first equal text with dupAccept, else the equal text
  // the search met; when not found it is the insertion point.
  bool Find(std::string_view s, int& index) const;
  // Sorts ascending ignoring case (equal texts in no defined order). Nothing
  // when the list is flagged Sorted or has fewer than 2 items.
  virtual void Sort();

  bool Sorted() const { return sorted_; }
  // Setting true sorts the list first; setting false only clears the flag.
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates value) { duplicates_ = value; }

  // Fired after each change, outside update brackets.
  const TNotifyEvent& OnChange() const { return on_change_; }
  void SetOnChange(TNotifyEvent handler) { on_change_ = std::move(handler); }
  // Fired before each change, outside update brackets.
  const TNotifyEvent& OnChanging() const { return on_changing_; }
  void SetOnChanging(TNotifyEvent handler) { on_changing_ = std::move(handler); }

 protected:
  virtual void Changed();
  virtual void Changing();
  void SetUpdateState(bool updating) override;

 private:
  struct Item {
    std::string text;
    void* object = nullptr;
  };

  // Raises EStringListError, with an empty message like every list error.
  [[noreturn]] static void Error();
  void CheckIndex(int index) const;
  void InsertItem(int index, const std::string& s);
  void QuickSort(int left, int right);

  std::vector<Item> items_;
  int capacity_ = 0;
  bool sorted_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  TNotifyEvent on_change_;
  TNotifyEvent on_changing_;
};

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_STRING_LIST_H_
