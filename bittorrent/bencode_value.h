// The values a bencoded text decodes to. `BObject` is their common base; `TIntString` holds a
// byte string or an integer, `BList` an owned list, and `TObjectHash` (hash_table.h) a
// dictionary. Whoever holds the root owns the whole tree.
#ifndef TALIQ_BITTORRENT_BENCODE_VALUE_H_
#define TALIQ_BITTORRENT_BENCODE_VALUE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace taliq::bittorrent {

class BObject {
 public:
  enum class Kind : uint8_t { kIntString, kList, kDictionary };

  explicit BObject(Kind kind) : kind_(kind) {}
  BObject(const BObject&) = delete;
  BObject& operator=(const BObject&) = delete;
  virtual ~BObject() = default;

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

enum class TISType : uint8_t { tisString = 0, tisInt = 1 };

// A byte string (`StringPart`) or an integer (`IntPart`). The info marks carry their number
// in `IntPart` with `ISType` left at tisString, so readers take the field they expect.
class TIntString final : public BObject {
 public:
  TIntString() : BObject(Kind::kIntString) {}

  std::string StringPart;
  int64_t IntPart = 0;
  TISType ISType = TISType::tisString;
};

class BList final : public BObject {
 public:
  BList() : BObject(Kind::kList) {}

  std::vector<std::unique_ptr<BObject>> items;
};

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_BENCODE_VALUE_H_
