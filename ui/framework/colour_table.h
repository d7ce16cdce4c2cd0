// The colour-name table of the caption engine: every CSS colour keyword,
// prefixed "cla" ("claaliceblue" ... "clayellowgreen"), with its CSS value
// at full opacity.
//
// The table is constant data; lookups are safe from any thread.
#ifndef TALIQ_UI_FRAMEWORK_COLOUR_TABLE_H_
#define TALIQ_UI_FRAMEWORK_COLOUR_TABLE_H_

#include <QColor>
#include <string_view>

namespace taliq::ui {

// The colour of a table name, compared without regard to case; a name
// without the "cla" prefix is tried with it. Unknown names give opaque
// black.
QColor HtmlColorByName(std::string_view name);

// Whether the table holds `name` (case-insensitive, "cla" prefix optional).
bool HtmlColorKnown(std::string_view name);

// Number of names in the table.
size_t HtmlColorCount();

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_COLOUR_TABLE_H_
