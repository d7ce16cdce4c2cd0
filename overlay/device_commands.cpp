// The own-device words of the session dispatcher ("zelk", "quor" and the location records
// they carry) and the "cache", "share" and "desktop" words.
#include <array>

#include "overlay/session_dispatcher.h"
#include "overlay/session_fields.h"

namespace taliq::overlay {
namespace {

// Calls an event hook if one is set, so the handlers below can raise events without testing for a
// listener.
template <typename Event, typename... Args>
void Raise(const Event& event, Args&&... args) {
  if (event) event(std::forward<Args>(args)...);
}

// The receiver compares with exactly "true" (ReadRecordField), so these spellings are part of the
// record format.
std::string Flag(const Value& value) { return value.AsBool() ? "true" : "false"; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Drops quote characters anywhere in the text, not just the outer pair that Quoted adds: "Bob's
// PC" in double quotes is stored as Bobs PC.
std::string WithoutQuotes(std::string text) {
  std::erase_if(text, [](char c) { return c == '"' || c == '\''; });
  return text;
}

// The wire word for a stored security number; SecurityNumber reads it back, so 1 travels as
// "private" and is stored as 1 again.
std::string SecurityWord(int64_t security) {
  switch (security) {
    case 0:
      return "public";
    case 1:
      return "private";
    case 2:
      return "shared";
    default:
      return "unknown";
  }
}

int64_t SecurityNumber(std::string word) {
  // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
  // be negative, hence the cast to unsigned char.
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "private") return 1;
  if (word == "shared") return 2;
  // "public", "unknown" and words outside the list all read as 0.
  return 0;
}

// How each stored field of a location record is read.
enum class FieldKind { kText, kUnquoted, kInt32, kInt64, kFlag, kDouble, kSecurity, kSkip };

// One position of the record: the column it is stored under and how its text is read. The position
// in the table is the position on the wire.
struct RecordField {
  std::string_view column;
  FieldKind kind;
};

// Fields 2 to 29 of the record, in order.
constexpr std::array<RecordField, 28> kRecordFields = {{
    {"alias", FieldKind::kUnquoted},
    {"location_type", FieldKind::kText},
    {"security", FieldKind::kSecurity},
    {"uri", FieldKind::kUnquoted},
    {"key", FieldKind::kText},
    {"secret", FieldKind::kText},
    {"ip", FieldKind::kText},
    {"port", FieldKind::kInt32},
    {"dhtport", FieldKind::kSkip},
    {"last_access", FieldKind::kInt32},
    {"show_hidden_files", FieldKind::kFlag},
    {"show_system_files", FieldKind::kFlag},
    {"socks_type", FieldKind::kInt32},
    {"index_location", FieldKind::kFlag},
    {"index_priority", FieldKind::kInt32},
    {"max_connections", FieldKind::kInt32},
    {"socks_ip", FieldKind::kText},
    {"socks_port", FieldKind::kInt32},
    {"socks_username", FieldKind::kText},
    {"socks_password", FieldKind::kText},
    {"upload_band_allow", FieldKind::kDouble},
    {"download_band_allow", FieldKind::kDouble},
    {"more_resource_use_on_idle", FieldKind::kFlag},
    {"limite_upload", FieldKind::kInt32},
    {"max_uploadl_per_ip", FieldKind::kInt32},
    {"max_download_allowed", FieldKind::kInt32},
    {"total_size", FieldKind::kInt64},
    {"free_size", FieldKind::kInt64},
}};

// The stored value of one record field; nothing for a number that does not read.
std::optional<Value> ReadRecordField(FieldKind kind, const std::string& text) {
  switch (kind) {
    case FieldKind::kText:
    // A skipped field still yields a value, because an empty result would make StoreLocationRecord
    // reject the whole record.
    case FieldKind::kSkip:
      return Value(text);
    case FieldKind::kUnquoted:
      return Value(WithoutQuotes(text));
    case FieldKind::kInt32:
      if (const auto n = ParseDecimal<int32_t>(text)) return Value(*n);
      return std::nullopt;
    case FieldKind::kInt64:
      if (const auto n = ParseDecimal<int64_t>(text)) return Value(*n);
      return std::nullopt;
    case FieldKind::kFlag:
      return Value(text == "true");
    case FieldKind::kDouble:
      if (const auto d = Value(text).ToDouble()) return Value(*d);
      return std::nullopt;
    case FieldKind::kSecurity:
      return Value(SecurityNumber(text));
  }
  return std::nullopt;
}

}  // namespace

// Builds this device's record: its id as field 1, then 28 fields joined by "|". The receiver reads
// by position, so the order of the add calls must match kRecordFields; a field added or moved here
// needs the same change there, and both devices must agree on it.
std::string SessionDispatcher::LocationRecord() {
  const std::string& id = options_.device_id;
  const auto value = [&](std::string_view column) { return store_.GetLocationValue(id, column); };
  const std::string app = std::to_string(store_.store().application_id());
  std::string record = id;
  const auto add = [&record](const std::string& field) { record += "|" + field; };
  add(Quoted(value("alias").AsText()));
  add(value("location_type").AsText());
  add(SecurityWord(value("security").AsInt()));
  // The address is built from the device id rather than read from the store.
  add(Quoted("zelk://" + id));
  add(value("key").AsText());
  add(value("secret").AsText());
  add(value("ip").AsText());
  // Both ports come from the configuration under a key ending in the application id, such as
  // "port_3" for id 3, not from the location row. The receiver stores the first and only reads
  // past the second.
  add(std::to_string(store_.GetConfigValue("port_" + app).AsInt()));
  add(std::to_string(store_.GetConfigValue("dhtport_" + app).AsInt()));
  add(std::to_string(value("last_access").AsInt()));
  add(Flag(value("show_hidden_files")));
  add(Flag(value("show_system_files")));
  add(std::to_string(value("socks_type").AsInt()));
  add(Flag(value("index_location")));
  add(std::to_string(value("index_priority").AsInt()));
  add(std::to_string(value("max_connections").AsInt()));
  add(value("socks_ip").AsText());
  add(std::to_string(value("socks_port").AsInt()));
  add(value("socks_username").AsText());
  add(value("socks_password").AsText());
  // A value that does not convert goes out as 0, since the receiver drops a record whose number
  // does not read.
  add(Value(value("upload_band_allow").ToDouble().value_or(0)).AsText());
  add(Value(value("download_band_allow").ToDouble().value_or(0)).AsText());
  add(Flag(value("more_resource_use_on_idle")));
  add(std::to_string(value("limite_upload").AsInt()));
  add(std::to_string(value("max_uploadl_per_ip").AsInt()));
  add(std::to_string(value("max_download_allowed").AsInt()));
  add(std::to_string(value("total_size").AsInt()));
  add(std::to_string(value("free_size").AsInt()));
  return record;
}

// Starts an exchange of records: the peer's HandleZelk stores this one and answers with its own as
// "quor", which HandleQuor takes without replying, so the exchange ends after two texts.
void SessionDispatcher::PushNewLocationData(const TZEMNetworkSession& session) {
  SendTo(session.Outgoing.PIN, "zelk|" + OwnSessionText() + "|info|" + LocationRecord());
}

// Reads fields 2 to 29 from r.data, so the caller must have taken the location id already. All
// fields are read before the first write to the store. True means the record was readable, not
// that a row was added.
bool SessionDispatcher::StoreLocationRecord(Received& r, const std::string& location_id) {
  std::vector<std::pair<std::string_view, Value>> values;
  for (const RecordField& field : kRecordFields) {
    const auto value = ReadRecordField(field.kind, FetchField(r.data));
    // A number that does not read drops the whole record: nothing half stored.
    if (!value) return false;
    // The skipped field has been consumed by now, which keeps the later fields in their positions.
    if (field.kind != FieldKind::kSkip) values.emplace_back(field.column, *value);
  }
  // An empty id or a location already known counts as success and leaves the store as it is; the
  // callers then still raise their events.
  if (location_id.empty() || store_.location_exists(location_id)) return true;
  // A new row goes right behind the existing ones: with 3 locations the index is 3. A negative
  // count is taken as 0. The index is read once so that all writes below go to the same row.
  const int32_t index = std::max<int32_t>(store_.locations(), 0);
  store_.SetLocationByIndexValue(index, "online", Value(true));
  store_.SetLocationByIndexValue(index, "location_id", Value(location_id));
  for (const auto& [column, value] : values) store_.SetLocationByIndexValue(index, column, value);
  return true;
}

// Handles a request from another of the account's devices. "info" swaps location records; any
// other word is passed to AnswerDeviceRequest. False means the text was refused: no readable
// session, an echo, a sender that is not an own device, or a malformed record.
bool SessionDispatcher::HandleZelk(Received& r) {
  if (!ReadSession(r, true) || Echo(*r.session) || !r.origin.own_device) return false;
  const SessionPtr s = r.session;
  const std::string sub = NextField(r.data);
  if (sub == "info") {
    const std::string location_id = FetchField(r.data);
    if (!StoreLocationRecord(r, location_id)) return false;
    SendTo(s->Outgoing.PIN, "quor|" + OwnSessionText() + "|info|" + LocationRecord());
    Raise(OnContactStatusChanged, *s, std::string("info"));
    Raise(OnLocationOnline, *s, location_id);
    return true;
  }
  // Without both answer sources the request counts as handled but gets no reply.
  if (options_.device.answer.local == nullptr || options_.device.answer.own == nullptr) {
    return true;
  }
  // The answer goes to the account's own PIN only, whatever the request's session says.
  if (const auto reply = AnswerDeviceRequest(r.whole, r.origin, options_.device.answer)) {
    SendTo(OwnPin(), *reply);
  }
  return true;
}

// Handles the replying side of HandleZelk, under the same entry checks. An "info" record is stored
// but not answered; answering it would keep two devices replying to each other.
bool SessionDispatcher::HandleQuor(Received& r) {
  if (!ReadSession(r, true) || Echo(*r.session) || !r.origin.own_device) return false;
  const SessionPtr s = r.session;
  const std::string sub = NextField(r.data);
  // For "info" this field is the location id; other replies are parsed again from r.whole, so
  // taking it here costs them nothing.
  const std::string key = NextField(r.data);
  if (sub == "info") {
    if (!StoreLocationRecord(r, key)) return false;
    Raise(OnContactStatusChanged, *s, std::string("info"));
    Raise(OnLocationOnline, *s, key);
    return true;
  }
  if (options_.device.answer.own != nullptr && options_.device.adapters) {
    HandleDeviceReply(r.whole, r.origin, *options_.device.answer.own, options_.device.adapters());
  }
  return true;
}

bool SessionDispatcher::HandleCache(Received& r) {
  if (!ReadSession(r, true) || Echo(*r.session)) return false;
  NextField(r.data);
  return true;
}

// Turns share words into events. Unlike the other own-device handlers it does not ask for an
// own-device origin, only that the session is not ignored. An unknown word raises nothing and
// still counts as handled.
bool SessionDispatcher::HandleShare(Received& r) {
  if (!ReadSession(r, true) || Ignored(r.session)) return false;
  const TZEMNetworkSession& s = *r.session;
  // Malformed numbers read as 0; the numbers travel as their low 32 bits.
  const auto number = [](const std::string& text) {
    return ParseDecimal<int64_t>(text).value_or(0);
  };
  // For example 4294967297 (2^32 + 1) becomes 1, and -1 becomes 4294967295.
  const auto low = [](int64_t n) { return static_cast<uint32_t>(static_cast<uint64_t>(n)); };
  const std::string sub = NextField(r.data);
  if (sub == "request") {
    // Numbers are read into locals before the event is raised: NextField shortens r.data, and C++
    // does not fix the order in which call arguments are evaluated. The size keeps its 64 bits,
    // unlike the numbers of "read" and "write".
    const int64_t size = number(NextField(r.data));
    Raise(OnContactShareRequest, s, r.data, size);
  } else if (sub == "read") {
    const int64_t offset = number(NextField(r.data));
    Raise(OnContactShareRead, s, low(offset), low(number(r.data)));
  } else if (sub == "write") {
    const int64_t offset = number(NextField(r.data));
    const int64_t length = number(NextField(r.data));
    const int64_t total = number(NextField(r.data));
    // The rest of r.data is passed on unsplit, so the written bytes may themselves contain "|".
    Raise(OnContactShareWrite, s, low(offset), low(length), low(total), r.data);
  } else if (sub == "done") {
    Raise(OnContactShareDone, s, r.data);
  } else if (sub == "pause") {
    Raise(OnContactSharePause, s, r.data);
  } else if (sub == "cancel") {
    Raise(OnContactShareCancel, s, r.data);
  }
  return true;
}

bool SessionDispatcher::HandleDesktop(Received& r) {
  // Only sealed own-device texts reach here (the entry checks), so no contact starts frames.
  if (!ReadSession(r, true) || !r.origin.own_device) return false;
  const SessionPtr s = r.session;
  const std::string sub = NextField(r.data);
  if (sub == "init") {
    // The rest of the text is the share id; the listing comes before Resume so that a new thread
    // finds it on its first pass.
    desktop_->List(r.data);
    desktop_->Resume();
    // The requester receives this as the "start" word below, which raises its OnDesktopInit.
    SendTo(s->Outgoing.PIN, "desktop|" + s->GetSerialized() + "|start|init");
  } else if (sub == "start") {
    Raise(OnDesktopInit, *s);
  } else if (sub == "data") {
    // The frame is whatever follows "|data|", taken whole because its bytes may include "|".
    Raise(OnDesktopData, *s, r.data);
  } else if (sub == "done") {
    // Takes away one listing only, so an id listed twice is still sent once per pass. The thread
    // keeps running when the list becomes empty and sends nothing.
    desktop_->Remove(r.data);
    Raise(OnDesktopDone, *s);
  }
  return true;
}

}  // namespace taliq::overlay
