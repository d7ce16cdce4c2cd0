/*
 * Builds the two maintenance pages: one edits three update switches, the other lists installed
 * applications and starts the setup program for the chosen one. The constructors lay out the fixed
 * controls, and Prepare, which the window runs at each bring-up, fills them from the profile store
 * or the update engine. On the first page a changed box goes through Changed straight to the
 * store, except while Prepare is loading. On the second, a click on a row records its number in
 * the window's fSelectedUninstall, and StartSetup uses that number to find the application's id in
 * rows_.
 */
#include "app/windows/settings_update_pages.h"

#include <QFont>
#include <string>

#include "app/windows/program_icons.h"
#include "app/windows/settings_window.h"
#include "foundation/number_format.h"
#include "foundation/process.h"
#include "fs/folders.h"
#include "identity/tuid.h"
#include "platform/spawn.h"
#include "setup/engine/update_engine.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/sprite_animator.h"

namespace taliq::windows {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

ui::TZEMCheckBox* Check(QWidget* parent, const QString& text, int x, int y) {
  auto* check = new ui::TZEMCheckBox(parent);
  check->SetStyle(ui::TCheckBoxStyle::cbsBlack);
  check->SetText(text);
  check->SetPosition(x, y);
  return check;
}

}  // namespace

TUpdateConfigureFrame::TUpdateConfigureFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "UpdateConfigureFrame", 410, 174, "Configure Update") {
  UpdateImage = Picture(16, 0, 128, 128);
  SystemUpdateCheck = Check(this, "Keep the system components up to date", 160, 24);
  AppUpdateCheck = Check(this, "Install application updates automatically", 160, 56);
  BetaTesterCheck = Check(this, "Receive beta versions", 160, 88);
  // The key given here must be the one Prepare reads for the same box, or the choice would be lost
  // at the next bring-up.
  SystemUpdateCheck->OnChange = [this](QObject*) { Changed(SystemUpdateCheck, "system_update"); };
  AppUpdateCheck->OnChange = [this](QObject*) { Changed(AppUpdateCheck, "app_update"); };
  BetaTesterCheck->OnChange = [this](QObject*) { Changed(BetaTesterCheck, "beta_tester"); };
  ui::TZEMLabel* note = Label(
      "You will receive all intermediate updates with not always complete and polished "
      "functionality.",
      22, 158);
  // Starts from a copy of the label's own font, so that the size changes and the family stays. The
  // text is then set again so that the label takes it up in the new font.
  QFont small = note->HTML()->font();
  small.setPointSize(9);
  note->HTML()->SetFont(small);
  note->SetText(note->GetText());
}

// Reads the three values afresh at each bring-up, so a change made elsewhere shows up. Without a
// store the picture still gets its animation and the boxes stay as they were.
void TUpdateConfigureFrame::Prepare() {
  Animator()->SetDualAnimation(UpdateImage, "update128_35", "update128_56");
  tuid* store = Window()->Services().store;
  if (store == nullptr) return;
  // Mutes Changed while the boxes are filled. Otherwise a change raised by SetChecked would write
  // the value just read back to the store and tell the update engine about it.
  loading_ = true;
  SystemUpdateCheck->SetChecked(store->GetConfigValue("system_update").AsBool());
  AppUpdateCheck->SetChecked(store->GetConfigValue("app_update").AsBool());
  BetaTesterCheck->SetChecked(store->GetConfigValue("beta_tester").AsBool());
  loading_ = false;
}

void TUpdateConfigureFrame::Changed(ui::TZEMCheckBox* check, const char* key) {
  if (loading_) return;
  tuid* store = Window()->Services().store;
  if (store == nullptr) return;
  store->SetConfigValue(key, check->isChecked());
  setup::TTaliqUpdate* updater = Window()->Services().updater;
  // The other two switches are just stored; this one is also passed to the running update engine.
  // A missing engine does not stop the value from being stored.
  if (updater != nullptr && check == BetaTesterCheck) updater->SetBetaTester(check->isChecked());
}

