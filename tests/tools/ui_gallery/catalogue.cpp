/*
 * Keeps the gallery's entries in one list sorted by name and carries out a single showing.
 * Registration objects at namespace scope fill the list through AddEntry while the program starts,
 * and Catalogue and FindEntry read it afterwards. An entry's show function then calls Present,
 * which sizes and shows the widget, runs events and writes the files asked for.
 */
#include "tests/tools/ui_gallery/catalogue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>
#include <algorithm>

#include "tests/tools/ui_gallery/dump.h"

namespace taliq::gallery {
namespace {

std::vector<GalleryEntry>& Entries() {
  // Built on first use, because registrations in other source files may run before the globals of
  // this one would be ready.
  static std::vector<GalleryEntry> entries;
  return entries;
}

void RunEvents(int ms) {
  QElapsedTimer clock;
  clock.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  } while (clock.elapsed() < ms);
}

}  // namespace

void AddEntry(GalleryEntry entry) {
  auto& entries = Entries();
  // An equal name goes in front of the earlier one, so FindEntry returns the latest. Inserting
  // moves entries, so pointers from FindEntry do not outlive an AddEntry.
  const auto at =
      std::lower_bound(entries.begin(), entries.end(), entry.name,
                       [](const GalleryEntry& e, const std::string& n) { return e.name < n; });
  entries.insert(at, std::move(entry));
}

const std::vector<GalleryEntry>& Catalogue() { return Entries(); }

const GalleryEntry* FindEntry(const std::string& name) {
  for (const GalleryEntry& e : Entries()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

QImage GrabForGallery(QWidget* widget) {
  const QImage grab = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (!widget->testAttribute(Qt::WA_TranslucentBackground)) return grab;
  // A translucent window is seen over a desktop: a calm blue-grey backdrop.
  QImage backdrop(grab.size(), QImage::Format_ARGB32_Premultiplied);
  QPainter p(&backdrop);
  QLinearGradient g(0, 0, grab.width() * 0.3, grab.height());
  g.setColorAt(0, QColor(0xDC, 0xE4, 0xEE));
  g.setColorAt(1, QColor(0xB9, 0xC6, 0xD6));
  p.fillRect(backdrop.rect(), g);
  p.drawImage(0, 0, grab);
  p.end();
  return backdrop;
}

bool GalleryContext::Present(QWidget* widget, bool resizable) {
  presented_ = true;
  if (resizable && request_.size) widget->resize(*request_.size);
  if (!widget->isVisible()) widget->show();
  RunEvents(request_.wait_ms);
  if (!request_.grab_file.isEmpty() && !GrabForGallery(widget).save(request_.grab_file, "PNG")) {
    ok_ = false;
  }
  // The dump is tried even when the grab failed; ok_ never returns to true, so one failure marks
  // the whole showing.
  if (!request_.dump_file.isEmpty() && !WriteDump(widget, request_.dump_file)) ok_ = false;
  return ok_;
}

}  // namespace taliq::gallery
