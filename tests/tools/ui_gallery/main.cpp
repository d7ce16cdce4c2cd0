// ui_gallery: shows any widget or window of the suite offscreen, grabs it to
// PNG and dumps its widget tree to JSON. Built with the tests, never
// installed.
//
//   ui_gallery --list
//   ui_gallery --show NAME[:VARIANT] [--fixture signed-out|signed-in|DIR]
//              [--size WxH] [--wait MS] [--grab FILE.png] [--dump FILE.json]
//   ui_gallery --all --out DIR [--fixture ...]
//
// --show without a variant shows the entry's first variant. --all shows every
// entry and variant, writing DIR/NAME[-VARIANT].png and .json. Exit status 0
// when everything asked for was shown and written, 1 otherwise, 2 for a bad
// command line.
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/application_table.h"
#include "platform/main_thread.h"
#include "tests/tools/ui_gallery/catalogue.h"
#include "tests/tools/ui_gallery/fixture.h"
#include "ui/framework/module.h"
#include "ui/framework/qt_main_thread.h"
#include "ui/framework/window_registry.h"

// The system's font configuration library keeps a cache that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace taliq::gallery {
namespace {

// Holds the parsed command line. An empty `show` means that --show wasn't given, and an unset
// `size` is handed on unset to the request.
struct Options {
  bool list = false;
  bool all = false;
  std::string show;
  std::string fixture = "signed-out";
  std::optional<QSize> size;
  int wait_ms = 300;
  QString grab;
  QString dump;
  QString out;
};

// Returns 2 so that main can return the call's result directly as the exit status.
int Usage(const char* why) {
  std::fprintf(stderr,
               "ui_gallery: %s\n"
               "usage: ui_gallery --list\n"
               "       ui_gallery --show NAME[:VARIANT] [--fixture signed-out|signed-in|DIR]\n"
               "                  [--size WxH] [--wait MS] [--grab FILE.png] [--dump FILE.json]\n"
               "       ui_gallery --all --out DIR [--fixture ...]\n",
               why);
  return 2;
}

// Fills the options from left to right, a repeated option replacing the earlier value, and checks
// the combination only at the end, so order doesn't matter. On failure it returns nothing and
// leaves the reason in `error`.
std::optional<Options> Parse(int argc, char** argv, std::string& error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances `i` past the value it takes, so the loop doesn't read the value as an argument of
    // its own. The next word is taken as it stands, even if it begins with dashes.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--list") {
      o.list = true;
    } else if (arg == "--all") {
      o.all = true;
    } else if (arg == "--show" || arg == "--fixture" || arg == "--size" || arg == "--wait" ||
               arg == "--grab" || arg == "--dump" || arg == "--out") {
      const std::optional<std::string> v = value();
      if (!v) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      if (arg == "--show") o.show = *v;
      if (arg == "--fixture") o.fixture = *v;
      if (arg == "--grab") o.grab = QString::fromStdString(*v);
      if (arg == "--dump") o.dump = QString::fromStdString(*v);
      if (arg == "--out") o.out = QString::fromStdString(*v);
      if (arg == "--wait") {
        char* end = nullptr;
        const long ms = std::strtol(v->c_str(), &end, 10);
        // The whole word has to be a number: for "soon" the conversion stops at the "s", so `end`
        // isn't at the terminator. The limit of 600000 ms is ten minutes.
        if (*end != '\0' || ms < 0 || ms > 600000) {
          error = "bad --wait " + *v;
          return std::nullopt;
        }
        o.wait_ms = static_cast<int>(ms);
      }
      if (arg == "--size") {
        int w = 0;
        int h = 0;
        char tail = 0;
        // The extra character catches trailing text: "640x480" converts two items and passes,
        // "640x480p" converts three and "640" only one, and both are refused.
        if (std::sscanf(v->c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 8192 ||
            h > 8192) {
          error = "bad --size " + *v;
          return std::nullopt;
        }
        o.size = QSize(w, h);
      }
    } else {
      error = "unknown argument " + arg;
      return std::nullopt;
    }
  }
  // Adds the three choices as 0 or 1, so both none and more than one are refused.
  if (static_cast<int>(o.list) + static_cast<int>(o.all) + static_cast<int>(!o.show.empty()) != 1) {
    error = "give one of --list, --show and --all";
    return std::nullopt;
  }
  if (o.all && o.out.isEmpty()) {
    error = "--all needs --out";
    return std::nullopt;
  }
  return o;
}

