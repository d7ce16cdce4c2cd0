// ProfileLock: how the programs of the suite that have one profile open know of each other.
//
// Every program that holds the open profile keeps a shared flock on a side file beside it. At
// sign-out a program first writes its changes into the profile and closes it, then converts
// its lock to exclusive without waiting: only the program that gets it (the last holder)
// encrypts, uploads and deletes the profile. A program that dies loses its lock with its
// descriptors, so a crash never leaves the profile held; the database it leaves behind is
// found by the next sign-in and kept.
//
// Ownership: the object owns the side file's descriptor and its lock. Threads: one object per
// holder; no shared state.
#ifndef TALIQ_IDENTITY_PROFILE_LOCK_H_
#define TALIQ_IDENTITY_PROFILE_LOCK_H_

#include <memory>
#include <stop_token>
#include <string>

#include "platform/unique_fd.h"

namespace taliq::identity {

class ProfileLock {
 public:
  // Opens (creating it with mode 0600, never through a link) the side file `path` and takes a
  // shared lock, waiting while another program holds it exclusively (it is signing out) until
  // `stop` is requested. Null when the file cannot be opened or the wait was stopped.
  static std::unique_ptr<ProfileLock> Share(const std::string& path, std::stop_token stop = {});

  // Converts the shared lock to an exclusive one without waiting. True: no other program
  // holds the profile. False: others do, and this object no longer holds any lock (the
  // conversion gives the shared lock up first).
  bool TryExclusive();

 private:
  explicit ProfileLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;
};

}  // namespace taliq::identity

#endif  // TALIQ_IDENTITY_PROFILE_LOCK_H_
