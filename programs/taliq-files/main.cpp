// taliq-files: the suite's file application (application id 5).
#include <QApplication>

#include "app/windows/suite_application.h"
#include "setup/stop_signals.h"

int main(int argc, char** argv) {
  taliq::setup::InstallStopSignals();
  QApplication application(argc, argv);
  return taliq::windows::RunSuiteApplication(5);
}
