/*
 * Builds, places and frees the child widgets that make up the input field. SetType drives it:
 * ClearLayout empties the previous kind, the new kind is turned into a set of layout flags, the
 * parts those flags call for are created, and InternalResize gives them their places.
 * InternalResize later reads the same flags and null part pointers to decide what to lay out, so a
 * freed part must have its pointer emptied. Parts report back through lambdas that capture the
 * field, which is why they have to be gone before its members are.
 */
#include "ui/framework/transformer.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>
#include <cmath>

#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/drop_down.h"
#include "ui/framework/focus.h"
#include "ui/framework/panels.h"
#include "ui/framework/path_bar.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/skin_frame.h"
#include "ui/framework/text_editor.h"

namespace taliq::ui {
namespace {

using L = TZEMTransformerLayout;
using T = TZEMTransformerType;

// Halves go to the even neighbour under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
// std::lround, used for the prompt label, rounds halves away from zero, so the two are not
// interchangeable.
double RoundHalfEven(double v) { return std::nearbyint(v); }

// Takes the pointer by reference so that the member itself becomes null, which the layout code
// tests for. A null part is fine, since delete ignores it.
template <typename P>
void Free(P*& part) {
  delete part;
  part = nullptr;
}

}  // namespace

TTransformerArea::TTransformerArea(QWidget* parent) : TRectangle2D(parent) {}

void TTransformerArea::mouseMoveEvent(QMouseEvent* event) {
  if (OnMouseMove) {
    OnMouseMove(this, event->modifiers(), static_cast<float>(event->position().x()),
                static_cast<float>(event->position().y()));
  }
  // Accepted even without a handler, so a move over an area does not travel on to the parent
  // widget.
  event->accept();
}

void TTransformerArea::wheelEvent(QWheelEvent* event) {
  // Stays false unless a handler sets it; the event is then ignored and Qt offers the wheel to the
  // parent widget.
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, event->modifiers(), event->angleDelta().y(), handled);
  event->setAccepted(handled);
}

TZEMTransformer::TZEMTransformer(QWidget* owner) : TTaliq2DControl(owner) {
  // The field's own press and release reach only the base's handlers; the
  // edit line and the content area reach the field's (virtual) ones.
  OnMouseDown = [this](TScene2D* s, Qt::MouseButton b, Qt::KeyboardModifiers k, float x, float y) {
    // The qualified name switches off virtual dispatch; a plain call would run this class's
    // override.
    TTaliq2DControl::InternalOnMouseDown(s, b, k, x, y);
  };
  OnMouseUp = [this](TScene2D* s, Qt::MouseButton b, Qt::KeyboardModifiers k, float x, float y) {
    TTaliq2DControl::InternalOnMouseUp(s, b, k, x, y);
  };
  SetTabStop(true);
  SetHitTest(true);
}

TZEMTransformer::~TZEMTransformer() {
  // ClearLayout calls this hook as well, so it is called here and then emptied, which keeps the
  // listener from being told twice.
  if (OnBeforeDestroy) OnBeforeDestroy(this);
  // Free the parts while the field is whole: their handlers call back into
  // it.
  OnBeforeDestroy = nullptr;
  ClearLayout();
}

// The height is kept even when there is no content area to repaint, but it lasts only until the
// next SetType, because ClearLayout puts it back to 0 and the colour to black.
void TZEMTransformer::SetVertShadesHeight(int32_t value) {
  vert_shades_height_ = value;
  if (shades_ != nullptr) shades_->update();
}

void TZEMTransformer::SetVertShadesColor(const QColor& value) {
  vert_shades_color_ = value;
  if (shades_ != nullptr) shades_->update();
}

// ClearLayout leaves main_path_ alone, so the path outlives a change of kind.
void TZEMTransformer::SetMainPath(const QString& value) {
  main_path_ = value;
  if (path_bar_ != nullptr) path_bar_->SetMainPath(value);
}

float TZEMTransformer::TopOffset() const {
  return path_bar_ != nullptr ? path_bar_->TopOffset() : 0;
}

void TZEMTransformer::SetTopOffset(float value) {
  if (path_bar_ != nullptr) path_bar_->SetTopOffset(value);
}

void TZEMTransformer::AdjustControls() {
  if (path_bar_ != nullptr) path_bar_->AdjustControls();
}

