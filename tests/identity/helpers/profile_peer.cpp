// Another program of the suite for the tests of a profile shared by several programs: it runs
// an identity store and obeys one command per line of its standard input, reporting on its
// standard output.
//
//   profile_peer SETTINGS_FILE TRANSACTIONS_FOLDER SYNC_FOLDER APP_ID
//
// Commands: "register USER PASSWORD" (registers and takes the supernodes' confirmation),
// "login USER PASSWORD", "logout", "quit". Reports, one per line: "ready", "success",
// "failure", "registered", "logout complete", "sent <command>", "bye".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "identity/tuid.h"
#include "platform/plain_loop.h"

namespace {

void Report(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  taliq::platform::PlainLoop loop;
  taliq::platform::ScopedMainThread scoped(loop);
  taliq::tuid uid({.settings_file = argv[1],
                   .application_id = static_cast<uint8_t>(std::atoi(argv[4])),
                   .device_id = "PEER",
                   .transactions_folder = argv[2],
                   .sync_folder = argv[3]});
  uid.SendToSupernodes = [](uint8_t command, const std::string&) {
    Report("sent " + std::to_string(command));
    return true;
  };
  uid.OnLoginSuccess = [] { Report("success"); };
  uid.OnLoginFailure = [] { Report("failure"); };
  uid.OnRegistered = [] { Report("registered"); };
  uid.OnLogoutComplete = [] { Report("logout complete"); };
  bool done = false;
  auto obey = [&](const std::string& line) {
    std::istringstream words(line);
    std::string command, user, password;
    words >> command >> user >> password;
    if (command == "register") {
      uid.Register(user, password);
      uid.OnProfileSynced("profile_sync");
    } else if (command == "login") {
      uid.login(user, password);
    } else if (command == "logout") {
      uid.StartLogout();
    } else if (command == "quit") {
      done = true;
    }
  };
  std::thread reader([&loop, &obey] {
    std::string line;
    while (std::getline(std::cin, line)) loop.Post([&obey, line] { obey(line); });
    loop.Post([&obey] { obey("quit"); });
  });
  reader.detach();
  Report("ready");
  while (!done) loop.RunUntil([&] { return done; }, std::chrono::seconds(1));
  Report("bye");
  std::_Exit(0);
}
