// Fakes of the identity store as the file-system facade sees it: the
// signed-in flag and the account's location rows.
#ifndef TALIQ_TESTS_FS_ACCOUNT_FAKES_H_
#define TALIQ_TESTS_FS_ACCOUNT_FAKES_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/services.h"
#include "fs/adapter_list.h"

namespace taliq::test {

class FakeIdentity : public IdentityService {
 public:
  explicit FakeIdentity(bool signed_in = true) : signed_in(signed_in) {}
  bool initialized() const override { return true; }
  bool Finished() const override { return false; }
  bool fauth() const override { return signed_in; }
  void logout() override {}
  void Terminate() override {}
  void WaitFor() override {}
  std::string PINToCache(std::string_view) override { return {}; }
  bool signed_in;
};

// Rows served to the facade: each a map of field to text.
class Rows : public AccountLocations {
 public:
  int32_t locations() override { return static_cast<int32_t>(rows.size()); }
  std::string GetLocationByIndexValue(int32_t index, std::string_view field) override {
    const auto& row = rows[static_cast<size_t>(index)];
    auto it = row.find(std::string(field));
    return it == row.end() ? std::string() : it->second;
  }
  std::vector<std::map<std::string, std::string>> rows;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_FS_ACCOUNT_FAKES_H_
