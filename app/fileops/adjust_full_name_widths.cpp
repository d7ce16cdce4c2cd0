/*
 * Adds up a text's width from cached single-character advances and pair adjustments, so texts that
 * share characters need little fresh shaping. PairWidthsFor finds or makes the entry for a font,
 * Admits screens a text character by character, and Width walks it through Advance and Pair, which
 * turn to the font metrics on a cache miss. The entries outlive a call, so later texts in the same
 * font get cheaper.
 */
#include "app/fileops/adjust_full_name_widths.h"

#include <map>
#include <memory>

namespace taliq::fileops {
namespace {

// Bounds of the caches: past them a cache starts over, so odd texts cannot
// grow it without end.
constexpr qsizetype kMaxPairs = 1 << 16;
constexpr size_t kMaxFonts = 8;

bool Plain(QChar c) {
  if (c.isSurrogate() || c.isMark()) return false;
  switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return false;
    default:
      break;
  }
  switch (c.script()) {
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
      return true;
    default:
      return false;
  }
}

}  // namespace

PairWidths::PairWidths(const QFont& font) : metrics_(font) {}

bool PairWidths::Admits(QStringView text) {
  for (QChar c : text) {
    if (!Plain(c)) return false;
  }
  return true;
}

qreal PairWidths::Advance(QChar c) {
  const auto found = advances_.constFind(c.unicode());
  if (found != advances_.cend()) return *found;
  const qreal width = metrics_.horizontalAdvance(QString(c));
  advances_.insert(c.unicode(), width);
  return width;
}

qreal PairWidths::Pair(QChar a, QChar b) {
  // The first character takes the high 16 bits, so order counts: "AV" gives 0x00410056 and "VA"
  // gives 0x00560041.
  const uint32_t key = (static_cast<uint32_t>(a.unicode()) << 16) | b.unicode();
  const auto found = pairs_.constFind(key);
  if (found != pairs_.cend()) return *found;
  if (pairs_.size() >= kMaxPairs) pairs_.clear();
  const QChar both[2] = {a, b};
  // With advances of 10 and 9 and a measured pair of 18, the adjustment is -1.
  const qreal adjustment =
      metrics_.horizontalAdvance(QString(both, 2)) - Advance(a) - Advance(b);
  pairs_.insert(key, adjustment);
  return adjustment;
}

qreal PairWidths::Width(QStringView text) {
  qreal width = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    width += Advance(text[i]);
    if (i > 0) width += Pair(text[i - 1], text[i]);
  }
  return width;
}

PairWidths& PairWidthsFor(const QFont& font) {
  static std::map<QString, std::unique_ptr<PairWidths>> cache;
  const QString key = font.key();
  auto found = cache.find(key);
  if (found == cache.end()) {
    // A ninth font empties the map before its own entry goes in, which destroys the eight held
    // until then.
    if (cache.size() >= kMaxFonts) cache.clear();
    found = cache.emplace(key, std::make_unique<PairWidths>(font)).first;
  }
  return *found->second;
}

}  // namespace taliq::fileops
