// taliq-contacts: the suite's contacts application (application id 2).
#include <QApplication>

#include "app/windows/suite_application.h"
#include "setup/stop_signals.h"

int main(int argc, char** argv) {
  taliq::setup::InstallStopSignals();
  QApplication application(argc, argv);
  return taliq::windows::RunSuiteApplication(2);
}
