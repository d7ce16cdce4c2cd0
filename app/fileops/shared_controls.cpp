// The controls the shared content builds into the file window and the file
// popup: backgrounds, explorers, spinners, glass panels, the "add" links,
// the info blocks, the selection bar, the view bars, the group boxes, the
// right panel's labels, the system block and the queue blocks.
#include <QLabel>
#include <array>

#include "app/fileops/file_window_base.h"
#include "app/fileops/look.h"
#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/glass_menu.h"
#include "ui/framework/loader.h"
#include "ui/framework/panels.h"
#include "ui/framework/progress_slider.h"
#include "ui/framework/scene.h"
#include "ui/framework/transformer.h"
#include "ui/widgets/element_explorer.h"
#include "ui/widgets/sidebar_links.h"

namespace taliq::fileops {
namespace {

using ui::TZEMHintStyle;

// Builds the controls of the file window and its popup, connects the clicks, and takes explorers,
// glass panels and backgrounds down again. Building runs in numbered steps, and later ones lean on
// earlier ones: the selection bar sits in the info block, and the last step sets sizes on the
// explorers made near the start. Missing windows or panels are skipped. WireFileActions has to run
// after the build, because it loops over the button lists filled there. Controls are parented to
// the windows, and the members hold plain pointers to them.
constexpr int kOperationKinds = 8;
// The position is the queue number. Titles, styles and the four QueueGroup lists use the same
// index, so a new kind needs an entry in both tables at the same place. Number 3, for example,
// gives the Encrypt Queue title and the blue style.
constexpr std::array<const char*, kOperationKinds> kQueueTitles = {
    "Copy Queue",    "Move Queue",  "Delete Queue",  "Encrypt Queue",
    "Decrypt Queue", "Share Queue", "Receive Queue", "Download Queue"};
constexpr std::array<const char*, kOperationKinds> kQueueStyles = {
    "gray", "blue", "red", "blue", "blue", "blue", "green", "blue"};

// The parent owns the label under Qt's rules, so callers may keep a bare pointer and need not
// delete it.
QLabel* GreyLabel(QWidget* parent, bool bold) {
  auto* label = new QLabel(parent);
  label->setStyleSheet(bold ? "color: #A5A5A5; font-weight: bold;" : "color: #A5A5A5;");
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

// Sets place, pictures and hint, but no click handler; callers add one later. An empty hint text
// is left unset, so such a button gets no hint style either.
ui::TZEMAdvancedButton* Button(QWidget* parent, QRect geometry, const QString& image,
                               const QString& hover, const QString& hint, TZEMHintStyle style) {
  auto* button = new ui::TZEMAdvancedButton(parent);
  button->setGeometry(geometry);
  button->SetImage(image);
  button->SetHover(hover);
  if (!hint.isEmpty()) button->SetHint(style, hint);
  return button;
}

// The footer height may be negative: the side panels pass -6 and the top panel passes 0. Callers
// attach the resize callbacks afterwards.
ui::TZEMGlassMenu* Glass(QWidget* owner, ui::TGlassOrientationStyle orientation, uint8_t index,
                         float footer) {
  auto* glass = new ui::TZEMGlassMenu(owner, orientation, index);
  glass->ApplyStyle(ui::TZEMGlassStyle::dsWhite);
  glass->SetHeaderHeight(16);
  glass->SetFooterHeight(footer);
  return glass;
}

// Only the width is set; the height stays what the new block came with. Mouse handling is switched
// off on the block itself.
ui::TZEMTransformer* Splitter(QWidget* parent, int width) {
  auto* block = new ui::TZEMTransformer(parent);
  block->SetType(ui::TZEMTransformerType::ttSplitter);
  block->SetStyle(ui::TTransformerStyle::tsWhite);
  block->SetMouseEnabled(false);
  block->resize(width, block->height());
  return block;
}

// Returns null when the section does not exist, so callers must test the result before using it.
// With in_content the link goes into the section's content area, or onto the section itself if
// there is no such area.
ui::T2DLink* AddLink(ui::TZEMTransformer* section, bool in_content, int x, const QString& text,
                     TFileWindowBase& window) {
  if (section == nullptr) return nullptr;
  QWidget* parent = in_content && section->Vertical() != nullptr
                        ? static_cast<QWidget*>(section->Vertical())
                        : static_cast<QWidget*>(section);
  auto* link = new ui::T2DLink(parent, &window);
  link->setGeometry(x, 8, 19, 19);
  link->SetImage("copy_control_add_gray");
  link->SetHover("copy_control_add_blue");
  link->SetText(text);
  return link;
}

// Zero and negative settings count as not set: a stored 0 with fallback 128 gives 128, and a
// stored 96 gives 96. Without a store the fallback is returned as well.
int ThumbSetting(tuid* store, const char* key, int fallback) {
  if (store == nullptr) return fallback;
  const int64_t value = store->GetConfigValue(key).AsInt();
  return value > 0 ? static_cast<int>(value) : fallback;
}

}  // namespace

void TZEMSharedContent::BuildFileWindowControls() {
  TFileWindowBase* files = FileWindow();
  TFileWindowBase* popup = PopupWindow();
  // The file window comes first on purpose, because step 6 copies the position of its info block
  // into the popup's.
  std::array<TFileWindowBase*, 2> windows = {files, popup};

  // 1. Backgrounds: tiled, behind everything, hidden until the remote
  // settings give them a picture.
  for (TFileWindowBase* w : windows) {
    if (w == nullptr) continue;
    w->Background = new ui::TImage2D(w);
    // The picture starts 7 pixels above the window and is 607 high, so its lower edge lands at
    // 600.
    w->Background->setGeometry(0, -7, 800, 607);
    w->Background->lower();
    w->Background->hide();
  }

  // 2-4. Explorers, spinners, glass panels.
  for (TFileWindowBase* w : windows) {
    if (w == nullptr) continue;
    const bool main = !w->IsPopup();
    // The controls go into the window's body if it has one, otherwise straight into the window.
    // Explorer and glass panels share this host.
    QWidget* host = w->Body != nullptr ? w->Body : static_cast<QWidget*>(w);
    w->Explorer = new ui::TZEMElementsExplorer(host, ui::TZEMExplorerType::etFileStructure);
    ui::TZEMElementsExplorer& e = *w->Explorer;
    // Dragging and multiple selection belong to the file window only. The popup also has its
    // buttons 0 to 4 hidden below and gets none of the click handlers that act on files.
    e.DragDropPanelSupport = main;
    e.DragDropElementsSupport = main;
    e.MultiSelect = main;
    e.EnableMouseWheel = true;
    if (!main) {
      for (int i = 0; i <= 4; ++i) e.HideButton(i);
    } else if (CurrentApplicationID.load() == 2) {
      e.SetThumbSize(30);
      // Of the buttons numbered 0 to 4, this leaves 0 and 3 as they were.
      for (int i : {1, 2, 4}) e.DisableButton(i);
    }
    if (main) {
      // The explorer's click callbacks pass the clicked object on, and the content's methods need
      // it to tell which file is meant, so the sender must not be dropped.
      e.OnBlimpClick = [this](QObject* sender) { EncryptPinnedFile(sender); };
      e.OnFavoriteClick = [this](QObject* sender) { OnFavoriteClick(sender); };
      e.OnControl1Click = [this](QObject* sender) { CopyPinnedFile(sender); };
      e.OnControl2Click = [this](QObject* sender) { MovePinnedFile(sender); };
      e.OnControl3Click = [this](QObject* sender) { SharePinnedFile(sender); };
      e.OnControl4Click = [this](QObject* sender) { DeletePinnedFile(sender); };
      e.OnDropInFilesAvailable = [this](const std::vector<TAdapterFileInfo>& dropped) {
        OnDropInFilesAvailable(dropped);
      };
    }
    // Path, scale and empty-list callbacks go to the window that owns this explorer, while the
    // selection change goes to the shared content. The window is captured as a raw pointer, so the
    // explorer must not outlive it.
    e.OnMainPathChanged = [w](tfs_taliq_adapter* adapter, const std::string& path) {
      w->OnMainPathChanged(adapter, path);
    };
    e.OnSelectionChanged = [this](QObject*) { OnFileSelectionChanged(); };
    // The size is passed by reference, so the window can correct the value before the explorer
    // goes on with it. The empty-list text below works the same way.
    e.OnScaleChanged = [w](int32_t& size) { w->OnFileScaleChanged(size); };
    e.OnEmptyList = [w](QString& text) { w->OnFileEmptyList(text); };

    w->Spinner = new ui::TZEMLoader(&e, QStringLiteral("medium"));
    w->Spinner->hide();

    // Index 0 stands for the file window and 1 for the popup, and all three panels of a window get
    // the same one.
    const uint8_t registry = main ? 0 : 1;
    w->TopGlass = Glass(host, ui::TGlassOrientationStyle::osTop, registry, 0);
    w->TopGlass->SetButtonsVisible(false);
    w->TopGlass->SetTopAnimation(ui::TZEMGlassMenuTopAnimation::taShiftDown);
    // While the top panel changes it calls TopFormResize, but once hidden it calls the full
    // FormResize. The side panels use FormResize for both.
    w->TopGlass->OnChanging = [w](QObject*) { w->TopFormResize(); };
    w->TopGlass->OnHide = [w](QObject*) { w->FormResize(); };
    w->LeftGlass = Glass(host, ui::TGlassOrientationStyle::osLeft, registry, -6);
    w->RightGlass = Glass(host, ui::TGlassOrientationStyle::osRight, registry, -6);
    for (ui::TZEMGlassMenu* side : {w->LeftGlass, w->RightGlass}) {
      side->OnChanging = [w](QObject*) { w->FormResize(); };
      side->OnHide = [w](QObject*) { w->FormResize(); };
    }
    // A panel shows when a caller pushes a layout into it.
    for (ui::TZEMGlassMenu* glass : {w->TopGlass, w->LeftGlass, w->RightGlass}) glass->hide();
  }

  // 5. The "add" links of the file window's sidebar.
  if (files != nullptr) {
    // This link sits on the section itself at x 6, whereas the other three sit in the content area
    // at x 16. It starts hidden, and the null test covers a window without that section.
    AddNetworkDrive = AddLink(files->Sections[0], false, 6, "Map network drive", *files);
    if (AddNetworkDrive != nullptr) {
      AddNetworkDrive->OnClick = [this](QObject*) { ConnectNetworkDrive(); };
      AddNetworkDrive->hide();
    }
    AddRemote = AddLink(files->Sections[1], true, 16, "Add new location", *files);
    AddContacts = AddLink(files->Sections[2], true, 16, "Add new contact", *files);
    AddGroups = AddLink(files->Sections[3], true, 16, "Add new group", *files);
  }

  // 6. Info blocks.
  for (TFileWindowBase* w : windows) {
    if (w == nullptr || w->RightPanel == nullptr) continue;
    // The block is 230 wide and starts 30 pixels down in the right panel. The resize callback is
    // set after the move, and only for the file window.
    w->InfoBlock = Splitter(w->RightPanel, 230);
    w->InfoBlock->move(0, 30);
    if (!w->IsPopup()) {
      w->InfoBlock->OnResize = [this](ui::TScene2D*) { FileInfoResize(); };
    } else if (files != nullptr && files->InfoBlock != nullptr) {
      // The popup's block takes over the vertical position and width of the file window's block
      // but keeps its own height. This depends on the file window having been handled earlier in
      // the loop.
      w->InfoBlock->setGeometry(0, files->InfoBlock->y(), files->InfoBlock->width(),
                                w->InfoBlock->height());
    }
  }

  // 7. The selection bar, in the file window's info block.
  SelectionBar.clear();
  // The list was just emptied, so without a file window or info block it stays empty and the loops
  // over it do nothing. Emptying it drops the pointers only; the buttons belong to their parent
  // widget.
  if (files != nullptr && files->InfoBlock != nullptr) {
    QWidget* bar = files->InfoBlock->Vertical() != nullptr
                       ? static_cast<QWidget*>(files->InfoBlock->Vertical())
                       : static_cast<QWidget*>(files->InfoBlock);
    const int block = files->InfoBlock->width();
    // Copy to delete run left to right from a point near the middle, each starting 2 pixels after
    // the one before. For a block 230 wide, copy starts at 69, move at 94, share at 117 and delete
    // at 146.
    const int copy_x = block / 2 - 2 * 23;
    const int move_x = copy_x + 23 + 2;
    const int share_x = move_x + 21 + 2;
    const int delete_x = share_x + 27 + 2;
    // The position in this list carries meaning: the enabling loop after step 8 picks share by
    // index 3, and WireFileActions pairs handlers by the same order. Reordering the buttons means
    // changing both.
    SelectionBar = {
        Button(bar, {68, 0, 23, 25},
               Variant("control_icon_encrypt_black_black", "control_icon_encrypt_gray"),
               Variant("control_icon_encrypt_blue_black", "control_icon_encrypt_blue"), "Encrypt",
               TZEMHintStyle::hsTop),
        Button(bar, {copy_x, 0, 23, 25}, Variant("switch_copy_black", "switch_copy_grey"),
               Variant("switch_copy_black_blue", "switch_copy_blue"), "Copy",
               TZEMHintStyle::hsTop),
        Button(bar, {move_x, 0, 21, 25},
               Variant("control_icon_move_gray_black", "control_icon_move_gray"),
               Variant("control_icon_move_blue_black", "control_icon_move_blue"), "Move",
               TZEMHintStyle::hsTop),
        Button(bar, {share_x, 0, 27, 25}, "control_select_share_gray",
               "control_select_share_blue", "Share", TZEMHintStyle::hsTop),
        Button(bar, {delete_x, 0, 22, 25},
               Variant("control_icon_delete_black_black", "control_icon_delete_white"),
               Variant("control_icon_delete_color_black", "control_icon_delete_color"), "Delete",
               TZEMHintStyle::hsTop)};
  }

  // 8. View bars.
  for (TFileWindowBase* w : windows) {
    if (w == nullptr || w->ViewBarPanel == nullptr) continue;
    QWidget* panel = w->ViewBarPanel;
    // The controls line up with the existing view bar control, or with the panel's top edge if
    // there is none.
    const int r = w->ViewBarControl != nullptr ? w->ViewBarControl->y() : 0;
    w->ThumbSlider = new ui::TZEMProgressSlider(panel);
    w->ThumbSlider->SetMinimum(0);
    w->ThumbSlider->SetMaximum(256);
    // The value is set before the callback below exists, so it does not reach the explorer. Step
    // 13 replaces it with the configured size.
    w->ThumbSlider->SetRightValue(150);
    w->ThumbSlider->SetStyle(ui::TProgressSliderStyle::pssBlack);
    w->ThumbSlider->SetType(ui::TProgressSliderType::pstSlider);
    // The slider is 132 wide and ends 2 pixels before the panel's right edge. In a panel 300 wide
    // it starts at 166 and ends at 298.
    w->ThumbSlider->setGeometry(panel->width() - 132 - 2, r + 5, 132, w->ThumbSlider->height());
    w->ThumbSlider->OnRightProgressSlider = [w](float value, float) {
      // The explorer is looked up through the window at each move, since FreeFileWindowControls
      // sets it to null while the slider still exists.
      if (w->Explorer != nullptr) w->Explorer->SetThumbSize(static_cast<int32_t>(value));
    };
    w->ViewButton = Button(panel, {0, r - 3, 25, 25}, "app_hd_top_icon_view",
                           "app_hd_top_icon_view_hover", "View", TZEMHintStyle::hsTop);
    w->SortButton = Button(panel, {25, r - 3, 20, 25}, "app_hd_top_icon_sort",
                           "app_hd_top_icon_sort_hover", "Sort", TZEMHintStyle::hsTop);
    // Sort starts disabled in both windows. The handler given to the file window below can only
    // run after something enables the button.
    w->SortButton->setEnabled(false);
    w->HistoryButton = Button(panel, {45, r - 3, 23, 25}, "app_hd_top_icon_history",
                              "app_hd_top_icon_history_hover", "History", TZEMHintStyle::hsTop);
    w->ViewDivider = new ui::TZEMVerticalBavel(panel);
    // The divider follows the three buttons: 25 plus 20 puts history at 45, its width of 23 ends
    // at 68, and 4 pixels of gap put the divider at 72.
    w->ViewDivider->setGeometry(45 + 23 + 4, r - 3, w->ViewDivider->width(), 26);
    if (w->IsPopup()) {
      w->ViewButton->setEnabled(false);
      w->HistoryButton->setEnabled(false);
    } else {
      w->ViewButton->OnClick = [this](QObject* sender) {
        Note("ChangeViewClick");
        ChangeViewClick(sender);
      };
      w->SortButton->OnClick = [this](QObject* sender) {
        Note("ChangeSortClick");
        ChangeSortClick(sender);
      };
      w->HistoryButton->OnClick = [this](QObject* sender) {
        Note("ShowhistoryClick");
        ShowhistoryClick(sender);
      };
    }
  }
  // The selection bar waits for a selection; only sharing is offered at once.
  for (size_t i = 0; i < SelectionBar.size(); ++i) SelectionBar[i]->setEnabled(i == 3);

  // 9-11. Group boxes, the right panel's labels and the system block.
  for (TFileWindowBase* w : windows) {
    if (w == nullptr || w->RightPanel == nullptr) continue;
    QWidget* panel = w->RightPanel;
    w->GroupBox = new ui::TZEMGroupBox(panel);
    w->GroupBox->SetBoxType(ui::TZEMGroupBoxType::gbtTransparent);
    // Leaves 16 pixels on each side, so a panel 230 wide gives a box of 198. The box starts with
    // no height.
    w->GroupBox->setGeometry(16, 22, panel->width() - 32, 0);
    w->TitleLabel = GreyLabel(panel, true);
    if (!w->IsPopup()) w->TitleLabel->setFixedWidth(200);
  }
  if (files != nullptr && files->RightPanel != nullptr) {
    QWidget* panel = files->RightPanel;
    // The description goes into the info block's content area, so it moves along with the block.
    // If there is none, the right panel takes it instead.
    QWidget* info = files->InfoBlock != nullptr && files->InfoBlock->Vertical() != nullptr
                        ? static_cast<QWidget*>(files->InfoBlock->Vertical())
                        : panel;
    files->DescriptionLabel = GreyLabel(info, false);
    files->DescriptionLabel->setWordWrap(true);
    files->DescriptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    files->SystemDivider = new ui::TZEMBevel(panel);
    files->SystemDivider->setGeometry(6, 0, panel->width(), files->SystemDivider->height());
    files->SectionLabel = GreyLabel(panel, true);
    files->SectionLabel->setWordWrap(true);
    files->SectionLabel->move(12, 0);
    // The system section names this platform.
    files->SectionLabel->setText("Linux Specific");
    files->SectionLabel->adjustSize();
    files->SystemBlock = Splitter(panel, 230);
    files->SystemBlock->SetMaxCollapseHeight(46);
    // The system block and the info block call the same method when they resize, so either one
    // changing height lays out the panel again.
    files->SystemBlock->OnResize = [this](ui::TScene2D*) { FileInfoResize(); };
    QWidget* links = files->SystemBlock->Vertical() != nullptr
                         ? static_cast<QWidget*>(files->SystemBlock->Vertical())
                         : static_cast<QWidget*>(files->SystemBlock);
    const std::array<const char*, 2> texts = {"System Properties", "Context Menu"};
    for (size_t i = 0; i < texts.size(); ++i) {
      auto* link = new ui::T2DLink(links, files);
      link->setGeometry(12, i == 0 ? 0 : 6, 29, 29);
      link->SetImage(Variant("copy_control_info_black", "copy_control_info_gray"));
      link->SetHover("copy_control_info_blue");
      link->SetText(texts[i]);
      // The index follows the texts above: 0 is the properties link and 1 is the context menu
      // link.
      files->SystemLinks[i] = link;
    }
  }

  // 12. Queue blocks, hidden until a waiting list holds an entry.
  QueueGroupBox.clear();
  // The four lists are emptied together because they are read in parallel; entry k in each belongs
  // to queue k. A second build would otherwise append its blocks after the old ones.
  QueueGroupInfo.clear();
  QueueGroupClose.clear();
  QueueGroupProcess.clear();
  if (files != nullptr && files->RightPanel != nullptr) {
    QWidget* panel = files->RightPanel;
    for (int k = 0; k < kOperationKinds; ++k) {
      QLabel* info = GreyLabel(panel, true);
      info->move(8, 0);
      info->setText(kQueueTitles[k]);
      info->adjustSize();
      info->hide();
      // The button is 13 wide and starts 18 from the right edge, which leaves 5 pixels free. In a
      // panel 230 wide it covers 212 to 225.
      auto* close = Button(panel, {panel->width() - 18, 0, 13, 13}, "copy_control_cancel_gray",
                           "copy_control_cancel_blue", "Clear queue", TZEMHintStyle::hsTopRight);
      // The click handler receives only the sender, so the queue number travels on the button
      // itself. The process button below carries it under the same property name.
      close->setProperty("queue", k);
      close->hide();
      ui::TZEMTransformer* box = Splitter(panel, panel->width());
      box->SetMaxCollapseHeight(64);
      box->hide();
      QWidget* content = box->Vertical() != nullptr ? static_cast<QWidget*>(box->Vertical())
                                                    : static_cast<QWidget*>(box);
      auto* process = new ui::TZEMButton(content);
      process->setProperty("queue", k);
      process->SetText("Process");
      process->SetStyle(kQueueStyles[k]);
      // Keeps 12 pixels to the right of the 80 wide button: a box 230 wide puts it at 138.
      process->setGeometry(box->width() - 80 - 12, 0, 80, process->height());
      QueueGroupInfo.push_back(info);
      QueueGroupClose.push_back(close);
      QueueGroupBox.push_back(box);
      QueueGroupProcess.push_back(process);
    }
  }

  // 13. Place links and thumbnail sizes.
  for (TFileWindowBase* w : windows) {
    if (w == nullptr) continue;
    // The place links were there before the explorers, so they are pointed at their window's
    // explorer only now. FreeFileWindowControls undoes this before it deletes the explorer.
    for (ui::T2DLink* link : w->PlaceLinks) link->Explorer = w->Explorer;
    // The popup keeps its size under its own key, so changing one window's thumbnails does not
    // alter the other's after a restart of the build.
    const int size = w->IsPopup() ? ThumbSetting(services_.store, "fthumb_size", 128)
                                  : ThumbSetting(services_.store, "thumb_size", 128);
    w->Explorer->SetThumbSize(size);
    // The slider gets the same number as the explorer, so its knob matches the thumbnails shown
    // from the start.
    if (w->ThumbSlider != nullptr) w->ThumbSlider->SetRightValue(static_cast<float>(size));
  }
}

// Links hold raw pointers to the explorer and must be cleared before it is deleted, or a later
// click would use freed memory. Deleted members are set to null, so a second call finds nothing
// left to delete. Controls not handled here stay with their parent widgets.
void TZEMSharedContent::FreeFileWindowControls() {
  for (TFileWindowBase* w : {PopupWindow(), FileWindow()}) {
    if (w == nullptr) continue;
    for (ui::T2DLink* link : w->PlaceLinks) link->Explorer = nullptr;
    for (ui::T2DLink* link : w->LocationLinks) link->Explorer = nullptr;
    // Contact and group links have a different type from the place and location links, so they
    // need a loop of their own.
    for (auto* rows : {&w->ContactLinks, &w->GroupLinks}) {
      for (ui::T2DContactLink* link : *rows) link->Explorer = nullptr;
    }
    delete w->Explorer;
    w->Explorer = nullptr;
    w->Spinner = nullptr;  // a child of the explorer
    // The loop goes over the addresses of the members, so that the window's own pointers become
    // null and not just copies of them.
    for (ui::TZEMGlassMenu** glass : {&w->TopGlass, &w->LeftGlass, &w->RightGlass}) {
      delete *glass;
      *glass = nullptr;
    }
    delete w->Background;
    w->Background = nullptr;
  }
}

void TZEMSharedContent::WireFileActions() {
  // The selection bar's order: encrypt, copy, move, share, delete.
  const std::array<void (TZEMSharedContent::*)(), 5> bar = {
      &TZEMSharedContent::SelectedFilesEncrypt, &TZEMSharedContent::SelectedFilesCopy,
      &TZEMSharedContent::SelectedFilesMove, &TZEMSharedContent::SelectedFilesShare,
      &TZEMSharedContent::SelectedFilesDelete};
  // Stops at the shorter of the two lists, so an empty bar is simply passed over. Index 0 pairs
  // the encrypt button with SelectedFilesEncrypt, and index 4 pairs delete with
  // SelectedFilesDelete.
  for (size_t i = 0; i < SelectionBar.size() && i < bar.size(); ++i) {
    // The handler is copied into the lambda because the table is local to this method and is gone
    // by the time of a click.
    SelectionBar[i]->OnClick = [this, handler = bar[i]](QObject*) { (this->*handler)(); };
  }
  for (ui::TZEMAdvancedButton* close : QueueGroupClose) {
    close->OnClick = [this](QObject* sender) { ClearQueueByIndex(sender); };
  }
  for (ui::TZEMButton* process : QueueGroupProcess) {
    // The sender is passed on so that ProcessQueueByIndex can tell the buttons apart; all of them
    // share this one handler.
    process->OnClick = [this](ui::TScene2D* sender) { ProcessQueueByIndex(sender); };
  }
  // The link is null when its sidebar section was missing at build time, hence the test.
  if (AddRemote != nullptr) AddRemote->OnClick = [this](QObject*) { FileAddRemoteLocation(); };
}

}  // namespace taliq::fileops
