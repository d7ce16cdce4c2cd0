// Paints every skin of the framework and every skin of the asset manifest
// into OUTPUT_DIR/skins/NAME.png and writes OUTPUT_DIR/skins.qrc, which the
// build compiles into the ui_framework library as ":/skins/NAME.png".
//
//   taliq_skin_generator OUTPUT_DIR MANIFEST
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "resources/asset_manifest.h"
#include "ui/framework/skins/skin_painters.h"
#include "ui/framework/skins/suite_skins.h"

// The manifest is loaded and merged into the skin list before the old skins folder is removed, so
// a bad manifest leaves earlier output alone. The program returns 2 for wrong usage, 1 for a
// failed step and 0 on success.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR MANIFEST\n", argv[0]);
    return 2;
  }
  // The last argument 0 keeps a platform the caller has already chosen. This must come before the
  // QGuiApplication, which picks its platform plugin while it is constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const std::filesystem::path root = argv[1];
  const taliq::resources::AssetManifest manifest = taliq::resources::LoadAssetManifest(argv[2]);
  if (!manifest.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[2], manifest.error.c_str());
    return 1;
  }
  std::vector<taliq::skins::Skin> skins = taliq::skins::AllSkins();
  std::string error;
  if (!taliq::skins::AddManifestSkins(manifest, skins, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::error_code ec;
  // Emptying the folder first keeps pictures of skins that have since been renamed or dropped from
  // lying beside the new ones.
  std::filesystem::remove_all(root / "skins", ec);
  std::filesystem::create_directories(root / "skins", ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", (root / "skins").c_str(), ec.message().c_str());
    return 1;
  }
  QFile qrc(QString::fromStdString((root / "skins.qrc").string()));
  if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "cannot write skins.qrc\n");
    return 1;
  }
  // Declared after qrc, so it is destroyed first and flushes its text while the file still exists.
  QTextStream out(&qrc);
  out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
  std::set<QString> seen;
  for (const taliq::skins::Skin& skin : skins) {
    // A name becomes a file name, so a second skin of the same name would overwrite the first
    // picture.
    if (!seen.insert(skin.name).second) {
      std::fprintf(stderr, "skin %s painted twice\n", qPrintable(skin.name));
      return 1;
    }
    // The path is relative to the folder of skins.qrc: btn_blue_light is listed as
    // skins/btn_blue_light.png, and the "/" prefix turns that into :/skins/btn_blue_light.png.
    const QString file = "skins/" + skin.name + ".png";
    const QString path = QString::fromStdString((root / file.toStdString()).string());
    if (!skin.image.save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
    out << "  <file>" << file << "</file>\n";
  }
  out << "</qresource>\n</RCC>\n";
  return 0;
}
