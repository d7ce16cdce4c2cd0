/*
 * Drives a tray icon through a back end that hands out status items and counts them, so replacing,
 * hiding and freeing items can be checked without a desktop tray. Loading and the setters refresh
 * the icon, and a refresh asks the back end for a new item. The last test uses the Qt item
 * instead, to check what activation does to the form.
 */
#include "ui/framework/tray_icon.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/form.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/window_registry.h"

namespace taliq::ui {
namespace {

// A back end that counts the status items it made and that still live.
struct FakeTray {
  struct Item : TTrayStatusItem {
    explicit Item(FakeTray* tray) : tray(tray) { ++tray->live; }
    ~Item() override { --tray->live; }
    void Configure(const QString& t, const QString& tip, const QImage& i, QMenu* m) override {
      title = t;
      tool_tip = tip;
      image = i;
      menu = m;
    }
    FakeTray* tray;
    QString title;
    QString tool_tip;
    QImage image;
    QMenu* menu = nullptr;
  };
  // The returned function keeps this pointer and reads available at each call, so the FakeTray
  // must outlive the icons that use it.
  TTrayBackEnd BackEnd() {
    return [this]() -> std::unique_ptr<TTrayStatusItem> {
      if (!available) return nullptr;
      ++made;
      return std::make_unique<Item>(this);
    };
  }
  bool available = true;
  int made = 0;
  int live = 0;
};

class TrayIconTest : public testing::QtTest {
 protected:
  // The cast holds only for icons built on tray_.BackEnd(); a null item stays null.
  FakeTray::Item* Item(TTrayIcon& icon) {
    return static_cast<FakeTray::Item*>(icon.Manager()->StatusItem());
  }
  FakeTray tray_;
};

// The made count runs 1 on load, 2 on the hint, still 2 when hidden, 3 when shown again and 4 on
// the activity change.
TEST_F(TrayIconTest, EveryRefreshReplacesTheStatusItem) {
  QGuiApplication::setApplicationDisplayName("Taliq Setup");
  TTrayIcon icon(nullptr, tray_.BackEnd());
  EXPECT_TRUE(icon.Visible());
  EXPECT_EQ(icon.FormActivity(), TFormActivity::FormPopup);
  EXPECT_EQ(tray_.made, 0);  // nothing until loaded or set
  icon.Loaded();
  ASSERT_EQ(tray_.live, 1);
  EXPECT_EQ(Item(icon)->title, "Taliq Setup");
  EXPECT_EQ(Item(icon)->image, LoadSkin("app_hd_window_controls_green"));
  icon.SetHint("Show or hide Taliq");
  EXPECT_EQ(tray_.made, 2);
  EXPECT_EQ(tray_.live, 1);
  EXPECT_EQ(Item(icon)->tool_tip, "Show or hide Taliq");
  icon.SetVisible(false);
  EXPECT_EQ(tray_.live, 0);
  EXPECT_EQ(icon.Manager()->StatusItem(), nullptr);
  icon.SetVisible(true);
  EXPECT_EQ(tray_.made, 3);
  EXPECT_EQ(tray_.live, 1);
  icon.SetFormActivity(TFormActivity::FormMove);
  EXPECT_EQ(tray_.made, 4);
  EXPECT_EQ(icon.FormActivity(), TFormActivity::FormMove);
}

TEST_F(TrayIconTest, WithoutASystemTrayTheIconDoesNothing) {
  tray_.available = false;
  TTrayIcon icon(nullptr, tray_.BackEnd());
  icon.Loaded();
  icon.SetHint("x");
  EXPECT_EQ(icon.Manager()->StatusItem(), nullptr);
  EXPECT_EQ(tray_.live, 0);
}

TEST_F(TrayIconTest, TheFormIsFoundUpTheOwnerChainElseTheMainWindow) {
  TTaliq2DForm form;
  auto* frame = new TFrame2D(&form);
  TTrayIcon owned(frame, tray_.BackEnd());
  EXPECT_EQ(owned.Form(), &form);

  TTaliq2DForm main;
  Windows().FilesForm.Set(&main);
  TTrayIcon loose(nullptr, tray_.BackEnd());
  EXPECT_EQ(loose.Form(), &main);
  // The lookup above has to come first: with the slot empty, only a remembered form can still be
  // returned.
  Windows().FilesForm.Clear();
  EXPECT_EQ(loose.Form(), &main);  // kept once found
}

TEST_F(TrayIconTest, AFreedPopupMenuIsForgotten) {
  TTrayIcon icon(nullptr, tray_.BackEnd());
  auto* menu = new QMenu;
  icon.SetPopupMenu(menu);
  EXPECT_EQ(icon.PopupMenu(), menu);
  EXPECT_EQ(Item(icon)->menu, menu);
  delete menu;
  EXPECT_EQ(icon.PopupMenu(), nullptr);
  // The old item may still hold the freed menu's address, so its menu is read only after a refresh
  // has made a new one.
  icon.Refresh();
  EXPECT_EQ(Item(icon)->menu, nullptr);
}

TEST_F(TrayIconTest, ActivatingTheQtIconTogglesTheWindow) {
  TTaliq2DForm form;
  form.resize(200, 100);
  // The Qt status item, whatever the desktop offers.
  TTrayIcon icon(&form, [] { return std::make_unique<TQtTrayStatusItem>(); });
  icon.Loaded();
  auto* item = static_cast<TQtTrayStatusItem*>(icon.Manager()->StatusItem());
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->Icon()->icon().isNull());
  EXPECT_FALSE(form.isVisible());
  // The signal is emitted by hand, so no real click is needed. The form goes from hidden to shown
  // to hidden, and the context click leaves it hidden.
  emit item->Icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(form.isVisible());
  emit item->Icon()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_FALSE(form.isVisible());
  emit item->Icon()->activated(QSystemTrayIcon::Context);
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace taliq::ui
