// The product pages of the settings window: the product page
// (`TaliqFrame`: logo, versions, links), the about text
// (`TaliqAboutFrame`), the privacy policy (`TaliqPrivacyPolicyFrame`), both
// shown from their top at every bring-up, and the contact form
// (`TaliqContactFrame`), reset at every bring-up. The contact form has no
// endpoint to send to: its "Send" button stays inert.
//
// Ownership: pages of the settings window. Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_SETTINGS_PRODUCT_PAGES_H_
#define TALIQ_APP_WINDOWS_SETTINGS_PRODUCT_PAGES_H_

#include <array>
#include <string_view>

#include "app/windows/settings_page.h"

namespace taliq::ui {
class THtPanel;
class TZEMButton;
class TZEMLabel;
class TZEMRadioButton;
class TZEMTransformer;
}  // namespace taliq::ui

namespace taliq::windows {

class TTaliqFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TTaliqFrame(TZEMSettingsForm* window);
  void Prepare() override;

  ui::TImage2D* TaliqLogo = nullptr;
  ui::TZEMLabel* ProductVersionLabel = nullptr;
  ui::TZEMLabel* TaliqVersionLabel = nullptr;
  ui::TZEMLabel* AboutUsLabel = nullptr;
  ui::TZEMLabel* ContactUsLabel = nullptr;
  ui::TZEMLabel* PrivacyPolicyLabel = nullptr;
};

// A page that shows one of the program's HTML texts in a scrolling white
// box. The text is laid out on the page's first showing, not with the
// window: most runs never open these pages, and the layout would otherwise
// hold up every program start.
class THtmlTextPage : public TSettingsPage {
  Q_OBJECT

 public:
  // `resource` names a text of the settings resources that lives as long as
  // the program (a literal).
  THtmlTextPage(TZEMSettingsForm* window, const QString& name, int width, int height,
                const QString& caption, std::string_view resource, int box_y);
  // Fills the text on the first call, then scrolls it back to its top.
  void Prepare() override;
  // Scrolls by `pixels` (down when positive), as the wheel does.
  void ScrollBy(int pixels);

  ui::TZEMTransformer* Box = nullptr;
  ui::THtPanel* Panel = nullptr;

 private:
  // Puts the resource's HTML into the panel, once.
  void FillText();

  std::string_view resource_;
  bool filled_ = false;
};

class TTaliqAboutFrame : public THtmlTextPage {
  Q_OBJECT

 public:
  explicit TTaliqAboutFrame(TZEMSettingsForm* window);
  void Prepare() override;

  ui::TImage2D* TaliqSettingsImage = nullptr;
};

class TTaliqPrivacyPolicyFrame : public THtmlTextPage {
  Q_OBJECT

 public:
  explicit TTaliqPrivacyPolicyFrame(TZEMSettingsForm* window);
};

class TTaliqContactFrame : public TSettingsPage {
  Q_OBJECT

 public:
  explicit TTaliqContactFrame(TZEMSettingsForm* window);
  void Prepare() override;

  ui::TZEMTransformer* ContactNameEdit = nullptr;
  ui::TZEMTransformer* ContactSecondEdit = nullptr;
  std::array<ui::TZEMRadioButton*, 4> ContactDepartments{};
  ui::TZEMButton* SendButton = nullptr;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SETTINGS_PRODUCT_PAGES_H_
