/*
 * Sizes a spinner by name and plays its frames on the inner picture through an animator of its
 * own. The name serves twice, for the dimensions in the constructor and for the image folder in
 * Start, so a new size needs both an entry in LoaderSizes and a folder.
 */
#include "ui/framework/loader.h"

#include "ui/framework/info_box.h"
#include "ui/framework/scene.h"
#include "ui/framework/sprite_animator.h"

namespace taliq::ui {
namespace {

constexpr int kFrameInterval = 20;

}  // namespace

std::optional<TLoaderSizes> LoaderSizes(const QString& size) {
  if (size == "big") return TLoaderSizes{{116, 127}, {116, 127}};
  if (size == "large") return TLoaderSizes{{85, 88}, {85, 88}};
  if (size == "medium") return TLoaderSizes{{45, 45}, {45, 45}};
  if (size == "small") return TLoaderSizes{{22, 23}, {23, 45}};
  return std::nullopt;
}

TZEMLoader::TZEMLoader(QWidget* owner, const QString& size)
    : TTaliq2DControl(owner), image_(new TImage2D(this)), size_(size) {
  if (const auto sizes = LoaderSizes(size)) {
    SetSize(sizes->control.width(), sizes->control.height());
    image_->SetSize(sizes->image.width(), sizes->image.height());
  } else {
    // The settings window is the parent in the suite; this program has
    // none, so the box is built but not shown.
    InfoBoxManager().ShowError(nullptr, "Unsupported loader size: " + size);
  }
  SetHitTest(false);
  image_->SetHitTest(false);
  SetCanFocus(false);
  animation_ = std::make_unique<TZEM3DIcons>(kFrameInterval);
  animation_->UnregisterAnimation();
}

// Defined here because deleting the animator needs its complete type, which the header only
// declares.
TZEMLoader::~TZEMLoader() = default;

void TZEMLoader::Start() { animation_->SetAnimation(image_, "loading_" + size_); }

void TZEMLoader::Stop() { animation_->StopAnimation(); }

}  // namespace taliq::ui
