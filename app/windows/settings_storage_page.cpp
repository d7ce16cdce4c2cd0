/*
 * Builds the settings page on which a device location is picked from a list and its stored
 * settings are edited. Refresh fills the list from the store and passes the first row to
 * LocationElementClicked, which copies that row's values into the controls. Edits to the controls
 * come back through LocationChanged, which writes the whole set of controls into the row at
 * CurrentLocation. Loading keeps these two directions apart: while it is set, filling the controls
 * cannot write a half-filled page back. A refused port or count leaves a mark on its field, so
 * that the emptied field does not overwrite the stored value.
 */
#include "app/windows/settings_storage_page.h"

#include <QFontMetrics>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/windows/settings_window.h"
#include "foundation/enum_names.h"
#include "foundation/number_format.h"
#include "foundation/process.h"
#include "foundation/tos.h"
#include "fs/location_type.h"
#include "fs/tfs.h"
#include "identity/tuid.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/progress_slider.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/transformer.h"

namespace taliq::windows {

namespace {

// The alpha of 31 out of 255 keeps the selection a light tint.
const QColor kSelectedFill(0x00, 0x15, 0xFF, 31);
const QColor kErrorPrompt(0xFF, 0x00, 0x00);
constexpr int kErrorPromptMs = 2500;

// Store and format texts are std::string, which fromStdString decodes as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The proxy port of the field's text: empty is 0 (no port); otherwise a
// whole number from 1 to 65535, or nothing.
std::optional<int64_t> ProxyPort(const QString& text) {
  // Surrounding spaces do not count, so a field of blanks is empty and gives 0 rather than a
  // refusal.
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return 0;
  bool ok = false;
  const int value = trimmed.toInt(&ok, 10);
  // A typed 0 is refused like 65536 or letters; only an empty field yields 0.
  if (!ok || value < 1 || value > 65535) return std::nullopt;
  return value;
}

// A count field's value: empty or no number is 0 (as it always was); a
// number outside [least, most] is nothing, so that it is refused rather
// than cut to what the stored field holds.
std::optional<int64_t> CountValue(const QString& text, int64_t least, int64_t most) {
  const QString trimmed = text.trimmed();
  bool ok = false;
  // A failed conversion has two causes that must be told apart below: text that is no number, and
  // a number past 64 bits.
  const qlonglong value = trimmed.toLongLong(&ok, 10);
  if (!ok) {
    // A number too long for 64 bits is still a number past the range.
    bool digits = !trimmed.isEmpty();
    // A sign counts only as the first character, so 5-5 is not taken for a number.
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
      const QChar c = trimmed[i];
      digits = digits && (c.isDigit() || (i == 0 && (c == '-' || c == '+')));
    }
    // Twenty nines fail to convert but are all digits, so they give nothing and are refused.
    // Letters, an empty field and a lone minus sign give 0; the size check is what keeps the lone
    // sign from being refused while a negative number is being typed.
    return digits && trimmed.size() > 1 ? std::nullopt : std::optional<int64_t>(0);
  }
  // Both ends are allowed: with a most of 65535, 65535 passes and 65536 gives nothing.
  if (value < least || value > most) return std::nullopt;
  return value;
}

// The slider is made as a child of the given parent. Its handler is attached by the caller after
// the maximum is set, so the set-up here reaches no handler of the page.
ui::TZEMProgressSlider* Slider(QWidget* parent, ui::TProgressSliderType type, int x, int y,
                               int w, float max) {
  auto* slider = new ui::TZEMProgressSlider(parent);
  slider->SetType(type);
  slider->SetStyle(ui::TProgressSliderStyle::pssBlack);
  slider->SetPosition(x, y);
  slider->SetWidth(w);
  slider->SetMaximum(max);
  return slider;
}

ui::TZEMCheckBox* Check(QWidget* parent, const QString& text, int x, int y) {
  auto* check = new ui::TZEMCheckBox(parent);
  check->SetStyle(ui::TCheckBoxStyle::cbsBlack);
  check->SetText(text);
  check->SetPosition(x, y);
  return check;
}

}  // namespace

