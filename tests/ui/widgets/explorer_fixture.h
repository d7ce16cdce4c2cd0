// A real folder listed into an element explorer through the real file
// system facade and local adapter, for the explorer's tests and the UI
// gallery.
//
// The sample folder holds the folders "Zeta" and "alpha" (with a subfolder
// and a file), the files "B.txt", "a.txt" and "c :)", a symbolic link
// "shortcut" to "a.txt" and, when asked, a real picture "sunset.png".
//
// Threads: main thread, with a main-thread loop installed (Qt's, or the
// plain loop, which ListInto serves beside Qt's events).
#ifndef TALIQ_TESTS_UI_WIDGETS_EXPLORER_FIXTURE_H_
#define TALIQ_TESTS_UI_WIDGETS_EXPLORER_FIXTURE_H_

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <string>

#include "fs/tfs.h"
#include "platform/main_thread.h"
#include "ui/widgets/element_explorer.h"

namespace taliq::ui::testing {

// A small landscape: a sky gradient, a sun and hills.
inline QImage SamplePicture(int width = 96, int height = 72) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(0xFF, 0x9A, 0x62));
  sky.setColorAt(1, QColor(0x6A, 0x3F, 0x9E));
  p.fillRect(image.rect(), sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFF, 0xE0, 0x8A));
  p.drawEllipse(QPointF(width * 0.62, height * 0.55), height * 0.18, height * 0.18);
  p.setBrush(QColor(0x2E, 0x24, 0x4A));
  p.drawEllipse(QPointF(width * 0.2, height * 1.1), width * 0.6, height * 0.45);
  p.setBrush(QColor(0x1E, 0x18, 0x33));
  p.drawEllipse(QPointF(width * 0.85, height * 1.15), width * 0.55, height * 0.4);
  return image;
}

inline void MakeSampleFolder(const std::filesystem::path& dir, bool with_picture) {
  namespace fsys = std::filesystem;
  fsys::create_directories(dir / "Zeta");
  fsys::create_directories(dir / "alpha" / "inner");
  std::ofstream(dir / "alpha" / "notes.txt") << "notes";
  std::ofstream(dir / "B.txt") << "bee";
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / "c :)") << "smile";
  fsys::create_symlink(dir / "a.txt", dir / "shortcut");
  if (with_picture) SamplePicture().save(QString::fromStdString((dir / "sunset.png").string()));
}

// Lists `folder` into `explorer` through `fs` (its adapter, its events),
// as the windows do, and lays out; false when the listing did not end.
inline bool ListInto(TZEMElementsExplorer& explorer, tfs& fs, const std::string& folder) {
  fs.OnNewItemAvailable = [&explorer](tfs_taliq_adapter* adapter, void*, TMacShell* shell,
                                      const std::string& picture) {
    explorer.InternalResourceAvailable(adapter, LocalListingEntry(*shell, picture));
  };
  explorer.SetAdapter(fs.LocalAdapter());
  explorer.TagString = QString::fromStdString(folder);
  fs.SetPath(folder);
  QElapsedTimer clock;
  clock.start();
  while (!fs.RefreshList().empty()) {
    if (clock.elapsed() > 20000) return false;
    platform::InstalledMainThread()->ProcessEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  fs.OnNewItemAvailable = nullptr;
  explorer.SetThumbSize(explorer.GetSize());
  return true;
}

}  // namespace taliq::ui::testing

#endif  // TALIQ_TESTS_UI_WIDGETS_EXPLORER_FIXTURE_H_
