// The one-step forms of the registries of encrypted items that the file operations use from
// their own threads: each looks up and writes under the store's lock, with the sign-in tested
// inside the same step, so a sign-out can never fall between a look-up and the row it decides.
#include "identity/registry_steps.h"

#include "foundation/paths.h"
#include "identity/profile_records_internal.h"
#include "identity/tuid.h"

namespace taliq::identity {

namespace {

bool OpenAndSignedIn(tuid& u) { return u.RemoteQueryPresent() && u.SignedIn(); }

std::optional<int64_t> FindByName(TableStore& store, const std::string& path) {
  const Value name(ExtractFileName(path));
  return store.FindRow("uri", {{"original", name}, {"obfuscated", name}}, true, RowFilter::kLive);
}

std::optional<int64_t> FindByHash(TableStore& store, std::string_view hash) {
  return store.FindRow("crypto", {{"original", Value(hash)}, {"crypto", Value(hash)}}, true,
                       RowFilter::kLive);
}

}  // namespace

// `row` is changed only on kFound. A store without the "uri" table also answers kSignedOut, so
// kNotFound tells uri_register that there is a table to append to.
RegistryLookup uri_find(tuid& u, const std::string& path, TZEMURIRegistry& row) {
  auto lock = u.store().Lock();
  if (!OpenAndSignedIn(u) || !u.store().HasTable("uri")) return RegistryLookup::kSignedOut;
  const std::optional<int64_t> id = FindByName(u.store(), path);
  if (!id) return RegistryLookup::kNotFound;
  TableStore& store = u.store();
  row.LocationID = store.ReadCell("uri", *id, "location").AsText();
  row.OriginalURI = store.ReadCell("uri", *id, "original").AsText();
  row.ResultURI = store.ReadCell("uri", *id, "obfuscated").AsText();
  return RegistryLookup::kFound;
}

// Holds the lock from the look-up to the append, so two threads that register the same name cannot
// both add a row. uri_find takes the lock again inside, which is why it has to be re-entrant.
bool uri_register(tuid& u, TZEMURIRegistry& entry) {
  auto lock = u.store().Lock();
  TZEMURIRegistry found;
  switch (uri_find(u, entry.OriginalURI, found)) {
    case RegistryLookup::kSignedOut:
      return false;
    case RegistryLookup::kFound:
      // The registered row wins: if "photo.jpg" is already paired with "x1", an entry that
      // proposes "x2" comes back holding "x1". Callers must go on with `entry`, not with the name
      // they proposed.
      entry = found;
      return true;
    case RegistryLookup::kNotFound:
      break;
  }
  u.store().AppendRow("uri", {{"_upd_", records::Now()},
                              {"_del_", 0},
                              {"original", Value(ExtractFileName(entry.OriginalURI))},
                              {"obfuscated", Value(ExtractFileName(entry.ResultURI))},
                              {"location", Value(entry.LocationID)}});
  // Cut to file names after the append, so that a new entry reads the same as one filled in by
  // uri_find.
  entry.OriginalURI = ExtractFileName(entry.OriginalURI);
  entry.ResultURI = ExtractFileName(entry.ResultURI);
  return true;
}

RegistryLookup crypto_find(tuid& u, std::string_view hash, TZEMCryptoRecord& row) {
  auto lock = u.store().Lock();
  if (!OpenAndSignedIn(u) || !u.store().HasTable("crypto")) return RegistryLookup::kSignedOut;
  const std::optional<int64_t> id = FindByHash(u.store(), hash);
  if (!id) return RegistryLookup::kNotFound;
  Row cells = u.store().ReadRow("crypto", *id);
  row.Algorithm = static_cast<uint16_t>(cells["algorithm"].AsInt());
  row.OriginalSHA1 = cells["original"].AsText();
  row.CryptoSHA1 = cells["crypto"].AsText();
  row.Key = cells["key"].AsText();
  row.Encrypted = cells["encrypted"].AsBool();
  row.Size = cells["size"].AsInt();
  return RegistryLookup::kFound;
}

bool crypto_register(tuid& u, const TZEMCryptoRecord& block) {
  auto lock = u.store().Lock();
  if (!OpenAndSignedIn(u) || !u.store().HasTable("crypto")) return false;
  const Row cells = {{"_upd_", records::Now()},          {"_del_", 0},
                     {"algorithm", block.Algorithm},      {"original", Value(block.OriginalSHA1)},
                     {"crypto", Value(block.CryptoSHA1)}, {"key", Value(block.Key)},
                     {"encrypted", block.Encrypted},      {"size", block.Size}};
  // The plain hash decides first: the row it finds is rewritten whole, with the new key and a new
  // stamp. Only when it finds none is the stored hash tried, and a row found that way is left as
  // it is, which avoids a second row for the same stored block.
  if (const std::optional<int64_t> id = FindByHash(u.store(), block.OriginalSHA1)) {
    u.store().UpdateRow("crypto", *id, cells);
  } else if (!FindByHash(u.store(), block.CryptoSHA1)) {
    u.store().AppendRow("crypto", cells);
  }
  // Also reached when a row already had the stored hash and nothing was written; false is kept for
  // a missing sign-in or table.
  return true;
}

}  // namespace taliq::identity
