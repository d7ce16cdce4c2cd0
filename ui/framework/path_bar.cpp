/*
 * Turns a location string into a row of clickable labels with arrows, and runs their hovering,
 * clicking and sideways sliding. SetMainPath splits the string, asks the field's event for the
 * sub-entries of a component, lets AddItem lay the widgets out on slide_, registers the shortcuts
 * found and places the result through AdjustControls. The hover handlers move one shared highlight
 * and keep main_index_ as the current component, which the click and placement code then read. A
 * click passes through a short timer before the field hears of it, and a second timer drives the
 * check that hides the menus.
 */
#include "ui/framework/path_bar.h"

#include <QAction>
#include <QCursor>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <string>

#include "foundation/text_cut.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/text_editor.h"
#include "ui/framework/transformer.h"

namespace taliq::ui {
namespace {

constexpr double kNameMaxWidth = 200;
constexpr double kArrowWidth = 11;

// Cuts the head off `text` in place. The parsing loops run until `text` is empty, so they depend
// on each call shortening it. The trip through UTF-8 cannot split a character as long as the
// delimiter is ASCII.
QString FetchPart(QString& text, char delimiter) {
  std::string rest = text.toStdString();
  const std::string head = Fetch(rest, delimiter);
  text = QString::fromStdString(rest);
  return QString::fromStdString(head);
}

double TextWidth(const QFont& font, const QString& text) {
  return QFontMetricsF(font).horizontalAdvance(text);
}

}  // namespace

// --- TPathText, TPathImage -------------------------------------------------------

TPathText::TPathText(QWidget* parent) : TScene2D(parent) { setMouseTracking(true); }

void TPathText::SetCaption(const QString& value) {
  caption_ = value;
  update();
}

QString TPathText::Shown() const {
  QString shown;
  shown.reserve(caption_.size());
  for (qsizetype i = 0; i < caption_.size(); ++i) {
    shown += caption_[i];
    // Skips the second "&" of a pair, so "a&&b" is drawn as "a&b" and "&&&" as "&&". A single "&"
    // stays as it is.
    if (caption_[i] == '&' && i + 1 < caption_.size() && caption_[i + 1] == '&') ++i;
  }
  return shown;
}

double TPathText::NaturalWidth() const { return TextWidth(font(), Shown()); }

void TPathText::SetColor(const QColor& value) {
  color_ = value;
  update();
}

void TPathText::SetAlignment(Qt::Alignment value) {
  alignment_ = value;
  update();
}

void TPathText::paintEvent(QPaintEvent*) {
  const double opacity = EffectiveOpacity();
  if (opacity <= 0.0 || caption_.isEmpty()) return;
  QPainter p(this);
  p.setOpacity(opacity);
  p.setFont(font());
  p.setPen(color_);
  // Without Qt::TextShowMnemonic in the flags, Qt draws an "&" as a plain character, so Shown()
  // has to do the unescaping itself.
  p.drawText(rect(), static_cast<int>(alignment_ | Qt::AlignVCenter) | Qt::TextSingleLine,
             Shown());
}

void TPathText::mouseMoveEvent(QMouseEvent* event) {
  if (OnMouseMove) OnMouseMove(this);
  event->accept();
}

// Tracking makes Qt deliver moves while no button is held; without it, plain hovering would never
// reach OnMouseMove and restart the hide timer.
TPathImage::TPathImage(QWidget* parent) : TImage2D(parent) { setMouseTracking(true); }

void TPathImage::mouseMoveEvent(QMouseEvent* event) {
  if (OnMouseMove) OnMouseMove(this);
  event->accept();
}

// Defined here because the header only forward-declares QAction, and the unique_ptr needs the
// complete type to delete it.
TActionInfo::~TActionInfo() = default;

// --- pure helpers -----------------------------------------------------------------

QKeySequence TextToShortCut(const QString& text) {
  const QKeySequence key = QKeySequence::fromString(text.trimmed(), QKeySequence::PortableText);
  if (key.isEmpty()) return {};
  for (int i = 0; i < key.count(); ++i) {
    // One unknown key in a sequence of several rejects the whole sequence, so no partial shortcut
    // is returned.
    if (key[i].key() == Qt::Key_unknown) return {};
  }
  return key;
}

QString ShortCutDisplayText(const QString& text) {
  const QKeySequence key = TextToShortCut(text);
  return key.isEmpty() ? text : key.toString(QKeySequence::NativeText);
}

// Both halves shrink in turn, so the start and the end of the name survive. "abcdefgh" splits into
// "abcd" and "efgh"; the first pass gives "abc...efgh", the second "abc...fgh", the third
// "ab...fgh". Text that already fits is returned without dots.
QString AdjustPathName(const QString& text, double max_width, const QFont& font) {
  const qsizetype half = text.size() / 2;
  QString left = text.left(half);
  QString right = text.mid(half);
  QString shown = text;
  int pass = 0;
  while (TextWidth(font, shown) >= max_width && TextWidth(font, shown) > 16) {
    // A half used up: nothing more can go, and a narrow width or a large
    // font would otherwise loop for ever.
    if (left.isEmpty() || right.isEmpty()) break;
    ++pass;
    if (pass % 2 == 1) {
      left.chop(1);
    } else {
      right.remove(0, 1);
    }
    shown = left + "..." + right;
  }
  // Doubled only after measuring: the loop measures single "&" characters, which is also what
  // Shown() draws, so the doubling does not count towards the width.
  shown.replace("&", "&&");
  return shown;
}

QString ClickPathOf(const std::vector<QString>& components, int index) {
  QString path;
  for (int i = 0; i <= index && i < static_cast<int>(components.size()); ++i) {
    path += components[static_cast<size_t>(i)] + "/";
  }
  if (path.size() >= 2 && path[1] == ':') return path;
  path.replace('\\', '/');
  const QString first = FetchPart(path, '/');
  // An empty second component would leave a slash at the front of the rest, and the result would
  // then hold three in a row.
  if (path.startsWith('/')) path.remove(0, 1);
  return first + "//" + path;
}

// --- TPathBar: building ---------------------------------------------------------

TPathBar::TPathBar(TZEMTransformer* field) : field_(field) {
  PointerPosition = [] { return QCursor::pos(); };
  click_timer_.setInterval(10);
  connect(&click_timer_, &QTimer::timeout, this, [this] { OnPathClick(); });
  auto_hide_.setInterval(500);
  connect(&auto_hide_, &QTimer::timeout, this, [this] { CheckPathHide(); });
  BuildBar();
  BuildMenus();
}

TPathBar::~TPathBar() {
  click_timer_.stop();
  auto_hide_.stop();
  // A handler that rebuilds the field at the end of a click fade frees the
  // bar while the fade is still raising its finish: the fade outlives it.
  if (click_fadeout_ != nullptr) {
    click_fadeout_->setParent(nullptr);
    click_fadeout_->deleteLater();
    click_fadeout_ = nullptr;
  }
  // The entries first: a click may have moved one onto a selector.
  ClearBrownPath();
  // A selector that a click moved onto the window belongs to it now.
  delete white_selector_.data();
  // These are QPointers, which turn null when the window destroys its children first; deleting
  // null does nothing, so either order of destruction works.
  delete brown_selector_.data();
  delete white_layout_.data();
  delete brown_layout_.data();
  // Must run before slide_ is deleted: the labels and arrow holders are children of slide_ and
  // would be freed twice, and the call also sets the width of slide_.
  ClearMainPath();
  delete slide_;
  delete left_pin_;
  delete right_pin_;
}

// NewText draws in this font and the member AdjustPathName measures in it; if the two differed,
// shortened names would no longer match their width limit.
QFont TPathBar::BarFont() const {
  QFont font = field_->font();
  font.setPixelSize(13);
  return font;
}

QFont TPathBar::MenuFont() const {
  QFont font("Arial");
  font.setPixelSize(13);
  return font;
}

QString TPathBar::AdjustPathName(const QString& text, double max_width) const {
  return ::taliq::ui::AdjustPathName(text, max_width, BarFont());
}

TPathText* TPathBar::NewText(QWidget* parent) const {
  auto* text = new TPathText(parent);
  text->setFont(BarFont());
  text->setCursor(Qt::PointingHandCursor);
  // Qt keeps a child hidden when it is created after its parent was shown, so each new label needs
  // its own show().
  text->show();
  return text;
}

TPathImage* TPathBar::NewImage(QWidget* parent, double w, double h, const QString& skin) const {
  auto* image = new TPathImage(parent);
  image->SetSize(w, h);
  if (!skin.isEmpty()) UpdateImage(image, skin);
  image->show();
  return image;
}

TImage2D* TPathBar::NewPin(double x, const char* skin, const char* hover, bool left) {
  TImage2D* pin = NewImage(field_->Horizontal(), 17, 17, skin);
  pin->SetPosition(x, 3);
  pin->setCursor(Qt::PointingHandCursor);
  pin->hide();
  auto* hover_animation = new TBitmapAnimation(pin);
  UpdateAnimatedImage(hover_animation, skin, hover, 0, 0.2, "IsMouseOver");
  // The handler flips a hovered flag on every call, so it counts on one finish when the hover fade
  // has run in and one when it has run back out.
  hover_animation->OnFinish = [this, left](TAnimation*) {
    OnMainPathHorizontalSliderMouseOver(left);
  };
  pin->OnMouseLeave = [this](TScene2D*) { OnMainPathPinsSliderMouseLeave(); };
  return pin;
}

void TPathBar::BuildBar() {
  TTransformerArea* bar = field_->Horizontal();
  slide_ = new TScene2D(bar);
  slide_->SetPosition(0, 0);
  slide_->hide();
  slider_animation_ = new TFloatAnimation(slide_);
  slider_animation_->SetPropertyName("Position.X");
  slider_animation_->SetTrigger("IsActive=true");
  slider_animation_->SetTriggerInverse("IsActive=false");
  // Each step moves the slide first and then picks the highlighted component again, because that
  // choice depends on the slide's new x.
  slider_animation_->Setter = [this](double x) {
    slide_->SetX(x);
    MainPathSliderAnimationProgress();
  };

  // Made before any component label: later siblings stack above earlier ones in Qt, so the names
  // that AddItem creates are drawn over the highlight and over the shadow label.
  highlight_ = NewImage(slide_, 0, 22, "mm_menu_hover_pxl");
  highlight_->SetWrapMode(TImage2D::TWrapMode::Stretch);
  highlight_->setCursor(Qt::PointingHandCursor);
  highlight_->SetOpacity(0);
  select_animation_ = new TFloatAnimation(highlight_);
  select_animation_->SetPropertyName("Opacity");
  select_animation_->SetStartValue(0);
  select_animation_->SetStopValue(1);
  select_animation_->SetDuration(0.2);
  select_animation_->SetInterpolation(TInterpolationType::Quadratic);
  select_animation_->SetTrigger("IsActive=true");
  select_animation_->SetTriggerInverse("IsActive=false");
  select_animation_->Setter = [this](double v) {
    highlight_->SetOpacity(v);
    MainPathSelectAnimationProgress();
  };
  select_animation_->OnFinish = [this](TAnimation*) { MainPathSelectAnimationFinished(); };
  side_left_ = NewImage(highlight_, 1, 23, "mm_menu_side_pxl");
  side_right_ = NewImage(highlight_, 1, 23, "mm_menu_side_pxl");

  shadow_label_ = NewText(slide_);
  shadow_label_->SetHitTest(false);

  left_pin_ = NewPin(2, "mm_hd_menu_bar_right_icon", "mm_hd_menu_bar_right_icon_hover", true);
  right_pin_ = NewPin(32, "mm_hd_menu_bar_left_icon", "mm_hd_menu_bar_left_icon_hover", false);
}

// --- setting the path -------------------------------------------------------------

void TPathBar::SetMainPath(const QString& value) {
  // An unchanged path keeps its items, highlight and open menus; only sizes and positions are
  // worked out again.
  if (value == main_path_) {
    field_->InternalResize();
    AdjustControls();
    return;
  }
  slide_->show();
  ClearMainPath();
  main_path_ = value;
  if (field_->Edit() != nullptr) field_->Edit()->setText(value);
  if (field_->Memo() != nullptr) field_->Memo()->setPlainText(value);
  if (field_->EditText() != nullptr) field_->EditText()->setText(value);
  // The bar shows the path; the edit line only while the field is edited.
  if (!field_->Focused()) {
    if (field_->Edit() != nullptr) field_->Edit()->hide();
    if (field_->EditText() != nullptr) field_->EditText()->hide();
  }

  QString path = value;
  path.replace('\\', '/');
  path.replace("//", "/");
  double x = 0;
  QString drive;
  // `drive` holds the components before the current one. For "C:/Users/me" the event gets "" with
  // "C:", then "C:/" with "Users", then "C:/Users/" with "me".
  while (!path.isEmpty()) {
    const QString component = FetchPart(path, '/');
    bool available = false;
    QString sub_path;
    if (field_->OnMainPathAvailable) {
      field_->OnMainPathAvailable(drive, component, available, sub_path);
    }
    AddItem(component, sub_path, x);
    drive += component + "/";
  }
  // AddItem has advanced x past the last arrow, so x is now the full width. It must be set before
  // AdjustControls, which compares it with the bar's width to decide on the pins.
  slide_->SetWidth(x);
  ExtendRegistry();
  field_->InternalResize();
  AdjustControls();
}

void TPathBar::AddItem(const QString& component, const QString& sub_path, double& x) {
  auto item = std::make_unique<TGenericPathItem>();
  item->SubPath = sub_path;
  const int32_t index = static_cast<int32_t>(items_.size());

  TPathText* name = NewText(slide_);
  name->SetCaption(AdjustPathName(component.trimmed(), kNameMaxWidth));
  // The caption may be shortened and has its "&" doubled, so paths are always built from this full
  // text instead.
  name->TagString = component;
  name->SetColor(Qt::black);
  name->SetAlignment(Qt::AlignHCenter);
  const double w = name->NaturalWidth();
  name->SetHitTest(true);
  // Equals the item's position in items_, which OnMainPathMouseEnter and MainPathMouseUp rely on;
  // inserting or removing single items would break it.
  name->Tag = index;
  name->OnMouseEnter = [this, name](TScene2D*) { OnMainPathMouseEnter(name); };
  name->OnMouseUp = [this, name](TScene2D*, Qt::MouseButton, Qt::KeyboardModifiers, float,
                                 float) { MainPathMouseUp(name); };
  name->OnMouseMove = [this](TScene2D*) { PathMouseMove(); };
  name->SetBounds(x, 0, w + 8, 21);
  item->Name = name;

  auto* holder = new TScene2D(slide_);
  // The holder overlaps the label's last 4 pixels. With x = 0 and a text 50 wide, the label covers
  // 0 to 58, the holder 54 to 70 and the arrow 56 to 67, and the next component starts at 50 + 8 +
  // 11 = 69.
  holder->SetBounds(x + w + 8 - 4, 0, 16, 22);
  holder->setCursor(Qt::PointingHandCursor);
  holder->OnMouseEnter = [this](TScene2D* s) { OnMainPathArrowMouseEnter(s); };
  holder->OnMouseUp = [this](TScene2D* s, Qt::MouseButton, Qt::KeyboardModifiers, float, float) {
    MainPathArrowMouseUp(s);
  };
  holder->show();
  item->ArrowHolder = holder;

  TPathImage* arrow = NewImage(holder, kArrowWidth, 11, "app_box_arrow_down_gray");
  arrow->SetPosition(2, 6);
  arrow->SetRotationAngle(-90);
  arrow->setCursor(Qt::PointingHandCursor);
  // The arrow lies on top of its holder and receives the mouse itself, so it shares the handlers;
  // ItemIndexOf accepts either widget as the sender.
  arrow->OnMouseEnter = holder->OnMouseEnter;
  arrow->OnMouseUp = holder->OnMouseUp;
  arrow->OnMouseMove = [this](TScene2D*) { PathMouseMove(); };
  item->Arrow = arrow;
  item->ArrowAnimation = new TBitmapAnimation(arrow);
  UpdateAnimatedImage(item->ArrowAnimation, "app_box_arrow_down_gray", "app_box_arrow_down_blue",
                      0, 0.2, "IsMouseOver");
  item->ArrowRotator = new TFloatAnimation(arrow);
  item->ArrowRotator->SetPropertyName("RotationAngle");
  // -90 is the resting angle and 0 the angle of an opened component; TurnArrow plays this
  // animation forwards or backwards between the two.
  item->ArrowRotator->SetStartValue(-90);
  item->ArrowRotator->SetStopValue(0);
  item->ArrowRotator->SetDuration(0.5);
  item->ArrowRotator->SetTrigger("OnActive=true");
  item->ArrowRotator->SetTriggerInverse("OnActive=false");
  item->ArrowRotator->Setter = [arrow](double angle) { arrow->SetRotationAngle(angle); };

  x += w + 8 + kArrowWidth;
  items_.push_back(std::move(item));
}

// Leaves actions_ alone, so shortcuts of earlier paths stay registered; this is why RegisterAction
// has to look for duplicates.
void TPathBar::ClearMainPath() {
  ClearBrownPath();
  for (auto& item : items_) {
    delete item->Name;
    // AddItem leaves Shortcut null for bar components, and deleting null is harmless.
    delete item->Shortcut;
    delete item->ArrowHolder;  // with its arrow and their animations
  }
  items_.clear();
  main_index_ = -1;
  if (field_->Horizontal() != nullptr) field_->Horizontal()->SetWidth(0);
  if (slide_ != nullptr) slide_->SetWidth(0);
}

void TPathBar::SetSlideVisible(bool value) {
  // An empty bar stays hidden even when asked to show.
  if (slide_ != nullptr) slide_->setVisible(value && !items_.empty());
}

// --- the shortcut registry -------------------------------------------------------

namespace {

// An entry is a name, or a name, ":" and a shortcut text.
std::pair<QString, QString> SplitEntry(const QString& entry) {
  // Splits at the first colon: "Open:Ctrl+O" gives "Open" and "Ctrl+O". A name therefore cannot
  // contain a colon, while the shortcut text may.
  const qsizetype colon = entry.indexOf(':');
  if (colon < 0) return {entry, QString()};
  return {entry.left(colon), entry.mid(colon + 1)};
}

}  // namespace

// Walks two levels below each component that has sub-entries, asking the field's event for the
// second level.
void TPathBar::ExtendRegistry() {
  QString drive;
  for (const auto& item : items_) {
    if (item->SubPath.isEmpty()) continue;
    const QString main = item->Name->TagString;
    QString list = item->SubPath;
    while (!list.isEmpty()) {
      QString entry = FetchPart(list, '/');
      bool available = false;
      QString second;
      if (field_->OnBrownPathAvailable) {
        field_->OnBrownPathAvailable(drive, main, entry, available, second);
      }
      // An entry with neither a shortcut nor sub-entries has nothing to register. An entry "Tools"
      // with the sub-list "Sort:F5/Filter" passes, and then only "Sort" is registered, under
      // "Tools" with F5.
      if (!entry.contains(':') && second.isEmpty()) continue;
      const auto [name, shortcut] = SplitEntry(entry);
      // The empty third name marks a first-level entry; OnPathActionExecute chooses between its
      // two events by it.
      if (!shortcut.isEmpty()) RegisterAction(main, name, QString(), shortcut);
      while (!second.isEmpty()) {
        const QString sub = FetchPart(second, '/');
        if (!sub.contains(':')) continue;
        const auto [sub_name, sub_shortcut] = SplitEntry(sub);
        if (!sub_shortcut.isEmpty()) RegisterAction(main, name, sub_name, sub_shortcut);
      }
    }
    drive += main + "/";
  }
}

void TPathBar::RegisterAction(const QString& main, const QString& brown, const QString& white,
                              const QString& shortcut_text) {
  // Repeated navigation would otherwise make several actions with one
  // shortcut, which Qt finds ambiguous and never fires.
  for (const auto& info : actions_) {
    if (info->MainPath == main && info->BrownPath == brown && info->WhitePath == white &&
        info->ShortcutText == shortcut_text) {
      return;
    }
  }
  auto info = std::make_unique<TActionInfo>();
  info->MainPath = main;
  info->BrownPath = brown;
  info->WhitePath = white;
  info->ShortcutText = shortcut_text;
  info->KeyboardAction = std::make_unique<QAction>();
  QAction* action = info->KeyboardAction.get();
  action->setShortcut(TextToShortCut(shortcut_text));
  action->setText(white.isEmpty() ? brown : white);
  action->setEnabled(true);
  action->setVisible(true);
  // Taken before the push_back below, so it is the index this entry will get. OnPathActionExecute
  // finds the entry by it, so entries must keep their positions.
  action->setData(static_cast<int>(actions_.size()));
  connect(action, &QAction::triggered, this, [this, action] { OnPathActionExecute(action); });
  // The window's keyboard handling fires it while the window is active.
  field_->window()->addAction(action);
  actions_.push_back(std::move(info));
}

// An entry records no drive, so both events get an empty one and must recognise the action by its
// names. Raising the event is the whole effect; the values it hands back are not read.
void TPathBar::OnPathActionExecute(QAction* action) {
  const int index = action->data().toInt();
  if (index < 0 || index >= static_cast<int>(actions_.size())) return;
  const TActionInfo& info = *actions_[static_cast<size_t>(index)];
  bool available = false;
  if (info.WhitePath.isEmpty()) {
    if (field_->OnBrownPathAvailable) {
      QString brown = info.BrownPath;
      QString sub;
      field_->OnBrownPathAvailable(QString(), info.MainPath, brown, available, sub);
    }
  } else if (field_->OnWhitePathAvailable) {
    field_->OnWhitePathAvailable(QString(), info.MainPath, info.BrownPath, info.WhitePath,
                                 available);
  }
}

// --- hover, arrows, clicks ------------------------------------------------------------

int32_t TPathBar::ItemIndexOf(QObject* sender) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    const TGenericPathItem& item = *items_[i];
    if (sender == item.Name || sender == item.ArrowHolder || sender == item.Arrow) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// With "C:", "Users" and "me", index 2 gives "C:/Users/"; index 0 or below gives an empty string.
QString TPathBar::DriveBefore(int32_t index) const {
  QString drive;
  for (int32_t i = 0; i < index && i < static_cast<int32_t>(items_.size()); ++i) {
    drive += items_[static_cast<size_t>(i)]->Name->TagString + "/";
  }
  return drive;
}

void TPathBar::TurnArrow(int32_t index, bool down) {
  // Lets callers pass an index of -1, or one left from a longer path, without checking it first.
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return;
  TFloatAnimation* rotator = items_[static_cast<size_t>(index)]->ArrowRotator;
  rotator->Stop();
  rotator->SetInverse(!down);
  rotator->Start();
}

void TPathBar::PlaceHighlightFor(TPathText* label) {
  highlight_->SetX(label->x());
  // For a label 58 wide this gives 70, which ends exactly at the right edge of the arrow holder
  // (58 - 4 + 16), so the highlight covers text and arrow together.
  highlight_->SetWidth(label->width() + 12);
  side_left_->SetOpacity(highlight_->Opacity());
  side_right_->SetOpacity(highlight_->Opacity());
  side_left_->SetPosition(0, 0);
  side_right_->SetPosition(highlight_->width() - 1, 0);
  shadow_label_->SetCaption(label->Caption());
  shadow_label_->SetAlignment(label->Alignment());
  // The same caption in black one pixel lower, behind the white name, gives the highlighted text
  // its shadow.
  shadow_label_->SetBounds(label->x(), label->y() + 1, label->width(), label->height());
  label->SetColor(Qt::white);
  shadow_label_->SetColor(Qt::black);
  shadow_label_->SetOpacity(1);
}

void TPathBar::OnMainPathMouseEnter(TPathText* label) {
  // Entering the current component again does nothing, so the fade does not restart. Code that
  // needs the full pass for the same label must set main_index_ to -1 first, as
  // MainPathArrowMouseUp does.
  if (main_index_ >= 0 && main_index_ < static_cast<int32_t>(items_.size()) &&
      items_[static_cast<size_t>(main_index_)]->Name == label) {
    return;
  }
  if (!auto_hide_.isActive()) auto_hide_.start();
  if (main_index_ >= 0 && main_index_ < static_cast<int32_t>(items_.size())) {
    // The old label is reset while main_index_ still names it; after the assignment further down
    // it could no longer be found.
    items_[static_cast<size_t>(main_index_)]->Name->SetColor(Qt::black);
    if (brown_popped_) TurnArrow(main_index_, false);
  }
  if (white_layout_ != nullptr) white_layout_->hide();
  brown_index_ = -1;
  select_animation_->Stop();
  select_animation_->SetInverse(false);
  PlaceHighlightFor(label);
  main_index_ = label->Tag;
  BrownPoppedCheck(label);
  select_animation_->Start();
}

void TPathBar::OnMainPathArrowMouseEnter(QObject* sender) {
  if (!auto_hide_.isActive()) auto_hide_.start();
  if (white_layout_ != nullptr) white_layout_->hide();
  brown_index_ = -1;
  select_animation_->Stop();
  select_animation_->SetInverse(false);
  // Over an arrow the highlight appears at full opacity at once; the fade is stopped and not
  // started again here.
  highlight_->SetOpacity(1);
  const int32_t index = ItemIndexOf(sender);
  if (index < 0) return;
  TPathText* label = items_[static_cast<size_t>(index)]->Name;
  PlaceHighlightFor(label);
  if (main_index_ >= 0 && main_index_ != index &&
      main_index_ < static_cast<int32_t>(items_.size())) {
    items_[static_cast<size_t>(main_index_)]->Name->SetColor(Qt::black);
    if (brown_popped_) TurnArrow(main_index_, false);
    // The old component is already reset, so -1 keeps the OnMainPathMouseEnter call below from
    // resetting it again and turning its arrow twice.
    main_index_ = -1;
  }
  side_left_->SetOpacity(highlight_->Opacity());
  side_right_->SetOpacity(highlight_->Opacity());
  label->BringToFront();
  // With a menu open, moving onto another arrow acts like entering its label, which runs
  // BrownPoppedCheck for the new component. If the component is already current, the call returns
  // at once.
  if (brown_popped_) OnMainPathMouseEnter(label);
  main_index_ = index;
}

void TPathBar::MainPathArrowMouseUp(QObject* sender) {
  if (brown_popped_) return;
  const int32_t index = ItemIndexOf(sender);
  if (index < 0) return;
  // Hovering the arrow has already made this component current, so without the reset
  // OnMainPathMouseEnter would return early. The popped flag is set before the call because
  // BrownPoppedCheck runs inside it.
  main_index_ = -1;
  brown_popped_ = true;
  OnMainPathMouseEnter(items_[static_cast<size_t>(index)]->Name);
}

void TPathBar::MainPathMouseUp(TPathText* label) {
  if (!field_->OnMainPathChanged || main_index_ < 0 ||
      main_index_ >= static_cast<int32_t>(items_.size())) {
    return;
  }
  items_[static_cast<size_t>(main_index_)]->Name->SetColor(Qt::white);
  std::vector<QString> components;
  for (const auto& item : items_) components.push_back(item->Name->TagString);
  click_path_ = ClickPathOf(components, label->Tag);
  // The report waits for the timer so that this mouse handler can return first: a new path set in
  // response deletes the labels, including the one now handling the click.
  click_timer_.start();
}

void TPathBar::OnPathClick() {
  // The timer repeats, so it is stopped before the event; otherwise a slow handler that runs an
  // event loop could get the same click again.
  click_timer_.stop();
  if (field_->OnMainPathChanged) field_->OnMainPathChanged(field_->Adapter(), click_path_);
}

void TPathBar::PathMouseMove() {
  // Each move starts the 500 ms wait afresh, so CheckPathHide does not run while the pointer keeps
  // moving over the bar.
  auto_hide_.stop();
  auto_hide_.start();
}

// --- top offset, placement, pins ------------------------------------------------------

void TPathBar::SetTopOffset(float value) {
  if (value == top_offset_ || slide_ == nullptr) return;
  slide_->SetY(value);
  top_offset_ = value;
  AdjustControls();
}

void TPathBar::AdjustControls() {
  TTransformerArea* bar = field_->Horizontal();
  if (slide_ == nullptr || bar == nullptr) return;
  const double slide_w = slide_->width();
  const double bar_w = bar->width();
  if (slide_w >= bar_w) {
    // Stops the slide where its right end meets the bar's. With a slide 500 wide in a bar of 300
    // the limit is -200, so an x of -230 is pulled back to -200.
    if (std::floor(slide_->x()) <= bar_w - slide_w) slide_->SetX(bar_w - slide_w);
  } else if (slide_->x() != 0) {
    TZEMAdvancedButton* fav = field_->FavButton();
    slide_->SetX(fav != nullptr && fav->isEnabled() ? fav->width() : 0);
  }
  // isHidden() reads the slide's own state; isVisible() would also be false whenever a parent is
  // not shown yet.
  const bool pins = slide_w > bar_w && !slide_->isHidden();
  left_pin_->SetPosition(2, 3);
  right_pin_->SetPosition(bar_w - right_pin_->width() - 2, 3);
  left_pin_->setVisible(pins);
  right_pin_->setVisible(pins);
  // The pins are siblings of the slide inside the bar, so they are raised to stay above it.
  left_pin_->BringToFront();
  right_pin_->BringToFront();
  if (brown_popped_ && brown_layout_ != nullptr && main_index_ >= 0 &&
      main_index_ < static_cast<int32_t>(items_.size())) {
    const TPathText* label = items_[static_cast<size_t>(main_index_)]->Name;
    const QPoint origin = FieldOrigin();
    // The label's x is relative to the slide and the slide's to the bar, so the offsets are added
    // up. With label 69, slide -20 and bar 30, the menu lands at 69 - 20 + 30 - 12 = 67 from the
    // origin.
    brown_layout_->SetPosition(
        origin.x() + std::floor(label->x() + slide_->x() + bar->x() - 12),
        origin.y() + std::floor(bar->height() + bar->y()));
    // Comes after the first-level menu has moved, because the second level is placed relative to
    // it.
    PlaceWhiteMenu();
  }
}

void TPathBar::OnMainPathHorizontalSliderMouseOver(bool left_pin) {
  slider_animation_->Stop();
  bool& hovered = left_pin ? left_pin_hovered_ : right_pin_hovered_;
  // The same handler serves entering and leaving: the first call sets the flag and starts the
  // slide, the next clears it and leaves the slide stopped.
  hovered = !hovered;
  if (!hovered) return;
  const double bar_w = field_->Horizontal()->width();
  slider_animation_->SetStartValue(slide_->x());
  // The left pin runs to the start of the path, the right pin to its end: a slide 500 wide in a
  // bar of 300 stops at -200. The duration is fixed, so a shorter remaining distance moves more
  // slowly.
  slider_animation_->SetStopValue(left_pin ? 0 : -(slide_->width() - bar_w));
  slider_animation_->SetDuration(2);
  slider_animation_->SetInverse(false);
  slider_animation_->Start();
}

void TPathBar::OnMainPathPinsSliderMouseLeave() { slider_animation_->Stop(); }

void TPathBar::MainPathSliderAnimationProgress() {
  const double bar_w = field_->Horizontal()->width();
  if (left_pin_->IsMouseOver()) {
    for (const auto& item : items_) {
      // Takes the first component with less than a third of its label cut off on the left. A label
      // at 69, 60 wide, with the slide at -80 gives 69 - 80 + 20 = 9, so it qualifies.
      if (item->Name->x() + slide_->x() + item->Name->width() / 3.0 > 0) {
        OnMainPathMouseEnter(item->Name);
        break;
      }
    }
  } else {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      TPathText* name = (*it)->Name;
      // Searching from the end, takes the last component with more than a third of its label
      // inside the bar. In a bar of 300, a 60-wide label showing at 285 gives 305 and is passed
      // over.
      if (name->x() + slide_->x() + name->width() / 3.0 < bar_w) {
        OnMainPathMouseEnter(name);
        break;
      }
    }
  }
  // Runs after each step so that the slide stays within its limit and an open menu follows its
  // component.
  AdjustControls();
}

}  // namespace taliq::ui
