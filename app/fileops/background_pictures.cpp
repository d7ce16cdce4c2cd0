#include "app/fileops/background_pictures.h"

#include <future>
#include <map>
#include <utility>

#include "foundation/application_table.h"
#include "foundation/process.h"
#include "foundation/resource_store.h"
#include "ui/framework/skin_images.h"

namespace taliq::fileops {
namespace {

constexpr uint8_t kContactsApplication = 2;

std::map<std::string, std::future<QImage>>& Prefetched() {
  static std::map<std::string, std::future<QImage>> pictures;
  return pictures;
}

}  // namespace

QImage DecodeBackground(const std::string& name, const std::string& bytes, const QString& kept) {
  if (bytes.empty()) return QImage();
  // The built-in PNG reader: a reader that looks for its format among the
  // image plugins loads every one of them first, under the plugin loader's
  // lock, which the main thread then waits for. A start in a home seen
  // before maps the decoded pixels instead.
  return ui::DecodeStoredPicture(kept, kBackgroundFolder, QString::fromStdString(name),
                                 QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

void PrefetchStartBackgrounds() {
  auto& pictures = Prefetched();
  pictures.clear();
  if (!ResourceBin) return;
  // The pictures the shared content's first settings pass shows: the
  // application's own, and in the file application the file popup's and the
  // contacts window's. The contacts application makes the popup's parts,
  // and shows its picture, on the popup's first use.
  const std::string own =
      "sprite" + std::to_string(static_cast<int>(TargetApplicationID.load())) + ".png";
  std::vector<std::string> names{own};
  if (CurrentApplicationID.load() != kContactsApplication) {
    names.emplace_back("sprite1.png");
    names.emplace_back("sprite6.png");
  }
  for (const std::string& name : names) {
    if (pictures.contains(name)) continue;
    // The store is read here, on the main thread; only the decoding moves.
    std::string bytes;
    ResourceBin->ExtractStream(bytes, kBackgroundFolder, name);
    pictures.emplace(name, std::async(std::launch::async, [name, bytes = std::move(bytes),
                                                           kept = ui::DecodedSkinsFolder()] {
                       return DecodeBackground(name, bytes, kept);
                     }));
  }
}

std::optional<QImage> TakePrefetchedBackground(const std::string& name) {
  auto& pictures = Prefetched();
  const auto it = pictures.find(name);
  if (it == pictures.end()) return std::nullopt;
  QImage picture = it->second.get();
  pictures.erase(it);
  return picture;
}

void DropPrefetchedBackgrounds() {
  // A future from std::async waits for its thread as it goes.
  Prefetched().clear();
}

}  // namespace taliq::fileops
