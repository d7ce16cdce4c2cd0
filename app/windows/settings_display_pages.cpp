/*
 * Builds three settings pages with fixed pixel layouts and fills in their pictures later, when the
 * window calls Prepare. On the background page a click on a tile runs BackgroundMouseClick, which
 * turns the tile's number into a picture name and hands it to the shared content. The tile and
 * sprite arrays count from 0, while object names, tags and picture files count from 1, so the code
 * adds 1 whenever it crosses between them.
 */
#include "app/windows/settings_display_pages.h"

#include <QFont>
#include <string>

#include "app/fileops/shared_content.h"
#include "app/windows/program_icons.h"
#include "app/windows/settings_window.h"
#include "foundation/application_table.h"
#include "foundation/process.h"
#include "ui/framework/label.h"
#include "ui/framework/sprite_animator.h"

namespace taliq::windows {

namespace {

const QColor kTileStroke(0x80, 0x80, 0x80);
const QColor kTileHoverStroke(0x00, 0x15, 0xFF);

}  // namespace

TAudioSettingsFrame::TAudioSettingsFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "AudioSettingsFrame", 400, 160, "Audio Settings") {
  AudioSettingsImage = Picture(8, 8, 80, 80);
  Label("Select microphone", 104, 8);
  Label("Audio notification for", 104, 64);
}

void TAudioSettingsFrame::Prepare() { Animator()->SetAnimation(AudioSettingsImage, "audio80"); }

TGraphicsRenderingFrame::TGraphicsRenderingFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "GraphicsRenderingFrame", 451, 214, "Graphics Settings") {
  DisplayVideoImage = Picture(8, 8, 100, 100);
  Label("<b>Note:</b>", 8, 196);
  Label("These settings require application restart to take effect.", 44, 196);
}

void TGraphicsRenderingFrame::Prepare() {
  Animator()->SetAnimation(DisplayVideoImage, "display80");
}

TBackgroundSettingsFrame::TBackgroundSettingsFrame(TZEMSettingsForm* window)
    : TSettingsPage(window, "BackgroundSettingsFrame", 378, 154, "Change Background") {
  BackgroundProgramImage = Picture(16, 12, 128, 128);
  // Columns and rows are 72 pixels apart, which leaves a gap of 6 between tiles of 66. Index 4,
  // for example, is at (232, 80) and carries the name "Rectangle5" and tag 5.
  const int places[6][2] = {{160, 8}, {232, 8}, {304, 8}, {160, 80}, {232, 80}, {304, 80}};
  for (int i = 0; i < 6; ++i) {
    auto* tile = new ui::TRectangle2D(this);
    tile->setObjectName(QString("Rectangle%1").arg(i + 1));
    tile->SetBounds(places[i][0], places[i][1], 66, 66);
    tile->SetFill(QColor(0xF5, 0xF5, 0xF5));
    tile->SetStroke(kTileStroke, 0.6);
    tile->SetCornerRadius(3);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setProperty("Tag", i + 1);
    // `i` is captured by value because the loop variable is gone by the time of a click.
    tile->OnClick = [this, i](ui::TScene2D*) { BackgroundMouseClick(i + 1); };
    tile->OnMouseEnter = [tile](ui::TScene2D*) { tile->SetStroke(kTileHoverStroke, 1.2); };
    tile->OnMouseLeave = [tile](ui::TScene2D*) { tile->SetStroke(kTileStroke, 0.6); };
    Tiles[size_t(i)] = tile;
    // The sprite is a child of its tile with a margin of 4 on each side (4 + 58 + 4 = 66). Picture
    // turns hit testing off, so the mouse still reaches the tile's handlers.
    ui::TImage2D* sprite = Picture(4, 4, 58, 58, tile);
    sprite->setObjectName(QString("sprite%1").arg(i + 1));
    sprite->SetWrapMode(ui::TImage2D::TWrapMode::Stretch);
    Sprites[size_t(i)] = sprite;
  }
}

void TBackgroundSettingsFrame::Prepare() {
  const QString folder = BackgroundPageIconFolder(TargetApplicationID.load());
  if (!folder.isEmpty()) {
    Animator()->SetAnimation(BackgroundProgramImage, folder);
  } else {
    // The animation is stopped before the picture is cleared, so that a frame still due does not
    // bring the previous icon back.
    Animator()->StopAnimation();
    BackgroundProgramImage->SetBitmap(QImage());
  }
  // The pictures are large and never change while the program runs: they
  // are decoded and shrunk to their tiles once, not at every showing and
  // every paint.
  if (thumbnails_loaded_) return;
  std::string stream;
  for (int i = 0; i < 6; ++i) {
    stream.clear();
    if (ResourceBin) {
      ResourceBin->ExtractStream(stream, "backgrounds512",
                                 "sprite" + std::to_string(i + 1) + ".png");
    }
    QImage picture;
    picture.loadFromData(reinterpret_cast<const uchar*>(stream.data()), int(stream.size()));
    ui::TImage2D* sprite = Sprites[size_t(i)];
    // A picture that is missing or cannot be decoded stays null and skips the scaling, and its
    // tile is shown blank.
    if (!picture.isNull()) {
      // Scaling is done in device pixels: at a ratio of 2 a sprite of 58 gets a picture of 116
      // pixels, which is then marked with that ratio and so still covers 58.
      const qreal scale = sprite->devicePixelRatioF();
      picture = picture.scaled(QSize(int(sprite->width() * scale), int(sprite->height() * scale)),
                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      picture.setDevicePixelRatio(scale);
    }
    sprite->SetBitmap(picture);
  }
  // Without a resource bin the flag stays false, so the next Prepare tries again. Once a bin was
  // there, even tiles left blank are not loaded a second time.
  thumbnails_loaded_ = ResourceBin != nullptr;
}

void TBackgroundSettingsFrame::BackgroundMouseClick(int tag) {
  if (tag < 1 || tag > 6) return;
  const std::string name = "sprite" + std::to_string(tag) + ".png";
  if (fileops::TZEMSharedContent* shared = fileops::SharedContent()) {
    shared->ManageBackgroundChange(name);
  }
}

}  // namespace taliq::windows
