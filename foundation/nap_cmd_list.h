// TNapCmdList: the overlay's list of numbered texts (id and 8-bit text).
//
// Keyword lists (id = the keyword's check word), banned-address lists (id =
// the IPv4 number) and the like. The list owns its items by value: Add and
// Insert store copies, Delete and Clear release them, and nothing outside the
// list can hand it a pointer to free. Lookups out of range give id -1 and an
// empty text, never an error.
//
// Thread safety: none. A list takes no lock; code that shares one list between
// threads guards it itself.
#ifndef TALIQ_FOUNDATION_NAP_CMD_LIST_H_
#define TALIQ_FOUNDATION_NAP_CMD_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taliq {

// One item: an id and a text.
struct TNapCmd {
  int32_t id = -1;
  std::string cmd;

  bool operator==(const TNapCmd&) const = default;
};

class TNapCmdList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }

  // Appends a copy of `item`; returns its index.
  int Add(const TNapCmd& item);
  // Inserts a copy of `item` before `index` (0..Count). Raises EListError,
  // the list unchanged, for any other index.
  void Insert(int index, const TNapCmd& item);
  // Appends the item (id, cmd); returns its index.
  int AddCmd(int32_t id, std::string cmd);

  // A copy of the item at `index`; id -1 and an empty text out of range.
  TNapCmd Cmd(int index) const;
  // The id at `index`; -1 out of range.
  int32_t Id(int index) const;
  // The text at `index`; empty out of range.
  std::string Str(int index) const;

  // The first item whose text equals `cmd` byte for byte, or ignoring the
  // case of ASCII letters when `ignore_case`; -1 when none.
  int FindByCmd(std::string_view cmd, bool ignore_case) const;
  // The first item with this id; -1 when none.
  int FindById(int32_t id) const;
  // The first item with this id and exactly this text; -1 when none.
  int FindItem(int32_t id, std::string_view cmd) const;

  // The sum of the lengths of all texts.
  size_t GetLength() const;

  // Removes the item at `index`; nothing when out of range.
  void Delete(int index);
  // Removes every item.
  void Clear();

 private:
  std::vector<TNapCmd> items_;
};

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_NAP_CMD_LIST_H_
