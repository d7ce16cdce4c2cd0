// The sprite folders that show a program of the suite in the settings
// window: the large icon of the background page and the small icon of a row
// of the update list.
//
// The applications' folders are the application table's key folders, the
// same the setup wizard plays: key + "128" and key + "26" (application 1
// "messenger", 2 "contacts", 5 "files"; foundation/application_config.h).
//
// Threads: pure functions; any thread.
#ifndef TALIQ_APP_WINDOWS_PROGRAM_ICONS_H_
#define TALIQ_APP_WINDOWS_PROGRAM_ICONS_H_

#include <QString>
#include <cstdint>

namespace taliq::windows {

// The background page's icon of target application `id`: the folder of
// applications 1, 2 and 5 at 128 pixels; empty (no icon) for any other id.
QString BackgroundPageIconFolder(uint8_t id);

// The update list's icon of application `id`: "update26" for the setup
// program (0), "taliq26" for the run-time libraries (100), the folder of
// applications 1, 2 and 5 at 26 pixels; empty (no icon) for any other id.
QString UpdateRowIconFolder(uint8_t id);

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_PROGRAM_ICONS_H_
