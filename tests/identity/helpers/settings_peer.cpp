// A second program of the suite for the tests of the shared settings file: it opens the file as
// application `app_id`, writes one setting, runs its synchronisation timer until its "apps" row
// asks it to end (or a time limit passes), and then writes the value it sees of another key to
// a report file.
//
//   settings_peer FILE APP_ID INTERVAL_MS SET_KEY SET_VALUE WATCH_KEY REPORT
//
// Exit status: 0 after a quit request, 3 when the time limit passed first, 2 on bad arguments.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "identity/tuid.h"
#include "platform/plain_loop.h"

int main(int argc, char** argv) {
  if (argc != 8) return 2;
  taliq::platform::PlainLoop loop;
  taliq::platform::ScopedMainThread scoped(loop);
  bool quit = false;
  std::string seen;
  {
    taliq::tuid uid({.settings_file = argv[1],
                     .application_id = static_cast<uint8_t>(std::atoi(argv[2])),
                     .sync_interval = std::chrono::milliseconds(std::atoi(argv[3]))});
    uid.OnApplicationQuit = [&] {
      quit = true;
      loop.Quit();
    };
    uid.SetConfigValue(argv[4], argv[5]);
    loop.RunUntil([&] { return quit; }, std::chrono::seconds(60));
    seen = uid.GetConfigValue(argv[6]).AsText();
  }
  std::ofstream(argv[7]) << argv[6] << "=" << seen << "\n";
  return quit ? 0 : 3;
}
