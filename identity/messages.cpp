// The message log of the profile: logging, sending, resending, confirming and reading chat and
// system messages.
#include "identity/profile_records.h"
#include "identity/profile_records_internal.h"
#include "identity/tuid.h"

namespace taliq::identity {

void ProfileRecords::log_message(uint8_t app_id, std::string_view pin_from,
                                 std::string_view pin_to, std::string_view msg, uint32_t timing,
                                 TUniversalMessageType type, bool isread,
                                 std::string_view unique) {
  tuid& u = self();
  if (!u.SignedIn() || !u.fauth()) return;
  int64_t id = 0;
  {
    auto lock = u.store().Lock();
    if (!u.store().HasTable("message")) return;
    id = u.store().AppendRow("message", {{"from_msg", Value(pin_from)},
                                         {"app", app_id},
                                         {"to_msg", Value(pin_to)},
                                         {"msg", Value(msg)},
                                         {"type_msg", UniversalMessageTypeToInt(type)},
                                         {"time_msg", timing},
                                         {"isread", isread ? 1 : 0},
                                         {"unique_msg", Value(unique)},
                                         {"_upd_", records::Now()},
                                         {"_del_", 0}});
  }
  SendRow("message", id);
}

}  // namespace taliq::identity
