// ProfileRecords: the identity store's members over the profile's own rows: contacts, groups,
// favourites and locations, messages, the URI and encrypted-block registries, and the merge of
// a remote copy of the profile. The store (tuid) derives from it, so these are the store's own
// members; their definitions reach the store's tables through that derivation.
//
// Threads: as for the store's accessors (see tuid.h).
#ifndef TALIQ_IDENTITY_PROFILE_RECORDS_H_
#define TALIQ_IDENTITY_PROFILE_RECORDS_H_

namespace taliq {

class tuid;

namespace identity {

class ProfileRecords {
 protected:
  ProfileRecords() = default;
  ~ProfileRecords() = default;
  ProfileRecords(const ProfileRecords&) = delete;
  ProfileRecords& operator=(const ProfileRecords&) = delete;
};

}  // namespace identity
}  // namespace taliq

#endif  // TALIQ_IDENTITY_PROFILE_RECORDS_H_
