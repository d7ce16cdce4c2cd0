/*
 * Reads and writes the system clipboard as text, HTML, URLs, pictures or raw bytes of a named
 * type. TClipboard turns values into bytes and back and leaves the access itself to an
 * IClipboardManager; TClipboardManager is the one that talks to Qt. A write hands over its
 * complete set of formats in one Set call, which replaces the earlier content, so formats meant to
 * exist side by side must go in together. Reads of an absent type give an empty string, nullopt or
 * null.
 */
#include "ui/framework/clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <cstdio>

namespace taliq::ui {
namespace {

// "Name:" and ten zero-padded digits, as "%.10d" formats them.
std::string OffsetLine(const char* name, size_t value) {
  // The digits are padded to ten, so 101 becomes 0000000101 and the line keeps its length for any
  // value below ten billion.
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.10zu", value);
  return std::string(name) + ":" + digits + "\n";
}

std::optional<QByteArray> Encode(const QImage& image, const char* format) {
  // A null image or a format that Qt cannot write ends in nullopt, which lets the setters return
  // false before they touch the clipboard.
  if (image.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format)) return std::nullopt;
  return bytes;
}

// The one holder that SystemClipboard fills and FreeSystemClipboard empties.
std::unique_ptr<TClipboard>& Instance() {
  static std::unique_ptr<TClipboard> instance;
  return instance;
}

}  // namespace

// Wraps the fragment in a page and prefixes a header with byte offsets counted from the very start
// of the string. The header is always 101 bytes, the final 1 being its blank line. With a 9-byte
// fragment, StartHTML is 101, StartFragment 101 + 58 + 21 = 180, EndFragment 190 and EndHTML 233.
// Any edit to the page, marker or tail text shifts these by itself, since they are taken from the
// sizes. The fragment lands inside a table element, so table rows fit there.
std::string HtmlClipboardEnvelope(const std::string& fragment) {
  const std::string version = "Version:1.0\n";
  const std::string page = "<html><head><title>Data Range</title></head><body><table>\n";
  const std::string start_marker = "<!--StartFragment-->\n";
  const std::string body = fragment + "\n";
  const std::string tail = "<!--EndFragment-->\n</table></body></html>\n\n";
  // The offset lines keep their width whatever the numbers, so the header's
  // length is known before they are.
  const size_t start_html = version.size() + OffsetLine("StartHTML", 0).size() +
                            OffsetLine("EndHTML", 0).size() +
                            OffsetLine("StartFragment", 0).size() +
                            OffsetLine("EndFragment", 0).size() + 1;
  const size_t start_fragment = start_html + page.size() + start_marker.size();
  // The newline added after the fragment counts as part of it.
  const size_t end_fragment = start_fragment + body.size();
  const size_t end_html = end_fragment + tail.size();
  return version + OffsetLine("StartHTML", start_html) + OffsetLine("EndHTML", end_html) +
         OffsetLine("StartFragment", start_fragment) + OffsetLine("EndFragment", end_fragment) +
         "\n" + page + start_marker + body + tail;
}

// The "://" must lie wholly within the first 20 characters, so it can start at index 17 at the
// latest. It is not tied to the beginning: a few words before an address still pass.
bool LooksLikeUrl(const QString& text) { return text.left(20).contains("://"); }

// --- TClipboardManager -------------------------------------------------------------

bool TClipboardManager::HasType(const QString& mime) const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data != nullptr && data->hasFormat(mime);
}

QString TClipboardManager::Text(const QString& mime) const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasFormat(mime)) return {};
  // Qt does the decoding for plain text; the other types are taken as UTF-8.
  if (mime == kMimeText) return data->text();
  return QString::fromUtf8(data->data(mime));
}

// Unlike Text, this tells an absent type (nullopt) from one that is present but empty.
std::optional<QByteArray> TClipboardManager::Data(const QString& mime) const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasFormat(mime)) return std::nullopt;
  return data->data(mime);
}

