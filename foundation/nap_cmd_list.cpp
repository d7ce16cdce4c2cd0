/*
 * Keeps numbered texts in a vector and finds them by scanning from the front, so duplicates may
 * coexist and the lowest index wins. Positions are the only handle: Insert and Delete shift the
 * items behind them, so an index saved earlier may then name another item. Readers return values
 * rather than references, and Insert alone raises on a bad index.
 */
#include "foundation/nap_cmd_list.h"

#include <utility>

#include "foundation/lists.h"

namespace taliq {
namespace {

// Only A to Z change, so the C locale plays no part and bytes from 0x80 up compare as they are.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

int TNapCmdList::Add(const TNapCmd& item) {
  items_.push_back(item);
  return Count() - 1;
}

void TNapCmdList::Insert(int index, const TNapCmd& item) {
  // Count itself is accepted and appends: with 3 items, 3 is valid and 4 raises.
  if (index < 0 || index > Count()) {
    throw EListError("");
  }
  items_.insert(items_.begin() + index, item);
}

int TNapCmdList::AddCmd(int32_t id, std::string cmd) {
  items_.push_back(TNapCmd{id, std::move(cmd)});
  return Count() - 1;
}

TNapCmd TNapCmdList::Cmd(int index) const {
  if (index < 0 || index >= Count()) return TNapCmd{};
  return items_[index];
}

int32_t TNapCmdList::Id(int index) const {
  // -1 is also the default id of a TNapCmd, so it alone does not prove a bad index.
  if (index < 0 || index >= Count()) return -1;
  return items_[index].id;
}

std::string TNapCmdList::Str(int index) const {
  if (index < 0 || index >= Count()) return std::string();
  return items_[index].cmd;
}

int TNapCmdList::FindByCmd(std::string_view cmd, bool ignore_case) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& text = items_[i].cmd;
    if (ignore_case ? EqualIgnoringCase(text, cmd) : text == cmd) return i;
  }
  return -1;
}

int TNapCmdList::FindById(int32_t id) const {
  for (int i = 0; i < Count(); ++i) {
    if (items_[i].id == id) return i;
  }
  return -1;
}

int TNapCmdList::FindItem(int32_t id, std::string_view cmd) const {
  for (int i = 0; i < Count(); ++i) {
    if (items_[i].id == id && items_[i].cmd == cmd) return i;
  }
  return -1;
}

size_t TNapCmdList::GetLength() const {
  size_t length = 0;
  for (const TNapCmd& item : items_) length += item.cmd.size();
  return length;
}

void TNapCmdList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
}

void TNapCmdList::Clear() { items_.clear(); }

}  // namespace taliq
