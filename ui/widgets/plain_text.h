// `TPlainText`: one text of the conversation views (a chat line's message
// and time, an author's alias, a date separator) painted as plain text in a
// font of its own. Text from contacts is never read as markup here, so what a
// contact typed is what the user sees.
//
// Ownership: a QWidget child of its parent. Threads: main thread only.
#ifndef TALIQ_UI_WIDGETS_PLAIN_TEXT_H_
#define TALIQ_UI_WIDGETS_PLAIN_TEXT_H_

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QString>

#include "ui/framework/scene.h"

namespace taliq::ui {

class TPlainText : public TScene2D {
  Q_OBJECT

 public:
  // No hit test, black 12 px caption font, aligned to the top left.
  explicit TPlainText(QWidget* parent);

  const QString& Text() const { return text_; }
  void SetText(const QString& value);
  const QColor& Color() const { return color_; }
  void SetColor(const QColor& value);
  const QFont& Font() const { return font_; }
  void SetFont(const QFont& value);
  // The font's pixel size.
  void SetFontSize(int pixels);
  bool AutoSize() const { return auto_size_; }
  // On: the text takes its one-line size on every change.
  void SetAutoSize(bool value);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool value);
  Qt::Alignment Alignment() const { return alignment_; }
  void SetAlignment(Qt::Alignment value);

  // The text laid out on one line in this font: its advance width and the
  // font's line height.
  QSizeF TextSize() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Fit();

  QString text_;
  QColor color_ = Qt::black;
  QFont font_;
  bool auto_size_ = false;
  bool word_wrap_ = false;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignTop;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_PLAIN_TEXT_H_
