/*
 * Finds application rows by a linear scan over ids, turning a missing current row into an
 * exception.
 */
#include "foundation/application_table.h"

#include <stdexcept>
#include <string>

namespace taliq {

const TZEMApplication* FindApplication(uint8_t id) {
  for (const TZEMApplication& row : ApplicationTable) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

const TZEMApplication& CurrentApplication() {
  // One atomic load, so the search and the error text use the same id.
  const uint8_t id = CurrentApplicationID.load();
  const TZEMApplication* row = FindApplication(id);
  if (row == nullptr) {
    throw std::out_of_range("No application with id " + std::to_string(id));
  }
  return *row;
}

}  // namespace taliq
