// The loader's sizes, its error for an unknown size, its spinner kept out
// of the animator registry, and the spinner frames of the real image store.
#include "ui/framework/loader.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "foundation/resource_store.h"
#include "resources/embedded_store.h"
#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box.h"
#include "ui/framework/module.h"
#include "ui/framework/scene.h"
#include "ui/framework/sprite_animator.h"

namespace taliq::ui {
namespace {

class LoaderTest : public testing::QtTest {};

// In three sizes the picture fills the control. The small control, at 22 x 23, shows only the top
// of a picture 23 x 45.
TEST_F(LoaderTest, Sizes) {
  struct Case {
    const char* name;
    QSize control, image;
  };
  const Case cases[] = {{"big", {116, 127}, {116, 127}},
                        {"large", {85, 88}, {85, 88}},
                        {"medium", {45, 45}, {45, 45}},
                        {"small", {22, 23}, {23, 45}}};
  for (const Case& c : cases) {
    TZEMLoader loader(nullptr, c.name);
    EXPECT_EQ(loader.size(), c.control) << c.name;
    EXPECT_EQ(loader.Image()->size(), c.image) << c.name;
    EXPECT_FALSE(loader.HitTest());
    EXPECT_FALSE(loader.CanFocus());
    const auto& registry = AnimatorRegistry();
    EXPECT_EQ(std::find(registry.begin(), registry.end(), loader.Animation3D()), registry.end());
    EXPECT_EQ(loader.Animation3D()->AnimationTimer().interval(), 20);
    loader.Start();
    EXPECT_EQ(loader.Animation3D()->AnimationName(), QString("loading_") + c.name);
    loader.Stop();
    EXPECT_FALSE(loader.Animation3D()->GetAnimationRunning());
  }
}

// The error goes through the message-box service. With no parent window the box is filled in but
// not shown, so the constructor does not block and the text can be read afterwards.
TEST_F(LoaderTest, UnknownSizeIsReportedAndLeavesNoSize) {
  TInfoBoxForm form;
  InfoBoxForm = &form;
  TZEMLoader loader(nullptr, "huge");
  InfoBoxForm = nullptr;
  EXPECT_EQ(form.HTMLHeader()->GetText(), "Error");
  EXPECT_EQ(form.Description()->GetText(), "Unsupported loader size: huge");
  EXPECT_TRUE(form.isHidden());  // no parent window in this program
  // Untouched controls supply the default sizes to compare with, so no numbers are fixed here.
  TTaliq2DControl plain;
  TImage2D plain_image(&plain);
  EXPECT_EQ(loader.size(), plain.size());
  EXPECT_EQ(loader.Image()->size(), plain_image.size());
  // The error box changed this global, and this fixture does not reset it.
  InfoBoxDialogType = TMessageDialogType::mtNone;
}

constexpr int kSpinnerFrames = 36;
const char* const kLoaderSizes[] = {"small", "medium", "large", "big"};

// The program's own image store, opened the way the process does: the
// registered "resources_bin" resource written out to "resources.bin".
class LoaderStoreTest : public testing::QtTest {
 protected:
  // The order matters: the resource is registered before it is written out, and the file exists
  // before it is opened. Error texts are collected in errors_ and not shown, so a test can check
  // that there were none.
  LoaderStoreTest() {
    RegisterProgramResource(kResourcesBinResource, resources::EmbeddedStore());
    const std::string path = dir_ / std::string(kResourcesBinFile);
    WriteProgramResource(kResourcesBinResource, path);
    ResourceBin = std::make_unique<TResources>();
    ResourceBin->Open(path);
    AnimationsDisabled = false;
    ShowErrorBox = [this](const std::string& text) { errors_.push_back(text); };
  }
  // The body runs before the members are destroyed, so the store is closed while its temporary
  // folder still exists, and the hook that captures this is gone before errors_ is.
  ~LoaderStoreTest() override {
    ShowErrorBox = nullptr;
    ResourceBin.reset();
    UnregisterProgramResource(kResourcesBinResource);
  }

