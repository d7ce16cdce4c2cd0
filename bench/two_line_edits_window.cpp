// The reference of the contacts start benchmark: about the least a Qt
// Widgets program shows for a sign-in, a window of the account window's
// size with two line edits (the second one masked). Once the window is
// shown it paints it, takes its picture, prints "painted", then saves the
// picture to the PNG file named in TALIQ_ACCOUNT_GRAB (as taliq-contacts
// does with its account window), prints "saved" and runs until it is ended.
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Sign in"));
  window.resize(880, 585);
  auto* layout = new QVBoxLayout(&window);
  auto* user = new QLineEdit(&window);
  user->setPlaceholderText(QStringLiteral("Username"));
  auto* password = new QLineEdit(&window);
  password->setPlaceholderText(QStringLiteral("Password"));
  password->setEchoMode(QLineEdit::Password);
  layout->addStretch();
  layout->addWidget(user);
  layout->addWidget(password);
  layout->addStretch();
  window.show();
  QTimer::singleShot(0, &window, [&window] {
    window.repaint();
    const QPixmap picture = window.grab();
    std::printf("painted\n");
    std::fflush(stdout);
    const char* grab = std::getenv("TALIQ_ACCOUNT_GRAB");
    if (grab != nullptr && *grab != '\0' && picture.save(QString::fromUtf8(grab), "PNG")) {
      std::printf("saved\n");
      std::fflush(stdout);
    }
  });
  return QApplication::exec();
}
