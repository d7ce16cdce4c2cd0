// Paints every skin of the framework into OUTPUT_DIR/skins/NAME.png and
// writes OUTPUT_DIR/skins.qrc, which the build compiles into the
// ui_framework library as ":/skins/NAME.png".
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "ui/framework/skins/skin_painters.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const std::filesystem::path root = argv[1];
  std::error_code ec;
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
  QTextStream out(&qrc);
  out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
  std::set<QString> seen;
  for (const taliq::skins::Skin& skin : taliq::skins::AllSkins()) {
    if (!seen.insert(skin.name).second) {
      std::fprintf(stderr, "skin %s painted twice\n", qPrintable(skin.name));
      return 1;
    }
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
