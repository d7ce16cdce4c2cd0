// One-step forms of the registries of encrypted items ("uri" and "crypto"),
// for the file operations, which use them from their own threads.
//
// Each call looks up, and writes, under the store's lock with the sign-in
// tested inside the same step, so a sign-out can never fall between a
// look-up and the row it decides. Rows are found as the store's own
// accessors find them: a name row by the last path element (plain or
// obfuscated name), a block row by its plain or stored hash; deleted rows
// are skipped.
//
// Threads: any; the store's lock serialises them with everything else.
#ifndef TALIQ_IDENTITY_REGISTRY_STEPS_H_
#define TALIQ_IDENTITY_REGISTRY_STEPS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "identity/profile_records.h"

namespace taliq {
class tuid;
}  // namespace taliq

namespace taliq::identity {

// The answer of a registry look-up that tells "no row" from "no registry".
enum class RegistryLookup : uint8_t {
  // Nobody is signed in (or no profile is open): there is no registry to ask.
  kSignedOut,
  kNotFound,
  kFound,
};

// The name row of the file name of `path` into `row` (file names only).
RegistryLookup uri_find(tuid& store, const std::string& path, TZEMURIRegistry& row);

// The row of the plain name of `entry.OriginalURI`, appended from `entry`'s
// file names when there is none; `entry` then holds the row in effect (file
// names only). False when not signed in: nothing written.
bool uri_register(tuid& store, TZEMURIRegistry& entry);

// The live crypto row whose plain or stored hash is `hash`, into `row`.
RegistryLookup crypto_find(tuid& store, std::string_view hash, TZEMCryptoRecord& row);

// Rewrites the live row whose plain or stored hash is `block.OriginalSHA1`
// with `block`, or appends `block` unless a row has its stored hash. False
// when not signed in: nothing written.
bool crypto_register(tuid& store, const TZEMCryptoRecord& block);

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_REGISTRY_STEPS_H_
