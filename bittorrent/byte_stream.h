// Positioned byte streams under the bencode decoder, the metainfo parser and the resume files:
// `ByteStream` (read, seek, size), `MemoryStream` over bytes the caller keeps alive, and
// `FileStream`, an open file that it owns and closes.
//
// A stream belongs to one thread at a time; nothing here locks.
#ifndef TALIQ_BITTORRENT_BYTE_STREAM_H_
#define TALIQ_BITTORRENT_BYTE_STREAM_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace taliq::bittorrent {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads up to `size` bytes at the position and advances past them. Returns the count read,
  // 0 at the end, -1 on a failure.
  virtual int64_t Read(void* data, int64_t size) = 0;
  // The position of the next byte to read, counted from the start.
  virtual int64_t Position() const = 0;
  // Moves to `position` (0 to Size()). Returns false, moving nothing, when it lies outside.
  virtual bool Seek(int64_t position) = 0;
  virtual int64_t Size() const = 0;

  // The next byte (0 to 255), or -1 at the end or on a failure.
  int ReadByte();
  // Bytes left after the position.
  int64_t Remaining() const { return Size() - Position(); }
};

// Reads bytes that the caller owns and keeps alive for the stream's life.
class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::string_view bytes) : bytes_(bytes) {}

  int64_t Read(void* data, int64_t size) override;
  int64_t Position() const override { return position_; }
  bool Seek(int64_t position) override;
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::string_view bytes_;
  int64_t position_ = 0;
};

// An open file. Moves only; the destructor closes it.
class FileStream final : public ByteStream {
 public:
  enum class Mode {
    kRead,        // an existing file, read only
    kReadWrite,   // an existing file, read and write, content kept
    kCreate,      // made or emptied, read and write (mode 0600)
  };

  FileStream() = default;
  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&& other) noexcept;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() override;

  // Opens `path` in `mode`. Returns false (errno kept) when it cannot; the stream stays closed.
  // Links are not followed in the last element, so a planted link cannot redirect a write.
  bool Open(const std::string& path, Mode mode);
  void Close();
  bool is_open() const { return fd_ >= 0; }

  int64_t Read(void* data, int64_t size) override;
  int64_t Position() const override { return position_; }
  bool Seek(int64_t position) override;
  int64_t Size() const override;

  // Writes all `size` bytes at the position and advances. Returns false on a failure, the
  // position then standing after what was written.
  bool Write(const void* data, int64_t size);
  bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
  // Sets the file's length; the position is kept (it may then lie past the end).
  bool Truncate(int64_t size);
  // Whether any of the `length` bytes at `offset` may have been written: false only when the
  // file system reports the whole range as a hole of a sparse file.
  bool HoldsData(int64_t offset, int64_t length) const;

 private:
  int fd_ = -1;
  int64_t position_ = 0;
};

// Reads a whole file of at most `limit` bytes into `out`. False when it cannot be opened or
// read, or is larger.
bool ReadWholeFile(const std::string& path, int64_t limit, std::string* out);

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_BYTE_STREAM_H_
