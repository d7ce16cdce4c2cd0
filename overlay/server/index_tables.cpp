/*
 * Keeps the chains behind the keyword and hash lookups and the table of user slots. A lookup picks
 * a cell from a check word or from the SHA-1's first bytes and walks that chain; adding a share
 * hangs a link on an entry, and taking the last link away frees the entry too. The hash lookups
 * and additions work on the shared `current_hash`, which callers set first. A share remembers its
 * entries and links, so its removal needs no search.
 */
#include "overlay/server/index_tables.h"

#include <cstring>
#include <utility>

#include "overlay/server/user_record.h"

namespace taliq::overlay::server {
namespace {

// Head insertion and removal shared by every chain kind; `head` is the cell or first link.
template <typename Node>
void LinkAtHead(Node*& head, Node* node) {
  node->next = head;
  node->prev = nullptr;
  if (head != nullptr) head->prev = node;
  head = node;
}

// A node without a predecessor is the first one, so `head` must be the head of the very chain that
// holds it. The node keeps its own pointers; the caller frees it.
template <typename Node>
void Unlink(Node*& head, Node* node) {
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    head = node->next;
  }
  if (node->next != nullptr) node->next->prev = node->prev;
}

void FreeLinks(record_share_link* link) {
  while (link != nullptr) delete std::exchange(link, link->next);
}

}  // namespace

IndexTables::IndexTables() = default;

IndexTables::~IndexTables() { FreeHashLists(); }

record_keyword* IndexTables::KWList_Findkey(std::string_view text, uint16_t check) const {
  for (record_keyword* entry = keyword_index_.bkt[KeywordCell(check)]; entry != nullptr;
       entry = entry->next) {
    // Check words 5 and 4006 share cell 5, so the check word is compared too, before the dearer
    // comparison of bytes.
    if (entry->check == check && entry->bytes == text) return entry;
  }
  return nullptr;
}

record_keyword* IndexTables::KWList_Findkey_dabuffer(std::string_view text, uint16_t check) const {
  for (record_keyword* entry = keyword_index_.bkt[KeywordCell(check)]; entry != nullptr;
       entry = entry->next) {
    if (entry->bytes == text) return entry;
  }
  return nullptr;
}

// Does not look for an existing entry; a caller that skips the lookup could split a keyword's
// shares over two entries.
record_keyword* IndexTables::KWList_Addkey(std::string_view text, uint16_t check) {
  auto* entry = new record_keyword;
  entry->bytes.assign(text);
  entry->check = check;
  LinkAtHead(keyword_index_.bkt[KeywordCell(check)], entry);
  return entry;
}

bool IndexTables::KWList_ShareExists(const record_keyword& entry,
                                     const record_user_share* share) {
  // Looking at the head is enough while one file's keywords are linked in a run: a repeated
  // keyword finds the link its first occurrence has just put there.
  return entry.first != nullptr && entry.first->share == share;
}

record_share_link* IndexTables::KWList_AddShare(record_keyword* entry, record_user_share* share) {
  if (KWList_ShareExists(*entry, share)) return nullptr;
  auto* link = new record_share_link;
  link->share = share;
  LinkAtHead(entry->first, link);
  ++entry->share_count;
  return link;
}

void IndexTables::KWList_DeleteShare(record_keyword* entry, record_share_link* link) {
  if (link == nullptr) return;
  Unlink(entry->first, link);
  delete link;
  if (entry->share_count > 0) --entry->share_count;
  // The entry may be gone after this call, so the caller must not use it again without a new
  // lookup.
  if (entry->first == nullptr) KWList_Deletekey(entry);
}

void IndexTables::KWList_Deletekey(record_keyword* entry) {
  // The cell is derived again from the stored check word, which therefore must not change once the
  // entry is linked.
  record_keyword*& cell = keyword_index_.bkt[KeywordCell(entry->check)];
  if (cell == nullptr) return;
  Unlink(cell, entry);
  FreeLinks(entry->first);
  delete entry;
}

// Releasing the first occurrence can free the entry, after which a repeat's `keyword` pointer is
// stale; the null link keeps it from being followed. Emptying the list drops the remaining
// pointers.
void IndexTables::DeleteKeywordsItem(record_user_share* share) {
  for (record_share_keyword& reference : share->keywords) {
    // A repeated keyword holds no link, so its entry is only released through the first one.
    if (reference.link != nullptr) KWList_DeleteShare(reference.keyword, reference.link);
  }
  share->keywords.clear();
}

record_hash* IndexTables::HashList_FindHashkey(uint16_t check) const {
  // A SHA-1 starting with the bytes 01 10 (hex) gives 0x1001, or 4097, and so cell 96.
  for (record_hash* entry = hash_index_.bkt[HashCell(current_hash)]; entry != nullptr;
       entry = entry->next) {
    if (entry->check == check && entry->sha1 == current_hash) return entry;
  }
  return nullptr;
}

