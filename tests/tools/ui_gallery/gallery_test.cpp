// The UI gallery as a program: its command line, the contact sheets of the
// asset manifest compared by pixels with the generators' own output, and the
// message box's layout read back from its dump at three text widths.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/ui/framework/qt_app.h"
#include "ui/framework/html_text.h"
#include "tests/support/build_paths.h"

namespace taliq::gallery {
namespace {

// Holds the result of one run of the gallery program. The status starts at -1, a value that
// matches none of the statuses the tests expect (0, 1 and 2), so a run that didn't finish can't
// pass as a good or a rejected one.
struct GalleryRun {
  int status = -1;
  QString out;
  QString err;
};

// Starts the gallery as a child process and blocks until it ends. A program that can't be started
// or outlasts five minutes returns early with status -1 and both texts empty; a crash also gives
// -1, but with whatever it had printed.
GalleryRun Gallery(const QStringList& args) {
  QProcess process;
  process.start(::taliq::test::BuildPath(TALIQ_GALLERY), args);
  GalleryRun run;
  if (!process.waitForFinished(300000)) return run;
  run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// Parses a dump the gallery wrote. A missing, empty or malformed file makes the parser throw,
// which ends the calling test as a failure.
nlohmann::json ReadJson(const QString& file) {
  std::ifstream in(file.toStdString());
  return nlohmann::json::parse(in);
}

// Reads a node's x, y, width and height. The position is relative to the node's parent, which is
// why FindNode adds up the positions on the way down. The node must have a "geometry" array of
// four integers.
QRect Geometry(const nlohmann::json& node) {
  const auto& g = node["geometry"];
  return QRect(g[0].get<int>(), g[1].get<int>(), g[2].get<int>(), g[3].get<int>());
}

// The first node (depth first) for which `match` holds, with its position
// in the grab's coordinates; `node` itself lies at `parent_origin` there.
struct Found {
  // Points into the JSON tree that was searched, so that tree must outlive the result; null means
  // that nothing matched.
  const nlohmann::json* node = nullptr;
  QPoint origin;
};
// The starting node's own position isn't added, because a grab begins at the window's corner and a
// nested search passes in an origin that already counts it. For a cell at (12, 12) holding a
// picture at (46, 32), searching from the cell with origin (12, 12) gives (58, 44).
Found FindNode(const nlohmann::json& node, const std::function<bool(const nlohmann::json&)>& match,
               QPoint parent_origin = {}, bool is_root = true) {
  const QPoint origin = is_root ? parent_origin : parent_origin + Geometry(node).topLeft();
  if (match(node)) return {&node, origin};
  for (const nlohmann::json& child : node["children"]) {
    // Children are called with is_root false, so from here down each level adds its own offset to
    // the sum.
    Found f = FindNode(child, match, origin, false);
    if (f.node != nullptr) return f;
  }
  return {};
}

class GalleryTest : public ui::testing::QtTest {
 protected:
  // Puts a file in the test's own temporary folder, which is deleted with the fixture, so runs of
  // different tests can't read each other's output.
  QString File(const QString& name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

TEST_F(GalleryTest, CommandLine) {
  const GalleryRun list = Gallery({"--list"});
  ASSERT_EQ(list.status, 0) << list.err.toStdString();
  for (const char* entry : {"message-box:question-close", "message-box:error-minimize-checks",
                            "message-box:width-long", "skins", "sprites"}) {
    EXPECT_TRUE(list.out.contains(entry)) << entry;
  }
  struct Bad {
    QStringList args;
    int status;
  };
  // Status 2 comes from parsing the command line, before anything is looked up: no action, two
  // actions, a missing value, a zero width, a wait that isn't a number, --all without --out, an
  // unknown argument. Status 1 comes from well-formed requests that can't be met: an unknown
  // entry, an unknown variant, an unusable fixture.
  const Bad bad[] = {
      {{}, 2},
      {{"--list", "--all"}, 2},
      {{"--show"}, 2},
      {{"--show", "skins", "--size", "0x10"}, 2},
      {{"--show", "skins", "--wait", "soon"}, 2},
      {{"--all"}, 2},
      {{"--bogus"}, 2},
      {{"--show", "no-such-entry"}, 1},
      {{"--show", "message-box:purple"}, 1},
      {{"--show", "skins", "--fixture", "/nonexistent/home"}, 1},
  };
  for (const Bad& b : bad)
    EXPECT_EQ(Gallery(b.args).status, b.status) << b.args.join(' ').toStdString();
}

// Compares the picture of `name` in a sheet with the generator's file:
// the file drawn over the cell's chip must give the grab's pixels.
void ExpectSameAsGenerated(const QImage& grab, const nlohmann::json& dump, const std::string& name,
                           const QString& generated) {
  SCOPED_TRACE(name);
  // The cell and the picture in it carry the same name, so the class tells them apart. The picture
  // is then searched for inside the cell, starting from the cell's origin, to get its place in the
  // grab.
  const Found cell = FindNode(dump, [&](const nlohmann::json& n) {
    return n["class"] == "TRectangle2D" && n["name"] == name;
  });
  // A fatal check here leaves only this helper; the caller's loop goes on to the next name, and
  // the trace says which picture failed.
  ASSERT_NE(cell.node, nullptr);
  const Found picture = FindNode(
      *cell.node,
      [&](const nlohmann::json& n) { return n["class"] == "TImage2D" && n["name"] == name; },
      cell.origin);
  ASSERT_NE(picture.node, nullptr);
  const QRect at(picture.origin, Geometry(*picture.node).size());
  QImage expected(generated);
  ASSERT_FALSE(expected.isNull()) << generated.toStdString();
  // Only pictures shown at their natural size can be compared. One larger than 96 x 96, or a
  // one-pixel slice, is resized on the sheet and would fail here. The pixel loop also relies on
  // both images having this size.
  ASSERT_EQ(expected.size(), at.size());
  // Samples the chip's plain colour: 3 down is inside the border yet above the picture, whose box
  // starts 8 down, and 8 across is past the rounded corner.
  const QColor chip = grab.pixelColor(cell.origin + QPoint(8, 3));
  QImage composed(at.size(), QImage::Format_ARGB32_Premultiplied);
  composed.fill(chip);
  {
    QPainter p(&composed);
    p.drawImage(0, 0, expected);
  }
  int worst = 0;
  for (int y = 0; y < at.height(); ++y) {
    for (int x = 0; x < at.width(); ++x) {
      const QColor a = composed.pixelColor(x, y);
      const QColor b = grab.pixelColor(at.topLeft() + QPoint(x, y));
      // Keeps the largest difference of any colour channel over the whole picture, so one bad
      // pixel is enough to fail and the result is reported once instead of per pixel. A difference
      // of 3 still passes, 4 doesn't.
      worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                        std::abs(a.blue() - b.blue())});
    }
  }
  EXPECT_LE(worst, 3);
}

TEST_F(GalleryTest, SkinSheetShowsTheGeneratedSkins) {
  // The picture and the dump must come from the same run, as positions read from the JSON are used
  // to index pixels in the PNG.
  const GalleryRun run =
      Gallery({"--show", "skins", "--grab", File("skins.png"), "--dump", File("skins.json")});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  const QImage grab = QImage(File("skins.png")).convertToFormat(QImage::Format_ARGB32);
  const nlohmann::json dump = ReadJson(File("skins.json"));
  // Leave the sheet beside the gallery's other pictures.
  grab.save(QString(::taliq::test::BuildPath(TALIQ_TEST_OUT)) + "/ui_gallery_skins.png");
  for (const char* name : {"chat_call_green", "app_notification_online_48", "protocol_linux_on",
                           "control_icon_encrypt_blue_black", "video_icon_hangup_red",
                           "online_state_busy_glass", "msg_received"}) {
    ExpectSameAsGenerated(grab, dump, name, QString(::taliq::test::BuildPath(TALIQ_SKINS_OUT)) + "/" + name + ".png");
  }
  // The framework's own skins are not repeated on the sheet.
  EXPECT_EQ(FindNode(dump, [](const nlohmann::json& n) { return n["name"] == "ib_top_left"; }).node,
            nullptr);
}

TEST_F(GalleryTest, SpriteSheetShowsEachFoldersFirstFrame) {
  const GalleryRun run =
      Gallery({"--show", "sprites", "--grab", File("sprites.png"), "--dump", File("sprites.json")});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  const QImage grab = QImage(File("sprites.png")).convertToFormat(QImage::Format_ARGB32);
  const nlohmann::json dump = ReadJson(File("sprites.json"));
  grab.save(QString(::taliq::test::BuildPath(TALIQ_TEST_OUT)) + "/ui_gallery_sprites.png");
  for (const char* folder : {"notify_7_64_70", "connecting48", "history30_47", "location80"}) {
    // A sprite's cell is named after its folder, while its expected picture is the file
    // sprite1.png within that folder.
    ExpectSameAsGenerated(grab, dump, folder,
                          QString(::taliq::test::BuildPath(TALIQ_SPRITES_OUT)) + "/" + folder + "/sprite1.png");
  }
}

TEST_F(GalleryTest, MessageBoxLayoutAtThreeTextWidths) {
  // Measures the text in the test's own process. The expected widths hold only while the message
  // box draws its text in this same caption font.
  const QFontMetricsF metrics(ui::CaptionFont());
  struct Case {
    const char* variant;
    bool wraps;
  };
  for (const Case c :
       {Case{"width-short", false}, Case{"width-medium", false}, Case{"width-long", true}}) {
    SCOPED_TRACE(c.variant);
    const QString dump_file = File(QString(c.variant) + ".json");
    const GalleryRun run =
        Gallery({"--show", QString("message-box:") + c.variant, "--dump", dump_file, "--grab",
                 File(QString(c.variant) + ".png"), "--wait", "50"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const nlohmann::json dump = ReadJson(dump_file);
    const QRect window = Geometry(dump);
    // Takes the first rectangle met depth first as the content frame, so a rectangle placed before
    // it in the tree would break the checks below.
    const Found frame =
        FindNode(dump, [](const nlohmann::json& n) { return n["class"] == "TRectangle2D"; });
    ASSERT_NE(frame.node, nullptr);
    const QRect content(frame.origin, Geometry(*frame.node).size());
    const Found text = FindNode(
        *frame.node,
        [](const nlohmann::json& n) {
          // Skips text nodes that are empty, so that the match is the one holding the description.
          return n["class"] == "TZEMHTMLText" && n.contains("text") &&
                 !n["text"].get<std::string>().empty();
        },
        frame.origin);
    ASSERT_NE(text.node, nullptr);
    const QString description = QString::fromStdString((*text.node)["text"].get<std::string>());
    const double measured = metrics.horizontalAdvance(description);
    const QRect t = Geometry(*text.node);

    // Two answer buttons: the icon 64 x 64 at (8, 8) and the text beside it.
    EXPECT_EQ(t.topLeft(), QPoint(80, 8));
    if (c.wraps) {
      // Guards the sample itself: the wrapping case proves something only if its text is wider
      // than 400 on one line.
      ASSERT_GT(measured, 400);
      // Wrapped text takes half its one-line width. A description measuring 600 must come out
      // between 297.5 and 302.5 wide, and taller than two lines.
      EXPECT_NEAR(t.width(), measured / 2, 2.5);
      EXPECT_GT(t.height(), 2 * metrics.height());
    } else {
      EXPECT_NEAR(t.width(), measured, 2.5);
      EXPECT_NEAR(t.height(), metrics.height(), 3);
    }
    // The content frame: at least 250 wide, else icon, text and margins.
    EXPECT_EQ(content.topLeft(), QPoint(16, 55));
    // For text 100 wide, 80 + 100 is 180, so the minimum of 250 applies and the window is 290
    // wide. For text 300 wide the frame is 380 and the window 420.
    EXPECT_EQ(content.width(), std::max(250, 80 + t.width()));
    EXPECT_EQ(window.width(), content.width() + 40);
    EXPECT_EQ(window.height(), content.height() + 80);
    // The buttons: 70 wide, the first at the left, the second at the right,
    // both 32 above the frame's bottom.
    std::vector<QRect> buttons;
    // Looks at the frame's direct children only and keeps their order in the dump, so the left
    // button has to come first there.
    for (const nlohmann::json& child : (*frame.node)["children"]) {
      if (child["class"] == "TZEMButton") buttons.push_back(Geometry(child));
    }
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].topLeft(), QPoint(8, content.height() - 32));
    // In a frame 250 wide the second button starts at 250 - 2 - 70 = 178.
    EXPECT_EQ(buttons[1].topLeft(), QPoint(content.width() - 2 - 70, content.height() - 32));
    EXPECT_EQ(buttons[0].width(), 70);
    // The right window button stands 34 from the right edge.
    const Found close = FindNode(dump, [](const nlohmann::json& n) {
      // The left window button can have the same hint and hover skin, as in the question-close
      // variant, where it stands at x 11. The test for x above 100 leaves it out.
      return n["class"] == "TZEMAdvancedButton" && n.value("hint", "") == "Close" &&
             n.value("hover", "") == "app_hd_window_controls_red" &&
             n["geometry"][0].get<int>() > 100;
    });
    ASSERT_NE(close.node, nullptr);
    EXPECT_EQ(Geometry(*close.node).topLeft(), QPoint(window.width() - 34, 18));
  }
}

// The explorer's cells read back from the dump at the sizes either side of
// the two thresholds (small list below 64, list to 100, grid above), in a
// view 760 x 560: margins 10 (4 in the small list), cells spread over the
// width, one column in the small list.
TEST_F(GalleryTest, ExplorerCellsEitherSideOfTheThresholds) {
  struct Case {
    const char* size;
    QSize cell;
    // The x of each column's cells; the number of entries is also the number of columns expected.
    std::vector<int> columns;
    int row_pitch;
    int top;
    QSize picture;
  };
  // The row pitch is the cell height plus a gap of 10 in the list and the grid, for example 100 +
  // 10 = 110 at size 64, and has no gap in the small list, where it is 24.
  const Case cases[] = {
      {"63", {760 - 36, 24}, {18}, 24, 4, {16, 16}},
      {"64", {64 + 20 + 128, 64 + 20 + 16}, {20, 262, 504}, 110, 10, {52, 52}},
      {"100", {100 + 20 + 128, 100 + 20 + 16}, {66, 390}, 146, 10, {88, 88}},
      {"101", {101 + 20 + 40, 101 + 20 + 100}, {14, 199, 384, 569}, 231, 10, {161, 101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const QString dump_file = File(QString("explorer-") + c.size + ".json");
    const GalleryRun run =
        Gallery({"--show", QString("explorer:") + c.size, "--dump", dump_file, "--grab",
                 File(QString("explorer-") + c.size + ".png"), "--wait", "50"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const nlohmann::json dump = ReadJson(dump_file);
    const Found view = FindNode(
        dump, [](const nlohmann::json& n) { return n["class"] == "TZEMElementsExplorer"; });
    ASSERT_NE(view.node, nullptr);
    std::vector<QRect> cells;
    std::vector<QSize> pictures;
    for (const nlohmann::json& child : (*view.node)["children"]) {
      if (child["class"] != "TExplorerCell" || !child["visible"].get<bool>()) continue;
      cells.push_back(Geometry(child));
      for (const nlohmann::json& part : child["children"]) {
        // Sizes are gathered in the dump's order, before the cells are sorted, so pictures[0]
        // belongs to the first visible cell dumped that has an image.
        if (part["class"] == "TImage2D") pictures.push_back(Geometry(part).size());
      }
    }
    // The sample folder's seven entries, row by row.
    ASSERT_EQ(cells.size(), 7u);
    // Sorting by row and then by column makes the check independent of the order in which the
    // cells were created.
    std::sort(cells.begin(), cells.end(), [](const QRect& a, const QRect& b) {
      return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    for (size_t i = 0; i < cells.size(); ++i) {
      // With three columns, entry 6 falls in column 0 of row 2, so at size 64 its cell is expected
      // at x 20 and y 10 + 2 * 110 = 230.
      const size_t column = i % c.columns.size();
      const int row = static_cast<int>(i / c.columns.size());
      EXPECT_EQ(cells[i], QRect(QPoint(c.columns[column], c.top + row * c.row_pitch), c.cell))
          << i;
    }
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0], c.picture);
  }
}

TEST_F(GalleryTest, MessageBoxWindowButtonsFollowTheMode) {
  struct Case {
    const char* variant;
    const char* left_hint;
    const char* left_hover;
    size_t checks;
  };
  const Case cases[] = {
      {"question-close", "Close", "app_hd_window_controls_red", 0},
      {"question-minimize", "Minimize", "app_hd_window_controls_yellow", 0},
      {"warning-minimize-checks", "Minimize", "app_hd_window_controls_yellow", 2},
      {"taliq-close-checks", "Close", "app_hd_window_controls_red", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const QString dump_file = File(QString(c.variant) + ".json");
    const GalleryRun run = Gallery(
        {"--show", QString("message-box:") + c.variant, "--dump", dump_file, "--wait", "20"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const nlohmann::json dump = ReadJson(dump_file);
    const Found left = FindNode(dump, [](const nlohmann::json& n) {
      // The left button is recognised by its x of 11 alone, so that its hint and hover skin remain
      // free to be checked.
      return n["class"] == "TZEMAdvancedButton" && n["geometry"][0] == 11;
    });
    ASSERT_NE(left.node, nullptr);
    EXPECT_EQ((*left.node)["hint"], c.left_hint);
    EXPECT_EQ((*left.node)["hover"], c.left_hover);
    EXPECT_EQ((*left.node)["skin"], "app_hd_window_controls_blank");
    size_t checks = 0;
    // A std::function, because the lambda calls itself by name to walk the whole tree; check boxes
    // are counted at any depth.
    std::function<void(const nlohmann::json&)> count = [&](const nlohmann::json& n) {
      if (n["class"] == "TZEMCheckBox") ++checks;
      for (const nlohmann::json& child : n["children"]) count(child);
    };
    count(dump);
    EXPECT_EQ(checks, c.checks);
  }
}

}  // namespace
}  // namespace taliq::gallery
