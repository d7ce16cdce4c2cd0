#include "ui/framework/decoded_skins.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/checksums.h"

namespace taliq::ui {
namespace {

constexpr std::array<char, 8> kMagic = {'T', 'Q', 'S', 'K', 'I', 'N', '1', '\n'};
// Larger than any skin; a header claiming more is not ours.
constexpr quint32 kLongestSide = 16384;

// The rows start 64 bytes into the file, which keeps them aligned for the
// painter's wide loads.
struct Header {
  std::array<char, 8> magic;
  quint32 width;
  quint32 height;
  quint32 bytes_per_line;
  quint32 format;
  quint64 pixel_bytes;
  std::array<char, 20> key;
  // Of the rows (and the format, see CrcSeed): a file changed after its
  // write (by another program, or by a disk that lost part of it) is a miss
  // rather than a wrong picture, or the right pixels in another format.
  quint32 pixels_crc32;
  std::array<char, 8> unused;
};
static_assert(sizeof(Header) == 64);

// The PNG bytes and Qt's version: another Qt may decode or convert the same
// bytes to other pixels.
std::array<char, 20> PngKey(QByteArrayView png) {
  QCryptographicHash hash(QCryptographicHash::Sha1);
  hash.addData(png);
  hash.addData(QByteArrayView(qVersion()));
  const QByteArray sha1 = hash.result();
  std::array<char, 20> key{};
  std::memcpy(key.data(), sha1.constData(), key.size());
  return key;
}

// The formats kept: four bytes a pixel, whose rows are copied as they are.
bool KeptFormat(quint32 format) {
  return format == quint32(QImage::Format_ARGB32_Premultiplied) ||
         format == quint32(QImage::Format_ARGB32) || format == quint32(QImage::Format_RGB32);
}

// Where the rows' checksum starts. The skins' files, premultiplied, were
// the first kept, and their checksum is of the rows alone: files written
// before the other formats were kept stay valid. The others start with the
// format, so that a file whose format field changed is a miss.
quint32 CrcSeed(quint32 format) {
  if (format == quint32(QImage::Format_ARGB32_Premultiplied)) return 0;
  return Crc32Update(0, reinterpret_cast<const uchar*>(&format), sizeof format);
}

QByteArray SkinFile(const QString& folder, const QString& name) {
  return QFile::encodeName(folder + "/" + name + ".skin");
}

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes it now; false when the close reports a failed write.
  bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Unmaps a file whose header says how long its pixels are.
void Unmap(void* mapping) {
  Header header;
  std::memcpy(&header, mapping, sizeof header);
  ::munmap(mapping, sizeof(Header) + header.pixel_bytes);
}

}  // namespace

QImage ReadDecodedSkin(const QString& folder, const QString& name, QByteArrayView png) {
  if (folder.isEmpty()) return QImage();
  Fd fd(::open(SkinFile(folder, name).constData(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return QImage();
  struct stat status {};
  Header header{};
  if (::fstat(fd.get(), &status) != 0 ||
      ::pread(fd.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    return QImage();
  }
  const quint64 row = quint64(header.width) * 4;
  if (header.magic != kMagic || !KeptFormat(header.format) || header.width == 0 ||
      header.height == 0 || header.width > kLongestSide || header.height > kLongestSide ||
      header.bytes_per_line != row || header.pixel_bytes != row * header.height ||
      quint64(status.st_size) != sizeof(Header) + header.pixel_bytes || header.key != PngKey(png)) {
    return QImage();
  }
  // Populated at once: one call maps every page, where touching them one by
  // one while painting would fault on each.
  const size_t length = sizeof(Header) + header.pixel_bytes;
  void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (mapping == MAP_FAILED) return QImage();
  // The header again from the mapping (the file may have been replaced since
  // it was read), and the rows against their checksum.
  const auto* pixels = static_cast<const uchar*>(mapping) + sizeof(Header);
  if (std::memcmp(mapping, &header, sizeof header) != 0 ||
      Crc32Update(CrcSeed(header.format), pixels, header.pixel_bytes) != header.pixels_crc32) {
    ::munmap(mapping, length);
    return QImage();
  }
  return QImage(pixels, int(header.width), int(header.height), int(header.bytes_per_line),
                QImage::Format(header.format), Unmap, mapping);
}

bool WriteDecodedSkin(const QString& folder, const QString& name, QByteArrayView png,
                      const QImage& image) {
  if (folder.isEmpty() || image.isNull() || !KeptFormat(quint32(image.format())) ||
      quint32(image.width()) > kLongestSide || quint32(image.height()) > kLongestSide ||
      !QDir().mkpath(folder)) {
    return false;
  }
  Header header{};
  header.magic = kMagic;
  header.width = quint32(image.width());
  header.height = quint32(image.height());
  header.bytes_per_line = header.width * 4;
  header.format = quint32(image.format());
  header.pixel_bytes = quint64(header.bytes_per_line) * header.height;
  header.key = PngKey(png);
  header.pixels_crc32 = CrcSeed(header.format);
  for (int y = 0; y < image.height(); ++y) {
    header.pixels_crc32 =
        Crc32Update(header.pixels_crc32, image.constScanLine(y), header.bytes_per_line);
  }
  const QByteArray target = SkinFile(folder, name);
  QByteArray temporary = target + ".XXXXXX";
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  bool written = WriteAll(fd.get(), reinterpret_cast<const char*>(&header), sizeof header);
  for (int y = 0; written && y < image.height(); ++y) {
    written = WriteAll(fd.get(), reinterpret_cast<const char*>(image.constScanLine(y)),
                       header.bytes_per_line);
  }
  written = fd.Close() && written;
  if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
    ::unlink(temporary.constData());
    return false;
  }
  return true;
}

}  // namespace taliq::ui
