// AdjustFullName: shortens a display text to a pixel width by cutting
// characters from its middle, alternately from the end of the first half and
// the start of the second, and inserting "..." between them. Widths are those
// of the framework's caption font (QFontMetricsF of ui::CaptionFont()).
//
// Threads: main thread (fonts).
#ifndef TALIQ_APP_FILEOPS_ADJUST_FULL_NAME_H_
#define TALIQ_APP_FILEOPS_ADJUST_FULL_NAME_H_

#include <QFont>
#include <QString>

namespace taliq::fileops {

// The shortened text with every "&" doubled to "&&". A text that fits comes
// back unchanged except for the doubling. The cutting stops once the text is
// no wider than 16 px, so a width that not even "..." fits still ends.
QString AdjustFullName(const QString& text, int max_width);
// The same in `font`.
QString AdjustFullName(const QString& text, int max_width, const QFont& font);

// A text of AdjustFullName as a label shows it: "&&" back to "&", and the
// markup characters escaped (file names and adapter errors are never markup).
QString DisplayText(const QString& adjusted);

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_ADJUST_FULL_NAME_H_