// Runs at the start of every SetType, not just on destruction, so OnBeforeDestroy also fires on
// each change of kind. Children are freed before the areas that hold them, and each pointer is
// emptied, so a second call finds nothing left to free.
void TZEMTransformer::ClearLayout() {
  if (OnBeforeDestroy) OnBeforeDestroy(this);
  path_bar_.reset();
  vert_shades_height_ = 0;
  vert_shades_color_ = QColor(0, 0, 0);
  // With no flags set, an InternalResize during the teardown would skip the edit line, the areas
  // and the scroll bar.
  transformations_.Clear();
  if (edit_text_ != nullptr) {
    edit_text_->clear();
    edit_text_->update();
  }
  if (edit_ != nullptr) edit_->clear();
  if (memo_ != nullptr) memo_->clear();
  FreeExpandTimer();
  FreeSelectors();
  offset_y_ = 0;
  is_dropped_ = false;
  mouse_down_ = false;
  FreeButton(arrow_button_);
  FreeButton(refresh_button_);
  FreeButton(eye_button_);
  FreeButton(fav_button_);
  Free(prompt_label_);
  // The editors are children of the edit line and must go before it: deleting edit_layout_ first
  // would delete them too and leave edit_ and memo_ pointing at freed widgets.
  Free(edit_);
  Free(memo_);
  current_list_.reset();
  // Qt deletes children together with their parent, so emptying the pointer is enough, here and
  // for shades_ below.
  edit_text_ = nullptr;  // a child of the edit line
  Free(edit_layout_);
  FreeFrame();
  shades_ = nullptr;  // a child of the content area
  Free(vertical_layout_);
  Free(horizontal_layout_);
  Free(vertical_scroll_bar_);
  Free(middle_bleak_);
  Free(bottom_bleak_);
  Free(splitter_bevel_);
}

void TZEMTransformer::FreeButton(TZEMAdvancedButton*& button) { Free(button); }

// The hit test and the cursor are taken from mouse_enabled_ at this moment; a later
// SetMouseEnabled only reaches areas built afterwards.
TTransformerArea* TZEMTransformer::NewArea(bool hand_point) {
  auto* area = new TTransformerArea(this);
  area->SetFill(Qt::transparent);
  area->SetStroke(Qt::transparent, 0);
  area->SetHitTest(mouse_enabled_);
  if (mouse_enabled_ && hand_point) area->setCursor(Qt::PointingHandCursor);
  area->OnMouseDown = [this](TScene2D* s, Qt::MouseButton b, Qt::KeyboardModifiers k, float x,
                             float y) { InternalOnMouseDown(s, b, k, x, y); };
  area->OnMouseUp = [this](TScene2D* s, Qt::MouseButton b, Qt::KeyboardModifiers k, float x,
                           float y) { InternalOnMouseUp(s, b, k, x, y); };
  area->OnMouseMove = [this](TScene2D* s, Qt::KeyboardModifiers k, float x, float y) {
    InternalMouseMove(s, k, x, y);
  };
  area->OnMouseWheel = [this](TScene2D* s, Qt::KeyboardModifiers k, int delta, bool& handled) {
    InternalMouseWheel(s, k, delta, handled);
  };
  // Qt keeps a child hidden when it is added to a parent already on screen, so each new part is
  // shown explicitly.
  area->show();
  return area;
}

void TZEMTransformer::NewVerticalLayout() {
  // Reads the flag set, so tlDisableHandPoint must be added before this call, as SetType does for
  // the white box.
  vertical_layout_ = NewArea(!transformations_.Has(L::tlDisableHandPoint));
  shades_ = new TTransformerShades(vertical_layout_);
  shades_->OnPaint = [this](QWidget* target) { OnVerticalPaint(target); };
  shades_->show();
}

TZEMAdvancedButton* TZEMTransformer::NewButton(double w, double h, const char* image,
                                               const char* hover) {
  auto* button = new TZEMAdvancedButton(this);
  button->SetSize(w, h);
  button->SetImage(image);
  button->SetHover(hover);
  button->show();
  return button;
}

