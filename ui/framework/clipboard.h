// `TClipboard`: the suite's clipboard, typed access to the system clipboard
// (QClipboard) for plain text, RTF, HTML, tab-separated text, URLs, images
// in four encodings and any type the caller names by its MIME name.
//
// Each setter makes the clipboard hold exactly that content (SetImage: the
// picture as PNG and as TIFF), as a Linux clipboard owner does. SetHTML
// wraps the fragment in the published HTML clipboard envelope first
// (HtmlClipboardEnvelope). A URL is the "text/uri-list" type, or plain text
// with "://" in its first 20 characters.
//
// `TClipboard` forwards to an `IClipboardManager`; `TClipboardManager` is
// the one over QClipboard's "clipboard" mode. `SystemClipboard` returns the
// process-wide instance, made on first use and freed by StopFramework.
//
// Threads: main thread only (QClipboard's rule).
#ifndef TALIQ_UI_FRAMEWORK_CLIPBOARD_H_
#define TALIQ_UI_FRAMEWORK_CLIPBOARD_H_

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

namespace taliq::ui {

// MIME names of the typed formats.
inline constexpr char kMimeText[] = "text/plain";
inline constexpr char kMimeRtf[] = "text/rtf";
inline constexpr char kMimeHtml[] = "text/html";
inline constexpr char kMimeDelim[] = "text/tab-separated-values";
inline constexpr char kMimeUrl[] = "text/uri-list";
inline constexpr char kMimePng[] = "image/png";
inline constexpr char kMimeTiff[] = "image/tiff";
inline constexpr char kMimeJpeg[] = "image/jpeg";
inline constexpr char kMimeBmp[] = "image/bmp";

// The HTML clipboard envelope of `fragment` (UTF-8): "Version:1.0", the
// four ten-digit offsets StartHTML, EndHTML, StartFragment, EndFragment
// (byte offsets of the UTF-8 text), an empty line, the page and fragment
// markers around the fragment, and an empty line; every line ends with one
// line feed.
std::string HtmlClipboardEnvelope(const std::string& fragment);

// Whether `text` counts as a URL: "://" lies wholly in its first 20
// characters.
bool LooksLikeUrl(const QString& text);

class IClipboardManager {
 public:
  virtual ~IClipboardManager() = default;

  virtual bool HasType(const QString& mime) const = 0;
  // The text of `mime` (UTF-8); empty when the clipboard has none.
  virtual QString Text(const QString& mime) const = 0;
  // The bytes of `mime`; nullopt when the clipboard has none.
  virtual std::optional<QByteArray> Data(const QString& mime) const = 0;
  // Replaces the clipboard's content with the given formats.
  virtual void Set(const std::vector<std::pair<QString, QByteArray>>& formats) = 0;
  virtual void Clear() = 0;
};

// IClipboardManager over QGuiApplication::clipboard().
class TClipboardManager : public IClipboardManager {
 public:
  bool HasType(const QString& mime) const override;
  QString Text(const QString& mime) const override;
  std::optional<QByteArray> Data(const QString& mime) const override;
  void Set(const std::vector<std::pair<QString, QByteArray>>& formats) override;
  void Clear() override;
};

class TClipboard {
 public:
  // Over the system clipboard, or over `manager` (tests).
  TClipboard();
  explicit TClipboard(std::unique_ptr<IClipboardManager> manager);
  virtual ~TClipboard();

  void Clear();
  // Named types need no registration: a no-op.
  void RegisterType(const QString& type_name);

  bool HasText() const;
  bool HasRTF() const;
  bool HasHTML() const;
  bool HasDelim() const;
  bool HasPNG() const;
  bool HasTIFF() const;
  bool HasJPG() const;
  bool HasBMP() const;
  // PNG, TIFF, BMP or JPEG.
  bool HasImage() const;
  bool HasURL() const;
  bool HasDrop() const { return HasText(); }
  bool HasType(const QString& type_name) const;

  QString Text() const;
  QString RTF() const;
  QString HTML() const;
  QString Delim() const;
  // The URL type's first URI, else plain text that looks like a URL, else
  // empty.
  QString URL() const;
  // The plain text split into lines (a copy).
  QStringList Drop() const;
  QString TypedText(const QString& type_name) const;
  // The bytes of the type, positioned at 0, owned by the caller; null when
  // the clipboard has none.
  std::unique_ptr<QIODevice> TypedData(const QString& type_name) const;

  // Pictures decoded from their type; nullopt when absent or undecodable.
  std::optional<QImage> PNG() const;
  std::optional<QImage> TIFF() const;
  std::optional<QImage> JPG() const;
  std::optional<QImage> BMP() const;
  // The first present of PNG, TIFF, JPEG, BMP.
  std::optional<QImage> Image() const;

  void SetText(const QString& value);
  void SetRTF(const QString& value);
  // Puts the envelope of `fragment` on the clipboard as "text/html".
  void SetHTML(const QString& fragment);
  void SetDelim(const QString& value);
  void SetURL(const QString& value);
  void SetTypedText(const QString& type_name, const QString& value);
  // The bytes of `stream` from its position to its end.
  void SetTypedData(const QString& type_name, QIODevice& stream);
  // Each picture in its type's own encoding; false when it cannot be
  // encoded (the clipboard is then left as it was).
  bool SetPNG(const QImage& image);
  bool SetTIFF(const QImage& image);
  bool SetJPG(const QImage& image);
  bool SetBMP(const QImage& image);
  // PNG and TIFF together.
  bool SetImage(const QImage& image);
  // Dropping is not supported: a no-op.
  void SetDrop(const QStringList& value);

 private:
  std::optional<QImage> Picture(const char* mime) const;
  void SetOne(const char* mime, const QString& text);

  std::unique_ptr<IClipboardManager> manager_;
};

// The process-wide clipboard, made on first use.
TClipboard& SystemClipboard();
// Frees it (StopFramework).
void FreeSystemClipboard();

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_CLIPBOARD_H_