TUpdateUninstallFrame::TUpdateUninstallFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "UpdateUninstallFrame", 494, 244, "Uninstall Program") {
  ui::TZEMLabel* info = Label("Please select a program you want to uninstall or repair.", 0, 0);
  info->SetAutoSize(false);
  info->SetSize(494, 41);
  UpdateStepAvailableNew = new ui::TRectangle2D(this);
  UpdateStepAvailableNew->SetBounds(0, 48, 494, 130);
  UpdateStepAvailableNew->SetFill(Qt::white);
  UpdateStepAvailableNew->SetStroke(QColor(0, 0, 0, 60), 0.1);
  UpdateStepAvailableNew->SetCornerRadius(4);
  const char* names[] = {"Application:", "Version:", "Size:"};
  for (int i = 0; i < 3; ++i) {
    ui::TZEMLabel* label = Label(names[i], 0, 192 + i * 16);
    // Aligns the captions on the right: each ends at x 73, seven pixels before the values at 80. A
    // caption 60 pixels wide starts at 13. The steps of 16 from 192 match the heights of the three
    // value labels below.
    label->SetX(73 - label->width());
  }
  UninstallApp = Label("...", 80, 192);
  UninstallVersion = Label("...", 80, 208);
  UninstallSize = Label("...", 80, 224);
  RepairButton = new ui::TZEMButton(this);
  RepairButton->SetStyle("gray");
  RepairButton->SetText("Repair");
  RepairButton->SetBounds(318, 214, 80, 24);
  RepairButton->OnClick = [this](ui::TScene2D*) { StartSetup(true); };
  UninstallButton = new ui::TZEMButton(this);
  UninstallButton->SetStyle("gray");
  UninstallButton->SetText("Uninstall");
  UninstallButton->SetBounds(406, 214, 88, 24);
  UninstallButton->OnClick = [this](ui::TScene2D*) { StartSetup(false); };
}

// The icon animators are created without a parent, so destroying the page's controls would not
// free them.
TUpdateUninstallFrame::~TUpdateUninstallFrame() { FreeRows(); }

// Stops and deletes a row's animator before its frame, because the animator works on the picture
// inside that frame. Deleting the frame takes the hover animation along, as it is the frame's
// child.
void TUpdateUninstallFrame::FreeRows() {
  for (TUpdateElement& row : rows_) {
    if (row.Animator != nullptr) {
      row.Animator->UnregisterAnimation();
      delete row.Animator;
    }
    delete row.UpdateFrame;
  }
  rows_.clear();
}

