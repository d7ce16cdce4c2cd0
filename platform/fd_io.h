// Whole writes, at the descriptor's position or at a given one, across short
// writes and interruptions.
//
// Thread safety: plain functions; concurrent writes to one descriptor at
// different positions do not disturb each other (pwrite keeps no offset).
#ifndef TALIQ_PLATFORM_FD_IO_H_
#define TALIQ_PLATFORM_FD_IO_H_

#include <cstdint>
#include <string_view>

namespace taliq::platform {

// Writes every byte of `data` to `fd` at `offset`; false on the first
// failure (errno tells it), with part of `data` possibly written.
bool PwriteAll(int fd, std::string_view data, uint64_t offset);

// Writes every byte of `data` to `fd` at its current position; false on the
// first failure (errno tells it), with part of `data` possibly written.
bool WriteAll(int fd, std::string_view data);

}  // namespace taliq::platform

#endif  // TALIQ_PLATFORM_FD_IO_H_
