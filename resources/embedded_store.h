// The packed image store that the program carries: the bytes of
// "resources.bin" as built from this folder by the packer at build time.
//
// The bytes are read-only data of the executable, valid for the life of the
// process; any thread may read them.
#ifndef TALIQ_RESOURCES_EMBEDDED_STORE_H_
#define TALIQ_RESOURCES_EMBEDDED_STORE_H_

#include <cstdint>
#include <span>

namespace taliq::resources {

// The whole store, in the format that TResources reads.
std::span<const uint8_t> EmbeddedStore();

// The CRC-32 of EmbeddedStore(), computed by the packer when it packed the
// store.
uint32_t EmbeddedStoreCrc();

}  // namespace taliq::resources

#endif  // TALIQ_RESOURCES_EMBEDDED_STORE_H_
