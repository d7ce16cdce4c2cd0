/*
 * Puts a hidden header in front of each block and threads the headers into a ring through list_, a
 * sentinel that is no block itself. The static callbacks reach the ring through `*abstract`, and
 * step between header and block by one Header. Allocation, release and resizing all go through
 * Link and Unlink, which keep the ring and blocks_ in step.
 */
#include "fs/ssh2_memory.h"

#include <cstdlib>

namespace taliq {

Ssh2Memory::~Ssh2Memory() {
  // An empty ring is the sentinel pointing at itself. Unlink moves list_.next on, so the next
  // header is read before its predecessor is freed.
  while (list_.next != &list_) {
    Header* header = list_.next;
    Unlink(header);
    std::free(header);
  }
}

void Ssh2Memory::Link(Header* header) {
  header->previous = &list_;
  header->next = list_.next;
  list_.next->previous = header;
  list_.next = header;
  ++blocks_;
}

void Ssh2Memory::Unlink(Header* header) {
  header->previous->next = header->next;
  header->next->previous = header->previous;
  --blocks_;
}

void* Ssh2Memory::Allocate(size_t count, void** abstract) {
  // With 8-byte pointers a Header takes 16 bytes: a request for 100 allocates 116, and the
  // caller's block starts at byte 16.
  auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + count));
  if (header == nullptr) return nullptr;
  Of(abstract).Link(header);
  return header + 1;
}

void Ssh2Memory::Release(void* block, void** abstract) {
  if (block == nullptr) return;
  Header* header = static_cast<Header*>(block) - 1;
  Of(abstract).Unlink(header);
  std::free(header);
}

void* Ssh2Memory::Resize(void* block, size_t count, void** abstract) {
  if (block == nullptr) return Allocate(count, abstract);
  Ssh2Memory& memory = Of(abstract);
  Header* header = static_cast<Header*>(block) - 1;
  // Taken out before realloc, which may move the header and would leave its neighbours pointing at
  // freed memory. Linking it again restores the count, though the block is now first in the ring.
  memory.Unlink(header);
  auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + count));
  if (moved == nullptr) {
    // The old block stays valid and listed.
    memory.Link(header);
    return nullptr;
  }
  memory.Link(moved);
  return moved + 1;
}

}  // namespace taliq
