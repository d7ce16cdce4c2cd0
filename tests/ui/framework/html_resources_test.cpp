// What the framework's HTML engines load when a text names a resource: text
// from outside names a FIFO or a picture on the disk, and neither is opened;
// the program's own Qt resources still load.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/temp_home.h"
#include "tests/ui/framework/qt_app.h"
#include "ui/framework/html_text.h"
#include "ui/framework/transformer_html_panel.h"

namespace taliq::ui {
namespace {

namespace fsys = std::filesystem;

class HtmlResourcesTest : public testing::QtTest {
 protected:
  HtmlResourcesTest() {
    fifo_ = (dir_.path() / "pipe").string();
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    picture_ = (dir_.path() / "picture.png").string();
    QImage image(40, 300, QImage::Format_RGB32);
    image.fill(Qt::red);
    EXPECT_TRUE(image.save(QString::fromStdString(picture_)));
  }

  // Runs `show` while a watcher looks for a reader of the FIFO; a reader
  // that opened it is released (so the test cannot hang) and reported.
  bool OpensTheFifo(const std::function<void()>& show) {
    std::atomic<bool> done{false};
    std::atomic<bool> opened{false};
    std::thread watcher([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < end) {
        // Succeeds only while a reader has the FIFO open.
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          opened = true;
          ::close(fd);
        }
        if (done && !opened) return;
        if (opened && done) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    show();
    // Give a reader that would open the FIFO later (on layout) its chance.
    testing::SpinUntil([] { return false; }, 100);
    done = true;
    watcher.join();
    return opened;
  }

  test::TempDir dir_;
  std::string fifo_;
  std::string picture_;
};

TEST_F(HtmlResourcesTest, CaptionsNeverOpenANamedFile) {
  TZEMHTMLText text;
  text.SetWordWrap(true);
  text.SetSize(300, 20);
  EXPECT_FALSE(OpensTheFifo([&] {
    text.SetText(QString::fromStdString("<b>Taliq</b> <img src=\"" + fifo_ + "\">"));
    text.GetTextWidth();
    text.grab();
  }));
  text.SetText(QString::fromStdString("<img src=\"" + picture_ + "\">"));
  text.SetAutoSize(true);
  EXPECT_LT(text.GetTextHeight(), 300);
  text.SetText(QString::fromStdString("<img src=\"file://" + picture_ + "\">"));
  EXPECT_LT(text.GetTextHeight(), 300);
}

TEST_F(HtmlResourcesTest, PanelsNeverOpenANamedFile) {
  THtPanel panel;
  panel.resize(300, 200);
  EXPECT_FALSE(OpensTheFifo([&] {
    panel.setHtml(QString::fromStdString("<p>notes</p><img src=\"" + fifo_ + "\">"));
    panel.DocumentHeight();
    panel.grab();
  }));
  panel.setHtml(QString::fromStdString("<img src=\"" + picture_ + "\">"));
  EXPECT_LT(panel.DocumentHeight(), 300);
  EXPECT_TRUE(LoadOwnResource(QUrl::fromLocalFile(QString::fromStdString(picture_))).isNull());
  EXPECT_TRUE(LoadOwnResource(QUrl("/dev/zero")).isNull());
  EXPECT_TRUE(LoadOwnResource(QUrl("https://127.0.0.1/x.png")).isNull());
}

TEST_F(HtmlResourcesTest, TheProgramsOwnResourcesStillLoad) {
  // The skins are compiled into Qt resources; any one of them will do.
  QString some_resource;
  for (const QString& root : {QString(":/"), QString(":/skins")}) {
    if (!some_resource.isEmpty()) break;
    QDir dir(root);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files)) {
      some_resource = info.filePath();
      break;
    }
  }
  if (some_resource.isEmpty()) GTEST_SKIP() << "no Qt resource in this program";
  EXPECT_FALSE(LoadOwnResource(QUrl(some_resource)).isNull()) << some_resource.toStdString();
  EXPECT_FALSE(LoadOwnResource(QUrl("qrc" + some_resource)).isNull()) << some_resource.toStdString();
}

}  // namespace
}  // namespace taliq::ui
