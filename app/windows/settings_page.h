// `TSettingsPage`: one page of the settings window, an embedded frame
// whose object name is the page's name and whose caption (`TagString`)
// the window shows in its glass header. `Prepare` is the page's own part
// of the window's preparation step; the window calls it after every
// bring-up.
//
// The small helpers below make the grey labels, pictures and sprite
// animators that every page carries, so that the pages read alike.
//
// Ownership: the settings window owns its pages (Qt parent); a page owns
// its controls and animators. Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_SETTINGS_PAGE_H_
#define TALIQ_APP_WINDOWS_SETTINGS_PAGE_H_

#include <QColor>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/framework/scene.h"

namespace taliq {
class tuid;
}

namespace taliq::ui {
class TZEM3DIcons;
class TZEMLabel;
class TZEMHTMLText;
class TZEMTransformer;
}  // namespace taliq::ui

namespace taliq::windows {

class TZEMSettingsForm;

inline const QColor kSettingsGrey(0xA5, 0xA5, 0xA5);
// The fills of list rows: white for odd positions, white smoke for even
// ones, dim grey under the pointer.
inline const QColor kRowOddFill(0xFF, 0xFF, 0xFF);
inline const QColor kRowEvenFill(0xF5, 0xF5, 0xF5);
inline const QColor kRowHoverFill(0x69, 0x69, 0x69);
inline constexpr int kRowHeight = 32;

// The account's location rows as the pages read them: the number of live
// rows (0 without a store or while signed out), and a field of row `index`
// as text or number (empty or 0 when the row or store is missing).
int LocationRows(tuid* store);
std::string LocationText(tuid* store, int index, std::string_view column);
int64_t LocationInt(tuid* store, int index, std::string_view column);

// An input field (edit box) at (x, y), w wide.
ui::TZEMTransformer* EditField(QWidget* parent, int x, int y, int w);
// An edit box for a secret: masked, with the eye button that shows and
// masks it again.
ui::TZEMTransformer* SecretField(QWidget* parent, int x, int y, int w);

// `from` blended towards `to` by `t` in [0, 1].
QColor MixColour(const QColor& from, const QColor& to, double t);

class TSettingsPage : public ui::TFrame2D {
  Q_OBJECT

 public:
  // A hidden page `name` of `width` x `height` on `window`.
  TSettingsPage(TZEMSettingsForm* window, const QString& name, int width, int height,
                const QString& caption);
  ~TSettingsPage() override;

  // The page's preparation; nothing by default.
  virtual void Prepare() {}

  // The caption the window shows while this page is current.
  QString TagString;

 protected:
  TZEMSettingsForm* Window() const { return window_; }
  // A grey, automatically sized label at (x, y).
  ui::TZEMLabel* Label(const QString& text, int x, int y, QWidget* parent = nullptr);
  // A grey HTML text box at (x, y), w x h, one line, vertically centred.
  ui::TZEMHTMLText* Text(QWidget* parent, const QString& html, int x, int y, int w, int h);
  // A picture without hit testing.
  ui::TImage2D* Picture(int x, int y, int w, int h, QWidget* parent = nullptr);
  // A sprite animator of this page (20 ms frames), left by the page when
  // it goes.
  ui::TZEM3DIcons* Animator();

 private:
  TZEMSettingsForm* window_;
  std::unique_ptr<ui::TZEM3DIcons> animator_;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SETTINGS_PAGE_H_