// The enabled flags are read only here, while a kind is being built, which is why switching a
// button on waits for the next SetType. The combo box does not test its flag, as SetType has just
// set it.
void TZEMTransformer::NewButtons() {
  switch (type_) {
    case T::ttEditBox:
      if (eye_button_enabled_) eye_button_ = NewButton(16, 10, "uid_eye_off", "uid_eye_on");
      break;
    case T::ttComboBox:
      arrow_button_ =
          NewButton(13, 14, "edits_search_arrowdown_grey", "edits_search_arrowdown_dark");
      arrow_button_->OnClick = [this](QObject* sender) { ToggleDrop(sender); };
      break;
    case T::ttSearchBox:
    case T::ttMainSearchBox:
      if (arrow_button_enabled_) {
        arrow_button_ = NewButton(14, 14, "edits_search_search_grey", "edits_search_search_dark");
      }
      break;
    case T::ttPathEdit:
      if (refresh_button_enabled_) {
        refresh_button_ = NewButton(16, 16, "addressbar_reload", "addressbar_reload_hover");
        // The rotation is only configured here; nothing in this function starts it.
        TFloatAnimation* turn = refresh_button_->RotationAnimation();
        turn->SetLoop(true);
        turn->SetDuration(1);
        turn->SetStopValue(359);
        // The field's handler is looked up at the click, so it may be assigned or replaced after
        // the button was built.
        refresh_button_->OnClick = [this](QObject* sender) {
          if (OnRefreshButtonClick) OnRefreshButtonClick(sender);
        };
      }
      if (fav_button_enabled_) {
        fav_button_ = NewButton(22, 22, "addressbar_reload", "addressbar_reload_hover");
        fav_button_->OnClick = [this](QObject* sender) {
          if (OnFavButtonClick) OnFavButtonClick(sender);
        };
      }
      break;
    default:
      break;
  }
}

// The order matters: all flags are settled before any part is made, the path bar comes after the
// horizontal area, and the closing InternalResize runs once the frame and the scroll bar exist.
// ttDefault matches neither branch and ends up with an empty flag set.
void TZEMTransformer::SetType(TZEMTransformerType value) {
  ClearLayout();
  // The flag stays true after the combo box is gone, so a search box set next gets its search
  // button.
  if (value == T::ttComboBox) arrow_button_enabled_ = true;
  type_ = value;
  // Both range tests depend on the declaration order of TZEMTransformerType. This one takes in
  // every kind but ttDefault and ttSplitter, the next one the four kinds with a list under an edit
  // line; a new enumerator placed in between would join them silently.
  if (value >= T::ttEditBox && value <= T::ttMemo) {
    transformations_.Add(L::tlWhiteBase);
    transformations_.Add(L::tlShadowDivider);
    transformations_.Add(L::tlLightShadow);
    const bool list = value >= T::ttComboBox && value <= T::ttPathEdit;
    if (list) {
      transformations_.Add(L::tlMiddleDivider);
      transformations_.Add(L::tlVerticalLayout);
      transformations_.Add(L::tlVerticalScrollBar);
    }
    if (value == T::ttPathEdit) transformations_.Add(L::tlHorizontalLayout);
    if (value == T::ttWhiteBox) {
      transformations_.Add(L::tlVerticalLayout);
      transformations_.Add(L::tlVerticalScrollBar);
      transformations_.Add(L::tlDisableHandPoint);
    }
    if (value == T::ttMemo) transformations_.Add(L::tlVerticalScrollBar);
    if (value != T::ttWhiteBox) transformations_.Add(L::tlEditLayout);
    if (transformations_.Has(L::tlVerticalLayout)) NewVerticalLayout();
    if (transformations_.Has(L::tlHorizontalLayout)) horizontal_layout_ = NewArea(true);
    if (transformations_.Has(L::tlEditLayout)) NewEditLayout();
    if (value == T::ttComboBox) current_list_ = std::make_unique<QStringList>();
    NewButtons();
    if (value == T::ttPathEdit) path_bar_ = std::make_unique<TPathBar>(this);
    if (value == T::ttEditBox || value == T::ttComboBox || value == T::ttSearchBox) SetHeight(19);
    if (value == T::ttMainSearchBox || value == T::ttPathEdit) SetHeight(23);
  } else if (value == T::ttSplitter) {
    transformations_.Add(L::tlSplitter);
    transformations_.Add(L::tlVerticalLayout);
    NewVerticalLayout();
  }
  BuildFrame();
  if (transformations_.Has(L::tlVerticalScrollBar)) {
    vertical_scroll_bar_ = new TZEMScrollBar(this);
    vertical_scroll_bar_->SetKind(TScrollBarKind::sbVertical);
    vertical_scroll_bar_->SetParams(0, 0, 0, 12, 5);
    vertical_scroll_bar_->OnScroll = [this](QObject* sender, int32_t& pos) {
      VerticallyScrolled(sender, pos);
    };
  }
  InternalResize();
}

