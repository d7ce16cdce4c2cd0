/*
 * Sessions sit in one vector in registration order and are found by scanning it from the front, so
 * the earliest match wins. A received text goes through ParseSessionFromStream: GuidOf reads the
 * GUID, GUIDToSession finds or registers its session, and ReadFields takes the rest. The own
 * session is held by both the vector and own_session_, so Remove and Clear release both.
 */
#include "overlay/sessions.h"

#include <algorithm>

namespace taliq::overlay {
namespace {

std::string_view GuidOf(std::string_view data) {
  const size_t bar = data.find('|');
  return bar == std::string_view::npos ? std::string_view() : data.substr(0, bar);
}

}  // namespace

tsessions::SessionPtr tsessions::CreateSession() {
  auto session = std::make_shared<TZEMNetworkSession>();
  sessions_.push_back(session);
  return session;
}

void tsessions::Adopt(SessionPtr session) {
  if (!session || std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end()) {
    return;
  }
  sessions_.push_back(std::move(session));
}

void tsessions::SetOwnSession(SessionPtr session) {
  // Adopt gets a copy, which leaves `session` intact for the move below. A replaced own session
  // stays registered.
  Adopt(session);
  own_session_ = std::move(session);
}

void tsessions::Remove(const TZEMNetworkSession* session) {
  const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                               [session](const SessionPtr& s) { return s.get() == session; });
  if (it != sessions_.end()) sessions_.erase(it);
  if (own_session_.get() == session) own_session_.reset();
}

void tsessions::Clear() {
  sessions_.clear();
  own_session_.reset();
}

tsessions::SessionPtr tsessions::At(size_t index) const {
  return index < sessions_.size() ? sessions_[index] : nullptr;
}

bool tsessions::GUIDSessionExists(std::string_view guid) const {
  return std::any_of(sessions_.begin(), sessions_.end(),
                     [guid](const SessionPtr& s) { return s->GUID() == guid; });
}

tsessions::SessionPtr tsessions::GUIDToSession(std::string_view guid, bool create) {
  for (const SessionPtr& session : sessions_) {
    if (session->GUID() == guid) return session;
  }
  if (!create) return nullptr;
  auto session = std::make_shared<TZEMNetworkSession>(std::string(guid));
  sessions_.push_back(session);
  return session;
}

bool tsessions::ParseSessionExists(std::string_view data) const {
  return GUIDSessionExists(GuidOf(data));
}

tsessions::ParseResult tsessions::ParseSessionFromStream(std::string& data, bool create) {
  ParseResult result;
  const std::string guid(GuidOf(data));
  // GUIDToSession does not tell whether it found or made the session, but it appends at most one,
  // so a changed count means it was made.
  const size_t before = sessions_.size();
  result.session = GUIDToSession(guid, create);
  if (!result.session) return result;
  result.created = sessions_.size() != before;
  const size_t bar = data.find('|');
  // ReadFields expects the GUID gone: "ab|5|" becomes "5|".
  data.erase(0, bar == std::string::npos ? 0 : bar + 1);
  const std::string own_pin = own_pin_ ? own_pin_() : std::string();
  result.error = result.session->ReadFields(data, own_pin);
  return result;
}

}  // namespace taliq::overlay