// Puts all formats into one QMimeData, so a reader can choose among them. If a type is listed
// twice, the later bytes win.
void TClipboardManager::Set(const std::vector<std::pair<QString, QByteArray>>& formats) {
  auto data = std::make_unique<QMimeData>();
  for (const auto& [mime, bytes] : formats) {
    if (mime == kMimeText) {
      data->setText(QString::fromUtf8(bytes));
    } else {
      data->setData(mime, bytes);
    }
  }
  // The clipboard takes ownership of the object, hence the release.
  QGuiApplication::clipboard()->setMimeData(data.release());
}

void TClipboardManager::Clear() { QGuiApplication::clipboard()->clear(); }

// --- TClipboard --------------------------------------------------------------------

TClipboard::TClipboard() : manager_(std::make_unique<TClipboardManager>()) {}

// Takes ownership of the manager, which must not be null because the methods call through it
// directly.
TClipboard::TClipboard(std::unique_ptr<IClipboardManager> manager) : manager_(std::move(manager)) {}

TClipboard::~TClipboard() = default;

void TClipboard::Clear() { manager_->Clear(); }

void TClipboard::RegisterType(const QString&) {}

bool TClipboard::HasText() const { return manager_->HasType(kMimeText); }
bool TClipboard::HasRTF() const { return manager_->HasType(kMimeRtf); }
bool TClipboard::HasHTML() const { return manager_->HasType(kMimeHtml); }
bool TClipboard::HasDelim() const { return manager_->HasType(kMimeDelim); }
bool TClipboard::HasPNG() const { return manager_->HasType(kMimePng); }
bool TClipboard::HasTIFF() const { return manager_->HasType(kMimeTiff); }
bool TClipboard::HasJPG() const { return manager_->HasType(kMimeJpeg); }
bool TClipboard::HasBMP() const { return manager_->HasType(kMimeBmp); }
bool TClipboard::HasType(const QString& type_name) const { return manager_->HasType(type_name); }

bool TClipboard::HasImage() const { return HasPNG() || HasTIFF() || HasBMP() || HasJPG(); }

// Can be true while URL returns an empty string, namely when a URI list holds nothing but comments
// and blank lines.
bool TClipboard::HasURL() const {
  return manager_->HasType(kMimeUrl) || (HasText() && LooksLikeUrl(Text()));
}

QString TClipboard::Text() const { return manager_->Text(kMimeText); }
QString TClipboard::RTF() const { return manager_->Text(kMimeRtf); }
QString TClipboard::HTML() const { return manager_->Text(kMimeHtml); }
QString TClipboard::Delim() const { return manager_->Text(kMimeDelim); }
QString TClipboard::TypedText(const QString& type_name) const {
  return manager_->Text(type_name);
}

QString TClipboard::URL() const {
  // A URI list takes precedence over plain text, even when it yields no URI. Trimming the lines
  // also removes the carriage return left by splitting at the newline.
  if (manager_->HasType(kMimeUrl)) {
    // A URI list: one URI a line, "#" lines are comments.
    for (const QString& line : manager_->Text(kMimeUrl).split('\n')) {
      const QString uri = line.trimmed();
      if (!uri.isEmpty() && !uri.startsWith('#')) return uri;
    }
    return {};
  }
  const QString text = Text();
  return LooksLikeUrl(text) ? text : QString();
}

