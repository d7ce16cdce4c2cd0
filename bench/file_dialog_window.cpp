// The reference of the file window benchmark: Qt's own (non-native) file
// dialog opened on a folder, as a plain Qt program would show one. Once the
// dialog has loaded the folder and painted it, it prints
// "listed N items in PATH" and runs until it is ended.
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::homePath();
  QFileDialog dialog(nullptr, QStringLiteral("Files"), folder);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.resize(800, 600);
  bool reported = false;
  auto* model = dialog.findChild<QFileSystemModel*>();
  if (model != nullptr) {
    QObject::connect(model, &QFileSystemModel::directoryLoaded, [&](const QString& path) {
      if (reported) return;
      reported = true;
      QTimer::singleShot(0, &dialog, [&, path] {
        dialog.repaint();
        const int count = model->rowCount(model->index(path));
        std::printf("listed %d items in %s\n", count, path.toLocal8Bit().constData());
        std::fflush(stdout);
      });
    });
  }
  dialog.show();
  return QApplication::exec();
}
