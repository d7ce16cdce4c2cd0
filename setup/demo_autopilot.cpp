#include "setup/demo_autopilot.h"

#include <QDir>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "setup/setup_form.h"
#include "ui/framework/check_box.h"

namespace taliq::setup {

void AttachDemoAutopilot(TSetupForm& form) {
  const char* grabs_env = std::getenv("TALIQ_SETUP_GRABS");
  const char* pilot_env = std::getenv("TALIQ_SETUP_AUTOPILOT");
  const QString grabs = grabs_env != nullptr ? QString::fromUtf8(grabs_env) : QString();
  const bool pilot = pilot_env != nullptr && std::string(pilot_env) == "1";
  if (grabs.isEmpty() && !pilot) return;
  if (!grabs.isEmpty()) QDir().mkpath(grabs);

  auto* timer = new QTimer(&form);
  timer->setInterval(200);
  auto last = std::make_shared<QString>();
  auto count = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, &form, [&form, grabs, pilot, last, count] {
    const QString page = form.PageOnScreen();
    if (page.isEmpty()) return;
    if (page != *last) {
      *last = page;
      if (!grabs.isEmpty()) {
        form.grab().save(QString("%1/%2_%3.png").arg(grabs).arg(++*count, 2, 10, QChar('0')).arg(page));
      }
      return;
    }
    if (!pilot) return;
    if (page == "LicenseFrame" && !form.LicenseStepCheckBox()->isChecked()) {
      form.LicenseStepCheckBox()->SetChecked(true);
      form.LicenseStepCheckBox()->OnChange(form.LicenseStepCheckBox());
    } else if (page == "ThankYouFrame" || page == "UpToDateFrame" ||
               page == "NoInternetFrame" || page == "NetworkErrorFrame") {
      if (page == "ThankYouFrame") {
        form.ThankYouFinish();
      } else {
        form.close();
      }
    } else if (form.ForwardEnabled()) {
      form.OnNavigationRightClick();
    }
  });
  timer->start();
}

}  // namespace taliq::setup
