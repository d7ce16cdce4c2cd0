/*
 * Checks how TZEMTransformer builds its frame from named skin pieces: which skin each piece
 * carries in the white and the black style, where the pieces lie for a given size, and how the
 * fade over the content is painted. The fixture makes open fields inside a plain widget, and the
 * tests then look pieces up by name and compare their bitmaps and rectangles. FadeLines, which
 * gives the rows and opacities of the fade, is tested by itself before a field is grabbed to see
 * the fade in pixels. No event loop is run: everything is read straight after the setters.
 */
#include "ui/framework/skin_frame.h"

#include <gtest/gtest.h>

#include <QImage>
#include <memory>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/form.h"
#include "ui/framework/panels.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/transformer.h"

namespace taliq::ui {
namespace {

using T = TZEMTransformerType;

class SkinFrameTest : public testing::QtTest {
 protected:
  // The height is set last, after the type and the dropped flag, so the rectangles the tests
  // expect are those of an open field at its final size. The field belongs to frame_, which
  // deletes it.
  TZEMTransformer* Make(T type, int w, int h) {
    auto* field = new TZEMTransformer(&frame_);
    field->SetWidth(w);
    field->SetType(type);
    field->SetDropped(true);
    field->SetHeight(h);
    return field;
  }
  QWidget frame_;
};

TEST_F(SkinFrameTest, EditBoxFramePiecesAndTheirSkinsPerStyle) {
  TZEMTransformer* field = Make(T::ttEditBox, 200, 19);
  // Seven pieces form the white base and ten the shadows around it.
  EXPECT_EQ(field->FrameImages().size(), 7u + 10u);
  for (const char* style : {"white", "black"}) {
    field->SetStyle(QString(style) == "white" ? TTransformerStyle::tsWhite
                                              : TTransformerStyle::tsBlack);
    const QString s = style;
    // A piece keeps its name in both styles; only the skin behind a shadow piece changes. The two
    // base pieces map to the same skin each time.
    const std::pair<const char*, QString> expected[] = {
        {"trans_white_top_left", "trans_white_top_left"},
        {"trans_white_middle", "trans_white_middle"},
        {"top_shadow_left", "top_" + s + "_shadow_left"},
        {"top_shadow_middle", "top_" + s + "_shadow_middle"},
        {"left_shadow", "left_" + s + "_shadow"},
        {"right_shadow", "right_" + s + "_shadow"},
        {"bottom_shadow_left", "bottom_" + s + "_shadow_left"},
        {"bottom_shadow_middle", "bottom_" + s + "_shadow_middle"},
    };
    for (const auto& [piece, skin] : expected) {
      ASSERT_NE(field->FrameImage(piece), nullptr) << piece;
      EXPECT_EQ(field->FrameImage(piece)->Bitmap(), LoadSkin(skin)) << piece << " " << style;
    }
  }
}

// For a 200 x 19 field the 8 x 8 corners end at 200 - 8 = 192 and 19 - 8 = 11. The base strips
// start at 7, one pixel under the corners, hence the width 200 - 14 = 186. The shadows do not
// overlap: along the top, 8 + 91 = 99, then 2 more to 101, then 91 more to 192.
TEST_F(SkinFrameTest, LightShadowAndWhiteBasePlacement) {
  TZEMTransformer* field = Make(T::ttEditBox, 200, 19);
  auto geo = [&](const char* name) { return field->FrameImage(name)->geometry(); };
  EXPECT_EQ(geo("trans_white_top_right"), QRect(192, 0, 8, 8));
  EXPECT_EQ(geo("trans_white_bottom_left"), QRect(0, 11, 8, 8));
  EXPECT_EQ(geo("trans_white_bottom_right"), QRect(192, 11, 8, 8));
  EXPECT_EQ(geo("trans_white_middle_top"), QRect(7, 0, 186, 8));
  EXPECT_EQ(geo("trans_white_middle_bottom"), QRect(7, 11, 186, 8));
  EXPECT_EQ(geo("trans_white_middle"), QRect(0, 7, 200, 5));
  EXPECT_EQ(geo("top_shadow_left_part"), QRect(8, 0, 91, 8));
  EXPECT_EQ(geo("top_shadow_right_part"), QRect(101, 0, 91, 8));
  EXPECT_EQ(geo("top_shadow_middle"), QRect(99, 0, 2, 8));
  EXPECT_EQ(geo("left_shadow"), QRect(0, 8, 8, 3));
  EXPECT_EQ(geo("right_shadow"), QRect(192, 8, 8, 3));
  EXPECT_EQ(geo("bottom_shadow_middle"), QRect(8, 11, 184, 8));
  EXPECT_EQ(field->BottomBleak()->geometry(), QRect(0, 11, 200, 8));
  // The shadows and the divider lie above the content.
  const QObjectList& kids = field->children();
  // Qt paints sibling widgets in the order of children(), the last one on top, so a higher index
  // means lying above.
  EXPECT_GT(kids.indexOf(field->BottomBleak()), kids.indexOf(field->Editable()));
  EXPECT_GT(kids.indexOf(field->FrameImage("left_shadow")), kids.indexOf(field->Editable()));
}

// A corner is 85 wide, or half the field's width less one where that is smaller: 100 gives 49, and
// 171 gives 85 - 1 = 84. The top strip between the corners thus keeps some width, 2 pixels at 100
// and 3 at 171.
TEST_F(SkinFrameTest, SplitterCornersHalveBelow172) {
  for (const auto& [w, corner] :
       {std::pair{100, 49}, std::pair{171, 84}, std::pair{172, 85}, std::pair{400, 85}}) {
    TZEMTransformer* field = Make(T::ttSplitter, w, 60);
    EXPECT_EQ(field->FrameImage("slider_top_left")->width(), corner) << w;
    EXPECT_EQ(field->FrameImage("slider_top_right")->geometry(), QRect(w - corner, 0, corner, 18));
    EXPECT_EQ(field->FrameImage("slider_bottom_right")->geometry(),
              QRect(w - corner, 42, corner, 18));
    EXPECT_EQ(field->FrameImage("slider_top")->geometry(), QRect(corner, 0, w - 2 * corner, 18));
    EXPECT_EQ(field->FrameImage("slider_left")->geometry(), QRect(0, 18, 18, 24));
    EXPECT_EQ(field->FrameImage("slider_middle")->geometry(), QRect(18, 18, w - 36, 24));
    EXPECT_EQ(field->SplitterBevel()->width(), w);
    // No style was set on this field, so the white skins are the default ones.
    EXPECT_EQ(field->FrameImage("slider_middle")->Bitmap(), LoadSkin("slider_white_middle"));
  }
}

TEST_F(SkinFrameTest, StyleRecoloursAWhiteBoxAndKeepsTheWhiteBase) {
  TZEMTransformer* field = Make(T::ttWhiteBox, 200, 100);
  // Kept from before the style changes, to show that the black style leaves the base piece as it
  // was.
  const QImage base = field->FrameImage("trans_white_top_left")->Bitmap();
  field->SetStyle(TTransformerStyle::tsBlack);
  EXPECT_EQ(field->VertShadesColor(), QColor(0, 0, 0));
  EXPECT_EQ(field->FrameImage("trans_white_top_left")->Bitmap(), base);
  EXPECT_EQ(field->FrameImage("top_shadow_left")->Bitmap(), LoadSkin("top_black_shadow_left"));
  field->SetStyle(TTransformerStyle::tsWhite);
  EXPECT_EQ(field->VertShadesColor(), QColor(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(field->Vertical()->Opacity(), 1);
}

// The first 20 lines run down from the top, from opacity 1 to 1/20. The other 21 run up from the
// bottom row 99, from 19/20 through 0 at row 80 to -1/20 at row 79. A height of zero or less gives
// no lines.
TEST(FadeLinesTest, OpacitiesOfOnePass) {
  EXPECT_TRUE(FadeLines(0, 100).empty());
  EXPECT_TRUE(FadeLines(-3, 100).empty());
  const std::vector<TFadeLine> lines = FadeLines(20, 100);
  ASSERT_EQ(lines.size(), 20u + 21u);
  EXPECT_EQ(lines[0].y, 0);
  EXPECT_DOUBLE_EQ(lines[0].opacity, 1.0);
  EXPECT_EQ(lines[19].y, 19);
  EXPECT_DOUBLE_EQ(lines[19].opacity, 1.0 / 20);
  EXPECT_EQ(lines[20].y, 99);
  EXPECT_DOUBLE_EQ(lines[20].opacity, 19.0 / 20);
  EXPECT_EQ(lines.back().y, 79);
  EXPECT_DOUBLE_EQ(lines.back().opacity, -1.0 / 20);
}

TEST_F(SkinFrameTest, FadesPaintOverTheContentOnlyWhenHigh) {
  TZEMTransformer* field = Make(T::ttWhiteBox, 120, 80);
  frame_.resize(200, 200);
  auto* child = new TRectangle2D(field->Vertical());
  child->SetBounds(0, 0, 116, 76);
  child->SetFill(QColor(0, 0, 0xFF));
  child->SetStroke(Qt::transparent, 0);
  field->SetVertShadesColor(QColor(0xFF, 0, 0));
  // The fade height has not been set yet, so the red colour alone paints nothing over the blue
  // child. grab() renders the widget without its being shown.
  const QImage plain = field->Vertical()->grab().toImage();
  EXPECT_EQ(plain.pixelColor(50, 0), QColor(0, 0, 0xFF));
  field->SetVertShadesHeight(10);
  field->SetVertShadesColor(QColor(0xFF, 0, 0));
  const QImage faded = field->Vertical()->grab().toImage();
  EXPECT_GT(faded.pixelColor(50, 0).red(), 200);
  // Row 38 lies between the fades at the two ends, which reach about 10 rows in, so the content
  // shows unchanged.
  EXPECT_EQ(faded.pixelColor(50, 38), QColor(0, 0, 0xFF));
  field->SetVertShadesHeight(0);
  EXPECT_EQ(field->Vertical()->grab().toImage(), plain);
}

}  // namespace
}  // namespace taliq::ui
