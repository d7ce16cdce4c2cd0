// Decoded skins kept in files, so that a later start maps a skin's pixels
// from the page cache instead of decoding its PNG again (and touching every
// page of a freshly allocated image while doing so).
//
// One file per skin, NAME.skin in the folder given: a header (the size, the
// row length, the pixel format, and the SHA-1 of the PNG bytes the pixels
// were decoded from and of the version of Qt that decoded them, and the
// CRC-32 of the rows, and of the format when it is not the skins'), then
// the rows, in that format: ARGB32 premultiplied (the skins), or ARGB32 or
// RGB32 (the pictures of the image store, kept as Qt's PNG reader gives
// them). A file is taken only when its header, size and rows agree and it
// came from the PNG the program carries now, decoded by the Qt it runs on;
// anything else is a miss, and the caller decodes.
// A file is written whole under a temporary name and renamed over the old
// one, so a reader sees the old file or the new one, never a part. Files are
// only ever replaced, never rewritten in place: a mapped file stays valid.
//
// Threads: any thread; nothing here is shared between calls.
#ifndef TALIQ_UI_FRAMEWORK_DECODED_SKINS_H_
#define TALIQ_UI_FRAMEWORK_DECODED_SKINS_H_

#include <QByteArrayView>
#include <QImage>
#include <QString>

namespace taliq::ui {

// The image `folder` keeps for the skin `name` decoded from the PNG bytes
// `png`, in the format it was kept in, mapped read-only and shared with the
// page cache (a QImage over the mapping: a change to it copies the pixels
// first). A null image when the folder keeps none, or one for other PNG
// bytes, or one whose header or size is wrong.
QImage ReadDecodedSkin(const QString& folder, const QString& name, QByteArrayView png);

// Keeps `image`, the skin `name` decoded from `png`, in `folder` (made when
// missing) for ReadDecodedSkin. Only ARGB32 (premultiplied or not) and RGB32
// images are kept. False, leaving any earlier file as it was, when it cannot be written.
bool WriteDecodedSkin(const QString& folder, const QString& name, QByteArrayView png,
                      const QImage& image);

}  // namespace taliq::ui

#endif  // TALIQ_UI_FRAMEWORK_DECODED_SKINS_H_
