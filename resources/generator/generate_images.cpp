// Build-time generator of the image store's pictures.
//
//   taliq_image_generator OUTPUT_ROOT MANIFEST
//
// Replaces OUTPUT_ROOT with one sub-folder per store folder holding its frames
// "sprite1.png", "sprite2.png", ...: the wizard's folders below and every
// sprite folder of the asset manifest. The output depends only on this
// program and the manifest, so the build reruns it only when either changes. Frames are painted on
// all cores, each into its own image.
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/application_config.h"
#include "resources/asset_manifest.h"
#include "resources/generator/motifs.h"
#include "resources/generator/paint_kit.h"
#include "resources/generator/suite_motifs.h"

namespace {

using taliq::art::EaseInOut;

// Paints frame `index` (0-based) of `count` into the painter's logical box.
using FramePainter = std::function<void(QPainter&, int index, int count)>;

struct Folder {
  // A square folder: `size` pixels per side.
  Folder(std::string name, int size, int frames, double box, FramePainter paint)
      : Folder(std::move(name), size, size, frames, box, std::move(paint)) {}
  Folder(std::string name, int width, int height, int frames, double box, FramePainter paint)
      : name(std::move(name)),
        width(width),
        height(height),
        frames(frames),
        box(box),
        paint(std::move(paint)) {}

  std::string name;
  int width;   // pixels
  int height;  // pixels
  int frames;  // number of sprites
  // Logical width of the motif's drawing box; the painter is scaled by
  // width / box on both axes, so a tall frame shows more of the box below.
  double box;
  FramePainter paint;
};

// A seamless loop: frame i shows phase i / count.
FramePainter Loop(std::function<void(QPainter&, double)> motif) {
  return [motif](QPainter& p, int i, int n) { motif(p, static_cast<double>(i) / n); };
}

// A sequence that runs from its first to its last state, both drawn.
FramePainter Once(std::function<void(QPainter&, double)> motif) {
  return [motif](QPainter& p, int i, int n) {
    motif(p, n > 1 ? static_cast<double>(i) / (n - 1) : 1.0);
  };
}

// A hover animation of a small icon: one eased pass through the loop, so it
// starts and ends at rest.
FramePainter Hover(std::function<void(QPainter&, double)> motif) {
  return [motif](QPainter& p, int i, int n) {
    motif(p, EaseInOut(n > 1 ? static_cast<double>(i) / (n - 1) : 0.0));
  };
}

std::vector<Folder> Catalogue() {
  using namespace taliq::art;
  constexpr double kSprite = kBox;
  auto taliq = [](QPainter& p, double t) { TaliqEmblem(p, t); };
  auto files = [](QPainter& p, double t) { FilesEmblem(p, t, 1); };
  auto media = [](QPainter& p, double t) { MediaEmblem(p, t); };
  auto connect = [](QPainter& p, double t) { ConnectEmblem(p, t); };
  std::vector<Folder> folders = {
      {"taliq256", 256, 101, kSprite, Loop(taliq)},
      {"taliq128", 128, 101, kSprite, Loop(taliq)},
      {"taliq26", 26, 25, kSprite, Hover(taliq)},
      {"update256_137", 256, 137, kSprite, Once(UpdateIntro)},
      {"update256_207", 256, 207, kSprite,
       Loop([](QPainter& p, double t) { UpdateLoop(p, t, 1.0); })},
      {"update128_35", 128, 35, kSprite, Once(UpdateIntro)},
      {"update128_56", 128, 56, kSprite,
       Loop([](QPainter& p, double t) { UpdateLoop(p, t, 0.5); })},
      {"update26", 26, 25, kSprite, Hover([](QPainter& p, double t) { UpdateLoop(p, t, 0.5); })},
      {"install256", 256, 151, kSprite, Loop([](QPainter& p, double t) { InstallLoop(p, t, 2); })},
      {"uac256_37", 256, 37, kSprite, Once(UacIntro)},
      {"uac256_148", 256, 148, kSprite, Loop([](QPainter& p, double t) { UacLoop(p, t, 2); })},
      {"error256", 256, 101, kSprite, Loop(ErrorIcon)},
      {"error128", 128, 101, kSprite, Loop(ErrorIcon)},
      {"warning128", 128, 101, kSprite, Loop(WarningIcon)},
      {"question128", 128, 101, kSprite, Loop(QuestionIcon)},
      {"backgrounds512", 512, 6, 512.0, [](QPainter& p, int i, int) { Background(p, i + 1); }},
  };
  // The loader's spinners: one full turn per loop, each painted at its own
  // pixel size (box = width, so one unit is one pixel).
  constexpr int kSpinnerFrames = 36;
  struct Spinner {
    const char* size;
    int width, height;
  };
  for (const Spinner& s : {Spinner{"small", 23, 45}, Spinner{"medium", 45, 45},
                           Spinner{"large", 85, 88}, Spinner{"big", 116, 127}}) {
    folders.push_back(
        {std::string("loading_") + s.size, s.width, s.height, kSpinnerFrames,
         static_cast<double>(s.width),
         Loop([w = s.width, h = s.height](QPainter& p, double t) { LoadingSpinner(p, t, w, h); })});
  }
  // The wizard names the pictures of applications 1, 2 and 5 by their keys:
  // key + "256" on the welcome page, key + "26" in the update list.
  auto key = [](int id) { return std::string(taliq::config::kApplications[id - 1].key); };
  folders.push_back({key(1) + "256", 256, 101, kSprite, Loop(media)});
  folders.push_back({key(1) + "26", 26, 25, kSprite, Hover(media)});
  folders.push_back({key(2) + "256", 256, 101, kSprite, Loop(connect)});
  folders.push_back({key(2) + "26", 26, 25, kSprite, Hover(connect)});
  folders.push_back({key(5) + "256", 256, 243, kSprite,
                     Loop([](QPainter& p, double t) { FilesEmblem(p, t, 3); })});
  folders.push_back({key(5) + "26", 26, 25, kSprite, Hover(files)});
  return folders;
}

// The painter of a manifest folder's look; empty for an unknown look.
FramePainter ManifestPainter(const taliq::resources::AssetEntry& e) {
  using namespace taliq::art;
  const std::string painter(e.Painter());
  const QString subject = QString::fromStdString(std::string(e.Subject()));
  if (painter == "badge-intro" || painter == "badge") {
    const int digit = subject.toInt();
    if (painter == "badge") {
      return Loop([digit](QPainter& p, double t) { BadgeLoop(p, t, digit); });
    }
    return Once([digit](QPainter& p, double t) { BadgeIntro(p, t, digit); });
  }
  if (painter == "connecting") return Loop(ConnectingRing);
  if (painter == "menu-hover") {
    return Once([subject](QPainter& p, double t) { MenuIconHover(p, t, subject); });
  }
  if (painter == "menu-press") {
    return Once([subject](QPainter& p, double t) { MenuIconPress(p, t, subject); });
  }
  if (painter == "account") return Loop(AccountIcon);
  if (painter == "page") return Loop([subject](QPainter& p, double t) { PageIcon(p, t, subject); });
  if (painter == "emblem") {
    if (subject == "messenger") return Loop([](QPainter& p, double t) { MediaEmblem(p, t); });
    if (subject == "contacts") return Loop([](QPainter& p, double t) { ConnectEmblem(p, t); });
    if (subject == "files") return Loop([](QPainter& p, double t) { FilesEmblem(p, t, 1); });
    if (subject == "taliq") return Loop([](QPainter& p, double t) { TaliqEmblem(p, t); });
  }
  return {};
}

// Adds the manifest's sprite folders to `folders`; those marked "wizard"
// must be there already, with the size and frame count the manifest gives
// (when it gives one). False with the reason in `error` otherwise.
bool AddManifestFolders(const taliq::resources::AssetManifest& manifest,
                        std::vector<Folder>& folders, std::string& error) {
  for (const taliq::resources::AssetEntry* e :
       manifest.OfKind(taliq::resources::AssetKind::kSprite)) {
    const std::string where = "line " + std::to_string(e->line) + ", " + e->name + ": ";
    const auto known = std::find_if(folders.begin(), folders.end(),
                                    [&](const Folder& f) { return f.name == e->name; });
    if (e->look == "wizard") {
      if (known == folders.end()) {
        error = where + "no wizard folder of that name";
        return false;
      }
      if ((e->frames != 0 && known->frames != e->frames) ||
          (e->width != 0 && (known->width != e->width || known->height != e->height))) {
        error = where + "the wizard paints it at another size or frame count";
        return false;
      }
      continue;
    }
    if (known != folders.end()) {
      error = where + "painted twice";
      return false;
    }
    FramePainter paint = ManifestPainter(*e);
    if (!paint || e->frames < 1 || e->width < 1 || e->height < 1) {
      error = where + "no painter for \"" + e->look + "\" or no size";
      return false;
    }
    folders.push_back(
        {e->name, e->width, e->height, e->frames, taliq::art::kBox, std::move(paint)});
  }
  return true;
}

int Area(const Folder& f) { return f.width * f.height; }

struct Job {
  const Folder* folder;
  int index;
};

bool RenderFrame(const Job& job, const std::filesystem::path& root) {
  const Folder& f = *job.folder;
  QImage image(f.width, f.height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(f.width / f.box, f.width / f.box);
    f.paint(p, job.index, f.frames);
  }
  const std::filesystem::path file =
      root / f.name / ("sprite" + std::to_string(job.index + 1) + ".png");
  QImageWriter writer(QString::fromStdString(file.string()), "png");
  writer.setQuality(40);
  if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) {
    std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(),
                 writer.errorString().toStdString().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_ROOT MANIFEST\n", argv[0]);
    return 2;
  }
  // No window is ever shown; the offscreen platform works without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);