void TZEMTransformer::SetArrowButtonEnabled(bool value) {
  arrow_button_enabled_ = value;
  if (!value && arrow_button_ != nullptr) {
    FreeButton(arrow_button_);
    // PlaceEditLayout starts from the full width each time, so laying out again gives the freed
    // button's room back to the edit line.
    InternalResize();
  }
}

void TZEMTransformer::SetRefreshButtonEnabled(bool value) {
  refresh_button_enabled_ = value;
  if (!value && refresh_button_ != nullptr) {
    FreeButton(refresh_button_);
    InternalResize();
  }
}

void TZEMTransformer::SetEyeButtonEnabled(bool value) {
  eye_button_enabled_ = value;
  if (!value && eye_button_ != nullptr) {
    FreeButton(eye_button_);
    InternalResize();
  }
}

void TZEMTransformer::SetFavButtonEnabled(bool value) {
  fav_button_enabled_ = value;
  if (!value && fav_button_ != nullptr) {
    FreeButton(fav_button_);
    InternalResize();
  }
}

void TZEMTransformer::Resized() {
  TTaliq2DControl::Resized();
  InternalResize();
}

// Runs in two passes: the edit line first gets the full inner width, then each existing button
// takes its share from the right and the editors are resized to what remains.
void TZEMTransformer::PlaceEditLayout(double w, double h) {
  const bool small = type_ == T::ttEditBox || type_ == T::ttComboBox || type_ == T::ttSearchBox;
  const bool large = type_ == T::ttMainSearchBox || type_ == T::ttPathEdit;
  QFont font = edit_ != nullptr ? edit_->font() : this->font();
  if (small || large) {
    // The height is fixed instead of following h, so an open list does not stretch the edit line.
    // In a closed field of 19 or 23 it leaves one pixel above and below.
    edit_layout_->SetBounds(2, 1, w - 4, small ? 17 : 21);
    font.setPixelSize(small ? 12 : 15);
    if (edit_ != nullptr) edit_->setFont(font);
    if (edit_text_ != nullptr) edit_text_->setFont(font);
    if (prompt_label_ != nullptr) {
      prompt_label_->setFont(font);
      prompt_label_->adjustSize();
      // Centred on the edit line: a label 14 high in a line of 17 gives 1.5, which lround turns
      // into 2.
      prompt_label_->move(
          4,
          static_cast<int>(std::lround((edit_layout_->height() - prompt_label_->height()) / 2.0)));
    }
  } else if (type_ == T::ttMemo) {
    edit_layout_->SetBounds(2, 2, w - 4, h - 4);
    if (prompt_label_ != nullptr) prompt_label_->move(4, 2);
  }
  if (memo_ != nullptr) memo_->setGeometry(0, 0, edit_layout_->width(), edit_layout_->height());
  if (edit_ != nullptr) edit_->setGeometry(0, 0, edit_layout_->width(), edit_layout_->height());
  if (edit_text_ != nullptr) {
    edit_text_->setGeometry(0, 0, edit_layout_->width(), edit_layout_->height());
  }
  if (small || large) {
    // The left edge of the last button placed, moving leftwards. In a combo box 100 wide, the
    // arrow of 13 lands at 100 - 13 - 4 = 83 and the edit line shrinks from 96 to 75, so it ends
    // at 77, six pixels short of the arrow.
    double right = RoundHalfEven(w);
    auto place = [&](TZEMAdvancedButton* button, double y, double gap) {
      if (button == nullptr) return;
      button->SetPosition(right - button->width() - gap, y);
      edit_layout_->SetWidth(edit_layout_->width() - (button->width() + 8));
      right = RoundHalfEven(button->x());
    };
    place(arrow_button_, small ? 3 : 4, small ? 4 : 6);
    place(refresh_button_, 4, 6);
    place(eye_button_, 5, 8);
    // This button sits on the left, so the edit line's width is set afresh from `right` and its
    // start moves. At width 200 with a refresh button at 178, the line gets 178 - 30 = 148, starts
    // at 22 and ends at 170.
    if (fav_button_ != nullptr) {
      fav_button_->SetPosition(2, 1);
      edit_layout_->SetWidth(right - (fav_button_->width() + 8));
      edit_layout_->SetX(fav_button_->width());
      if (horizontal_layout_ != nullptr) horizontal_layout_->SetX(edit_layout_->x());
    }
    if (memo_ != nullptr) memo_->resize(edit_layout_->size());
    if (edit_ != nullptr) edit_->resize(edit_layout_->size());
    if (edit_text_ != nullptr) edit_text_->resize(edit_layout_->size());
  }
  // The edit line is raised first and the buttons after it, so they stay on top where the two
  // overlap.
  edit_layout_->BringToFront();
  for (TZEMAdvancedButton* b : {arrow_button_, refresh_button_, eye_button_, fav_button_}) {
    if (b != nullptr) b->BringToFront();
  }
}

