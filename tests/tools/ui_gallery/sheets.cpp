/*
 * Lays out named pictures in a grid of captioned cells. Each of the two makers first collects its
 * assets from the manifest, because the sheet's size follows from their number, and then adds one
 * cell per asset in manifest order. Skins are looked up by name while the cell is built, whereas
 * sprite frames are read from ResourceBin and decoded beforehand. Cells, pictures and captions are
 * children of the sheet, so they are deleted with it.
 */
#include "tests/tools/ui_gallery/sheets.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"

namespace taliq::gallery {
namespace {

class Sheet final : public QWidget {
 public:
  explicit Sheet(int count) {
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xE9, 0xED, 0xF2));
    setPalette(palette);
    // Rounds up to whole rows: 17 pictures in 8 columns give (17 + 7) / 8 = 3 rows and a sheet of
    // 1200 x 412. An empty list still gets the height of one row.
    const int rows = (count + kSheetColumns - 1) / kSheetColumns;
    resize(kSheetColumns * kSheetCellWidth + 16, std::max(1, rows) * kSheetCellHeight + 16);
  }
};

// Adds the cell of `name` at position `index`, showing `bitmap` (a skin when
// `skin`, else a sprite's frame).
void AddCell(QWidget* sheet, int index, const QString& name, const QImage& bitmap, bool skin) {
  // Index 10 is column 2 of row 1, so its cell lies at (308, 144) and measures 140 x 124.
  const int column = index % kSheetColumns;
  const int row = index / kSheetColumns;
  auto* cell = new ui::TRectangle2D(sheet);
  cell->setObjectName(name);
  cell->SetBounds(8 + column * kSheetCellWidth + 4, 8 + row * kSheetCellHeight + 4,
                  kSheetCellWidth - 8, kSheetCellHeight - 8);
  const QColor chip = SheetChipColour(name);
  cell->SetFill(chip);
  cell->SetStroke(chip.darker(112), 1);
  cell->SetCornerRadius(8);

  auto* picture = new ui::TImage2D(cell);
  picture->setObjectName(name);
  if (skin) {
    ui::UpdateImage(picture, name);
  } else {
    picture->SetBitmap(bitmap);
  }
  // Read only after the bitmap is set, as the branches below choose the shown size from it: 200 x
  // 100 is fitted to 96 x 48, and a 1 x 20 slice is stretched to 24 x 20.
  const QSize natural = picture->Bitmap().size();
  QSize shown = natural;
  if (natural.width() > kSheetPictureBox || natural.height() > kSheetPictureBox) {
    shown = natural.scaled(kSheetPictureBox, kSheetPictureBox, Qt::KeepAspectRatio);
    picture->SetWrapMode(ui::TImage2D::TWrapMode::Fit);
  } else if (natural.width() == 1 || natural.height() == 1) {
    // A slice of a nine-slice frame: shown stretched so it can be seen.
    shown = QSize(natural.width() == 1 ? 24 : natural.width(),
                  natural.height() == 1 ? 24 : natural.height());
    picture->SetWrapMode(ui::TImage2D::TWrapMode::Stretch);
    picture->SetInterpolation(false);
  }
  const int box_top = 8;
  // Centres the picture in its box: one of 48 x 48 lands at (46, 32) in the cell.
  picture->SetBounds((cell->width() - shown.width()) / 2,
                     box_top + (kSheetPictureBox - shown.height()) / 2, shown.width(),
                     shown.height());

  auto* caption = new QLabel(cell);
  QFont font("DejaVu Sans");
  font.setPixelSize(10);
  caption->setFont(font);
  const QColor ink = chip.lightness() < 128 ? QColor(0xD6, 0xDD, 0xE6) : QColor(0x4A, 0x53, 0x61);
  caption->setStyleSheet("color: " + ink.name() + ";");
  // Only the caption is shortened; the object names keep the full text, so lookups in the dump
  // still work.
  caption->setText(QFontMetrics(font).elidedText(name, Qt::ElideMiddle, cell->width() - 8));
  caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  caption->setGeometry(4, box_top + kSheetPictureBox + 6, cell->width() - 8, 16);
}

}  // namespace

QColor SheetChipColour(const QString& name) {
  // Chosen from the name alone, so renaming an asset can change its chip: "history30_47" is dark
  // because it contains "30_".
  const bool dark = name.endsWith("_black") || name.contains("_black_") ||
                    name.startsWith("video_") || name.startsWith("connecting") ||
                    name.startsWith("notify_") || name.contains("30_");
  return dark ? QColor(0x2B, 0x31, 0x3B) : QColor(0xFB, 0xFC, 0xFE);
}

std::unique_ptr<QWidget> MakeSkinSheet(const resources::AssetManifest& manifest) {
  std::vector<QString> names;
  for (const resources::AssetEntry* e : manifest.OfKind(resources::AssetKind::kSkin)) {
    // Filtering comes before the sheet is made, so skipped skins leave no gaps in the grid.
    if (e->look != "framework") names.push_back(QString::fromStdString(e->name));
  }
  auto sheet = std::make_unique<Sheet>(static_cast<int>(names.size()));
  sheet->setObjectName("skins");
  for (size_t i = 0; i < names.size(); ++i) {
    AddCell(sheet.get(), static_cast<int>(i), names[i], QImage(), true);
  }
  return sheet;
}

std::unique_ptr<QWidget> MakeSpriteSheet(const resources::AssetManifest& manifest) {
  const std::vector<const resources::AssetEntry*> folders =
      manifest.OfKind(resources::AssetKind::kSprite);
  auto sheet = std::make_unique<Sheet>(static_cast<int>(folders.size()));
  sheet->setObjectName("sprites");
  for (size_t i = 0; i < folders.size(); ++i) {
    std::string bytes;
    // Without an open store the bytes stay empty and decoding yields a null image, but the cell is
    // still added, so later sprites keep their positions.
    if (ResourceBin) ResourceBin->ExtractStream(bytes, folders[i]->name, "sprite1.png");
    QImage frame;
    frame.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()),
                       "PNG");
    AddCell(sheet.get(), static_cast<int>(i), QString::fromStdString(folders[i]->name),
            frame.convertToFormat(QImage::Format_ARGB32_Premultiplied), false);
  }
  return sheet;
}

}  // namespace taliq::gallery
