#include "resources/embedded_store.h"

// Defined by the generated embedded_store_data.cpp, which includes the packed
// store with the assembler's .incbin.
extern "C" const uint8_t taliq_embedded_store_begin[];
extern "C" const uint8_t taliq_embedded_store_end[];

namespace taliq::resources {

std::span<const uint8_t> EmbeddedStore() {
  return {taliq_embedded_store_begin, taliq_embedded_store_end};
}

}  // namespace taliq::resources
