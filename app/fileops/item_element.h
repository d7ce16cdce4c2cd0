// The explorer element that an element button stands for.
//
// Threads: main thread only.
#ifndef TALIQ_APP_FILEOPS_ITEM_ELEMENT_H_
#define TALIQ_APP_FILEOPS_ITEM_ELEMENT_H_

class QObject;

namespace taliq::ui {
class TZEMElementsExplorer;
struct TZEMAdvancedSelectableResource;
}  // namespace taliq::ui

namespace taliq::fileops {

// The element of `explorer` at the position the button `sender` carries in
// its TagInteger; null for another sender or a position out of range.
ui::TZEMAdvancedSelectableResource* ElementOfButton(QObject* sender,
                                                    ui::TZEMElementsExplorer* explorer);

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_ITEM_ELEMENT_H_