// Rebuilds the list from nothing at each bring-up. The selection is cleared with it, since a
// number kept from the old list could stand for another application in the new one. Without an
// update engine the list stays empty.
void TUpdateUninstallFrame::Prepare() {
  FreeRows();
  Window()->fSelectedUninstall = -1;
  setup::TTaliqUpdate* updater = Window()->Services().updater;
  const int count = updater != nullptr ? updater->GetInstalledCount() : 0;
  // Leaves one pixel on either side for the border of the box: 494 - 2 = 492, with rows starting
  // at x 1.
  const int row_width = UpdateStepAvailableNew->width() - 2;
  int y = 1;
  for (int i = 0; i < count; ++i) {
    const setup::TRemoteApplicationInfo* entry = updater->GetInstalledByIndex(i);
    if (entry == nullptr) continue;
    TUpdateElement element;
    element.ID = entry->id;
    const QColor fill = i % 2 == 1 ? kRowOddFill : kRowEvenFill;
    auto* row = new ui::TRectangle2D(UpdateStepAvailableNew);
    row->SetBounds(1, y, row_width, kRowHeight);
    row->SetStroke(Qt::white, 0);
    row->SetCornerRadius(2);
    row->SetFill(fill);
    row->setCursor(Qt::PointingHandCursor);
    row->setProperty("Tag", i);
    row->OnClick = [this, i](ui::TScene2D*) { UpdateElementClicked(i); };
    y += kRowHeight;
    element.UpdateFrame = row;

    auto* hover = new ui::TFloatAnimation(row);
    hover->SetDuration(0.2);
    hover->SetStartValue(0);
    hover->SetStopValue(1);
    hover->SetTrigger("IsMouseOver=true");
    hover->SetTriggerInverse("IsMouseOver=false");
    // Runs at each step of the fade, both when the pointer enters and when it leaves. It mixes
    // from the row's own fill, captured by value, so a row goes back to its own stripe colour. The
    // icon call is repeated at each step because TriggerIconAnimation decides for itself whether
    // to play.
    hover->Setter = [this, row, fill, i](double t) {
      row->SetFill(MixColour(fill, kRowHoverFill, t));
      TriggerIconAnimation(i);
    };
    element.UpdateSelectAnimation = hover;

    element.UpdateIcon = Picture(3, 3, 26, 26, row);
    const QString folder = UpdateRowIconFolder(entry->id);
    // Without a folder Animator stays null, which FreeRows and TriggerIconAnimation test for.
    if (!folder.isEmpty()) {
      element.Animator = new ui::TZEM3DIcons(20);
      element.Animator->Loop = false;
      element.Animator->StartAnimated = false;
      element.Animator->SetAnimation(element.UpdateIcon, folder);
    }
    element.UpdateNameLabel = Text(row, Q(entry->FullName), 3 + 26 + 8, 0, 200, 32);
    // The name column starts after the icon and a gap, at 3 + 26 + 8 = 37, and ends at 237. The
    // columns from here on are measured from the right edge: in a row 492 wide they start at 242,
    // 312 and 392.
    element.UpdateVersionLabel = Text(row, Q(entry->Version), row_width - 250, 0, 200, 32);
    element.UpdateSizeLabel =
        Text(row, Q(FormatByteToSize(entry->FileSize)), row_width - 180, 0, 200, 32);
    element.UpdateStatusLabel = Text(row, "Application", row_width - 100, 0, 200, 32);
    // Qt does not show a child by itself when it is added to a parent that is already visible.
    row->show();
    rows_.push_back(element);
  }
  // Both buttons stay disabled until a row is clicked, as StartSetup has nothing to act on before
  // that.
  UninstallButton->setEnabled(false);
  RepairButton->setEnabled(false);
  UninstallApp->SetText("...");
  UninstallSize->SetText("...");
  UninstallVersion->SetText("...");
}

void TUpdateUninstallFrame::UpdateElementClicked(int index) {
  if (index < 0 || index >= int(rows_.size())) return;
  const TUpdateElement& row = rows_[size_t(index)];
  UninstallApp->SetText(row.UpdateNameLabel->GetText());
  UninstallVersion->SetText(row.UpdateVersionLabel->GetText());
  UninstallSize->SetText(row.UpdateSizeLabel->GetText());
  Window()->fSelectedUninstall = index;
  UninstallButton->setEnabled(true);
  RepairButton->setEnabled(true);
}

// Does nothing for a row without an icon or while the icon is still playing, so the many steps of
// one fade do not restart it. The pointer test keeps the fade back, which runs after the pointer
// has left, from playing it again.
void TUpdateUninstallFrame::TriggerIconAnimation(int index) {
  if (index < 0 || index >= int(rows_.size())) return;
  const TUpdateElement& row = rows_[size_t(index)];
  if (row.Animator == nullptr || row.Animator->GetAnimationRunning()) return;
  if (row.UpdateFrame->IsMouseOver()) row.Animator->SetAnimation();
}

void TUpdateUninstallFrame::StartSetup(bool repair) {
  const int index = Window()->fSelectedUninstall;
  // Also covers the -1 that Prepare sets when no row is chosen.
  if (index < 0 || index >= int(rows_.size())) return;
  // An id of 7 gives "+repair:7" or "+uninstall:7". The id is a uint8_t, and std::to_string writes
  // it as a number, not as a character.
  const std::vector<std::string> args = {(repair ? "+repair:" : "+uninstall:") +
                                         std::to_string(rows_[size_t(index)].ID)};
  const SettingsServices& services = Window()->Services();
  // A path given by the services wins over the default one. The default is joined without a
  // separator, so it relies on the product folder ending in one.
  const std::string program = !services.SetupProgram.empty()
                                  ? services.SetupProgram
                                  : folders::GetProductFolder() + "update.app/Contents/MacOS/Setup";
  if (services.Spawn) {
    services.Spawn(program, args);
  } else {
    platform::StartProgram(program, args);
  }
}

}  // namespace taliq::windows