// Rounds in the same way as LocationChanged does when it stores the priority, so the label names
// the value that is written. lround takes halves away from zero: 2.4 is Lower and 2.5 is Normal.
// The slider's maximum of 5 falls to the default case.
QString IndexPriorityName(double value) {
  switch (std::lround(value)) {
    case 0: return "Idle";
    case 1: return "Lowest";
    case 2: return "Lower";
    case 3: return "Normal";
    case 4: return "Higher";
    default: return "Highest";
  }
}

QString BandwidthText(double value, const QString& word, const NumberFormat& format) {
  if (value == 0) return "Unlimited " + word.toLower();
  return word + " " + Q(FormatFixed(value, 2, format, true)) + " kb/s";
}

// Lays out the controls at fixed positions and connects their handlers before any row is selected.
// CurrentLocation is still -1 here, so a handler that fires during construction reaches
// LocationChanged and writes nothing.
TStorageFrame::TStorageFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "StorageFrame", 700, 456, "Manage Locations") {
  StorageSettingsImage = Picture(0, 0, 80, 80);
  LocationStepAvailable = new ui::TRectangle2D(this);
  LocationStepAvailable->SetBounds(0, 88, 700, 130);
  LocationStepAvailable->SetFill(Qt::white);
  LocationStepAvailable->SetStroke(QColor(0, 0, 0, 60), 0.1);
  LocationStepAvailable->SetCornerRadius(4);
  // The rows live in this inner scene, which Refresh can make taller than the 130 pixel box around
  // it; scrolling moves the scene and leaves the box and its scroll bar in place.
  list_ = new ui::TScene2D(LocationStepAvailable);
  list_->SetBounds(0, 0, 700, 130);
  ScrollBar = new ui::TZEMScrollBar(LocationStepAvailable);
  ScrollBar->SetBounds(700 - 12, 2, 10, 126);
  ScrollBar->OnScroll = [this](QObject*, int32_t& offset) { ScrollTo(offset); };

  Label("Proxy address:", 0, 280);
  Label("Username:", 16, 304);
  Label("Password:", 16, 328);
  Label("Proxy configuration", 0, 224);
  Label("Transfer control", 272, 224);
  Label("Simultaneous uploads", 344, 254);
  Label("Simultaneous downloads", 344, 278);
  Label("Downloads per IP", 344, 304);
  Label("Bandwidth control", 272, 370);
  ui::TZEMHTMLText* information = Text(
      this,
      "Locations provide remote access to computers and devices. Locations points are created "
      "automatically upon using your profile from any place that you need remote access.",
      88, 2, 609, 79);
  information->SetWordWrap(true);
  information->SetVertTextAlign(ui::TTextAlign::Leading);
  Label("Accessibility", 512, 224);
  UploadBandwidthLimit = Label("Unlimited upload", 372, 394);
  DownloadBandwidthLimit = Label("Unlimited download", 372, 412);
  Label("Location security", 0, 370);
  IndexPriorityLabel = Label("...", 640, 270);
  Label("Maximum connections", 344, 328);
  // These captions are right-aligned to x 552, four pixels before the values at 556. A caption's
  // width is known only once it exists, so it is first made at 512 and then moved: one 30 pixels
  // wide ends up at 522.
  for (auto [text, y] : {std::pair{"File:", 294}, {"Folder:", 310}, {"Size:", 326}}) {
    ui::TZEMLabel* label = Label(text, 512, y);
    label->SetPosition(552 - label->width(), y);
  }
  StorageFile = Label("...", 556, 294);
  StorageFolder = Label("...", 556, 310);
  StorageSize = Label("...", 556, 326);

  // Single shot, so starting it again before it fires still gives one rebuild.
  // DeleteLocationConfirmation relies on the delay.
  RefreshTimer.setInterval(100);
  RefreshTimer.setSingleShot(true);
  connect(&RefreshTimer, &QTimer::timeout, this, [this] { Refresh(); });

  // The proxy type and the security level are separate radio groups, each
  // under its own parent: a radio button unchecks only its siblings.
  auto* proxy_group = new ui::TScene2D(this);
  proxy_group->setObjectName("ProxyTypeGroup");
  proxy_group->SetBounds(0, 244, 264, 24);
  const char* proxy_names[] = {"No proxy", "SOCKS4", "SOCKS5"};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new ui::TZEMRadioButton(proxy_group);
    radio->SetStyle(ui::TCheckBoxStyle::cbsBlack);
    radio->SetText(proxy_names[i]);
    radio->SetPosition(i * 88, 2);
    radio->OnChecked = [this](QObject*) { LocationChanged(); };
    ProxyTypeRadios[size_t(i)] = radio;
  }
  ProxyAddressEdit = EditField(this, 100, 276, 108);
  ProxyAddressEdit->SetPrompt("Address");
  ProxyPortEdit = EditField(this, 212, 276, 52);
  ProxyPortEdit->SetPrompt("Port");
  ProxyUsernameEdit = EditField(this, 100, 300, 164);
  ProxyPasswordEdit = SecretField(this, 100, 324, 164);

  UploadsEdit = EditField(this, 272, 250, 64);
  DownloadsEdit = EditField(this, 272, 274, 64);
  PerIPEdit = EditField(this, 272, 300, 64);
  MaxConnectionsEdit = EditField(this, 272, 324, 64);
  for (ui::TZEMTransformer* field : {ProxyAddressEdit, ProxyUsernameEdit, ProxyPasswordEdit}) {
    field->OnChanging = [this](QObject*) { LocationChanged(); };
  }
  // An edit by the user lifts the refusal of this field alone, so its new text is read again by
  // LocationChanged. The refusing_ check comes first because the refusal itself empties the field,
  // and that change must neither lift the mark nor start another write.
  for (ui::TZEMTransformer* field : {UploadsEdit, DownloadsEdit, PerIPEdit, MaxConnectionsEdit}) {
    field->OnChanging = [this, field](QObject*) {
      if (refusing_) return;
      std::erase(refused_counts_, field);
      LocationChanged();
    };
  }
  // Works like the count fields, with a flag of its own because a refused port stops the whole
  // write while a refused count skips just its own value.
  ProxyPortEdit->OnChanging = [this](QObject*) {
    if (refusing_) return;
    port_refused_ = false;
    LocationChanged();
  };

  UploadSlider = Slider(this, ui::TProgressSliderType::pstSlider, 272, 398, 92, 2048);
  UploadSlider->OnRightProgressSlider = [this](float value, float) { UploadSliderChanged(value); };
  DownloadSlider = Slider(this, ui::TProgressSliderType::pstSlider, 272, 416, 92, 2048);
  DownloadSlider->OnRightProgressSlider = [this](float value, float) {
    DownloadSliderChanged(value);
  };

  IndexCheck = Check(this, "Index this location", 512, 246);
  // The maximum of 5 gives six whole steps, 0 to 5, one for each name in IndexPriorityName.
  IndexPrioritySlider = Slider(this, ui::TProgressSliderType::pstSlider, 512, 272, 120, 5);
  IndexPrioritySlider->OnRightProgressSlider = [this](float value, float) {
    IndexPriorityChanged(value);
  };
  IndexProgress[0] = Slider(this, ui::TProgressSliderType::pstProgressBar, 512, 346, 180, 0);
  IndexProgress[1] = Slider(this, ui::TProgressSliderType::pstProgressBar, 512, 358, 180, 0);
  IdleCheck = Check(this, "Use more resources when idle", 512, 374);
  HiddenFilesCheck = Check(this, "Show hidden files", 512, 394);
  SystemFilesCheck = Check(this, "Show system files", 512, 414);
  for (ui::TZEMCheckBox* check : {IndexCheck, IdleCheck, HiddenFilesCheck, SystemFilesCheck}) {
    check->OnChange = [this](QObject*) { LocationChanged(); };
  }

  // The order of the names is the stored security number: Public is 0, Private 1 and Shared 2.
  // LocationElementClicked and LocationChanged both depend on it.
  auto* security_group = new ui::TScene2D(this);
  security_group->setObjectName("SecurityGroup");
  security_group->SetBounds(0, 392, 264, 24);
  const char* security_names[] = {"Public", "Private", "Shared"};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new ui::TZEMRadioButton(security_group);
    radio->SetStyle(ui::TCheckBoxStyle::cbsBlack);
    radio->SetText(security_names[i]);
    radio->SetPosition(i * 80, 2);
    radio->OnChecked = [this](QObject*) { LocationChanged(); };
    SecurityRadios[size_t(i)] = radio;
  }

  ReindexButton = new ui::TZEMButton(this);
  ReindexButton->SetStyle("gray");
  ReindexButton->SetText("Index now");
  ReindexButton->SetPosition(608, 219);
  ReindexButton->SetWidth(84);
  // The explicit call writes the row and sets the file system's indexing flag even when the box
  // was already checked.
  ReindexButton->OnClick = [this](ui::TScene2D*) {
    IndexCheck->SetChecked(true);
    LocationChanged();
  };
}

