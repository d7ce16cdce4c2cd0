// The clipboard against another X client: an Xvfb server of the test's own
// on a display it picks itself, and xclip reading what we set and setting
// what we read.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "ui/framework/clipboard.h"

// POSIX leaves it to the program to declare this variable; it hands our environment on to Xvfb.
extern char** environ;

namespace taliq::ui {
namespace {

// Waits while running the Qt event loop. A blocking wait would not do: another client's request
// for our clipboard is answered from this loop, so both sides would wait for each other. The
// condition is tested first, so one that already holds returns true at once; the short sleep keeps
// the loop from using a whole core.
bool SpinUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

class XclipTest : public ::testing::Test {
 protected:
  // Each early return leaves app_ null, which SetUp turns into a skip of the test.
  static void SetUpTestSuite() {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xclip", X_OK) != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end of the pipe becomes the standard output of Xvfb, the descriptor that
    // -displayfd 1 names.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Xvfb picks a free display and writes its number to the pipe.
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                          "-screen",       "0",          "640x480x24", nullptr};
    const int rc = posix_spawn(&xvfb_, argv[0], &actions, nullptr, const_cast<char**>(argv),
                               environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to be closed before the read below; otherwise an Xvfb that
    // dies early would never give end of file and the read would hang.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      // After a failed spawn the pid is unspecified, and TearDownTestSuite must not signal it.
      xvfb_ = -1;
      return;
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    // Qt reads both variables when the application is constructed, so they have to be set before
    // that.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // QApplication keeps referring to argc and argv for its whole life, hence the statics.
    static int argc = 1;
    static char name[] = "ui_framework_clipboard_xclip_test";
    static char* args[] = {name, nullptr};
    app_ = new QApplication(argc, args);
  }

  static void TearDownTestSuite() {
    // The order matters: the clipboard goes before the application, and the application before the
    // server it is connected to. waitpid then reaps the child.
    FreeSystemClipboard();
    delete app_;
    app_ = nullptr;
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
      xvfb_ = -1;
    }
  }

  void SetUp() override {
    if (app_ == nullptr) GTEST_SKIP() << "Xvfb or xclip missing, or Xvfb did not start";
  }

  // Runs xclip with `args` to its end, serving the clipboard meanwhile.
  static QByteArray XclipOut(const QStringList& args) {
    QProcess xclip;
    xclip.start("/usr/bin/xclip", args);
    EXPECT_TRUE(xclip.waitForStarted());
    // The events run here also tell QProcess that xclip has ended.
    EXPECT_TRUE(SpinUntil([&] { return xclip.state() == QProcess::NotRunning; }));
    return xclip.readAllStandardOutput();
  }

  static inline pid_t xvfb_ = -1;
  static inline QApplication* app_ = nullptr;
};

TEST_F(XclipTest, AnotherClientReadsTextAndHtmlWeSet) {
  TClipboard& board = SystemClipboard();
  board.SetText("PIN 4711 \xC3\xA4");
  EXPECT_EQ(XclipOut({"-selection", "clipboard", "-o", "-t", "UTF8_STRING"}),
            QByteArray("PIN 4711 \xC3\xA4"));
  board.SetHTML("<b>bold</b>");
  EXPECT_EQ(XclipOut({"-selection", "clipboard", "-o", "-t", "text/html"}).toStdString(),
            HtmlClipboardEnvelope("<b>bold</b>"));
}

TEST_F(XclipTest, WeReadWhatAnotherClientSets) {
  struct Case {
    QString target;
    QByteArray bytes;
  };
  const Case cases[] = {{"UTF8_STRING", "from xclip \xE2\x82\xAC"},
                        {"application/x-taliq-pin", "4711"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.toStdString());
    QProcess xclip;
    // With -quiet xclip stays in the foreground, so this process is the clipboard owner and the
    // kill below ends it.
    xclip.start("/usr/bin/xclip", {"-selection", "clipboard", "-i", "-quiet", "-t", c.target});
    ASSERT_TRUE(xclip.waitForStarted());
    xclip.write(c.bytes);
    // xclip reads its input to the end before it offers the data, so the channel has to be closed.
    xclip.closeWriteChannel();
    TClipboard& board = SystemClipboard();
    // Text has an X target name of its own and is asked for by its MIME type on our side; the
    // custom type has the same name on both.
    const QString type = c.target == "UTF8_STRING" ? QString(kMimeText) : c.target;
    // The change of owner arrives as an event some time later, so the content is polled until it
    // matches.
    EXPECT_TRUE(SpinUntil([&] { return board.TypedText(type) == QString::fromUtf8(c.bytes); }))
        << board.TypedText(type).toStdString();
    xclip.kill();
    xclip.waitForFinished();
  }
}

}  // namespace
}  // namespace taliq::ui
