// `TZEMHTMLText`: the framework's HTML text control, which draws captions
// written in the suite's small HTML subset with Qt rich text
// (QTextDocument): FONT with COLOR ("#" and six hexadecimal digits, or a
// name of the colour table), FACE and SIZE (pixels), B, I, U, A and BR.
//
// The control measures its text (GetTextWidth), can size itself to it
// (AutoSize), wraps it to its width (WordWrap), aligns it, and raises
// OnAnchorClick with an anchor's target when a link is pressed.
//
// Ownership: a QWidget child of its owner. The laid-out documents are shared
// between controls that show the same text the same way, through a
// process-wide table. Threads: main thread only.
#ifndef TALIQ_UI_FRAMEWORK_HTML_TEXT_H_
#define TALIQ_UI_FRAMEWORK_HTML_TEXT_H_

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "ui/framework/scene.h"

namespace taliq::ui {

enum class TTextAlign { Leading, Center, Trailing };

// The caption subset turned into Qt rich text: FONT becomes a styled span
// (colour names resolved through the colour table, SIZE in pixels); the
// rest passes through.
QString CaptionToRichText(const QString& caption);

// The font the framework's captions start from (Liberation Sans, 12 px).
QFont CaptionFont();

// The resource a document names, when it is one of the program's own: a Qt
// resource (":/path" or "qrc:/path") or a file of the image store
// ("store:FOLDER/FILE"). Anything else (a file path, a "file:" or network
// URL, a device or pipe) gives a null value without being opened, so text
// from outside (a catalogue, release notes) can never make the program read
// a file.
QVariant LoadOwnResource(const QUrl& name);

// A rich-text document that loads resources through LoadOwnResource only; a
// picture it may not load shows as a blank pixel. Every document of the
// framework that shows HTML is one of these.
class TOwnResourceDocument : public QTextDocument {
 public:
  explicit TOwnResourceDocument(QObject* parent = nullptr) : QTextDocument(parent) {}

 protected:
  QVariant loadResource(int type, const QUrl& name) override;
};

class TZEMHTMLText : public TScene2D {
  Q_OBJECT

 public:
  explicit TZEMHTMLText(QWidget* owner = nullptr);
  ~TZEMHTMLText() override;

  // An HTML caption of the subset.
  void SetText(const QString& html);
  // The caption as set, markup included.
  const QString& GetText() const { return text_; }
  // The caption without markup.
  QString GetStrippedHTMLText() const;
  // Shows `text` as it is, without markup (the toolkit's plain label).
  void SetPlainText(const QString& text);

  // The laid-out width of the text, unwrapped.
  double GetTextWidth() const;
  // The laid-out height of the text at the current wrapping width.
  double GetTextHeight() const;

  // The colour of text that names none; black at creation.
  void SetFontColor(const QColor& color);
  QColor FontColor() const { return font_color_; }
  void SetFont(const QFont& font);
  const QFont& Font() const { return font_; }
  void SetURLColor(const QColor& color);

  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool value);
  TTextAlign HorzTextAlign() const { return horz_; }
  void SetHorzTextAlign(TTextAlign value);
  TTextAlign VertTextAlign() const { return vert_; }
  void SetVertTextAlign(TTextAlign value);

  std::function<void(TScene2D* sender, const QString& anchor)> OnAnchorClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void Resized() override;

 private:
  // A setting changed: the document is laid out anew before its next use (at
  // once when the control sizes itself to it).
  void Relayout();
  void ContentChanged();
  // Finds or lays out the document of the present settings (the text, the
  // font, the colours, the wrapping width and the alignment) when the
  // control does not hold it yet.
  void Lay() const;
  // The laid-out size of an empty text in the present font and wrapping.
  QSizeF EmptySize() const;
  // Fills `doc` with the text in the present font and colours.
  void SetContent(QTextDocument& doc) const;
  QString StyleSheet() const;
  QPointF TextOrigin() const;

  QString text_;
  bool plain_ = false;
  mutable bool laid_out_ = false;
  // GetTextWidth's answer for the present content.
  mutable std::optional<double> text_width_;
  // The laid-out document of the present settings, shared with the controls
  // that show the same; never changed. Null until first laid out.
  mutable std::shared_ptr<QTextDocument> doc_;
  QFont font_;
  QColor font_color_ = Qt::black;
  QColor url_color_ = Qt::blue;
  bool auto_size_ = false;
  bool word_wrap_ = false;
  TTextAlign horz_ = TTextAlign::Leading;
  TTextAlign vert_ = TTextAlign::Leading;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_HTML_TEXT_H_