TStorageFrame::~TStorageFrame() = default;

// Can be null; LocationChanged and DeleteLocationConfirmation return early in that case.
tuid* TStorageFrame::Store() const { return Window()->Services().store; }

// Looks up this device's row by device id, taking the id from the window's services first and from
// the operating system when that is empty. Without a store or a device id the result is empty,
// which matches no row that has a location id: no such row then counts as this device's own.
std::string TStorageFrame::OwnLocationId() const {
  tuid* store = Store();
  std::string device = Window()->Services().device_id;
  if (device.empty() && process().os) device = process().os->DeviceUniqueID(0);
  if (store == nullptr || device.empty()) return {};
  return store->GetLocationValue(device, "location_id").AsText();
}

void TStorageFrame::Prepare() {
  Animator()->SetAnimation(StorageSettingsImage, "location80");
  Refresh();
}

void TStorageFrame::Refresh() {
  // Icon, labels, delete button and hover animation are children of the row frame, so deleting the
  // frame frees them too. The pointers kept in elements_ are dead from then on, hence the clear
  // before anything else reads them.
  for (TLocationElement& element : elements_) delete element.LocationFrame;
  elements_.clear();
  tuid* store = Store();
  const std::string own = OwnLocationId();
  const int count_rows = LocationRows(store);
  const int row_width = LocationStepAvailable->width() - 2;
  int y = 1;
  for (int i = 0; i < count_rows; ++i) {
    // Skipped rows still use up a store index. With a device at 0, a storage service at 1 and a
    // device at 2, the second row shown has Tag 2 but Position 2 in a count that starts at 1, and
    // its entry in elements_ is number 1.
    if (!IsDeviceLocation(StrToLocation(LocationText(store, i, "location_type")))) continue;
    const int position = int(elements_.size()) + 1;
    TLocationElement element;
    const std::string id = LocationText(store, i, "location_id");
    element.ID = Q(id);
    auto* row = new ui::TRectangle2D(list_);
    row->SetBounds(1, y, row_width, kRowHeight);
    row->SetStroke(Qt::white, 0);
    row->SetCornerRadius(2);
    const QColor fill = i % 2 == 1 ? kRowOddFill : kRowEvenFill;
    row->SetFill(fill);
    row->setCursor(Qt::PointingHandCursor);
    row->setProperty("Tag", i);
    row->setProperty("TagString", element.ID);
    row->setProperty("Position", position);
    row->OnClick = [this](ui::TScene2D* sender) { LocationElementClicked(sender); };
    y += kRowHeight;
    element.LocationFrame = row;

    auto* hover = new ui::TFloatAnimation(row);
    hover->SetDuration(0.2);
    hover->SetStartValue(0);
    hover->SetStopValue(1);
    hover->SetTrigger("IsMouseOver=true");
    hover->SetTriggerInverse("IsMouseOver=false");
    // LocationElementClicked sets the Selected property. It is read at each step of the animation,
    // not once, so a row selected while the fade is running keeps its selection colour.
    hover->Setter = [row, fill](double t) {
      if (row->property("Selected").toBool()) return;
      row->SetFill(MixColour(fill, kRowHoverFill, t));
    };

    element.LocationIcon = Picture(6, 8, 16, 16, row);
    ui::UpdateImage(element.LocationIcon, "protocol_windows_on");
    const int label_x = 6 + 16 + 6;
    element.LocationNameLabel = Text(row, Q(LocationText(store, i, "alias")), label_x, 0, 200, 32);
    element.SecurityTypeLabel =
        Text(row, Q(SecurityTypeToStr(LocationInt(store, i, "security"), true)), row_width - 480, 0, 200,
             32);
    element.TotalSizeLabel = Text(
        row, "Total: " + Q(FormatByteToSize(LocationInt(store, i, "total_size"))), row_width - 400, 0,
        200, 32);
    element.FreeSizeLabel = Text(
        row, "Free: " + Q(FormatByteToSize(LocationInt(store, i, "free_size"))), row_width - 280, 0, 200,
        32);
    element.LastIPLabel =
        Text(row, "Last IP: " + Q(LocationText(store, i, "ip")), row_width - 150, 0, 200, 32);
    element.DeleteImage = new ui::TZEMAdvancedButton(row);
    element.DeleteImage->SetBounds(row_width - 20, 10, 13, 13);
    element.DeleteImage->SetImage("copy_control_cancel_gray");
    element.DeleteImage->SetHover("copy_control_cancel_blue");
    element.DeleteImage->SetHint(ui::TZEMHintStyle::hsTopRight, "Delete location");
    element.DeleteImage->TagInteger = i;
    element.DeleteImage->setCursor(Qt::PointingHandCursor);
    element.DeleteImage->OnClick = [this, i](QObject*) { DeleteLocationConfirmation(i); };
    // The location of the device in use offers no delete button.
    element.DeleteImage->setVisible(id != own);
    row->show();
    elements_.push_back(element);
  }
  StorageFile->SetText("Unavailable");
  StorageFolder->SetText("Unavailable");
  StorageSize->SetText("Unavailable");
  for (ui::TZEMProgressSlider* bar : IndexProgress) bar->SetRightValue(0);
  // The scene is never lower than the box, so a short list still fills it; the scroll bar is given
  // the height of the rows alone.
  list_->SetBounds(0, 0, LocationStepAvailable->width(),
                   std::max(LocationStepAvailable->height(), y + 1));
  ScrollBar->SetParams(0, 0, int(elements_.size()) * kRowHeight, LocationStepAvailable->height(),
                       8);
  ScrollBar->BringToFront();
  if (!elements_.empty()) LocationElementClicked(elements_.front().LocationFrame);
}

