// taliq-setup: the suite's setup program. It installs, updates, repairs and
// uninstalls the suite's applications through its wizard; the command line
// chooses the pages (setup/command_line.h).
#include <QApplication>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "setup/command_line.h"
#include "setup/demo_autopilot.h"
#include "setup/program.h"
#include "setup/runtime_start.h"
#include "setup/session_bus_warm_up.h"
#include "ui/framework/font_config_load.h"

int main(int argc, char** argv) {
  // The usage needs no display: it is answered before the application object connects to one.
  if (taliq::setup::WantsHelp({argv + 1, argv + argc})) {
    std::fputs(taliq::setup::Usage(), stdout);
    return 0;
  }
  taliq::setup::MakeOsHelperEarly();
  // Without parameters the session's bus is looked up from here on, while the process is still
  // small: without a bus, the look-up forks the process to launch a helper, and a fork costs in
  // proportion to the memory mapped and written until then, for every thread
  // (setup/session_bus_warm_up.h). A start with parameters looks it up in its wait, which the
  // fork then does not lengthen.
  std::optional<taliq::setup::SessionBusWarmUp> session_bus_warm_up;
  if (argc <= 1) session_bus_warm_up.emplace();
  taliq::setup::InstallStopSignals();
  // The font configuration loads while the application object connects to the display. A
  // start with parameters waits first and loads it then, leaving the cores to that connection.
  if (argc <= 1) taliq::ui::StartFontConfigLoad();
  QApplication application(argc, argv);
  // Qt has taken its own options out of argv.
  std::vector<std::string> parameters(argv + 1, argv + argc);
  if (const auto unknown = taliq::setup::FirstUnknownParameter(parameters)) {
    std::fprintf(stderr, "taliq-setup: unknown parameter \"%s\" (see taliq-setup --help)\n",
                 unknown->c_str());
    return 2;
  }
  taliq::setup::ProgramOptions options;
  options.on_wizard = taliq::setup::AttachDemoAutopilot;
  return taliq::setup::RunSetupProgram(parameters, options);
}
