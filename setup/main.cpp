// taliq-setup: the suite's setup program. It installs, updates, repairs and
// uninstalls the suite's applications through its wizard; the command line
// chooses the pages (setup/command_line.h).
#include <QApplication>
#include <string>
#include <vector>

#include "setup/demo_autopilot.h"
#include "setup/program.h"
#include "setup/text_warm_up.h"

int main(int argc, char** argv) {
  taliq::setup::InstallStopSignals();
  // The font configuration loads while the application object connects to the display. A
  // start with parameters waits first and loads it then, leaving the cores to that connection.
  if (argc <= 1) taliq::setup::StartFontConfigLoad();
  QApplication application(argc, argv);
  std::vector<std::string> parameters(argv + 1, argv + argc);
  taliq::setup::ProgramOptions options;
  options.on_wizard = taliq::setup::AttachDemoAutopilot;
  return taliq::setup::RunSetupProgram(parameters, options);
}