// An offset of 40 puts the top of the list at y -40, which brings later rows into the box.
void TStorageFrame::ScrollTo(int offset) { list_->SetY(-offset); }

// Finds the store row by the location id kept in TagString, not by the index in Tag, so a row
// listed at index 2 is still found if it has since moved to 1. A null sender gives an empty id.
void TStorageFrame::LocationElementClicked(ui::TScene2D* sender) {
  tuid* store = Store();
  const QString id = sender != nullptr ? sender->property("TagString").toString() : QString();
  CurrentLocation = -1;
  const int count_rows = LocationRows(store);
  for (int i = 0; i < count_rows; ++i) {
    if (Q(LocationText(store, i, "location_id")) == id) {
      CurrentLocation = i;
      break;
    }
  }
  for (size_t k = 0; k < elements_.size(); ++k) {
    ui::TRectangle2D* row = elements_[k].LocationFrame;
    const bool selected = elements_[k].ID == id;
    row->setProperty("Selected", selected);
    const bool odd = (k + 1) % 2 == 1;
    row->SetFill(selected ? kSelectedFill : odd ? kRowOddFill : kRowEvenFill);
  }
  // Must be set before the first control is filled: the handlers end in LocationChanged, which
  // would otherwise write the previous row's remaining control values into the new row. The
  // refusal marks go too, since they belong to texts about to be replaced; a mark left standing
  // would keep the new row's port or count from being written.
  Loading = true;
  port_refused_ = false;
  refused_counts_.clear();
  // The id is no longer in the store. CurrentLocation stays -1, so later edits write nothing until
  // a row is selected.
  if (CurrentLocation < 0) {
    Window()->ShowError("Location index is out of bounds!");
    Loading = false;
    return;
  }
  const int row = CurrentLocation;
  const int64_t socks_type = LocationInt(store, row, "socks_type");
  for (int i = 0; i < 3; ++i) ProxyTypeRadios[size_t(i)]->SetChecked(socks_type == i);
  IndexCheck->SetChecked(LocationInt(store, row, "index_location") != 0);
  // The handler is called directly so that the label follows the loaded value; its own call to
  // LocationChanged does nothing while Loading is set. The bandwidth sliders below follow the same
  // pattern.
  IndexPrioritySlider->SetRightValue(float(LocationInt(store, row, "index_priority")));
  IndexPriorityChanged(IndexPrioritySlider->RightValue());
  MaxConnectionsEdit->SetText(QString::number(LocationInt(store, row, "max_connections")));
  ProxyAddressEdit->SetText(Q(LocationText(store, row, "socks_ip")));
  const std::string port = LocationText(store, row, "socks_port");
  // A stored 0 means no port and is shown as an empty field. Shown as 0 it would be refused by
  // ProxyPort at the next edit of any control.
  ProxyPortEdit->SetText(port == "0" ? QString() : Q(port));
  ProxyUsernameEdit->SetText(Q(LocationText(store, row, "socks_username")));
  ProxyPasswordEdit->SetText(Q(LocationText(store, row, "socks_password")));
  UploadSlider->SetRightValue(float(LocationInt(store, row, "upload_band_allow")));
  UploadSliderChanged(UploadSlider->RightValue());
  DownloadSlider->SetRightValue(float(LocationInt(store, row, "download_band_allow")));
  DownloadSliderChanged(DownloadSlider->RightValue());
  IdleCheck->SetChecked(LocationInt(store, row, "more_resource_use_on_idle") != 0);
  UploadsEdit->SetText(QString::number(LocationInt(store, row, "limite_upload")));
  DownloadsEdit->SetText(QString::number(LocationInt(store, row, "max_download_allowed")));
  PerIPEdit->SetText(QString::number(LocationInt(store, row, "max_uploadl_per_ip")));
  HiddenFilesCheck->SetChecked(LocationInt(store, row, "show_hidden_files") != 0);
  SystemFilesCheck->SetChecked(LocationInt(store, row, "show_system_files") != 0);
  const int64_t security = LocationInt(store, row, "security");
  for (int i = 0; i < 3; ++i) SecurityRadios[size_t(i)]->SetChecked(security == i);
  // Indexing can be started here for this device's own location alone; for another device's row
  // the progress display is reset.
  const bool own = LocationText(store, row, "location_id") == OwnLocationId();
  ReindexButton->setEnabled(own);
  if (!own) OnIndexingFinished();
  Loading = false;
}