// Reads the plain text as one entry a line. "a\r\nb\r\n" splits into "a", "b" and an empty end
// piece, which is dropped; empty text therefore gives an empty list. Just one such piece is
// removed, so other blank lines stay as entries.
QStringList TClipboard::Drop() const {
  QString text = Text();
  text.replace("\r\n", "\n");
  QStringList lines = text.split('\n');
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

// The caller owns the returned device, which holds its own bytes and stays usable when the
// clipboard changes.
std::unique_ptr<QIODevice> TClipboard::TypedData(const QString& type_name) const {
  std::optional<QByteArray> bytes = manager_->Data(type_name);
  if (!bytes) return nullptr;
  auto buffer = std::make_unique<QBuffer>();
  // Has to precede open, as QBuffer ignores setData while it is open.
  buffer->setData(*bytes);
  buffer->open(QIODevice::ReadOnly);
  return buffer;
}

std::optional<QImage> TClipboard::Picture(const char* mime) const {
  std::optional<QByteArray> bytes = manager_->Data(mime);
  if (!bytes) return std::nullopt;
  QImage image;
  // No format is passed, so Qt detects it from the bytes; `mime` only selects the clipboard entry.
  if (!image.loadFromData(*bytes)) return std::nullopt;
  return image;
}

std::optional<QImage> TClipboard::PNG() const { return Picture(kMimePng); }
std::optional<QImage> TClipboard::TIFF() const { return Picture(kMimeTiff); }
std::optional<QImage> TClipboard::JPG() const { return Picture(kMimeJpeg); }
std::optional<QImage> TClipboard::BMP() const { return Picture(kMimeBmp); }

// The first type present decides the result: if its bytes do not decode, the answer is nullopt and
// the later types are not tried.
std::optional<QImage> TClipboard::Image() const {
  if (HasPNG()) return PNG();
  if (HasTIFF()) return TIFF();
  if (HasJPG()) return JPG();
  if (HasBMP()) return BMP();
  return std::nullopt;
}

void TClipboard::SetOne(const char* mime, const QString& text) {
  manager_->Set({{mime, text.toUtf8()}});
}

void TClipboard::SetText(const QString& value) { SetOne(kMimeText, value); }
void TClipboard::SetRTF(const QString& value) { SetOne(kMimeRtf, value); }
void TClipboard::SetDelim(const QString& value) { SetOne(kMimeDelim, value); }
// Lines of a URI list end in CR LF; URL trims it off again when reading.
void TClipboard::SetURL(const QString& value) { SetOne(kMimeUrl, value + "\r\n"); }

// The conversion to UTF-8 comes before the envelope is built, because its offsets count bytes: an
// accented letter such as é counts as two.
void TClipboard::SetHTML(const QString& fragment) {
  manager_->Set(
      {{kMimeHtml, QByteArray::fromStdString(HtmlClipboardEnvelope(fragment.toStdString()))}});
}

void TClipboard::SetTypedText(const QString& type_name, const QString& value) {
  manager_->Set({{type_name, value.toUtf8()}});
}

// Reads from the stream's current position to its end, so the stream must already be open for
// reading.
void TClipboard::SetTypedData(const QString& type_name, QIODevice& stream) {
  manager_->Set({{type_name, stream.readAll()}});
}

bool TClipboard::SetPNG(const QImage& image) {
  std::optional<QByteArray> bytes = Encode(image, "PNG");
  if (!bytes) return false;
  manager_->Set({{kMimePng, *bytes}});
  return true;
}

bool TClipboard::SetTIFF(const QImage& image) {
  std::optional<QByteArray> bytes = Encode(image, "TIFF");
  if (!bytes) return false;
  manager_->Set({{kMimeTiff, *bytes}});
  return true;
}

bool TClipboard::SetJPG(const QImage& image) {
  std::optional<QByteArray> bytes = Encode(image, "JPEG");
  if (!bytes) return false;
  manager_->Set({{kMimeJpeg, *bytes}});
  return true;
}

bool TClipboard::SetBMP(const QImage& image) {
  std::optional<QByteArray> bytes = Encode(image, "BMP");
  if (!bytes) return false;
  manager_->Set({{kMimeBmp, *bytes}});
  return true;
}

// Both encodings are made before the single Set, so a failure of either leaves the clipboard as it
// was. Calling SetPNG and then SetTIFF instead would leave only the TIFF.
bool TClipboard::SetImage(const QImage& image) {
  std::optional<QByteArray> png = Encode(image, "PNG");
  std::optional<QByteArray> tiff = Encode(image, "TIFF");
  if (!png || !tiff) return false;
  manager_->Set({{kMimePng, *png}, {kMimeTiff, *tiff}});
  return true;
}

void TClipboard::SetDrop(const QStringList&) {}

// Created on first use. After FreeSystemClipboard an earlier reference is no longer valid, and the
// next call here makes a new object.
TClipboard& SystemClipboard() {
  std::unique_ptr<TClipboard>& instance = Instance();
  if (instance == nullptr) instance = std::make_unique<TClipboard>();
  return *instance;
}

void FreeSystemClipboard() { Instance().reset(); }

}  // namespace taliq::ui
