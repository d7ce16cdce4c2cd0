/*
 * Turns a session into its "|"-joined text and back. Writing walks Incoming and then Outgoing, and
 * reading takes the fields in the same order from the head of the caller's string, so the two
 * loops must change together. Reading expects the GUID to be cut off already, and as its last step
 * it may swap the sides to make Incoming the local user's.
 */
#include "identity/network_session.h"

#include <charconv>
#include <utility>

#include "foundation/process.h"

namespace taliq {
namespace {

// The text before the next "|" of `data`, which is then cut up to and including that "|". With
// no "|", the field is the whole of `data`, which stays as it is.
std::string NextField(std::string& data) {
  const size_t bar = data.find('|');
  if (bar == std::string::npos) return data;
  std::string field = data.substr(0, bar);
  data.erase(0, bar + 1);
  return field;
}

// A decimal integer, optionally signed, that spans the whole field.
bool ParseDecimal(std::string_view field, int64_t* value) {
  // std::from_chars accepts a leading minus but no plus, so the plus is cut first: "+5" reads as
  // 5, while a lone "+" leaves nothing and fails.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return false;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), *value);
  return ec == std::errc() && end == field.data() + field.size();
}

bool ReadState(std::string& data, TStreamStateSession* state) {
  int64_t value = 0;
  if (!ParseDecimal(NextField(data), &value)) return false;
  *state = ByteCallSession(value);
  return true;
}

// The PINs stay put, because ReadFields moves them by a rule of its own.
void SwapStates(TSessionSide& a, TSessionSide& b) {
  std::swap(a.videoState, b.videoState);
  std::swap(a.audioState, b.audioState);
  std::swap(a.micState, b.micState);
  std::swap(a.holdState, b.holdState);
}

}  // namespace

uint8_t CallSessionToByte(TStreamStateSession state) {
  return state == TStreamStateSession::csActive ? 1 : 0;
}

TStreamStateSession ByteCallSession(int64_t value) {
  return value != 0 ? TStreamStateSession::csActive : TStreamStateSession::csIdle;
}

TZEMNetworkSession::TZEMNetworkSession() : fGUID(tprocess::CreateGUIDEx(true)) {}

TZEMNetworkSession::TZEMNetworkSession(std::string guid) : fGUID(std::move(guid)) {}

std::string TZEMNetworkSession::GetSerialized() const {
  std::string text = fGUID;
  for (const TSessionSide* side : {&Incoming, &Outgoing}) {
    for (TStreamStateSession state :
         {side->videoState, side->audioState, side->micState, side->holdState}) {
      text += '|';
      text += static_cast<char>('0' + CallSessionToByte(state));
    }
    text += '|';
    text += side->PIN;
  }
  return text;
}

SessionTextError TZEMNetworkSession::ReadFields(std::string& data, std::string_view own_pin) {
  for (TSessionSide* side : {&Incoming, &Outgoing}) {
    for (TStreamStateSession* state :
         {&side->videoState, &side->audioState, &side->micState, &side->holdState}) {
      if (!ReadState(data, state)) return SessionTextError::kBadState;
    }
    side->PIN = NextField(data);
  }
  if (!own_pin.empty() && Outgoing.PIN == own_pin) {
    SwapStates(Incoming, Outgoing);
    // With A and B read and `own_pin` B, Incoming ends with B and Outgoing with A. With B read
    // twice, both keep B and only the states have moved.
    Outgoing.PIN = std::exchange(Incoming.PIN, std::string(own_pin));
  }
  return SessionTextError::kOk;
}

}  // namespace taliq