  const std::filesystem::path root = argv[1];
  const taliq::resources::AssetManifest manifest = taliq::resources::LoadAssetManifest(argv[2]);
  if (!manifest.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[2], manifest.error.c_str());
    return 1;
  }
  std::vector<Folder> folders = Catalogue();
  std::string error;
  if (!AddManifestFolders(manifest, folders, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::vector<Job> jobs;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  for (const Folder& f : folders) {
    std::filesystem::create_directories(root / f.name, ec);
    if (ec) {
      std::fprintf(stderr, "cannot create %s: %s\n", (root / f.name).c_str(), ec.message().c_str());
      return 1;
    }
    for (int i = 0; i < f.frames; ++i) jobs.push_back({&f, i});
  }
  // Big frames first, so that no thread ends up alone with a long tail.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const Job& a, const Job& b) { return Area(*a.folder) > Area(*b.folder); });

  // The frames are painted on Qt's own pool: Qt's image code then runs its
  // inner work inline instead of queueing it behind the other frames.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  QThreadPool* pool = QThreadPool::globalInstance();
  const int workers = std::max(1, pool->maxThreadCount());
  for (int w = 0; w < workers; ++w) {
    pool->start([&] {
      for (size_t i = next++; i < jobs.size() && !failed; i = next++) {
        if (!RenderFrame(jobs[i], root)) failed = true;
      }
    });
  }
  pool->waitForDone();
  return failed ? 1 : 0;
}
