// The reference of the start benchmark: about the least a Qt 6 program can
// show, a window of the wizard's size painted with a gradient and one line
// of text, shown as soon as the application exists. It runs until it is
// ended.
#include <QApplication>
#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

namespace {

class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient shade(0, 0, 0, height());
    shade.setColorAt(0, QColor(0x3a, 0x3f, 0x4a));
    shade.setColorAt(1, QColor(0x14, 0x16, 0x1c));
    painter.fillRect(rect(), shade);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Setup"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  Window window;
  window.setWindowTitle(QStringLiteral("Setup"));
  // The wizard's window: 512 x 378 and its frame.
  window.resize(526, 392);
  window.show();
  return QApplication::exec();
}
