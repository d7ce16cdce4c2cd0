// Small readers of an adapter's listing for the storage adapter tests.
#ifndef TALIQ_TESTS_FS_LISTING_HELPERS_H_
#define TALIQ_TESTS_FS_LISTING_HELPERS_H_

#include <algorithm>
#include <string>
#include <vector>

#include "fs/adapter.h"

namespace taliq::test {

// The names of `adapter`'s listing, in listing order.
inline std::vector<std::string> ListedNames(const tfs_taliq_adapter& adapter) {
  std::vector<std::string> names;
  for (const TAdvancedSearchRec& entry : adapter.DirectoryListing) names.push_back(entry.Path);
  return names;
}

// The same, sorted, for servers that list in an order of their own.
inline std::vector<std::string> SortedListedNames(const tfs_taliq_adapter& adapter) {
  std::vector<std::string> names = ListedNames(adapter);
  std::sort(names.begin(), names.end());
  return names;
}

// The entry of `listing` named `name`, or null.
inline const TAdvancedSearchRec* FindListed(const std::vector<TAdvancedSearchRec>& listing,
                                            const std::string& name) {
  for (const TAdvancedSearchRec& entry : listing) {
    if (entry.Path == name) return &entry;
  }
  return nullptr;
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_FS_LISTING_HELPERS_H_