void TStorageFrame::UploadSliderChanged(double value) {
  UploadBandwidthLimit->SetText(BandwidthText(value, "Upload"));
  LocationChanged();
}

void TStorageFrame::DownloadSliderChanged(double value) {
  DownloadBandwidthLimit->SetText(BandwidthText(value, "Download"));
  LocationChanged();
}

void TStorageFrame::IndexPriorityChanged(double value) {
  IndexPriorityLabel->SetText(IndexPriorityName(value));
  LocationChanged();
}

// Each call writes the page's full set of controls, whichever one changed. The port is checked
// before the first write, so a newly refused port leaves the row untouched.
void TStorageFrame::LocationChanged() {
  if (Loading || CurrentLocation < 0) return;
  tuid* store = Store();
  if (store == nullptr) return;
  std::optional<int64_t> port;
  // After a refusal the port is left out and the other settings are stored again. If 1080 is in
  // the row when 70000 is refused, a later tick of a check box writes the rest and 1080 stays.
  // Once the user edits the field, an empty text does store 0.
  if (!port_refused_) {
    port = ProxyPort(ProxyPortEdit->GetText());
    if (!port) {
      // The prompt empties the field, which must not store an empty port.
      port_refused_ = true;
      // Held only around the prompt, because emptying the field calls its OnChanging handler.
      refusing_ = true;
      ProxyPortEdit->SetDelayedFocus("Port must be a number from 1 to 65535", kErrorPromptMs,
                                     kErrorPrompt);
      refusing_ = false;
      return;
    }
  }
  const int row = CurrentLocation;
  // The third choice is the fallback: 2 is stored when neither of the first two buttons is
  // checked. The security level below is read in the same way.
  int64_t socks_type = 2;
  if (ProxyTypeRadios[0]->isChecked()) {
    socks_type = 0;
  } else if (ProxyTypeRadios[1]->isChecked()) {
    socks_type = 1;
  }
  store->SetLocationByIndexValue(row, "socks_type", socks_type);
  store->SetLocationByIndexValue(row, "socks_username",
                                 ProxyUsernameEdit->GetText().toStdString());
  store->SetLocationByIndexValue(row, "socks_password",
                                 ProxyPasswordEdit->GetText().toStdString());
  store->SetLocationByIndexValue(row, "socks_ip", ProxyAddressEdit->GetText().toStdString());
  // No value here means an earlier refusal is still in force.
  if (port) store->SetLocationByIndexValue(row, "socks_port", *port);
  // The upload count is stored in 16 bits, the others in 32; a count is
  // never below 0. A value past that is refused with the range, never
  // stored cut down.
  struct Count {
    // Also identifies the count in refused_counts_, where its handler looks for it when the field
    // is edited.
    ui::TZEMTransformer* field;
    const char* key;
    const char* what;
    // Both limits are inclusive and also appear in the error prompt, so the check and the message
    // cannot drift apart.
    int64_t least;
    int64_t most;
  };
  constexpr int64_t kInt32Max = 2147483647;
  const Count counts[] = {
      {UploadsEdit, "limite_upload", "Simultaneous uploads", 0, 65535},
      {DownloadsEdit, "max_download_allowed", "Simultaneous downloads", 0, kInt32Max},
      {PerIPEdit, "max_uploadl_per_ip", "Downloads per IP", 0, kInt32Max},
      {MaxConnectionsEdit, "max_connections", "Maximum connections", 0, kInt32Max}};
  // The counts are independent: with 70000 uploads and 5 downloads, the first is refused and the 5
  // is still stored.
  for (const Count& count : counts) {
    if (std::find(refused_counts_.begin(), refused_counts_.end(), count.field) !=
        refused_counts_.end()) {
      continue;
    }
    const std::optional<int64_t> value = CountValue(count.field->GetText(), count.least, count.most);
    if (!value) {
      // The mark is needed because an emptied field reads as 0 in CountValue, and the next change
      // of any control would store that 0 over the old count.
      refused_counts_.push_back(count.field);
      refusing_ = true;
      count.field->SetDelayedFocus(QString("%1 must be a number from %2 to %3")
                                       .arg(count.what)
                                       .arg(count.least)
                                       .arg(count.most),
                                   kErrorPromptMs, kErrorPrompt);
      refusing_ = false;
      continue;
    }
    store->SetLocationByIndexValue(row, count.key, *value);
  }
  // Sliders hold fractions and the row holds whole numbers, so 511.6 is stored as 512.
  store->SetLocationByIndexValue(row, "upload_band_allow",
                                 int64_t(std::lround(UploadSlider->RightValue())));
  store->SetLocationByIndexValue(row, "download_band_allow",
                                 int64_t(std::lround(DownloadSlider->RightValue())));
  store->SetLocationByIndexValue(row, "index_location", IndexCheck->isChecked());
  if (tfs* files = Window()->Services().files) files->indexing = IndexCheck->isChecked();
  store->SetLocationByIndexValue(row, "index_priority",
                                 int64_t(std::lround(IndexPrioritySlider->RightValue())));
  store->SetLocationByIndexValue(row, "show_hidden_files", HiddenFilesCheck->isChecked());
  store->SetLocationByIndexValue(row, "show_system_files", SystemFilesCheck->isChecked());
  int64_t security = 2;
  if (SecurityRadios[0]->isChecked()) {
    security = 0;
  } else if (SecurityRadios[1]->isChecked()) {
    security = 1;
  }
  store->SetLocationByIndexValue(row, "security", security);
  store->SetLocationByIndexValue(row, "more_resource_use_on_idle", IdleCheck->isChecked());
}

