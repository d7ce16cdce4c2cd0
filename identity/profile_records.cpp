// The helpers every family of ProfileRecords shares: the way to the store, record ids, row
// positions, soft deletes and the sending of changed rows.
#include "identity/profile_records.h"

#include "foundation/encodings.h"
#include "foundation/process.h"
#include "foundation/sha1.h"
#include "identity/profile_records_internal.h"
#include "identity/tuid.h"

namespace taliq::identity {

namespace records {

std::string EscapeCaption(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace records

tuid& ProfileRecords::self() { return static_cast<tuid&>(*this); }

std::string ProfileRecords::NewRecordId() {
  return BytesToHex(Sha1Str(tprocess::CreateGUIDEx(true))).substr(0, 10);
}

void ProfileRecords::SendRow(std::string_view table, int64_t id) {
  tuid& u = self();
  if (!u.fSyncRemotes.load() || !u.fauth() || u.locations_online() <= 0) return;
  std::string payload;
  {
    auto lock = u.store().Lock();
    // The same "sync|" row text as every other changed row of the store.
    payload = u.fPersonalPIN + ";sync|" + AssembleRowText(table, u.store().ReadRow(table, id));
  }
  u.Send(payload);
}

int32_t ProfileRecords::PositionOf(std::string_view table, int64_t id) {
  std::vector<int64_t> ids = self().store().FindRows(table, {}, RowFilter::kAny);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == id) return static_cast<int32_t>(i);
  }
  return -1;
}

bool ProfileRecords::LiveRowAt(std::string_view table, int32_t index, int64_t* id) {
  if (index < 0) return false;
  TableStore& store = self().store();
  std::optional<int64_t> row = store.RowAt(table, index, RowFilter::kAny);
  if (!row) return false;
  if (store.ReadCell(table, *row, "_del_").AsInt() > 0) return false;
  *id = *row;
  return true;
}

void ProfileRecords::SoftDelete(std::string_view table, const std::vector<int64_t>& ids) {
  const int64_t now = records::Now();
  for (int64_t id : ids) self().store().UpdateRow(table, id, {{"_del_", now}, {"_upd_", now}});
}

}  // namespace taliq::identity
