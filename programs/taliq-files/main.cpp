// taliq-files: the suite's file application (application id 5).
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/windows/suite_application.h"
#include "app/windows/suite_command_line.h"
#include "setup/runtime_start.h"
#include "setup/stop_signals.h"

int main(int argc, char** argv) {
  constexpr const char* kProgram = "taliq-files";
  if (const auto code = taliq::windows::AnswerUsage(kProgram, {argv + 1, argv + argc}, stdout)) {
    return *code;
  }
  taliq::setup::MakeOsHelperEarly();
  taliq::setup::InstallStopSignals();
  QApplication application(argc, argv);
  // Qt has taken its own options out of argv.
  if (const auto code =
          taliq::windows::RefuseArguments(kProgram, {argv + 1, argv + argc}, stderr)) {
    return *code;
  }
  return taliq::windows::RunSuiteApplication(5);
}
