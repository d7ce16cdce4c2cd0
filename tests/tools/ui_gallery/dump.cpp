/*
 * Turns a widget and its child widgets into nested JSON and writes the result to a file.
 * DumpWidgetTree calls itself for each child and asks a shared list of text readers what the
 * widget shows, taking the first answer. RegisterTextReader puts new readers at the front of that
 * list, so they must be registered before the dump that needs them.
 */
#include "tests/tools/ui_gallery/dump.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <vector>

#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/control.h"
#include "ui/framework/html_text.h"
#include "ui/framework/label.h"
#include "ui/framework/scene.h"

namespace taliq::gallery {
namespace {

// Each reader answers for one widget class and its subclasses, since qobject_cast accepts both;
// put a reader for a subclass ahead of its base.
std::vector<TextReader>& Readers() {
  static std::vector<TextReader> readers = {
      [](const QObject* o) -> std::optional<QString> {
        if (auto* t = qobject_cast<const ui::TZEMHTMLText*>(o)) return t->GetText();
        return std::nullopt;
      },
      [](const QObject* o) -> std::optional<QString> {
        if (auto* b = qobject_cast<const ui::TZEMButton*>(o)) return b->Text();
        return std::nullopt;
      },
      [](const QObject* o) -> std::optional<QString> {
        if (auto* c = qobject_cast<const ui::TZEMCheckBox*>(o)) return c->GetText();
        return std::nullopt;
      },
      [](const QObject* o) -> std::optional<QString> {
        if (auto* l = qobject_cast<const ui::TZEMLabel*>(o)) return l->GetText();
        return std::nullopt;
      },
      [](const QObject* o) -> std::optional<QString> {
        if (auto* l = qobject_cast<const QLabel*>(o)) return l->text();
        return std::nullopt;
      },
      [](const QObject* o) -> std::optional<QString> {
        if (auto* b = qobject_cast<const QAbstractButton*>(o)) return b->text();
        return std::nullopt;
      },
  };
  return readers;
}

std::string ClassName(const QObject* o) {
  std::string name = o->metaObject()->className();
  // taliq::ui::TZEMLabel becomes TZEMLabel; a name without colons stays whole.
  const size_t colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

}  // namespace

void RegisterTextReader(TextReader reader) {
  Readers().insert(Readers().begin(), std::move(reader));
}

nlohmann::json DumpWidgetTree(const QWidget* root) {
  nlohmann::json node;
  node["class"] = ClassName(root);
  node["name"] = root->objectName().toStdString();
  const QRect g = root->geometry();
  node["geometry"] = {g.x(), g.y(), g.width(), g.height()};
  // isHidden tells whether this widget itself was hidden, so a child that is merely inside a
  // hidden parent still counts as visible.
  node["visible"] = !root->isHidden();
  node["enabled"] = root->isEnabled();
  for (const TextReader& read : Readers()) {
    // An empty string is an answer too: it is written and ends the search, while nullopt passes on
    // to the next reader.
    if (std::optional<QString> text = read(root)) {
      node["text"] = text->toStdString();
      break;
    }
  }
  if (auto* image = qobject_cast<const ui::TImage2D*>(root);
      image && !image->SkinName().isEmpty()) {
    node["skin"] = image->SkinName().toStdString();
  }
  if (auto* button = qobject_cast<const ui::TZEMAdvancedButton*>(root)) {
    node["skin"] = button->GetImage().toStdString();
    node["hover"] = button->GetHover().toStdString();
  }
  if (auto* control = qobject_cast<const ui::TTaliq2DControl*>(root);
      control && !control->Hint().isEmpty()) {
    node["hint"] = control->Hint().toStdString();
  }
  nlohmann::json children = nlohmann::json::array();
  for (const QObject* child : root->children()) {
    // Timers, layouts and other children that are no widgets are left out, and so are child
    // windows, which have no place in the parent's picture.
    if (auto* w = qobject_cast<const QWidget*>(child); w && !w->isWindow()) {
      children.push_back(DumpWidgetTree(w));
    }
  }
  node["children"] = std::move(children);
  return node;
}

bool WriteDump(const QWidget* root, const QString& file) {
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const std::string text = DumpWidgetTree(root).dump(1) + "\n";
  // A short write counts as failure too.
  return out.write(text.data(), static_cast<qint64>(text.size())) ==
         static_cast<qint64>(text.size());
}

}  // namespace taliq::gallery
