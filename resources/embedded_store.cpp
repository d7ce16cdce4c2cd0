#include "resources/embedded_store.h"

// Defined by the generated embedded_store_data.cpp, which includes the packed
// store with the assembler's .incbin.
extern "C" const uint8_t taliq_embedded_store_begin[];
extern "C" const uint8_t taliq_embedded_store_end[];
// Defined by the packer's generated embedded_store_crc.cpp.
extern "C" const uint32_t taliq_embedded_store_crc;

namespace taliq::resources {

std::span<const uint8_t> EmbeddedStore() {
  return {taliq_embedded_store_begin, taliq_embedded_store_end};
}

uint32_t EmbeddedStoreCrc() { return taliq_embedded_store_crc; }

}  // namespace taliq::resources
