// What other programs and devices hand the explorer, damaged: drag data
// (the selection format and file URLs) and pictures. Nothing crashes, a
// damaged selection never yields paths unless it still carries this
// process's token, and pictures decode within the allocation limit or not
// at all.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <string>
#include <vector>

#include "tests/support/mutation.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/widgets/explorer_drop.h"

namespace taliq::ui {
namespace {

class ExplorerDropMutation : public testing::QtTest {};

TEST_F(ExplorerDropMutation, DamagedDragDataGivesNoForeignPaths) {
  const std::unique_ptr<QMimeData> ours = SelectionMimeData({"/home/ada/a.txt", "/home/ada/B"});
  const std::string selection = ours->data(kExplorerSelectionMime).toStdString();
  const std::string token = selection.substr(0, selection.find('\n'));
  const std::vector<std::string> valid = {selection, "file:///home/ada/a.txt\r\nfile:///tmp/x\r\n"};
  test::RunMutations(valid, [&](const std::string& bytes) {
    QMimeData data;
    data.setData(kExplorerSelectionMime, QByteArray::fromStdString(bytes));
    data.setData("text/uri-list", QByteArray::fromStdString(bytes));
    const std::vector<std::string> paths = DroppedSelection(&data);
    if (!paths.empty()) {
      EXPECT_EQ(bytes.rfind(token + "\n", 0), 0u);
    }
    for (const std::string& file : DroppedLocalFiles(&data)) EXPECT_FALSE(file.empty());
  });
}

TEST_F(ExplorerDropMutation, DamagedPicturesDecodeWithinTheLimitOrNotAtAll) {
  QImage picture(40, 30, QImage::Format_ARGB32);
  picture.fill(qRgba(200, 120, 40, 255));
  std::vector<std::string> valid;
  for (const char* format : {"PNG", "JPG", "BMP", "GIF"}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    if (!bytes.isEmpty()) valid.push_back(bytes.toStdString());
  }
  test::RunMutations(valid, [](const std::string& bytes) {
    const QImage image = DecodeUntrustedPicture(QByteArray::fromStdString(bytes));
    if (!image.isNull()) {
      EXPECT_LE(static_cast<int64_t>(image.sizeInBytes()),
                int64_t{kExplorerPictureAllocationMB} << 20);
    }
  });
}

}  // namespace
}  // namespace taliq::ui
