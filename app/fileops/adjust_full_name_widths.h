// PairWidths: the width of a text in one font added up from cached
// per-character advances and per-pair adjustments (kerning), for texts that
// the font shapes pair by pair. Measuring a text with QFontMetricsF shapes it
// whole every time; shortening a long name measures dozens of candidates that
// differ by one character, and a list of thousands of names repeats that for
// each. The sums here are exact in the texts they admit (advances are whole
// 1/64 px steps); a caller still compares with a real measurement before it
// trusts them.
//
// Ownership: PairWidthsFor hands out a cache entry that it owns; the entry
// lives until the cache drops it (the next call may).
// Threads: main thread only (fonts, and the cache is not locked).
#ifndef TALIQ_APP_FILEOPS_ADJUST_FULL_NAME_WIDTHS_H_
#define TALIQ_APP_FILEOPS_ADJUST_FULL_NAME_WIDTHS_H_

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QString>
#include <QStringView>
#include <cstdint>

namespace taliq::fileops {

class PairWidths {
 public:
  explicit PairWidths(const QFont& font);

  // True when `text` holds only characters whose shaping is a plain sum of
  // advances and pair kerning in common fonts: Latin, Greek, Cyrillic and
  // common punctuation, without marks, controls or format characters.
  static bool Admits(QStringView text);

  // The real measurement of `text` (shapes it).
  qreal Measured(const QString& text) const { return metrics_.horizontalAdvance(text); }
  // The advance of `c` alone.
  qreal Advance(QChar c);
  // What the pair `a` `b` adds to or takes from the sum of their advances.
  qreal Pair(QChar a, QChar b);
  // The sum of advances and pair adjustments of `text`.
  qreal Width(QStringView text);

 private:
  QFontMetricsF metrics_;
  QHash<char16_t, qreal> advances_;
  QHash<uint32_t, qreal> pairs_;
};

// The cached widths of `font` (its QFont::key()).
PairWidths& PairWidthsFor(const QFont& font);

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_ADJUST_FULL_NAME_WIDTHS_H_
