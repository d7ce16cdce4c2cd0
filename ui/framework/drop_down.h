// `TTransformerItemSelector`: one row of the input field's drop-down list,
// a rounded rectangle with a caption that turns grey under the mouse.
// Also `NextExpandHeight`, one step of the fields' height animation.
//
// Ownership: rows are QWidget children of the field's content area; the
// field keeps the list of them. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_DROP_DOWN_H_
#define TALIQ_UI_FRAMEWORK_DROP_DOWN_H_

#include <QString>
#include <cstdint>
#include <functional>

#include "ui/framework/scene.h"

class QLabel;

namespace taliq::ui {

// The height after one 38 ms step from `height` towards `target`: half the
// remaining distance, halves to the even number, snapping to the target
// when within 1 pixel.
float NextExpandHeight(float height, float target);

// The fill of a row by its index: ARGB FFF5F5F5 for even, white for odd.
QColor SelectorFill(int32_t index);

class TTransformerItemSelector : public TRectangle2D {
  Q_OBJECT

 public:
  explicit TTransformerItemSelector(QWidget* parent);

  int32_t ItemIndex() const { return item_index_; }
  void SetItemIndex(int32_t value) { item_index_ = value; }
  QString GetText() const;
  void SetText(const QString& value);
  QLabel* Label() const { return label_; }
  QColor Fill() const { return fill_; }
  void SetRowFill(const QColor& color);
  // The row's unscrolled Y in the content area.
  int32_t Tag = 0;

  void InternalMouseEnter();
  void InternalMouseLeave();

  std::function<void(QObject* sender)> OnSelection;

 protected:
  void Resized() override;

 private:
  QLabel* label_;
  QColor fill_;
  int32_t item_index_ = 0;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_DROP_DOWN_H_
