// WidgetTree: a text dump of a widget and everything under it, for tests that
// check that windows or panels made late are the same as those made at once.
#ifndef TALIQ_TESTS_APP_WINDOWS_WIDGET_TREE_H_
#define TALIQ_TESTS_APP_WINDOWS_WIDGET_TREE_H_

#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

namespace taliq::test {

// Each widget under `widget` with its class, name, place, visibility and
// enabled state, and a label's text. Siblings are listed in a fixed order:
// their stacking, which the event loop may change, is left to the picture.
inline std::string WidgetTree(QWidget* widget, int depth = 0) {
  const QRect g = widget->geometry();
  std::string text = std::string(static_cast<size_t>(depth), ' ') +
                     widget->metaObject()->className() + " '" +
                     widget->objectName().toStdString() + "' " + std::to_string(g.x()) + "," +
                     std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" +
                     std::to_string(g.height()) + (widget->isHidden() ? " hidden" : "") +
                     (widget->isEnabled() ? "" : " disabled");
  if (auto* label = qobject_cast<QLabel*>(widget)) text += " '" + label->text().toStdString() + "'";
  text += "\n";
  std::vector<std::string> children;
  for (QObject* child : widget->children()) {
    if (auto* w = qobject_cast<QWidget*>(child)) children.push_back(WidgetTree(w, depth + 1));
  }
  std::sort(children.begin(), children.end());
  for (const std::string& child : children) text += child;
  return text;
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_APP_WINDOWS_WIDGET_TREE_H_
