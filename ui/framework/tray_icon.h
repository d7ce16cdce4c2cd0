// `TTrayIcon`: an icon for the application in the desktop's status area
// (the system tray); clicking it shows or hides the window it controls.
//
// The icon's platform side is a status item made by a back end:
// `TQtTrayStatusItem` over QSystemTrayIcon by default, none when the
// desktop has no system tray (the icon then does nothing). Every refresh
// gives up the status item and, while `Visible`, takes a new one showing
// the skin "app_hd_window_controls_green", the application's title, the
// tool tip `Hint` and `PopupMenu` as its context menu.
//
// Ownership: a QObject child of its owner; owns its manager, which owns
// the status item. The popup menu and the form are not owned (the menu is
// forgotten when it is destroyed). Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_TRAY_ICON_H_
#define TALIQ_UI_FRAMEWORK_TRAY_ICON_H_

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace taliq::ui {

class TTaliq2DForm;
class TTrayIcon;

enum class TFormActivity : uint8_t { FormShowHide, FormPopup, FormMove };

// One status item on the platform.
class TTrayStatusItem {
 public:
  virtual ~TTrayStatusItem() = default;
  virtual void Configure(const QString& title, const QString& tool_tip, const QImage& image,
                         QMenu* menu) = 0;
  // A click or a double click on the item.
  std::function<void()> Action;
};

// The status item over QSystemTrayIcon.
class TQtTrayStatusItem : public TTrayStatusItem {
 public:
  TQtTrayStatusItem();
  ~TQtTrayStatusItem() override;
  void Configure(const QString& title, const QString& tool_tip, const QImage& image,
                 QMenu* menu) override;
  QSystemTrayIcon* Icon() const { return icon_.get(); }

 private:
  std::unique_ptr<QSystemTrayIcon> icon_;
};

// Makes a status item; null when the desktop has none to offer.
using TTrayBackEnd = std::function<std::unique_ptr<TTrayStatusItem>()>;
// The default: a TQtTrayStatusItem when a system tray is available.
std::unique_ptr<TTrayStatusItem> QtTrayBackEnd();

class ITrayManager {
 public:
  virtual ~ITrayManager() = default;
  virtual void Refresh(bool visible) = 0;
};

class TTrayManager : public ITrayManager {
 public:
  TTrayManager(TTrayIcon* component, TTrayBackEnd back_end);
  // Gives up the status item and, when `visible`, takes a new one.
  void Refresh(bool visible) override;
  // Hides the icon's form when it is visible, else shows it.
  void HandleDoubleClick();
  TTrayStatusItem* StatusItem() const { return status_item_.get(); }

 private:
  TTrayIcon* component_;
  TTrayBackEnd back_end_;
  std::unique_ptr<TTrayStatusItem> status_item_;
};

class TTrayIcon : public QObject {
  Q_OBJECT

 public:
  // `back_end` null: QtTrayBackEnd. Shows nothing until Loaded or a setter
  // refreshes it.
  explicit TTrayIcon(QObject* owner = nullptr, TTrayBackEnd back_end = nullptr);
  ~TTrayIcon() override;

  // The end of loading: refreshes.
  void Loaded();
  void Refresh();

  // The window the icon controls: the first TTaliq2DForm up the owner
  // chain, else the application's main window (window_registry.h); kept
  // once found.
  TTaliq2DForm* Form();

  QMenu* PopupMenu() const { return popup_menu_.data(); }
  void SetPopupMenu(QMenu* value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  const QString& Hint() const { return hint_; }
  void SetHint(const QString& value);
  // Stored only.
  TFormActivity FormActivity() const { return form_activity_; }
  void SetFormActivity(TFormActivity value);

  TTrayManager* Manager() const { return manager_.get(); }

 private:
  std::unique_ptr<TTrayManager> manager_;
  QPointer<QMenu> popup_menu_;
  bool visible_ = true;
  QPointer<TTaliq2DForm> form_;
  QString hint_;
  TFormActivity form_activity_ = TFormActivity::FormPopup;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_TRAY_ICON_H_
