/*
 * Takes relayed contact texts through entry checks to the handler of their command word, and
 * carries out the call view's operations. IncomingCommand unseals and filters, Dispatch finds the
 * handler in the word table, and ReadSession ties the text to a session in the registry. The call
 * toggles enter at Dispatch with a text of their own, so a local toggle and a received one run the
 * same handler. Sessions leave the registry at once through Free or one per tick through the
 * deletion queue. The store passes texts in only after Hook has been called.
 */
#include <cstdio>
#include "overlay/session_dispatcher.h"

#include <cstdio>
#include <random>
#include <thread>

#include "overlay/commands.h"
#include "platform/main_thread.h"

namespace taliq::overlay {
namespace {

// Words taken only from a sealed own-device text.
bool SealedOnly(std::string_view word) {
  return word == "zelk" || word == "quor" || word == "sync" || word == "desktop";
}

// Words a contact whose keys this device holds may still send in the plain: the request and
// its answer (their receiver may not know the sender's keys yet), and the supernode's
// departure notice.
bool PlainFromContacts(std::string_view word) {
  return word == "request" || word == "accepted" || word == "disconnect";
}

// Chat words a contact sends before it can hold this user's keys.
bool PlainWhilePending(std::string_view word) {
  return word == "instant_pm" || word == "instant_sync";
}

// The sixth "|" field of the session text at the head of `data`, if it has one.
std::optional<std::string_view> SixthField(std::string_view data) {
  // Skips five bars, so "a|b|c|d|e|f|g" gives "f" and "a|b|c" gives nothing. An empty sixth field
  // comes back as an empty view, which still counts as a field.
  size_t start = 0;
  for (int field = 1; field < 6; ++field) {
    const size_t bar = data.find('|', start);
    if (bar == std::string_view::npos) return std::nullopt;
    start = bar + 1;
  }
  const size_t end = data.find('|', start);
  return data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

SessionDispatcher::SessionDispatcher(DispatcherOptions options)
    : options_(std::move(options)), store_(*options_.store), sessions_(*options_.sessions) {
  // Has to be filled before the photographer below takes its copy. The lambda looks up
  // SendToSupernodes at each call, so the store may be given that function later.
  if (!options_.send_raw) {
    options_.send_raw = [this](uint8_t command, const std::string& payload) {
      if (store_.SendToSupernodes) store_.SendToSupernodes(command, payload);
    };
  }
  desktop_ = std::make_unique<DesktopPhotographer>(DesktopOptions{
      .capture = options_.capture,
      .seal = options_.seal,
      .own_pin = [this] { return OwnPin(); },
      .own_session_text = [this] { return OwnSessionText(); },
      .send = options_.send_raw});
  random_ = options_.hooks.random_ssrc;
  if (!random_) {
    // The engine sits behind a shared pointer so that copies of the function go on with one
    // sequence instead of each repeating it.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    random_ = [engine] {
      return static_cast<uint16_t>(std::uniform_int_distribution<uint32_t>(0, 65534)(*engine));
    };
  }
}

void SessionDispatcher::Log(const std::string& line) const {
  const std::string whole = "session dispatcher: " + line;
  if (options_.log) {
    options_.log(whole);
  } else {
    std::fprintf(stderr, "%s\n", whole.c_str());
  }
}

SessionDispatcher::~SessionDispatcher() {
  // The hook, the photographer's callbacks and the timer all capture this dispatcher, so each is
  // ended here while the members they use still exist.
  Unhook();
  desktop_.reset();
  if (deletion_timer_ != 0) {
    if (platform::MainThread* main = platform::InstalledMainThread()) main->StopTimer(deletion_timer_);
  }
}

void SessionDispatcher::Hook() {
  store_.IncomingCommand = [this](const std::string& pin, const std::string& text) {
    IncomingCommand(pin, text);
  };
}

void SessionDispatcher::Unhook() { store_.IncomingCommand = nullptr; }

std::string SessionDispatcher::OwnPin() const {
  const auto lock = store_.store().Lock();
  return store_.fPersonalPIN;
}

std::string SessionDispatcher::OwnSessionText() const {
  // Built as a separate object so that writing the PINs leaves the store's session alone. It keeps
  // the store's GUID, which is what Echo compares.
  TZEMNetworkSession own(store_.session.GUID());
  own.Incoming = store_.session.Incoming;
  own.Outgoing = store_.session.Outgoing;
  own.Incoming.PIN = OwnPin();
  own.Outgoing.PIN = own.Incoming.PIN;
  return own.GetSerialized();
}

void SessionDispatcher::SendTo(const std::string& pin, const std::string& text) {
  store_.send_messages(pin, text);
}

uint16_t SessionDispatcher::RandomSsrc() { return random_(); }

void SessionDispatcher::IncomingCommand(const std::string& sender_pin, const std::string& text) {
  if (store_.login_elevation_state.load() != 9) return;
  const std::string own_pin = OwnPin();
  MessageOrigin origin;
  std::string opened;
  const std::string* body = &text;
  bool from_contact_seal = false;
  if (IsSealed(text)) {
    if (!options_.seal || sender_pin != own_pin) return;
    SealedContent content;
    if (options_.seal->Open(text, &content) != SealVerdict::kOk) return;
    origin.own_device = true;
    origin.device_id = std::move(content.device_id);
    opened = std::move(content.text);
    body = &opened;
  } else if (IsContactSealed(text)) {
    if (!options_.contact_seal || sender_pin == own_pin) return;
    const std::optional<identity::ContactKeys> keys = store_.ContactKeysOf(sender_pin);
    if (!keys || options_.contact_seal->Open(text, sender_pin, *keys, &opened) !=
                     ContactSealError::kOk) {
      return;
    }
    from_contact_seal = true;
    body = &opened;
  }
  const size_t bar = body->find('|');
  const std::string_view word =
      bar == std::string::npos ? std::string_view() : std::string_view(*body).substr(0, bar);
  if (!origin.own_device) {
    if (SealedOnly(word)) return;
    if (word == "status" && sender_pin == own_pin) return;
  }
  // For example, a plain "share" from a contact with stored keys is dropped, while a plain
  // "instant_pm" from that contact passes only while its "auth" value is 0. The key lookup stands
  // last, so it runs only when no exemption applies.
  if (!origin.own_device && !from_contact_seal && sender_pin != own_pin && !PlainFromContacts(word) &&
      !(PlainWhilePending(word) && PendingRequest(sender_pin)) && store_.ContactKeysOf(sender_pin)) {
    return;
  }
  if (bar != std::string::npos) {
    const std::string_view rest = std::string_view(*body).substr(bar + 1);
    if (word == "disconnect") {
      // The supernode's notice names the receiver in its stamp and the one who left after the
      // word; a leaf's text carries the leaf's own stamp, and no device seals this word.
      if (origin.own_device || from_contact_seal || sender_pin != own_pin || rest.empty()) return;
    } else if (word != "sync") {
      // With the stamp "5551", a sixth field of "5552" drops the text. A text with fewer than six
      // fields has nothing to compare and goes on to its handler.
      const auto field = SixthField(rest);
      if (field && *field != sender_pin) return;
    }
  }
  // The stamped PIN goes no further than this call: handlers see only the text and its origin, so
  // whatever depends on the stamp has to be checked above.
  Dispatch(*body, origin);
}

// Words are compared whole, so "link" does not catch "unlink". A new word needs its entry here
// and, if it must not be taken in the plain from any sender, a place in SealedOnly too.
const std::vector<SessionDispatcher::Word>& SessionDispatcher::Words() {
  static const std::vector<Word> words = {
      {"status", &SessionDispatcher::HandleStatus},
      {"request", &SessionDispatcher::HandleRequest},
      {"accepted", &SessionDispatcher::HandleAccepted},
      {"unlink", &SessionDispatcher::HandleUnlink},
      {"link", &SessionDispatcher::HandleLink},
      {"zelk", &SessionDispatcher::HandleZelk},
      {"quor", &SessionDispatcher::HandleQuor},
      {"cache", &SessionDispatcher::HandleCache},
      {"avatar_request", &SessionDispatcher::HandleAvatarRequest},
      {"avatar", &SessionDispatcher::HandleAvatar},
      {"instant_pm", &SessionDispatcher::HandleInstantPm},
      {"instant_sync", &SessionDispatcher::HandleInstantSync},
      {"instant_read", &SessionDispatcher::HandleInstantRead},
      {"sync", &SessionDispatcher::HandleSync},
      {"share", &SessionDispatcher::HandleShare},
      {"desktop", &SessionDispatcher::HandleDesktop},
      {"start_call", &SessionDispatcher::HandleStartCall},
      {"answer_call", &SessionDispatcher::HandleAnswerCall},
      {"stop_call", &SessionDispatcher::HandleStopCall},
      {"call_started", &SessionDispatcher::HandleCallStarted},
      {"call_tunnel", &SessionDispatcher::HandleCallTunnel},
      {"call_pause_toggle", &SessionDispatcher::HandleCallPauseToggle},
      {"call_microphone_toggle", &SessionDispatcher::HandleCallMicrophoneToggle},
      {"call_video_toggle", &SessionDispatcher::HandleCallVideoToggle},
      {"start_file_transfer", &SessionDispatcher::HandleStartFileTransfer},
      {"disconnect", &SessionDispatcher::HandleDisconnect},
  };
  return words;
}

void SessionDispatcher::Dispatch(const std::string& text, const MessageOrigin& origin) {
  // Checked again because ToggleCall comes here without passing through IncomingCommand.
  if (store_.login_elevation_state.load() != 9) return;
  Received r;
  r.whole = text;
  r.origin = origin;
  const size_t bar = text.find('|');
  const std::string word = bar == std::string::npos ? std::string() : text.substr(0, bar);
  r.data = bar == std::string::npos ? text : text.substr(bar + 1);
  for (const Word& w : Words()) {
    if (w.word != word) continue;
    const bool accepted = (this->*w.handler)(r);
    // Only a session that this very text created is queued; one that was there before stays when a
    // handler refuses a text about it.
    if (r.created && !accepted && r.session) QueueDeletion(r.session->GUID());
    return;
  }
  if (options_.hooks.pause) {
    options_.hooks.pause();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool SessionDispatcher::ReadSession(Received& r, bool create) {
  // At the cap of 1000 a text about a known session still gets through, and only one that would
  // add a session is refused, before anything is parsed.
  if (create && !sessions_.ParseSessionExists(r.data) && sessions_.Count() >= kMaxSessions) {
    return false;
  }
  tsessions::ParseResult parsed = sessions_.ParseSessionFromStream(r.data, create);
  r.session = parsed.session;
  // Once set, the flag stays set, so a second read of the session in the same handler does not
  // hide that the text created it.
  r.created = r.created || parsed.created;
  // On a parse error r.session may still be set although the result is false; Dispatch needs it to
  // queue a half-read new session.
  return r.session != nullptr && parsed.error == SessionTextError::kOk;
}

bool SessionDispatcher::Echo(const TZEMNetworkSession& s) const {
  return s.GUID() == store_.session.GUID();
}

bool SessionDispatcher::LiveContact(const TZEMNetworkSession& s) const {
  return store_.contact_exists(s.Outgoing.PIN, false);
}

// The "auth" value of a contact sorts it: 0 is a request not yet answered (PendingRequest), 1 is
// authorised, and anything above 1 is ignored (Ignored).
bool SessionDispatcher::Authorised(const TZEMNetworkSession& s) const {
  return store_.GetContactValue(s.Outgoing.PIN, "auth").AsInt() == 1;
}

bool SessionDispatcher::Ignored(const SessionPtr& s) const {
  // A missing session counts as ignored, while a PIN that is no live contact does not.
  if (!s) return true;
  if (!store_.contact_exists(s->Outgoing.PIN, false)) return false;
  return store_.GetContactValue(s->Outgoing.PIN, "auth").AsInt() > 1;
}

bool SessionDispatcher::PendingRequest(const std::string& pin) const {
  return store_.contact_exists(pin, false) && store_.GetContactValue(pin, "auth").AsInt() == 0;
}

void SessionDispatcher::Note(const std::string& line) const {
  if (options_.hooks.note) {
    options_.hooks.note(line);
  } else {
    std::fprintf(stderr, "taliq: %s\n", line.c_str());
  }
}

// --- Deletion queue ---

void SessionDispatcher::QueueDeletion(const std::string& guid) {
  // The queue holds GUIDs, not pointers, so a session freed in the meantime is simply not found
  // when its turn comes.
  delete_sessions_.push_back(guid);
  if (!timer_enabled_) ArmDeletionTimer();
}

void SessionDispatcher::ArmDeletionTimer() {
  timer_enabled_ = true;
  if (options_.manual_ticks) return;
  if (platform::MainThread* main = platform::InstalledMainThread()) {
    deletion_timer_ = main->StartTimer(kDeletionTick, [this] { CheckDeletedSessions(); });
  }
}

void SessionDispatcher::CheckDeletedSessions() {
  // Each timer serves one tick: it is stopped here and a new one is armed below only if GUIDs
  // remain. Three queued GUIDs therefore take three ticks, about 300 ms.
  timer_enabled_ = false;
  if (deletion_timer_ != 0) {
    if (platform::MainThread* main = platform::InstalledMainThread()) main->StopTimer(deletion_timer_);
    deletion_timer_ = 0;
  }
  if (delete_sessions_.empty()) return;
  const std::string guid = delete_sessions_.front();
  delete_sessions_.pop_front();
  // The store's own session is never freed here: the store keeps using it.
  if (SessionPtr session = sessions_.GUIDToSession(guid, false);
      session && session != sessions_.own_session()) {
    sessions_.Remove(session.get());
  }
  if (!delete_sessions_.empty()) ArmDeletionTimer();
}

void SessionDispatcher::Free(const SessionPtr& session) {
  if (session && session != sessions_.own_session()) sessions_.Remove(session.get());
}

void SessionDispatcher::RaiseByRef(const std::function<void(SessionPtr&)>& event,
                                   const SessionPtr& session) {
  if (!event) return;
  // The event gets a copy to reset, so the caller's pointer still names the session that Free has
  // to remove.
  SessionPtr ref = session;
  event(ref);
  if (!ref) Free(session);
}

void SessionDispatcher::Terminate() {
  if (options_.hooks.devices_off) options_.hooks.devices_off();
  // Held here across Clear, which empties the registry, and then registered again because the
  // store goes on using it.
  const SessionPtr own = sessions_.own_session();
  sessions_.Clear();
  if (own) sessions_.SetOwnSession(own);
}

// --- Call control ---

void SessionDispatcher::ContactSend(const SessionPtr& session, const std::string& word,
                                    const std::string& tail) {
  const std::string& pin = session->Outgoing.PIN;
  // A contact whose "status" is 0 gets no text and the session is queued for deletion instead, so
  // a caller must not count on the session staying registered. The word brings its own closing bar
  // and the tail its own leading one.
  if (store_.GetContactValue(pin, "status").AsInt() != 0) {
    SendTo(store_.GetContactValue(pin, "pin").AsText(), word + session->GetSerialized() + tail);
  } else {
    QueueDeletion(session->GUID());
  }
}

void SessionDispatcher::EndCall(SessionPtr session) {
  if (!session) return;
  // The text goes out before the event, because the event may reset its pointer and so free the
  // session.
  if (LiveContact(*session)) ContactSend(session, "stop_call|", "");
  RaiseByRef(OnEndAVCall, session);
}

void SessionDispatcher::ToggleCall(const SessionPtr& session, const std::string& word) {
  if (!session) return;
  std::string tail(1, '|');
  tail += OwnPin();
  if (LiveContact(*session)) ContactSend(session, word, tail);
  // Runs the text just sent through the local handler as well, so both sides act on the same
  // words. The own PIN at its end names who toggled.
  Dispatch(word + session->GetSerialized() + tail, MessageOrigin{});
}

void SessionDispatcher::ToggleCallPause(SessionPtr session) {
  ToggleCall(session, "call_pause_toggle|");
}
void SessionDispatcher::ToggleCallMicrophone(SessionPtr session) {
  ToggleCall(session, "call_microphone_toggle|");
}
void SessionDispatcher::ToggleCallVideo(SessionPtr session) {
  ToggleCall(session, "call_video_toggle|");
}

void SessionDispatcher::ToggleFullScreen(SessionPtr session) {
  if (session) RaiseByRef(OnToggleFullScreen, session);
}

void SessionDispatcher::ShareFile(SessionPtr session) {
  if (session) RaiseByRef(OnShareFile, session);
}

void SessionDispatcher::StartCall(SessionPtr session, TZEMContactCallStyle style) {
  if (!session) return;
  // Towards a live contact the callee styles send nothing here; the called side replies through
  // Answer.
  if (LiveContact(*session) && (style == TZEMContactCallStyle::csAudioCallee ||
                                style == TZEMContactCallStyle::csVideoCallee)) {
    return;
  }
  ContactSend(session, "start_call|", "");
}

void SessionDispatcher::Answer(SessionPtr session) {
  if (!session || !LiveContact(*session)) return;
  // An unset hook counts as a missing device.
  const auto available = [](const std::function<bool()>& hook) { return hook && hook(); };
  // Active streams without a device are set to idle before the session is serialised, so the
  // answer tells the caller what this side can really do. With a microphone but no webcam, an
  // active micState stays csActive and an active videoState goes out as csIdle.
  if (session->Incoming.micState == TStreamStateSession::csActive &&
      !available(options_.hooks.microphone_available)) {
    session->Incoming.micState = TStreamStateSession::csIdle;
  }
  if (session->Outgoing.audioState == TStreamStateSession::csActive &&
      !available(options_.hooks.sound_card_available)) {
    session->Outgoing.audioState = TStreamStateSession::csIdle;
  }
  if (session->Incoming.videoState == TStreamStateSession::csActive &&
      !available(options_.hooks.webcam_available)) {
    session->Incoming.videoState = TStreamStateSession::csIdle;
  }
  ContactSend(session, "answer_call|", "");
}

}  // namespace taliq::overlay