// Shows one entry's variant; false when it failed.
bool ShowOne(const GalleryEntry& entry, ShowRequest request, test::SignedInProfile* profile) {
  // The profile is null unless the fixture provides one. Refusing here keeps an entry that needs
  // it from being shown without it.
  if (entry.fixture == Fixture::kSignedIn && profile == nullptr) {
    std::fprintf(stderr, "%s needs --fixture signed-in\n", entry.name.c_str());
    return false;
  }
  GalleryContext ctx(std::move(request), profile);
  entry.show(ctx);
  // Clears the window registry after the entry has returned, so windows it left there don't carry
  // over into the next entry under --all.
  ui::Windows().Clear();
  if (!ctx.presented()) std::fprintf(stderr, "%s showed nothing\n", entry.name.c_str());
  return ctx.presented() && ctx.ok();
}

int Run(const Options& o) {
  // Listing ends before a fixture is made, so it works whatever --fixture says. Names are printed
  // as NAME:VARIANT, the form that --show takes.
  if (o.list) {
    for (const GalleryEntry& e : Catalogue()) {
      if (e.variants.empty()) {
        std::printf("%-40s %s\n", e.name.c_str(), e.summary.c_str());
        continue;
      }
      for (const std::string& v : e.variants) {
        std::printf("%-40s %s\n", (e.name + ":" + v).c_str(), e.summary.c_str());
      }
    }
    return 0;
  }
  std::string error;
  // Lives until Run returns; the profile pointers passed to ShowOne are borrowed from it.
  std::unique_ptr<GalleryFixture> fixture = GalleryFixture::Make(o.fixture, error);
  if (!fixture) {
    std::fprintf(stderr, "ui_gallery: fixture %s: %s\n", o.fixture.c_str(), error.c_str());
    return 1;
  }
  ShowRequest base;
  base.size = o.size;
  base.wait_ms = o.wait_ms;
  if (!o.all) {
    // For "message-box:width-long" the colon is at 11, so the name is the first 11 characters and
    // the variant the rest. Without a colon, find gives npos and the name is the whole text.
    const size_t colon = o.show.find(':');
    const std::string name = o.show.substr(0, colon);
    const GalleryEntry* entry = FindEntry(name);
    if (entry == nullptr) {
      std::fprintf(stderr, "ui_gallery: no entry %s (see --list)\n", name.c_str());
      return 1;
    }
    ShowRequest request = base;
    if (colon != std::string::npos) {
      request.variant = o.show.substr(colon + 1);
      bool known = false;
      // A variant that was asked for must be on the entry's list, so any variant is refused for an
      // entry that has none.
      for (const std::string& v : entry->variants) known = known || v == request.variant;
      if (!known) {
        std::fprintf(stderr, "ui_gallery: %s has no variant %s\n", name.c_str(),
                     request.variant.c_str());
        return 1;
      }
    } else if (!entry->variants.empty()) {
      request.variant = entry->variants.front();
    }
    request.grab_file = o.grab;
    request.dump_file = o.dump;
    return ShowOne(*entry, request, fixture->profile()) ? 0 : 1;
  }
  QDir().mkpath(o.out);
  bool all_ok = true;
  for (const GalleryEntry& e : Catalogue()) {
    // Entries that need a profile are passed over without counting as failures, so --all can still
    // exit with 0 under a signed-out fixture.
    if (e.fixture == Fixture::kSignedIn && fixture->profile() == nullptr) continue;
    std::vector<std::string> variants = e.variants;
    // One empty variant makes the loop below run once for an entry without variants. Its files are
    // then named after the entry alone: DIR/skins.png, against DIR/message-box-width-long.png.
    if (variants.empty()) variants.push_back("");
    for (const std::string& v : variants) {
      ShowRequest request = base;
      request.variant = v;
      const QString stem =
          o.out + "/" + QString::fromStdString(v.empty() ? e.name : e.name + "-" + v);
      request.grab_file = stem + ".png";
      request.dump_file = stem + ".json";
      const bool ok = ShowOne(e, request, fixture->profile());
      std::printf("%s %s\n", ok ? "shown" : "FAILED", qPrintable(stem));
      // ShowOne has already run by now, so one failure doesn't stop the rest; it only turns the
      // final status to 1.
      all_ok = all_ok && ok;
    }
  }
  return all_ok ? 0 : 1;
}

}  // namespace
}  // namespace taliq::gallery

int main(int argc, char** argv) {
  std::string error;
  // Parsing comes before QApplication, which removes the arguments it recognises from argv, and
  // lets a bad command line end without starting Qt.
  const std::optional<taliq::gallery::Options> options = taliq::gallery::Parse(argc, argv, error);
  if (!options) return taliq::gallery::Usage(error.c_str());
  // Must be set before QApplication is built, since that is when the platform plugin is chosen.
  // The final 0 keeps a value already in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  // These objects are destroyed in reverse order, so the framework goes first and the main thread
  // object outlasts the scope that refers to it.
  taliq::ui::QtMainThread main_thread;
  taliq::platform::ScopedMainThread scoped(main_thread);
  taliq::ui::FrameworkModule framework;
  return taliq::gallery::Run(*options);
}
