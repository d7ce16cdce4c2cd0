// The UI gallery's catalogue: every widget and window of the suite that can
// be shown offscreen, each with its variants. An entry builds its widget (or
// opens its window), hands it to GalleryContext::Present, which shows it,
// lets it settle, grabs it to PNG and dumps its widget tree to JSON as the
// command line asks, and then takes it down again.
//
// Adding entries: put a file `entries_<area>.cpp` beside this one (the build
// compiles every .cpp of the folder into the gallery) and register each entry
// at namespace scope:
//
//   const GalleryRegistration kAvatar{{
//       .name = "avatar",
//       .summary = "The round contact picture at every size",
//       .variants = {"24", "36", "48", "64", "128"},
//       .fixture = Fixture::kSignedIn,
//       .show = [](GalleryContext& ctx) {
//         auto avatar = std::make_unique<T2DNotification>(...);
//         ctx.Present(avatar.get());
//       }}};
//
// Threads: main thread only.
#ifndef TALIQ_TESTS_TOOLS_UI_GALLERY_CATALOGUE_H_
#define TALIQ_TESTS_TOOLS_UI_GALLERY_CATALOGUE_H_

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace taliq::test {
class SignedInProfile;
}

namespace taliq::gallery {

// What an entry needs of the profile fixture; `--fixture` can always give
// more.
enum class Fixture { kAny, kSignedIn };

class GalleryContext;

struct GalleryEntry {
  std::string name;
  std::string summary;
  // Empty: the entry has one form, shown as NAME.
  std::vector<std::string> variants;
  Fixture fixture = Fixture::kAny;
  std::function<void(GalleryContext&)> show;
};

void AddEntry(GalleryEntry entry);
// Every entry, sorted by name.
const std::vector<GalleryEntry>& Catalogue();
const GalleryEntry* FindEntry(const std::string& name);

struct GalleryRegistration {
  explicit GalleryRegistration(GalleryEntry entry) { AddEntry(std::move(entry)); }
};

// What the command line asks of one showing.
struct ShowRequest {
  std::string variant;
  // --size: the size the widget is given before it settles; none: its own.
  std::optional<QSize> size;
  // --wait: how long events run before the grab (animations advance).
  int wait_ms = 300;
  // --grab and --dump; empty: not written.
  QString grab_file;
  QString dump_file;
};

class GalleryContext {
 public:
  GalleryContext(ShowRequest request, test::SignedInProfile* profile)
      : request_(std::move(request)), profile_(profile) {}

  const std::string& variant() const { return request_.variant; }
  // The signed-in fixture; null when the gallery runs signed out.
  test::SignedInProfile* profile() const { return profile_; }

  // Shows `widget` (sized per --size when `resizable`), runs events for
  // --wait, then writes the grab and the dump. A widget with a translucent
  // background is grabbed over a calm backdrop, so its shadows show as they
  // would on a desktop. Returns once written; the caller then frees or
  // closes the widget. False when a file could not be written.
  bool Present(QWidget* widget, bool resizable = true);

  // Whether Present ran (an entry that never presented failed).
  bool presented() const { return presented_; }
  bool ok() const { return ok_; }

 private:
  ShowRequest request_;
  test::SignedInProfile* profile_;
  bool presented_ = false;
  bool ok_ = true;
};

// The grab of `widget` as Present writes it.
QImage GrabForGallery(QWidget* widget);

}  // namespace taliq::gallery

#endif  // TALIQ_TESTS_TOOLS_UI_GALLERY_CATALOGUE_H_
