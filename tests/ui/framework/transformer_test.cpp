/*
 * Checks that a TZEMTransformer field takes on the parts, size and layout of the kind SetType
 * gives it and drops those of the kind before. SetType tears down and rebuilds the parts, so the
 * tests set button flags before it and heights after it. They then read the accessors, the child
 * tree and exact pixel positions at known widths. Expanding fields share a timer queue,
 * TransformerTimers, which a deleted field must leave.
 */
#include "ui/framework/transformer.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <memory>
#include <set>
#include <string>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/form.h"
#include "ui/framework/panels.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/text_editor.h"

namespace taliq::ui {
namespace {

using T = TZEMTransformerType;
using L = TZEMTransformerLayout;

class TransformerTest : public testing::QtTest {
 protected:
  TransformerTest() { form_ = std::make_unique<TTaliq2DForm>(); }
  TZEMTransformer* Make(int w = 200) {
    auto* field = new TZEMTransformer(form_.get());
    field->SetWidth(w);
    return field;
  }
  std::unique_ptr<TTaliq2DForm> form_;
};

struct KindCase {
  T type;
  uint16_t flags;
  bool edit, memo, vertical, horizontal, scroll, list, arrow;
  int height;  // -1: unchanged
};

// An enumerator is a bit index, not a mask: the values 0 and 3 give 1 | 8 = 9. The result has 16
// bits, so an enumerator above 15 would be lost in the cast.
uint16_t Bits(std::initializer_list<L> flags) {
  uint16_t bits = 0;
  for (L f : flags) bits |= static_cast<uint16_t>(1u << static_cast<unsigned>(f));
  return bits;
}

const uint16_t kEdit =
    Bits({L::tlWhiteBase, L::tlShadowDivider, L::tlLightShadow, L::tlEditLayout});
const uint16_t kCombo =
    Bits({L::tlWhiteBase, L::tlShadowDivider, L::tlMiddleDivider, L::tlLightShadow,
          L::tlVerticalLayout, L::tlEditLayout, L::tlVerticalScrollBar});

// Walks the 9 x 9 pairs of kinds, a kind to itself included, on one field, so that anything an
// earlier change leaves behind shows up in a later one.
TEST_F(TransformerTest, EachKindBuildsItsPartsAndNothingOfThePreviousKindRemains) {
  const KindCase cases[] = {
      {T::ttDefault, 0, false, false, false, false, false, false, false, -1},
      {T::ttEditBox, kEdit, true, false, false, false, false, false, false, 19},
      {T::ttComboBox, kCombo, true, false, true, false, true, true, true, 19},
      {T::ttSearchBox, kCombo, true, false, true, false, true, false, false, 19},
      {T::ttMainSearchBox, kCombo, true, false, true, false, true, false, false, 23},
      {T::ttPathEdit, static_cast<uint16_t>(kCombo | Bits({L::tlHorizontalLayout})), true, false,
       true, true, true, false, false, 23},
      {T::ttWhiteBox,
       Bits({L::tlWhiteBase, L::tlShadowDivider, L::tlLightShadow, L::tlVerticalLayout,
             L::tlVerticalScrollBar, L::tlDisableHandPoint}),
       false, false, true, false, true, false, false, -1},
      {T::ttMemo,
       Bits({L::tlWhiteBase, L::tlShadowDivider, L::tlLightShadow, L::tlEditLayout,
             L::tlVerticalScrollBar}),
       false, true, false, false, true, false, false, -1},
      {T::ttSplitter, Bits({L::tlSplitter, L::tlVerticalLayout}), false, false, true, false, false,
       false, false, 2},
  };
  TZEMTransformer* field = Make();
  for (const KindCase& from : cases) {
    for (const KindCase& c : cases) {
      field->SetType(from.type);
      // A QPointer turns null when its object is destroyed, so these tell a deleted part from a
      // detached one. For a memo Edit() is null from the start, and the label and prompt carry the
      // check.
      QPointer<QWidget> old_edit = field->Edit();
      QPointer<QWidget> old_label = field->EditText();
      QPointer<QWidget> old_prompt = field->PromptLabel();
      QPointer<QWidget> old_area = field->Vertical();
      // 77 is no kind's own height, so finding it after the change proves that the new kind left
      // the height alone.
      field->SetHeight(77);
      // The flag goes off before the change, yet the combo box row expects an arrow: that kind has
      // to switch it on itself.
      field->SetArrowButtonEnabled(false);
      field->SetType(c.type);
      SCOPED_TRACE(static_cast<int>(from.type) * 10 + static_cast<int>(c.type));
      EXPECT_EQ(field->Type(), c.type);
      EXPECT_EQ(field->Transformations().Bits(), c.flags);
      EXPECT_EQ(field->Edit() != nullptr, c.edit);
      EXPECT_EQ(field->Memo() != nullptr, c.memo);
      EXPECT_EQ(field->Editable() != nullptr, c.edit || c.memo);
      EXPECT_EQ(field->PromptLabel() != nullptr, c.edit || c.memo);
      EXPECT_EQ(field->EditText() != nullptr, c.edit || c.memo);
      EXPECT_EQ(field->Vertical() != nullptr, c.vertical);
      EXPECT_EQ(field->Horizontal() != nullptr, c.horizontal);
      EXPECT_EQ(field->ScrollBar() != nullptr, c.scroll);
      EXPECT_EQ(field->CurrentList() != nullptr, c.list);
      EXPECT_EQ(field->ArrowButton() != nullptr, c.arrow);
      EXPECT_EQ(field->MiddleBleak() != nullptr, (c.flags & Bits({L::tlMiddleDivider})) != 0);
      EXPECT_EQ(field->BottomBleak() != nullptr, (c.flags & Bits({L::tlShadowDivider})) != 0);
      EXPECT_EQ(field->SplitterBevel() != nullptr, c.type == T::ttSplitter);
      EXPECT_EQ(field->height(), c.height < 0 ? 77 : c.height);
      // Every part of the previous kind is gone.
      if (from.edit || from.memo) {
        EXPECT_TRUE(old_edit.isNull());
        EXPECT_TRUE(old_label.isNull());
        EXPECT_TRUE(old_prompt.isNull());
      }
      if (from.vertical) {
        EXPECT_TRUE(old_area.isNull());
      }
      // findChildren searches the whole tree below the field, so it also catches a stray part that
      // no accessor returns. This test runs no event loop, so a part waiting for deleteLater would
      // still be counted.
      EXPECT_EQ(field->findChildren<TZEMAdvancedButton*>().size(), c.arrow ? 1u : 0u);
      EXPECT_EQ(field->findChildren<TTransformerEdit*>().size(), c.edit ? 1u : 0u);
      EXPECT_EQ(field->findChildren<TZEMScrollBar*>().size(), c.scroll ? 1u : 0u);
    }
  }
}

// Setting the same kind twice is a full rebuild, not a no-op: both calls fire the handler and the
// second resets the shades height from 20 to 0, while the dropout limit and the style survive.
TEST_F(TransformerTest, EveryKindChangeFiresOnBeforeDestroyAndKeepsSettings) {
  TZEMTransformer* field = Make();
  int fired = 0;
  field->OnBeforeDestroy = [&](QObject* sender) {
    EXPECT_EQ(sender, field);
    ++fired;
  };
  field->SetMaxDropout(3);
  field->SetStyle(TTransformerStyle::tsBlack);
  field->SetType(T::ttEditBox);
  field->SetVertShadesHeight(20);
  field->SetType(T::ttEditBox);
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(field->VertShadesHeight(), 0);
  EXPECT_EQ(field->MaxDropout(), 3);
  EXPECT_EQ(field->Style(), TTransformerStyle::tsBlack);
  // Deleted here because the handler captures fired by reference; left to the form, the field
  // would call it after this body had ended.
  delete field;
  EXPECT_EQ(fired, 3);
}

// The flags do not act alike: clearing the arrow flag removes the button at once, but setting the
// eye flag shows nothing until the next SetType.
TEST_F(TransformerTest, ButtonsFollowTheirEnabledFlags) {
  TZEMTransformer* field = Make();
  field->SetType(T::ttComboBox);
  ASSERT_NE(field->ArrowButton(), nullptr);
  EXPECT_EQ(field->ArrowButton()->GetImage(), "edits_search_arrowdown_grey");
  EXPECT_EQ(field->ArrowButton()->GetHover(), "edits_search_arrowdown_dark");
  EXPECT_EQ(field->ArrowButton()->size(), QSize(13, 14));
  const int with_arrow = field->Editable()->width();
  field->SetArrowButtonEnabled(false);
  EXPECT_EQ(field->ArrowButton(), nullptr);
  // 200 wide less 2 on both sides is 196; the arrow takes 21, its width of 13 plus 8, which leaves
  // 175.
  EXPECT_EQ(field->Editable()->width(), 196);
  EXPECT_EQ(with_arrow, 196 - 21);
  field->SetType(T::ttComboBox);
  EXPECT_NE(field->ArrowButton(), nullptr);

  field->SetType(T::ttEditBox);
  EXPECT_EQ(field->EyeButton(), nullptr);
  field->SetEyeButtonEnabled(true);
  EXPECT_EQ(field->EyeButton(), nullptr);
  field->SetType(T::ttEditBox);
  ASSERT_NE(field->EyeButton(), nullptr);
  EXPECT_EQ(field->EyeButton()->GetImage(), "uid_eye_off");

  field->SetArrowButtonEnabled(true);
  field->SetType(T::ttSearchBox);
  ASSERT_NE(field->ArrowButton(), nullptr);
  EXPECT_EQ(field->ArrowButton()->GetImage(), "edits_search_search_grey");
  EXPECT_EQ(field->ArrowButton()->size(), QSize(14, 14));

  field->SetRefreshButtonEnabled(true);
  field->SetFavButtonEnabled(true);
  field->SetType(T::ttPathEdit);
  ASSERT_NE(field->RefreshButton(), nullptr);
  ASSERT_NE(field->FavButton(), nullptr);
  EXPECT_EQ(field->ArrowButton(), nullptr);  // a path editor has none
  EXPECT_TRUE(field->RefreshButton()->RotationAnimation()->Loop());
  EXPECT_EQ(field->RefreshButton()->RotationAnimation()->StopValue(), 359);
  EXPECT_EQ(field->RefreshButton()->RotationAnimation()->Duration(), 1);
  QObject* refreshed = nullptr;
  QObject* favoured = nullptr;
  field->OnRefreshButtonClick = [&](QObject* s) { refreshed = s; };
  field->OnFavButtonClick = [&](QObject* s) { favoured = s; };
  // The release handlers are called directly, as the form is never shown. They pass the button as
  // sender, whereas OnBeforeDestroy passes the field.
  field->RefreshButton()->InternalOnMouseUp(field->RefreshButton(), Qt::LeftButton, {}, 1, 1);
  field->FavButton()->InternalOnMouseUp(field->FavButton(), Qt::LeftButton, {}, 1, 1);
  EXPECT_EQ(refreshed, field->RefreshButton());
  EXPECT_EQ(favoured, field->FavButton());
}

// Expected geometry in a field of 200 x 100. A null rectangle or point means that the row makes no
// claim about that part, so a button at (0, 0) could not be expressed.
struct PlaceCase {
  T type;
  bool button;
  QRect edit;
  QRect content;
  QPoint button_at;
};

TEST_F(TransformerTest, PlacementOfTheContentParts) {
  // In the combo box the drop area starts at 19, the closed height, and 19 + 80 = 99 leaves one
  // pixel at the bottom; the main search box gives 23 + 76 = 99 likewise.
  const PlaceCase cases[] = {
      {T::ttEditBox, false, {2, 1, 196, 17}, {}, {}},
      {T::ttEditBox, true, {2, 1, 172, 17}, {}, {176, 5}},
      {T::ttComboBox, true, {2, 1, 175, 17}, {1, 19, 198, 80}, {183, 3}},
      {T::ttSearchBox, true, {2, 1, 174, 17}, {1, 19, 198, 80}, {182, 3}},
      {T::ttMainSearchBox, true, {2, 1, 174, 21}, {2, 23, 196, 76}, {180, 4}},
      {T::ttMemo, false, {2, 2, 196, 96}, {}, {}},
      {T::ttWhiteBox, false, {}, {2, 2, 196, 96}, {}},
      {T::ttSplitter, false, {}, {0, 2, 200, 96}, {}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TZEMTransformer* field = Make();
    field->SetEyeButtonEnabled(c.button);
    field->SetArrowButtonEnabled(c.button);
    field->SetType(c.type);
    field->SetDropped(true);  // keeps a splitter's height
    // The height comes after SetType, which would otherwise replace it with the kind's own, such
    // as 19 for an edit box.
    field->SetHeight(100);
    if (!c.edit.isNull()) {
      ASSERT_NE(field->Editable(), nullptr);
      EXPECT_EQ(field->Editable()->geometry(), c.edit);
    }
    if (!c.content.isNull()) {
      ASSERT_NE(field->Vertical(), nullptr);
      EXPECT_EQ(field->Vertical()->geometry(), c.content);
    }
    TZEMAdvancedButton* b = field->ArrowButton() ? field->ArrowButton() : field->EyeButton();
    if (c.button && !c.button_at.isNull()) {
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->pos(), c.button_at);
    }
    if (field->ScrollBar() != nullptr) {
      EXPECT_EQ(field->ScrollBar()->x(), 192);
      // A memo has a bar but no vertical area, so there the bar runs along the editor.
      QWidget* along = field->Vertical() ? static_cast<QWidget*>(field->Vertical())
                                         : static_cast<QWidget*>(field->Editable());
      EXPECT_EQ(field->ScrollBar()->y(), along->y());
      EXPECT_EQ(field->ScrollBar()->height(), along->height());
    }
    if (field->MiddleBleak() != nullptr) {
      // Both values lie 8 above the closed height: 23 - 8 = 15 and 19 - 8 = 11.
      EXPECT_EQ(field->MiddleBleak()->y(), c.type == T::ttMainSearchBox ? 15 : 11);
      EXPECT_EQ(field->MiddleBleak()->width(), 200);
    }
    delete field;
  }
}

TEST_F(TransformerTest, PathEditorPlacesTheFavouriteAndTheBarAfterIt) {
  TZEMTransformer* field = Make(300);
  field->SetRefreshButtonEnabled(true);
  field->SetFavButtonEnabled(true);
  field->SetType(T::ttPathEdit);
  field->SetHeight(23);
  EXPECT_EQ(field->RefreshButton()->pos(), QPoint(300 - 16 - 6, 4));
  EXPECT_EQ(field->FavButton()->pos(), QPoint(2, 1));
  // The refresh button's left edge, 300 - 16 - 6. The editor ends at 22 + 248 = 270, 8 short of
  // it; the horizontal area is 232 wide and ends at 254, 24 short.
  const int right = 278;
  EXPECT_EQ(field->Editable()->x(), 22);
  EXPECT_EQ(field->Editable()->width(), right - 30);
  EXPECT_EQ(field->Horizontal()->x(), 22);
  EXPECT_EQ(field->Horizontal()->y(), 2);
  EXPECT_EQ(field->Horizontal()->height(), 19);
  EXPECT_EQ(field->Horizontal()->width(), 300 - 22 - 22 - 24);
}

TEST_F(TransformerTest, WhiteBoxHasNoTextAndDestroyingMidAnimationFreesTheQueue) {
  TZEMTransformer* field = Make();
  field->SetType(T::ttWhiteBox);
  field->SetText("ignored");
  EXPECT_EQ(field->GetText(), "");
  EXPECT_EQ(field->GetInt(), 0);
  EXPECT_EQ(field->GetPrompt(), "");

  auto* splitter = Make();
  splitter->SetType(T::ttSplitter);
  splitter->SetMaxCollapseHeight(80);
  splitter->Expand();
  ASSERT_EQ(TransformerTimers().size(), 1u);
  // Deleted while its expansion is still queued: an entry left in the shared queue would refer to
  // a freed field at the next tick.
  delete splitter;
  EXPECT_TRUE(TransformerTimers().empty());
}

}  // namespace
}  // namespace taliq::ui
