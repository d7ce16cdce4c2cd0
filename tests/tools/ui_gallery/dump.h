// The gallery's description of a widget tree, written as JSON beside a grab
// so that tests can read positions, texts and skins of what was shown.
//
// Each node: "class" (the C++ class without namespaces), "name" (the object
// name), "geometry" [x, y, width, height] in the parent's coordinates,
// "visible", "enabled", "text" (when the widget shows one), "skin" (the skin
// a picture shows), "hint" (a control's hint) and "children".
//
// Widgets of later libraries that show a text in their own way register a
// reader (RegisterTextReader) from their entries file.
//
// Threads: main thread only.
#ifndef TALIQ_TESTS_TOOLS_UI_GALLERY_DUMP_H_
#define TALIQ_TESTS_TOOLS_UI_GALLERY_DUMP_H_

#include <QString>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace taliq::gallery {

// Answers the text a widget shows, or nothing when it does not know the
// widget.
using TextReader = std::function<std::optional<QString>(const QObject* object)>;
void RegisterTextReader(TextReader reader);

nlohmann::json DumpWidgetTree(const QWidget* root);

// Writes DumpWidgetTree(root) to `file`, indented; false when it cannot.
bool WriteDump(const QWidget* root, const QString& file);

}  // namespace taliq::gallery

#endif  // TALIQ_TESTS_TOOLS_UI_GALLERY_DUMP_H_
