// The update page's list: one row per entry of the coming run, with its
// check box or "Mandatory" mark, notes on click, hover and scrolling.
#include "setup/setup_form.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTextDocument>
#include <QTextFrame>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "foundation/application_table.h"
#include "foundation/number_format.h"
#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "fs/folders.h"
#include "identity/config_keys.h"
#include "platform/spawn.h"
#include "setup/engine/catalogue.h"
#include "setup/licence_text.h"
#include "setup/program.h"
#include "setup/runtime_start.h"
#include "setup/setup_form_internal.h"
#include "setup/setup_state.h"
#include "setup/uninstall.h"
#include "setup/wizard_texts.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/control.h"
#include "ui/framework/dialog_styler.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box.h"
#include "ui/framework/progress_slider.h"
#include "ui/framework/scene.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/transformer.h"
#include "ui/framework/transformer_html_panel.h"

namespace taliq::setup {

using namespace form_internal;

// Rebuilds the whole list: the old rows go, the engine's list is made afresh, and each entry
// becomes a row stacked below the last. Page captions, scroll range and row positions are settled
// after the loop, since they depend on the finished rows.
void TSetupForm::BuildUpdateList() {
  EnsurePage(kUpdateFrame);
  for (TUpdateElement& element : update_elements_) delete element.UpdateFrame;
  update_elements_.clear();
  int y = 1;
  int checkable = 0;
  TTaliqUpdate& engine = *UpdateEngine;
  // Every row starts ticked, so every application is back in the run.
  engine.ClearDeselected();
  engine.BuildList();
  const TTaliqUpdateType type = engine.UpdateType();
  const int row_width = updates_list_->width() - 2;
  for (int i = 0; i < engine.GetUpdatesCount(); ++i) {
    const TRemoteApplicationInfo* entry = engine.GetUpdateByIndex(i);
    // Skipped entries take no row, so row_index counts the rows made, not i. With entries 0 and 2
    // present and 1 null, the rows are 0 and 1, which match their places in update_elements_.
    if (entry == nullptr) continue;
    const int row_index = int(update_elements_.size());
    TUpdateElement element;
    element.ID = entry->id;
    const QColor fill = row_index % 2 == 1 ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xF5, 0xF5, 0xF5);
    auto* row = new ui::TRectangle2D(updates_list_);
    row->SetBounds(1, y, row_width, kRowHeight);
    row->SetStroke(Qt::transparent, 0);
    row->SetCornerRadius(4);
    row->SetFill(fill);
    row->setCursor(Qt::PointingHandCursor);
    row->setProperty("Tag", row_index);
    // The handlers capture the row's index, not a pointer to its element: the element is a local
    // copied into the vector below, and the vector may move its contents as it grows.
    row->OnClick = [this, row_index](ui::TScene2D*) { UpdateElementClicked(row_index); };
    y += kRowHeight;
    element.UpdateFrame = row;

    auto* hover = new ui::TFloatAnimation(row);
    hover->SetDuration(kRowHoverSeconds);
    hover->SetStartValue(0);
    hover->SetStopValue(1);
    hover->SetTrigger("IsMouseOver=true");
    hover->SetTriggerInverse("IsMouseOver=false");
    // Runs for each value of t, blending from the row's own stripe colour at 0 to the hover colour
    // at 1. It also asks for the icon's animation each time, and TriggerIconAnimation turns down
    // the calls that come too often.
    hover->Setter = [this, row, fill, row_index](double t) {
      row->SetFill(Mix(fill, kRowHoverFill, t));
      TriggerIconAnimation(row_index);
    };
    element.UpdateSelectAnimation = hover;

    element.UpdateIcon = new ui::TImage2D(row);
    element.UpdateIcon->SetBounds(3, 3, 26, 26);
    element.UpdateIcon->SetHitTest(false);
    QString folder;
    if (entry->id == 0) {
      folder = "update26";
    } else if (entry->id == 1 || entry->id == 2 || entry->id == 5) {
      if (const TZEMApplication* app = FindApplication(entry->id)) folder = Q(app->key) + "26";
    } else if (entry->id == kLibrariesApplicationID) {
      folder = "taliq26";
    }
    // Entries with no folder, such as ids 3 and 4, keep a null Animator, which
    // TriggerIconAnimation checks for.
    if (!folder.isEmpty() && ResourceBin) {
      element.Animator = new ui::TZEM3DIcons(20);
      element.Animator->setParent(row);
      element.Animator->Loop = false;
      element.Animator->StartAnimated = false;
      element.Animator->SetAnimation(element.UpdateIcon, folder);
    }
    auto label = [&](const QString& text, int x, int w) {
      ui::TZEMHTMLText* html = MakeText(row, text, x, 0, w, kRowHeight);
      html->SetWordWrap(false);
      html->SetVertTextAlign(ui::TTextAlign::Center);
      return html;
    };
    element.UpdateNameLabel = label(Q(entry->FullName), 3 + 26 + 8, 200);
    // The columns are measured from the right edge and meet without gaps. In a row 600 wide the
    // version spans 350 to 420, the size 420 to 500, and the check box or "Mandatory" starts at
    // 500.
    element.UpdateVersionLabel = label(Q(entry->Version), row_width - 250, 70);
    element.UpdateSizeLabel = label(Q(FormatByteToSize(entry->FileSize)), row_width - 180, 80);
    // Id 0 and the libraries cannot be left out, so they get a label instead of a box. Another
    // entry gets a box only while doUpdate is set; otherwise that column stays empty.
    if (entry->id != 0 && entry->id != kLibrariesApplicationID) {
      if (entry->doUpdate) {
        ui::TZEMCheckBox* box =
            MakeCheckBox(row, type == TTaliqUpdateType::upUpdate   ? "Update"
                              : type == TTaliqUpdateType::upRepair ? "Repair"
                                                                   : "");
        box->SetStyle(DarkScheme() ? ui::TCheckBoxStyle::cbsWhite : ui::TCheckBoxStyle::cbsBlack);
        box->SetPosition(row_width - 100, 10);
        // Ticked before OnChange is assigned, so building the list does not call
        // OnUpdateCheckboxChanged while later rows are still to be made.
        box->SetChecked(true);
        box->Tag = row_index;
        box->OnChange = [this](QObject*) { OnUpdateCheckboxChanged(); };
        box->OnMouseEnter = [this, row_index](ui::TScene2D*) { MouseInCheck(row_index); };
        element.UpdateCheckBox = box;
        ++checkable;
      }
    } else {
      element.UpdateStatusLabel = label("Mandatory", row_width - 100, 100);
    }
    // Shown once its parts exist: a part made after its parent was shown
    // would stay hidden.
    row->show();
    update_elements_.push_back(element);
    // The first row's notes are shown at once. This has to follow push_back, because
    // UpdateElementClicked ignores an index that is not yet in update_elements_.
    if (update_elements_.size() == 1) UpdateElementClicked(0);
  }
  int32_t list_height = 0;
  // Only rows with a check box count here; mandatory ones do not. Two of them also guarantee that
  // back() has an element. For three rows the height is 1 + 3 * kRowHeight, the 1 being the gap
  // above the first row.
  if (checkable >= 2) {
    SetPageCaption(kInstallFrame, "<b>Updating Taliq</b> Software");
    const ui::TRectangle2D* last = update_elements_.back().UpdateFrame;
    list_height = last->y() + last->height();
  }
  updates_scroll_bar_->SetParams(0, 0, list_height, kRowHeight, kListScrollSmallChange);
  int32_t offset = 0;
  UpdatesScroll(offset);
  updates_scroll_bar_->BringToFront();
}