  // One fixed format makes the bytes comparable. At four bytes per pixel the rows have no padding,
  // so equal pictures give equal bytes. The array takes a copy, as the converted image ends with
  // the call.
  static QByteArray Pixels(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    return QByteArray(reinterpret_cast<const char*>(argb.constBits()),
                      static_cast<qsizetype>(argb.sizeInBytes()));
  }

  test::TempDir dir_;
  std::vector<std::string> errors_;
};

TEST_F(LoaderStoreTest, EveryLoadingFolderHoldsFramesOfItsPictureSize) {
  for (const char* size : kLoaderSizes) {
    const std::string folder = std::string("loading_") + size;
    SCOPED_TRACE(folder);
    const QSize expected = LoaderSizes(size)->image;
    ASSERT_EQ(ResourceBin->FilesInFolder(folder), kSpinnerFrames);
    std::set<QByteArray> distinct;
    std::string bytes;
    for (int i = 1; i <= kSpinnerFrames; ++i) {
      ResourceBin->ExtractStream(bytes, folder, "sprite" + std::to_string(i) + ".png");
      QImage frame;
      ASSERT_TRUE(frame.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                     static_cast<int>(bytes.size()), "PNG"))
          << "sprite" << i;
      EXPECT_EQ(frame.size(), expected) << "sprite" << i;
      // The spinner sits in the top square of the picture (all the small
      // control shows).
      const int side = expected.width();
      // The upper point must be drawn and the middle empty, as in a ring. For a side of 23 these
      // are (11, 2) and (11, 11).
      EXPECT_GT(frame.pixelColor(side / 2, side / 10).alpha(), 0) << "sprite" << i;
      EXPECT_EQ(frame.pixelColor(side / 2, side / 2).alpha(), 0) << "sprite" << i;
      distinct.insert(Pixels(frame));
    }
    // One turn per loop: no two frames alike.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kSpinnerFrames));
    // One number past the last frame must be missing. The string still holds the previous frame,
    // so this also shows that a failed extraction empties it.
    ResourceBin->ExtractStream(bytes, folder,
                               "sprite" + std::to_string(kSpinnerFrames + 1) + ".png");
    EXPECT_TRUE(bytes.empty());
  }
}

TEST_F(LoaderStoreTest, StartedLoaderPlaysItsFolder) {
  for (const char* size : kLoaderSizes) {
    SCOPED_TRACE(size);
    TZEMLoader loader(nullptr, size);
    loader.Start();
    TZEM3DIcons& spinner = *loader.Animation3D();
    EXPECT_TRUE(spinner.GetAnimationRunning());
    EXPECT_EQ(spinner.SpritesCount(), kSpinnerFrames);
    // Starting the loader shows the first frame at once. This copy is what the later pictures are
    // compared with.
    const QImage first = loader.Image()->Bitmap();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), LoaderSizes(size)->image);

    // The spinner's own timer moves the picture on.
    EXPECT_TRUE(testing::SpinUntil([&] { return loader.Image()->Bitmap() != first; }));
    EXPECT_EQ(loader.Image()->Bitmap().size(), first.size());

    // Tick by hand through the rest of the turn: each tick shows a new frame.
    loader.Stop();
    // Stopping puts the first frame back, wherever the timer had got to.
    EXPECT_EQ(loader.Image()->Bitmap(), first);
    spinner.SetAnimation();
    std::set<QByteArray> seen = {Pixels(first)};
    // Starts at 1 because the first frame is already in the set: 35 ticks then bring it to 36. No
    // event loop runs here, so the timer cannot add a tick of its own.
    for (int i = 1; i < kSpinnerFrames; ++i) {
      spinner.ProcessAnimation();
      EXPECT_EQ(spinner.AnimationIndex(), i);
      seen.insert(Pixels(loader.Image()->Bitmap()));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kSpinnerFrames));
    loader.Stop();
    EXPECT_FALSE(spinner.GetAnimationRunning());
  }
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace taliq::ui
