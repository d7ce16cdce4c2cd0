// TZEMNetworkSession: one call or conversation between two parties, and its session text.
//
// A session has a GUID and two sides, Incoming (the local user's) and Outgoing (the other
// party's), each with its video, audio, microphone and hold state and its PIN. Its text form is
// eleven fields joined by "|": the GUID, then for Incoming and then Outgoing the four states
// as "0" or "1" and the side's PIN.
//
// The identity store builds the texts it sends from its own session, and the overlay's session
// registry (overlay/session_registry.h) keeps every session of the process, so the type lives
// here, below both.
//
// Threads: a session is a plain value with no lock. The registry and the identity store use it
// on the main thread; a thread that reads another's session takes a copy there.
#ifndef TALIQ_IDENTITY_NETWORK_SESSION_H_
#define TALIQ_IDENTITY_NETWORK_SESSION_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq {

enum class TStreamStateSession : uint8_t { csIdle, csActive };

// The call style that a call starts with.
enum class TZEMContactCallStyle : uint8_t { csAudioCaller, csAudioCallee, csVideoCaller, csVideoCallee };

// 1 for csActive, 0 for csIdle.
uint8_t CallSessionToByte(TStreamStateSession state);
// csActive for any non-zero number, csIdle for 0.
TStreamStateSession ByteCallSession(int64_t value);

// One side of a session.
struct TSessionSide {
  TStreamStateSession videoState = TStreamStateSession::csIdle;
  TStreamStateSession audioState = TStreamStateSession::csIdle;
  TStreamStateSession micState = TStreamStateSession::csIdle;
  TStreamStateSession holdState = TStreamStateSession::csIdle;
  std::string PIN;

  bool operator==(const TSessionSide&) const = default;
};

// Why reading a session text stopped early.
enum class SessionTextError : uint8_t {
  kOk,
  // A state field is not a decimal number (an empty one included).
  kBadState,
};

class TZEMNetworkSession {
 public:
  // A fresh short GUID (32 upper-case hex digits), all states idle, both PINs empty.
  TZEMNetworkSession();
  // A session that carries `guid` as given.
  explicit TZEMNetworkSession(std::string guid);

  const std::string& GUID() const { return fGUID; }
  void SetGUID(std::string guid) { fGUID = std::move(guid); }

  // The eleven-field session text.
  std::string GetSerialized() const;
  std::string Serialize() const { return GetSerialized(); }

  // Reads fields 2 to 11 of a session text from the head of `data` (the GUID and its "|"
  // already cut off) into this session, cutting each field and its "|" from `data`. The last
  // PIN, when no "|" follows it, is the whole of `data`, which is then left as it is: a command
  // whose text ends with the session text keeps that PIN as its remaining text.
  //
  // When the Outgoing PIN read equals a non-empty `own_pin` (the signed-in user's), the sides
  // are swapped so that Incoming describes the local user: the states change places and,
  // unless both PINs are the user's (a text from another of the user's devices), so do the
  // PINs. An empty `own_pin` (nobody known) swaps nothing.
  //
  // A state field that is not a decimal number stops the reading there with kBadState; the
  // fields read before it are kept and `data` is cut up to that field.
  SessionTextError ReadFields(std::string& data, std::string_view own_pin);

  TSessionSide Incoming;
  TSessionSide Outgoing;

 private:
  std::string fGUID;
};

}  // namespace taliq

#endif  // TALIQ_IDENTITY_NETWORK_SESSION_H_