void TSetupForm::UpdateElementClicked(int row) {
  if (row < 0 || row >= int(update_elements_.size())) return;
  // The catalogue rather than the run: an unticked row is no longer in the
  // run but still shows its notes.
  const uint8_t id = update_elements_[size_t(row)].ID;
  for (const auto& entry : UpdateEngine->RemoteApplications()) {
    if (entry->id != id) continue;
    ShowHtml(notes_box_, NotesHTMLLayout(), Q(FixupHTML(entry->UpdateNotes)));
    return;
  }
}

// The hover animation calls this on its way out as well as in, so the pointer must still be over
// the row. An animation already running is left to finish rather than restarted.
void TSetupForm::TriggerIconAnimation(int row) {
  if (row < 0 || row >= int(update_elements_.size())) return;
  const TUpdateElement& element = update_elements_[size_t(row)];
  if (element.Animator == nullptr || element.Animator->GetAnimationRunning()) return;
  if (element.UpdateFrame->IsMouseOver()) element.Animator->SetAnimation();
}

void TSetupForm::MouseInCheck(int row) {
  if (row < 0 || row >= int(update_elements_.size())) return;
  ui::TFloatAnimation* hover = update_elements_[size_t(row)].UpdateSelectAnimation;
  if (hover != nullptr && hover->Enabled()) hover->SetEnabled(false);
}

// Goes over all the boxes instead of the one that changed, so the engine's deselection, the
// catalogue's doUpdate flags and the forward button are always set from the same state. Forward
// needs at least one tick; mandatory rows have no box and do not count.
void TSetupForm::OnUpdateCheckboxChanged() {
  TTaliqUpdate& engine = *UpdateEngine;
  bool any = false;
  for (const TUpdateElement& element : update_elements_) {
    if (element.UpdateCheckBox == nullptr) continue;
    const bool ticked = element.UpdateCheckBox->isChecked();
    // The run rebuilds its selection when it starts; the deselection is
    // what keeps an unticked application out of it.
    engine.SetDeselected(element.ID, !ticked);
    for (const auto& entry : engine.RemoteApplications()) {
      if (entry->id == element.ID) entry->doUpdate = ticked;
    }
    any = any || ticked;
  }
  SetForward(any);
}

void TSetupForm::UpdatesScroll(int32_t& position) {
  // At position 0 the first row sits at y = 1, where BuildUpdateList put it; at position 30 it
  // sits at -30, and the rest follow by their heights.
  double y = -(position == 0 ? -1 : position);
  for (TUpdateElement& element : update_elements_) {
    element.UpdateFrame->SetY(y);
    y += element.UpdateFrame->height();
  }
}

void TSetupForm::InternalMouseWheel(int wheel_delta) {
  ui::TZEMScrollBar* bar = UpdatesScrollBar();
  bar->SetOffset(wheel_delta < 0 ? bar->Offset() + bar->SmallChange()
                                 : bar->Offset() - bar->SmallChange());
  // Read back from the bar instead of worked out here, so the rows follow the offset the bar
  // really holds.
  int32_t offset = bar->Offset();
  UpdatesScroll(offset);
}

bool TSetupForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == updates_list_ && event->type() == QEvent::Wheel) {
    InternalMouseWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
    // Returning true ends the wheel event here, so the list widget does not handle it a second
    // time.
    return true;
  }
  return ui::TTaliq2DForm::eventFilter(watched, event);
}

}  // namespace taliq::setup