// Later steps read the places given by earlier ones: the horizontal area follows the edit line,
// and the scroll bar follows the content area, so the order must hold. The guard drops nested
// calls; an early return added below would have to clear it, or the field would stop laying itself
// out.
void TZEMTransformer::InternalResize() {
  if (in_resize_) return;
  in_resize_ = true;
  const double w = width();
  const double h = height();
  PlaceFrameBase();
  if (transformations_.Has(L::tlEditLayout) && edit_layout_ != nullptr) PlaceEditLayout(w, h);
  if (transformations_.Has(L::tlVerticalLayout) && vertical_layout_ != nullptr) {
    switch (type_) {
      case T::ttComboBox:
      case T::ttSearchBox:
        // The list starts at 19, the closed height, so a closed field clips it away entirely.
        // Opened to 119, the list is 99 high and leaves one pixel at the bottom; the larger kinds
        // do the same from 23.
        vertical_layout_->SetBounds(1, 19, w - 2, h - 20);
        break;
      case T::ttMainSearchBox:
      case T::ttPathEdit:
        vertical_layout_->SetBounds(2, 23, w - 4, h - 24);
        break;
      case T::ttWhiteBox:
        vertical_layout_->SetBounds(2, 2, w - 4, h - 4);
        break;
      case T::ttSplitter:
        vertical_layout_->SetBounds(0, 2, w, h - 4);
        break;
      default:
        break;
    }
    vertical_layout_->BringToFront();
    if (shades_ != nullptr) {
      shades_->setGeometry(0, 0, vertical_layout_->width(), vertical_layout_->height());
      shades_->raise();
    }
    PlaceSelector();
  }
  if (transformations_.Has(L::tlHorizontalLayout) && horizontal_layout_ != nullptr) {
    const double edit_h = edit_layout_ != nullptr ? edit_layout_->height() : 0;
    horizontal_layout_->SetY(2);
    horizontal_layout_->SetHeight(edit_h - 2);
    if (refresh_button_ != nullptr) {
      const double edit_x = edit_layout_ != nullptr ? edit_layout_->x() : 0;
      // Without a left-hand button, a field 200 wide with the edit line at 2 and this area at 0
      // gives 200 - 2 - 0 - 24 = 174, which is also where the edit line ends.
      horizontal_layout_->SetWidth(RoundHalfEven(w) - edit_x - horizontal_layout_->x() -
                                   (refresh_button_->width() + 8));
    } else if (edit_layout_ != nullptr) {
      horizontal_layout_->SetWidth(edit_layout_->width());
    }
    horizontal_layout_->BringToFront();
    if (path_bar_ != nullptr) path_bar_->AdjustControls();
  }
  if (transformations_.Has(L::tlVerticalScrollBar) && vertical_scroll_bar_ != nullptr) {
    // The memo has no content area, so its scroll bar runs along the edit line instead.
    const QWidget* along = vertical_layout_ != nullptr ? static_cast<QWidget*>(vertical_layout_)
                                                       : static_cast<QWidget*>(edit_layout_);
    if (along != nullptr) {
      vertical_scroll_bar_->SetBounds(w - 8, along->y(), vertical_scroll_bar_->width(),
                                      along->height());
    } else {
      vertical_scroll_bar_->SetX(w - 8);
    }
    vertical_scroll_bar_->BringToFront();
    PlaceSelector();
  }
  PlaceFrameShadows();
  if (middle_bleak_ != nullptr) {
    const bool small = type_ == T::ttComboBox || type_ == T::ttSearchBox;
    // Eight pixels above the top of the list in both sizes: 19 - 8 = 11 and 23 - 8 = 15.
    middle_bleak_->SetY(small ? 11 : 15);
    middle_bleak_->BringToFront();
  }
  if (splitter_bevel_ != nullptr) {
    splitter_bevel_->SetX(0);
    splitter_bevel_->SetWidth(w);
  }
  in_resize_ = false;
}

}  // namespace taliq::ui
