// The parts an element-explorer cell is made of:
//
// `TExplorerLabel` paints one line (or a wrapped block) of plain text in a
// font of its own, with a drop shadow copy kept as a second label. Names
// come from other devices and contacts, so the text is never read as rich
// text; "&&" shows a single "&" (the name fitting doubles every "&" so that
// none is taken for a mnemonic).
//
// `TExplorerCell` is the cell an item in view is shown in: a layout whose
// pointer moves reach the explorer (lasso over cells, and the start of a
// drag of the selection), with the parts it is made of. The explorer lends
// cells to the items in view and takes them back as the items leave it.
//
// Ownership: QWidget children of their cell. Threads: main thread only.
#ifndef TALIQ_UI_WIDGETS_EXPLORER_PARTS_H_
#define TALIQ_UI_WIDGETS_EXPLORER_PARTS_H_

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>

#include "ui/framework/control.h"

namespace taliq::ui {

class T2DNotification;
class TFloatAnimation;
class TImage2D;
class TRectangle2D;
class TZEMAdvancedButton;

class TExplorerLabel : public TScene2D {
  Q_OBJECT

 public:
  explicit TExplorerLabel(QWidget* parent);

  // The text as the toolkit stores it ("&&" for a shown "&").
  const QString& Text() const { return text_; }
  void SetText(const QString& value);
  // The text a person sees ("&&" as "&").
  QString ShownText() const;

  // The family every explorer label asks for; the system substitutes a
  // metric-compatible face where it is missing.
  static QFont NameFont();

  void SetColor(const QColor& value);
  const QColor& Color() const { return color_; }
  // Auto-size: the label takes its text's size on every SetText.
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool value);
  Qt::Alignment Alignment() const { return alignment_; }
  void SetAlignment(Qt::Alignment value);

  // The width of the shown text in this label's font.
  double TextWidth() const;

  // The unshortened name the label stands for (the cell's full name).
  QString TagString;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void FitToText();

  QString text_;
  QColor color_ = Qt::white;
  bool auto_size_ = false;
  bool word_wrap_ = false;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

class TExplorerCell : public TScene2D {
  Q_OBJECT

 public:
  explicit TExplorerCell(QWidget* parent);

  // The pointer moved over the cell (in the cell's coordinates), with the
  // buttons held.
  std::function<void(TExplorerCell* sender, Qt::MouseButtons buttons, QPoint at)> OnMouseMove;

  int32_t Tag = 0;
  QString TagString;

  // The parts, children of the cell (or, for the avatar's shadow and badge,
  // beside it); null where the explorer's kind has none.
  TScene2D* Selector = nullptr;
  TRectangle2D* SelectorRectangle = nullptr;
  TFloatAnimation* SelectorAnimation = nullptr;
  TImage2D* Thumbnail = nullptr;
  TZEMAdvancedButton* Encrypt = nullptr;
  TZEMAdvancedButton* Favorite = nullptr;
  T2DNotification* Notification = nullptr;
  TExplorerLabel* WhiteName = nullptr;
  TExplorerLabel* DarkShadow = nullptr;
  TExplorerLabel* CreationTimeLabel = nullptr;
  TExplorerLabel* ModificationTimeLabel = nullptr;
  TExplorerLabel* AccessTimeLabel = nullptr;
  TExplorerLabel* SizeLabel = nullptr;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_EXPLORER_PARTS_H_