void TStorageFrame::OnIndexingFinished() {
  StorageFile->SetText("Unavailable");
  StorageFolder->SetText("Unavailable");
  StorageSize->SetText("Unavailable");
  for (ui::TZEMProgressSlider* bar : IndexProgress) {
    bar->SetMaximum(0);
    bar->SetRightValue(0);
  }
}

void TStorageFrame::DeleteLocationConfirmation(int row) {
  tuid* store = Store();
  if (store == nullptr) return;
  // The message is marked up with bold tags, so an alias containing a less-than sign or an
  // ampersand has to be escaped to appear as typed.
  const QString alias = Q(LocationText(store, row, "alias")).toHtmlEscaped();
  const int answer = Window()->Ask(
      ui::TMessageDialogType::mtQuestion,
      "You are about to delete location <b>" + alias +
          "</b>. Next time you login from that location, it will be mounted with your profile "
          "automatically. Are you sure you wish to do that?",
      "Yes,No", 1);
  // The answer is the position in the button list: 0 is Yes, and any other result leaves the
  // location in place.
  if (answer != 0) return;
  store->location_delete(LocationText(store, row, "location_id"));
  // This runs inside the click handler of the row's own delete button. Calling Refresh directly
  // would destroy that button while its handler is still running, so the rebuild waits for the
  // timer.
  RefreshTimer.start();
}

// Cuts characters on both sides of the middle, so the start and the end of a path stay readable.
// With six letters abcdef, the first round gives ab...def and the second ab...ef. A text that
// already fits is returned unchanged.
QString TStorageFrame::AdjustPathName(const QString& item, int max_allowed) {
  const QFontMetrics metrics(font());
  const int n = int(item.size());
  QString first = item.left(n / 2);
  QString second = item.mid(n / 2);
  QString text = item;
  int round = 1;
  // Widths are measured in the page's font. The loop also ends at 16 pixels or less, or when both
  // halves are used up, so the result can still be wider than a very small limit.
  while (metrics.horizontalAdvance(text) >= max_allowed && metrics.horizontalAdvance(text) > 16 &&
         (!first.isEmpty() || !second.isEmpty())) {
    // Odd rounds shorten the first half from its end, even rounds the second half from its start;
    // once one half is empty, the other takes its turns.
    if (round % 2 == 1 && !first.isEmpty()) {
      first.chop(1);
    } else if (!second.isEmpty()) {
      second.remove(0, 1);
    } else {
      first.chop(1);
    }
    text = first + "..." + second;
    ++round;
  }
  return text;
}

}  // namespace taliq::windows
