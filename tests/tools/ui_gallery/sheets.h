// Contact sheets of the asset manifest: every skin the suite's widgets and
// windows name (those the framework paints for itself aside), and the first
// frame of every sprite folder, each in a cell with its name.
//
// A cell is a TRectangle2D named after its asset, on a light chip, or a dark
// one for the pictures made for dark glass; the picture is a TImage2D in it,
// at its own size, or fitted into 96 x 96 when larger. So the dump tells
// where each picture lies, and a test can compare its pixels with the
// generators' output.
//
// Threads: main thread only.
#ifndef TALIQ_TESTS_TOOLS_UI_GALLERY_SHEETS_H_
#define TALIQ_TESTS_TOOLS_UI_GALLERY_SHEETS_H_

#include <QColor>
#include <QString>
#include <QWidget>
#include <memory>

#include "resources/asset_manifest.h"

namespace taliq::gallery {

inline constexpr int kSheetColumns = 8;
inline constexpr int kSheetCellWidth = 148;
inline constexpr int kSheetCellHeight = 132;
inline constexpr int kSheetPictureBox = 96;

// The chip a picture named `name` is shown on.
QColor SheetChipColour(const QString& name);

std::unique_ptr<QWidget> MakeSkinSheet(const resources::AssetManifest& manifest);
// The first frames come from the open image store (ResourceBin).
std::unique_ptr<QWidget> MakeSpriteSheet(const resources::AssetManifest& manifest);

}  // namespace taliq::gallery

#endif  // TALIQ_TESTS_TOOLS_UI_GALLERY_SHEETS_H_
