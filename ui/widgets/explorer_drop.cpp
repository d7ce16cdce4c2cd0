/*
 * Turns selected paths into drag data, and drops or picture bytes back into plain values.
 * SelectionMimeData and DroppedSelection share one line format and the process token, so the two
 * must change together. Input that does not fit gives an empty vector or a null image.
 */
#include "ui/widgets/explorer_drop.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>
#include <QUuid>

namespace taliq::ui {

namespace {

// Made once per process from the system's random source.
const QByteArray& ProcessToken() {
  // Holds only hex digits and hyphens, so splitting at '\n' cannot cut it.
  static const QByteArray token = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
  return token;
}

}  // namespace

std::unique_ptr<QMimeData> SelectionMimeData(const std::vector<std::string>& paths) {
  QByteArray lines = ProcessToken() + '\n';
  for (const std::string& path : paths) {
    lines.append(path.data(), static_cast<qsizetype>(path.size()));
    lines.append('\n');
  }
  auto data = std::make_unique<QMimeData>();
  data->setData(kExplorerSelectionMime, lines);
  return data;
}

std::vector<std::string> DroppedLocalFiles(const QMimeData* data) {
  std::vector<std::string> files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
      files.push_back(url.toLocalFile().toStdString());
    }
  }
  return files;
}

std::vector<std::string> DroppedSelection(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasFormat(kExplorerSelectionMime)) return paths;
  const QList<QByteArray> lines = data->data(kExplorerSelectionMime).split('\n');
  if (lines.isEmpty() || lines.front() != ProcessToken()) return paths;
  // Starts at 1 to pass over the token. The closing '\n' leaves an empty last piece: "token\na\n"
  // splits into three, and only "a" is kept.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    if (!lines[i].isEmpty()) paths.push_back(lines[i].toStdString());
  }
  return paths;
}

QImage DecodeUntrustedPicture(const QByteArray& bytes) {
  if (bytes.isEmpty() || bytes.size() > kMaxExplorerPictureBytes) return {};
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // A static setting in Qt: it holds for every QImageReader in the process, and must be in place
  // before read().
  reader.setAllocationLimit(kExplorerPictureAllocationMB);
  QImage image;
  if (!reader.read(&image)) return {};
  return image;
}

}  // namespace taliq::ui
