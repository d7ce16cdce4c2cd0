/*
 * Gives the settings pages their common base class and a few free helpers. A page creates its
 * controls through Label, Text and Picture, which apply the shared look, and gets its sprite
 * animator from Animator on first use. The destructor detaches the animator and the handlers
 * before Qt deletes the controls. The location readers turn a missing store or row into a neutral
 * value, so pages can read without checking first.
 */
#include "app/windows/settings_page.h"

#include <algorithm>
#include <cmath>

#include "app/windows/settings_window.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/html_text.h"
#include "ui/framework/progress_slider.h"
#include "ui/framework/label.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/transformer.h"

namespace taliq::windows {

// A negative count from the store is raised to 0, so callers can use the result directly as a loop
// limit.
int LocationRows(tuid* store) { return store != nullptr ? std::max(0, store->locations()) : 0; }

// A failed lookup and a stored empty text look the same to the caller. LocationInt has the same
// property with 0.
std::string LocationText(tuid* store, int index, std::string_view column) {
  Value value;
  if (store == nullptr || !store->GetLocationByIndexValue(index, column, value)) return {};
  return value.AsText();
}

int64_t LocationInt(tuid* store, int index, std::string_view column) {
  Value value;
  if (store == nullptr || !store->GetLocationByIndexValue(index, column, value)) return 0;
  return value.AsInt();
}

ui::TZEMTransformer* EditField(QWidget* parent, int x, int y, int w) {
  auto* field = new ui::TZEMTransformer(parent);
  field->SetType(ui::TZEMTransformerType::ttEditBox);
  field->SetBounds(x, y, w, 22);
  return field;
}

ui::TZEMTransformer* SecretField(QWidget* parent, int x, int y, int w) {
  auto* field = new ui::TZEMTransformer(parent);
  // The eye is made with the edit box, so it is asked for first.
  field->SetEyeButtonEnabled(true);
  field->SetType(ui::TZEMTransformerType::ttEditBox);
  field->SetBounds(x, y, w, 22);
  field->SetIsPassword(true);
  if (ui::TZEMAdvancedButton* eye = field->EyeButton()) {
    eye->setCursor(Qt::PointingHandCursor);
    eye->OnClick = [field, eye](QObject*) {
      // The new state is the opposite of the current one, and the images follow it. The field
      // starts masked, so the first click gives false: the text is shown, the image becomes
      // "uid_eye_on" and the hover image "uid_eye_off".
      const bool masked = !field->isPassword();
      field->SetIsPassword(masked);
      eye->SetImage(masked ? "uid_eye_off" : "uid_eye_on");
      eye->SetHover(masked ? "uid_eye_on" : "uid_eye_off");
    };
  }
  return field;
}

// Each channel, alpha included, is rounded to the nearest value: 0 to 255 at 0.5 is 127.5 and
// gives 128, where plain truncation would give 127. `t` is not clamped, so the caller must keep it
// in range.
QColor MixColour(const QColor& from, const QColor& to, double t) {
  auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
  return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                channel(from.blue(), to.blue()), channel(from.alpha(), to.alpha()));
}

TSettingsPage::TSettingsPage(TZEMSettingsForm* window, const QString& name, int width, int height,
                             const QString& caption)
    : ui::TFrame2D(window), TagString(caption), window_(window) {
  setObjectName(name);
  SetBounds(0, 0, width, height);
  SetVisible(false);
}

TSettingsPage::~TSettingsPage() {
  // The animator exists only if the page asked for one through Animator.
  if (animator_) animator_->UnregisterAnimation();
  // The controls go with the page's QWidget base, after the page's own
  // members; an input field that empties itself on the way out must find
  // no handler of the page.
  for (auto* field : findChildren<ui::TZEMTransformer*>()) field->OnChanging = nullptr;
  // findChildren searches the whole tree below the page, so controls nested in panels or scenes
  // are covered too.
  for (auto* check : findChildren<ui::TZEMCheckBox*>()) check->OnChange = nullptr;
  for (auto* radio : findChildren<ui::TZEMRadioButton*>()) {
    radio->OnChecked = nullptr;
    radio->OnUnchecked = nullptr;
  }
  for (auto* slider : findChildren<ui::TZEMProgressSlider*>()) {
    slider->OnLeftProgressSlider = nullptr;
    slider->OnRightProgressSlider = nullptr;
  }
}

ui::TZEMLabel* TSettingsPage::Label(const QString& text, int x, int y, QWidget* parent) {
  auto* label = new ui::TZEMLabel(parent != nullptr ? parent : this);
  label->SetWordWrap(false);
  label->SetText(text);
  label->SetPosition(x, y);
  return label;
}

// Unlike Label and Picture, this passes the parent on as given and does not fall back to the page.
ui::TZEMHTMLText* TSettingsPage::Text(QWidget* parent, const QString& html, int x, int y, int w,
                                      int h) {
  auto* text = new ui::TZEMHTMLText(parent);
  text->SetBounds(x, y, w, h);
  text->SetWordWrap(false);
  text->SetHitTest(false);
  text->SetFontColor(kSettingsGrey);
  text->SetVertTextAlign(ui::TTextAlign::Center);
  text->SetText(html);
  return text;
}

// Hit testing is off so that a picture laid over a control does not take its mouse events. Callers
// may replace the Fit mode afterwards.
ui::TImage2D* TSettingsPage::Picture(int x, int y, int w, int h, QWidget* parent) {
  auto* image = new ui::TImage2D(parent != nullptr ? parent : this);
  image->SetBounds(x, y, w, h);
  image->SetWrapMode(ui::TImage2D::TWrapMode::Fit);
  image->SetHitTest(false);
  return image;
}

// Later calls return the same animator, so all sprite animations of a page go through one object
// and a page without any never creates it.
ui::TZEM3DIcons* TSettingsPage::Animator() {
  if (!animator_) {
    animator_ = std::make_unique<ui::TZEM3DIcons>(20);
    animator_->Loop = false;
  }
  return animator_.get();
}

}  // namespace taliq::windows
