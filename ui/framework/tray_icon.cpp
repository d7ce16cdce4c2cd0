/*
 * Turns property changes of a tray icon into a newly built platform icon, and clicks on that icon
 * into hiding or showing a form. Each setter stores its value and refreshes; the manager then asks
 * the back end for an item and reads hint and menu back from the component. A click runs the other
 * way, from the activated signal through Action to HandleDoubleClick, which asks the component for
 * its form.
 */
#include "ui/framework/tray_icon.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "ui/framework/form.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/window_registry.h"

namespace taliq::ui {

TQtTrayStatusItem::TQtTrayStatusItem() : icon_(std::make_unique<QSystemTrayIcon>()) {
  // The icon is also the context object, so the connection and the captured `this` end with it.
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if ((reason == QSystemTrayIcon::Trigger ||
                          reason == QSystemTrayIcon::DoubleClick) &&
                         Action) {
                       Action();
                     }
                   });
}

TQtTrayStatusItem::~TQtTrayStatusItem() {
  if (icon_ != nullptr) icon_->hide();
}

void TQtTrayStatusItem::Configure(const QString& title, const QString& tool_tip,
                                  const QImage& image, QMenu* menu) {
  icon_->setIcon(QIcon(QPixmap::fromImage(image)));
  // The tray shows no title of its own; the tool tip names the program.
  icon_->setToolTip(tool_tip.isEmpty() ? title : tool_tip);
  icon_->setContextMenu(menu);
  icon_->show();
}

std::unique_ptr<TTrayStatusItem> QtTrayBackEnd() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  return std::make_unique<TQtTrayStatusItem>();
}

TTrayManager::TTrayManager(TTrayIcon* component, TTrayBackEnd back_end)
    : component_(component), back_end_(std::move(back_end)) {}

void TTrayManager::Refresh(bool visible) {
  // Dropped before the back end is called, so the old icon is hidden before a new one appears.
  status_item_.reset();
  if (!visible) return;
  status_item_ = back_end_();
  if (status_item_ == nullptr) return;
  status_item_->Configure(QGuiApplication::applicationDisplayName(), component_->Hint(),
                          LoadSkin("app_hd_window_controls_green"), component_->PopupMenu());
  status_item_->Action = [this] { HandleDoubleClick(); };
}

void TTrayManager::HandleDoubleClick() {
  TTaliq2DForm* form = component_->Form();
  if (form == nullptr) return;
  if (form->isVisible()) {
    form->Hide();
  } else {
    form->Show();
  }
}

// An empty back end is replaced here because Refresh calls it unchecked. The manager is the first
// member built, so its constructor may only store `this`, not read the hint or menu.
TTrayIcon::TTrayIcon(QObject* owner, TTrayBackEnd back_end)
    : QObject(owner),
      manager_(std::make_unique<TTrayManager>(this, back_end ? std::move(back_end)
                                                             : TTrayBackEnd(QtTrayBackEnd))) {}

TTrayIcon::~TTrayIcon() = default;

void TTrayIcon::Loaded() { Refresh(); }

void TTrayIcon::Refresh() { manager_->Refresh(visible_); }

TTaliq2DForm* TTrayIcon::Form() {
  if (form_ == nullptr) {
    for (QObject* o = parent(); o != nullptr; o = o->parent()) {
      if (auto* form = qobject_cast<TTaliq2DForm*>(o)) {
        form_ = form;
        break;
      }
    }
    // A null result is not kept: the next call searches again, as it does after a found form is
    // destroyed.
    if (form_ == nullptr) form_ = ApplicationMainForm();
  }
  return form_.data();
}

void TTrayIcon::SetPopupMenu(QMenu* value) {
  popup_menu_ = value;
  Refresh();
}

void TTrayIcon::SetVisible(bool value) {
  visible_ = value;
  Refresh();
}

void TTrayIcon::SetHint(const QString& value) {
  hint_ = value;
  Refresh();
}

void TTrayIcon::SetFormActivity(TFormActivity value) {
  form_activity_ = value;
  Refresh();
}

}  // namespace taliq::ui
