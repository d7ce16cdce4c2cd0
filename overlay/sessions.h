// tsessions, the registry of the process's network sessions: every live session, in the order
// it was registered, among them the identity store's own session, which the node adopts when it
// attaches to the store (overlay/identity_link.h). Received session texts find their session
// here by GUID, or register a new one.
//
// Ownership: the registry holds a shared reference to each registered session; a caller that
// keeps a session past its removal keeps its own reference (the identity store does for its
// own session).
//
// Threads: main thread only, like the session texts it reads; it takes no lock. The own-PIN
// source is called on the main thread from ParseSessionFromStream.
#ifndef TALIQ_OVERLAY_SESSIONS_H_
#define TALIQ_OVERLAY_SESSIONS_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "identity/network_session.h"

namespace taliq::overlay {

class tsessions {
 public:
  using SessionPtr = std::shared_ptr<TZEMNetworkSession>;

  // What ParseSessionFromStream found.
  struct ParseResult {
    // The session named by the text; null when none exists and none was to be made.
    SessionPtr session;
    // Whether this call registered the session.
    bool created = false;
    // kBadState: a state field is not a decimal number; the session keeps the fields read
    // before it, so a caller drops a session this call created.
    SessionTextError error = SessionTextError::kOk;
  };

  // The signed-in user's PIN, asked for each text read; without a source the PIN is empty.
  void SetOwnPinSource(std::function<std::string()> source) { own_pin_ = std::move(source); }

  // Registers and returns a new session with a fresh GUID.
  SessionPtr CreateSession();
  // Registers `session`, made elsewhere; nothing when it is null or registered already.
  void Adopt(SessionPtr session);
  // Adopts the identity store's own session and remembers it as such (null forgets it).
  void SetOwnSession(SessionPtr session);
  // The identity store's own session, or null before the node attached to the store.
  const SessionPtr& own_session() const { return own_session_; }
  // Drops the registry's reference to `session`; nothing when it is not registered.
  void Remove(const TZEMNetworkSession* session);
  // Drops every session, the own one included.
  void Clear();

  size_t Count() const { return sessions_.size(); }
  // The session at `index` in registration order; null out of range.
  SessionPtr At(size_t index) const;

  // Whether a session's GUID equals `guid` exactly.
  bool GUIDSessionExists(std::string_view guid) const;
  // The first registered session whose GUID equals `guid`; when there is none and `create`,
  // a new registered session carrying `guid`; otherwise null.
  SessionPtr GUIDToSession(std::string_view guid, bool create);
  // GUIDSessionExists of the text before the first "|" of `data` (empty without a "|").
  bool ParseSessionExists(std::string_view data) const;
  // Reads the session text at the head of `data` into the session its GUID names (made when
  // missing and `create`), cutting the text from `data` (see TZEMNetworkSession::ReadFields);
  // `data` stays as it is when no session is found.
  ParseResult ParseSessionFromStream(std::string& data, bool create);

 private:
  std::vector<SessionPtr> sessions_;
  SessionPtr own_session_;
  std::function<std::string()> own_pin_;
};

}  // namespace taliq::overlay

#endif  // TALIQ_OVERLAY_SESSIONS_H_
