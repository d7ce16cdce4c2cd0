/*
 * Each comparison hands one key per record to CompareKeys; the size one swaps its arguments, which
 * reverses the order.
 */
#include "transfer/orderings.h"

namespace taliq::transfer {

int ordina_risorse_slower_prima(const overlay::trisorsa_download& a,
                                const overlay::trisorsa_download& b) {
  return CompareKeys(a.speed, b.speed);
}

int ordina_per_size(const overlay::record_file_library& a, const overlay::record_file_library& b) {
  return CompareKeys(b.fsize, a.fsize);
}

}  // namespace taliq::transfer