record_hash* IndexTables::HashList_AddHashKey(uint16_t check) {
  auto* entry = new record_hash;
  entry->sha1 = current_hash;
  entry->check = check;
  LinkAtHead(hash_index_.bkt[HashCell(current_hash)], entry);
  return entry;
}

// Tests neither for a duplicate nor for the limit: can_share_this_hash must have agreed before,
// which also keeps the 8-bit counter far from overflow.
record_share_link* IndexTables::KWList_AddSharehash(record_hash* entry, record_user_share* share) {
  auto* link = new record_share_link;
  link->share = share;
  LinkAtHead(entry->first, link);
  ++entry->sharers;
  return link;
}

void IndexTables::KWList_DeletehashShare(record_hash* entry, record_share_link* link) {
  if (link == nullptr) return;
  Unlink(entry->first, link);
  delete link;
  if (entry->sharers > 0) --entry->sharers;
  if (entry->first == nullptr) HashList_DeleteHashkey(entry);
}

void IndexTables::HashList_DeleteHashkey(record_hash* entry) {
  // Taken from the entry's own SHA-1, since `current_hash` may hold another one at removal.
  record_hash*& cell = hash_index_.bkt[HashCell(entry->sha1)];
  if (cell == nullptr) return;
  Unlink(cell, entry);
  FreeLinks(entry->first);
  delete entry;
}

bool IndexTables::can_share_this_hash(uint32_t ip, uint16_t check) const {
  const record_hash* entry = HashList_FindHashkey(check);
  if (entry == nullptr) return true;
  if (entry->sharers >= kMaxHashSharers) return false;
  for (const record_share_link* link = entry->first; link != nullptr; link = link->next) {
    if (link->share->owner != nullptr && link->share->owner->ip == ip) return false;
  }
  return true;
}

void IndexTables::add_hash_key(record_user_share* share, uint16_t check) {
  record_hash* entry = HashList_FindHashkey(check);
  if (entry == nullptr) entry = HashList_AddHashKey(check);
  share->hash = entry;
  share->hash_link = KWList_AddSharehash(entry, share);
}

void IndexTables::RemoveShare(record_user_share* share) {
  if (share->hash != nullptr) KWList_DeletehashShare(share->hash, share->hash_link);
  share->hash = nullptr;
  share->hash_link = nullptr;
  DeleteKeywordsItem(share);
}

// Does not look whether the user already holds a slot, and a second call would occupy a second
// one, so the result id must be -1 beforehand.
void IndexTables::assign_result_id(tlocal& user) {
  for (size_t slot = 0; slot < user_slots_.numitems(); ++slot) {
    if (user_slots_.bkt[slot] == nullptr) {
      user_slots_.bkt[slot] = &user;
      user.result_id = static_cast<int16_t>(slot);
      return;
    }
  }
}

void IndexTables::release_result_id(tlocal& user) {
  if (user.result_id < 0 || static_cast<size_t>(user.result_id) >= user_slots_.numitems()) return;
  if (user_slots_.bkt[user.result_id] == &user) user_slots_.bkt[user.result_id] = nullptr;
  user.result_id = -1;
}

tlocal* IndexTables::slot_user(int16_t slot) const {
  if (slot < 0 || static_cast<size_t>(slot) >= user_slots_.numitems()) return nullptr;
  return user_slots_.bkt[slot];
}

// Shares keep their pointers into the freed chains, so none of them may go through RemoveShare
// afterwards.
void IndexTables::FreeHashLists() {
  for (record_keyword*& cell : keyword_index_.bkt) {
    while (cell != nullptr) {
      record_keyword* entry = std::exchange(cell, cell->next);
      FreeLinks(entry->first);
      delete entry;
    }
  }
  for (record_hash*& cell : hash_index_.bkt) {
    while (cell != nullptr) {
      record_hash* entry = std::exchange(cell, cell->next);
      FreeLinks(entry->first);
      delete entry;
    }
  }
  for (tlocal*& cell : user_slots_.bkt) cell = nullptr;
}

size_t IndexTables::keyword_entries() const {
  size_t count = 0;
  for (const record_keyword* cell : keyword_index_.bkt) {
    for (; cell != nullptr; cell = cell->next) ++count;
  }
  return count;
}

size_t IndexTables::hash_entries() const {
  size_t count = 0;
  for (const record_hash* cell : hash_index_.bkt) {
    for (; cell != nullptr; cell = cell->next) ++count;
  }
  return count;
}

}  // namespace taliq::overlay::server
