#include "ui/framework/html_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QImage>
#include <QFontMetricsF>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <cmath>

#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "ui/framework/colour_table.h"

namespace taliq::ui {
namespace {

QString ResolveColour(const QString& value) {
  if (value.startsWith('#')) return value;
  return HtmlColorByName(value.toStdString()).name(QColor::HexRgb);
}

QString FontTagToSpan(const QString& attributes) {
  static const QRegularExpression kAttribute(
      R"re((\w+)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re");
  QStringList style;
  auto matches = kAttribute.globalMatch(attributes);
  while (matches.hasNext()) {
    const QRegularExpressionMatch m = matches.next();
    const QString name = m.captured(1).toLower();
    QString value = m.captured(2);
    if (value.isEmpty()) value = m.captured(3);
    if (value.isEmpty()) value = m.captured(4);
    if (name == "color") {
      style << "color:" + ResolveColour(value);
    } else if (name == "face") {
      style << "font-family:'" + QString(value).remove('\'') + "'";
    } else if (name == "size") {
      bool ok = false;
      double px = value.toDouble(&ok);
      // 1 to 7 are the HTML size steps; larger numbers are pixels.
      static constexpr double kSizeSteps[] = {10, 13, 16, 18, 24, 32, 48};
      if (ok && px >= 1 && px <= 7 && px == std::floor(px)) px = kSizeSteps[int(px) - 1];
      if (ok && px > 0) style << "font-size:" + QString::number(px) + "px";
    }
  }
  return "<span style=\"" + style.join(';') + "\">";
}

}  // namespace

QString CaptionToRichText(const QString& caption) {
  static const QRegularExpression kFontOpen(R"(<\s*font\b([^>]*)>)",
                                            QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression kFontClose(R"(<\s*/\s*font\s*>)",
                                             QRegularExpression::CaseInsensitiveOption);
  QString out;
  qsizetype at = 0;
  auto matches = kFontOpen.globalMatch(caption);
  while (matches.hasNext()) {
    const QRegularExpressionMatch m = matches.next();
    out += caption.mid(at, m.capturedStart() - at);
    out += FontTagToSpan(m.captured(1));
    at = m.capturedEnd();
  }
  out += caption.mid(at);
  out.replace(kFontClose, "</span>");
  return out;
}

QVariant LoadOwnResource(const QUrl& name) {
  // ":/path" reads as an invalid relative URL whose path is the whole name.
  QString qt_path;
  if (name.scheme() == "qrc") {
    qt_path = ":" + name.path();
  } else if (name.scheme().isEmpty() && name.path().startsWith(":/")) {
    qt_path = name.path();
  }
  if (!qt_path.isEmpty()) {
    QFile file(qt_path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }
  if (name.scheme() == "store" && ResourceBin) {
    const QString path = name.path();
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0) return {};
    std::string bytes;
    ResourceBin->ExtractStream(bytes, path.left(slash).toStdString(),
                               path.mid(slash + 1).toStdString());
    if (bytes.empty()) return {};
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  return {};
}

QVariant TOwnResourceDocument::loadResource(int type, const QUrl& name) {
  QVariant own = LoadOwnResource(name);
  if (!own.isNull() || type != QTextDocument::ImageResource) return own;
  // Qt's image handler reads the named file itself when the document gives
  // no picture; a blank one keeps it from doing so.
  QImage blank(1, 1, QImage::Format_ARGB32);
  blank.fill(Qt::transparent);
  return blank;
}

QFont CaptionFont() {
  QFont font("Liberation Sans");
  font.setPixelSize(12);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

TZEMHTMLText::TZEMHTMLText(QWidget* owner) : TScene2D(owner), font_(CaptionFont()) { Relayout(); }

TZEMHTMLText::~TZEMHTMLText() = default;

void TZEMHTMLText::ContentChanged() {
  text_width_.reset();
  Relayout();
}

void TZEMHTMLText::SetText(const QString& html) {
  text_ = html;
  plain_ = false;
  ContentChanged();
}

void TZEMHTMLText::SetPlainText(const QString& text) {
  text_ = text;
  plain_ = true;
  ContentChanged();
}

QString TZEMHTMLText::GetStrippedHTMLText() const {
  if (plain_) return text_;
  return QString::fromStdString(StripHtmlTags(text_.toStdString()));
}

double TZEMHTMLText::GetTextWidth() const {
  if (text_width_) return *text_width_;
  if (plain_) {
    text_width_ = QFontMetricsF(font_).horizontalAdvance(text_);
    return *text_width_;
  }
  // Labels are made and set to the same few captions over and over (every
  // progress panel says "Time remaining:"): a caption is laid out once per
  // font and link colour. The cache is the main thread's, like the controls.
  static QHash<QString, double> widths;
  constexpr qsizetype kMaxCachedWidths = 4096;
  const QString key =
      font_.key() + QChar('\n') + url_color_.name(QColor::HexArgb) + QChar('\n') + text_;
  if (const auto known = widths.constFind(key); known != widths.constEnd()) {
    text_width_ = *known;
    return *text_width_;
  }
  TOwnResourceDocument probe;
  probe.setDocumentMargin(0);
  probe.setDefaultFont(font_);
  probe.setDefaultStyleSheet(StyleSheet());
  probe.setHtml(CaptionToRichText(text_));
  text_width_ = probe.idealWidth();
  if (widths.size() >= kMaxCachedWidths) widths.clear();
  widths.insert(key, *text_width_);
  return *text_width_;
}

double TZEMHTMLText::GetTextHeight() const {
  Lay();
  return doc_->size().height();
}

QString TZEMHTMLText::StyleSheet() const {
  return QString("a { color: %1; text-decoration: underline; }").arg(url_color_.name(QColor::HexRgb));
}

void TZEMHTMLText::SetFontColor(const QColor& color) {
  font_color_ = color;
  ContentChanged();
}

void TZEMHTMLText::SetFont(const QFont& font) {
  font_ = font;
  ContentChanged();
}

void TZEMHTMLText::SetURLColor(const QColor& color) {
  url_color_ = color;
  ContentChanged();
}

void TZEMHTMLText::SetAutoSize(bool value) {
  auto_size_ = value;
  Relayout();
}

void TZEMHTMLText::SetWordWrap(bool value) {
  word_wrap_ = value;
  Relayout();
}

void TZEMHTMLText::SetHorzTextAlign(TTextAlign value) {
  horz_ = value;
  Relayout();
}

void TZEMHTMLText::SetVertTextAlign(TTextAlign value) {
  vert_ = value;
  update();
}

void TZEMHTMLText::Relayout() {
  // Controls are set up with a run of setters, each of which lands here; the
  // document is laid out once, when it is first used after them, unless the
  // control takes its size from it now.
  laid_out_ = false;
  if (auto_size_) {
    QSizeF s;
    if (text_.isEmpty()) {
      s = EmptySize();
    } else {
      Lay();
      s = doc_->size();
    }
    if (plain_ && !word_wrap_) s.setWidth(GetTextWidth());
    if (word_wrap_) {
      SetHeight(s.height());
    } else {
      SetSize(s.width(), s.height());
    }
  }
  update();
}

QSizeF TZEMHTMLText::EmptySize() const {
  // Auto-sized controls are made empty and given their text by a later setter: the size of an
  // empty text depends only on the font and the wrapping width, so it is laid out once for each.
  static QHash<QString, QSizeF> sizes;
  const QString key = font_.key() + (plain_ ? "|p|" : "|h|") +
                      QString::number(word_wrap_ ? width() : -1);
  auto it = sizes.constFind(key);
  if (it != sizes.constEnd()) return *it;
  Lay();
  return *sizes.insert(key, doc_->size());
}

void TZEMHTMLText::Lay() const {
  if (laid_out_) return;
  laid_out_ = true;
  // A wrapped text fills the control's width, so its lines are aligned
  // inside the document; an unwrapped one is placed whole (TextOrigin).
  const Qt::Alignment alignment = !word_wrap_                     ? Qt::AlignLeft
                                  : horz_ == TTextAlign::Center   ? Qt::AlignHCenter
                                  : horz_ == TTextAlign::Trailing ? Qt::AlignRight
                                                                  : Qt::AlignLeft;
  const double text_width = word_wrap_ ? width() : -1;
  // Many controls show the same caption the same way (every progress panel
  // says "Time remaining:"): they share one laid-out document, which is
  // never changed once it is shared. The table is never freed: the
  // documents stay until the process ends, as controls that hold them may
  // go after the application object. Main thread only, like the controls.
  static auto* const shared = new QHash<QString, std::shared_ptr<QTextDocument>>();
  constexpr qsizetype kMaxSharedDocuments = 512;
  const QString key = font_.key() + QChar('\n') + font_color_.name(QColor::HexArgb) +
                      url_color_.name(QColor::HexArgb) + (plain_ ? "|p|" : "|h|") +
                      QString::number(text_width) + '|' + QString::number(alignment.toInt()) +
                      QChar('\n') + text_;
  if (const auto known = shared->constFind(key); known != shared->constEnd()) {
    doc_ = *known;
    return;
  }
  auto doc = std::make_shared<TOwnResourceDocument>();
  doc->setDocumentMargin(0);
  doc->setUndoRedoEnabled(false);
  SetContent(*doc);
  QTextOption option = doc->defaultTextOption();
  option.setAlignment(alignment);
  doc->setDefaultTextOption(option);
  doc->setTextWidth(text_width);
  // Laid out before it is shared.
  doc->size();
  if (shared->size() >= kMaxSharedDocuments) shared->clear();
  shared->insert(key, doc);
  doc_ = std::move(doc);
}

void TZEMHTMLText::SetContent(QTextDocument& doc) const {
  doc.setDefaultFont(font_);
  doc.setDefaultStyleSheet(StyleSheet());
  if (plain_) {
    doc.setPlainText(text_);
    // A plain text takes the default colour from the palette, not the style
    // sheet.
    QTextCursor all(&doc);
    all.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setForeground(font_color_);
    all.mergeCharFormat(format);
  } else {
    doc.setHtml(QString("<span style=\"color:%1\">%2</span>")
                    .arg(font_color_.name(QColor::HexRgb), CaptionToRichText(text_)));
  }
}

void TZEMHTMLText::Resized() {
  TScene2D::Resized();
  if (word_wrap_ && (!laid_out_ || doc_->textWidth() != width())) Relayout();
}

QPointF TZEMHTMLText::TextOrigin() const {
  Lay();
  const QSizeF s = doc_->size();
  const double w = word_wrap_ ? width() : s.width();
  double x = 0;
  double y = 0;
  if (horz_ == TTextAlign::Center) x = (width() - w) / 2;
  if (horz_ == TTextAlign::Trailing) x = width() - w;
  if (vert_ == TTextAlign::Center) y = (height() - s.height()) / 2;
  if (vert_ == TTextAlign::Trailing) y = height() - s.height();
  return QPointF(x, y);
}

void TZEMHTMLText::paintEvent(QPaintEvent*) {
  const double opacity = EffectiveOpacity();
  if (opacity <= 0.0) return;
  QPainter p(this);
  p.setOpacity(opacity);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.translate(TextOrigin());
  doc_->drawContents(&p);
}

void TZEMHTMLText::mousePressEvent(QMouseEvent* event) {
  Lay();
  const QString anchor = doc_->documentLayout()->anchorAt(event->position() - TextOrigin());
  if (!anchor.isEmpty() && OnAnchorClick) {
    OnAnchorClick(this, anchor);
    event->accept();
    return;
  }
  TScene2D::mousePressEvent(event);
}

}  // namespace taliq::ui
