// Small makers of the contacts window's controls, shared by the code that
// builds them at Init (shared_controls_contacts.cpp) and the code that makes
// the hidden panels at their first use (shared_controls_panels.cpp), so both
// make a control the same way.
//
// Ownership: each control is a child of `parent` (Qt frees it with it).
// Threads: main thread only.
#ifndef TALIQ_APP_FILEOPS_CONTACTS_CONTROL_MAKERS_H_
#define TALIQ_APP_FILEOPS_CONTACTS_CONTROL_MAKERS_H_

#include <QRect>
#include <QString>

#include "ui/framework/control.h"
#include "ui/framework/transformer.h"

class QLabel;
class QWidget;

namespace taliq::ui {
class TZEMAdvancedButton;
}  // namespace taliq::ui

namespace taliq::fileops::makers {

// A label in the grey text style; `wrap` turns word wrap on and aligns the
// text to the top left, as the panels' descriptions are. An empty geometry
// places the label at its top left and sizes it to the text.
QLabel* GreyLabel(QWidget* parent, const QString& text, QRect geometry, bool wrap);

// A picture button; empty image, hover or hint leave that part unset.
ui::TZEMAdvancedButton* Button(QWidget* parent, QRect geometry, const QString& image,
                               const QString& hover, const QString& hint, ui::TZEMHintStyle style);

// A plain layout at `geometry`.
QWidget* Layout(QWidget* parent, QRect geometry);

// A black splitter section at X `x`, `width` wide, that the mouse does not
// fold.
ui::TZEMTransformer* Splitter(QWidget* parent, int x, int width);

// An input of `type` showing `prompt` while empty.
ui::TZEMTransformer* Field(QWidget* parent, ui::TZEMTransformerType type, const QString& prompt);

// Moves `content` into the splitter's vertical layout at (0, 0) and lets the
// splitter open as far as the content is high.
void TakeInto(ui::TZEMTransformer* splitter, QWidget* content);

}  // namespace taliq::fileops::makers

#endif  // TALIQ_APP_FILEOPS_CONTACTS_CONTROL_MAKERS_H_
