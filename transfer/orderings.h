// List orderings of the transfer code in the runtime's compare form: negative when `a` goes
// first, positive when `b` does, 0 for equal keys. The keys are compared themselves, all their
// bits, so the result is a strict weak order whatever the values (a difference of two 64-bit
// keys would overflow and break the sort).
//
// Thread safety: pure functions.
#ifndef TALIQ_TRANSFER_ORDERINGS_H_
#define TALIQ_TRANSFER_ORDERINGS_H_

#include <concepts>
#include <cstdint>

#include "overlay/download_records.h"
#include "overlay/library_record.h"

namespace taliq::transfer {

// -1, 0 or 1 as `a` is below, equal to or above `b`.
template <typename T>
constexpr int CompareKeys(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Highest success score first. Takes any source record that carries `succesfull_factor`.
template <typename Source>
  requires requires(const Source& s) { s.succesfull_factor; }
int ordina_risorsa_per_succesfull_factor(const Source& a, const Source& b) {
  return CompareKeys(b.succesfull_factor, a.succesfull_factor);
}

// Slowest source first.
int ordina_risorse_slower_prima(const overlay::trisorsa_download& a,
                                const overlay::trisorsa_download& b);

// Largest file first.
int ordina_per_size(const overlay::record_file_library& a, const overlay::record_file_library& b);

}  // namespace taliq::transfer

#endif  // TALIQ_TRANSFER_ORDERINGS_H_
