// What a storage location needs and allows: `tfs_storage_access` and its set
// `tfs_storage_accessability`, held in one byte (bit N for member N).
//
// Thread safety: plain values; callable from any thread.
#ifndef TALIQ_FS_STORAGE_ACCESS_H_
#define TALIQ_FS_STORAGE_ACCESS_H_

#include <cstdint>
#include <initializer_list>

namespace taliq {

enum class tfs_storage_access : uint8_t {
  asAddressPort,
  asUsernamePassword,
  asTokenSecret,
  asCertificate,
  asAllowRead,
  asAllowWrite,
};

class tfs_storage_accessability {
 public:
  constexpr tfs_storage_accessability() = default;
  constexpr tfs_storage_accessability(std::initializer_list<tfs_storage_access> members) {
    for (tfs_storage_access m : members) Include(m);
  }

  // The set whose stored byte is `bits`; bits above the last member are dropped.
  static constexpr tfs_storage_accessability FromByte(uint8_t bits) {
    tfs_storage_accessability set;
    set.bits_ = bits & kAllBits;
    return set;
  }
  constexpr uint8_t ToByte() const { return bits_; }

  constexpr bool Contains(tfs_storage_access m) const { return (bits_ & Bit(m)) != 0; }
  constexpr void Include(tfs_storage_access m) { bits_ |= Bit(m); }
  constexpr void Exclude(tfs_storage_access m) { bits_ &= static_cast<uint8_t>(~Bit(m)); }
  constexpr bool Empty() const { return bits_ == 0; }

  constexpr bool operator==(const tfs_storage_accessability&) const = default;

 private:
  static constexpr uint8_t kAllBits = 0x3F;
  static constexpr uint8_t Bit(tfs_storage_access m) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(m));
  }

  uint8_t bits_ = 0;
};

// The set of the local adapter and of the adapters of the user's devices.
inline constexpr tfs_storage_accessability kReadWriteAccess{tfs_storage_access::asAllowRead,
                                                            tfs_storage_access::asAllowWrite};

}  // namespace taliq

#endif  // TALIQ_FS_STORAGE_ACCESS_H_
