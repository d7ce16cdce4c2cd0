// Small helpers shared by the definitions of ProfileRecords; not for other callers.
#ifndef TALIQ_IDENTITY_PROFILE_RECORDS_INTERNAL_H_
#define TALIQ_IDENTITY_PROFILE_RECORDS_INTERNAL_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace taliq::identity::records {

// Unix seconds: the change and deletion stamps of rows.
inline int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// `text` with "&", "<" and ">" written as entities, so a rich-text caption shows it as typed.
std::string EscapeCaption(std::string_view text);

}  // namespace taliq::identity::records

#endif  // TALIQ_IDENTITY_PROFILE_RECORDS_INTERNAL_H_
