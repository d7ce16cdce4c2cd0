// `TTorrentParser` reads a ".torrent" file, or a bare info dictionary received by metadata
// exchange, into a flat description: name, files, piece length, piece hashes, trackers and the
// 20-byte info hash (the SHA-1 of the info value's exact bytes).
//
// `Load` keeps the historical contract: it returns false only when nothing decodes or the
// structure is of the wrong kind, and reports missing fields as lines in `Errors()`. On top of
// that it judges whether the description can build a transfer: `Refused()` is true (with a
// line saying why) when a length is negative, the total is 0, the piece length is 0 or above
// 256 MiB, the piece-hash count is not ceil(total / piece length), a required info field is
// missing or a file's cleaned name is empty, "." or "..". A missing "announce" is allowed.
//
// A parser belongs to one thread at a time.
#ifndef TALIQ_BITTORRENT_TORRENT_PARSER_H_
#define TALIQ_BITTORRENT_TORRENT_PARSER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bittorrent/byte_stream.h"

namespace taliq::bittorrent {

inline constexpr int64_t kMaxPieceLength = int64_t{256} << 20;

struct TTorrentSubFile {
  TTorrentSubFile(std::string name, int64_t offset, int64_t length, std::string path)
      : Name(std::move(name)), Path(std::move(path)), Length(length), Offset(offset),
        Left(length) {}

  std::string Name;      // the file's own name, the last path element
  std::string Path;      // folders above it inside the torrent, each followed by "/"
  std::string Filename;  // not filled by the parser
  int64_t Length = 0;
  int64_t Offset = 0;    // sum of the lengths of all earlier files
  int64_t Left = 0;
};

struct TTorrentPiece {
  std::array<uint8_t, 20> hashValue{};
};

class TTorrentParser {
 public:
  TTorrentParser() = default;

  // Reads the bencoded metainfo at the stream's position (see the header comment).
  bool Load(ByteStream& stream);
  // Empties name, size, count, files, errors, pieces, the multi-file mark, the announce URL and
  // the refusal; comment, encoding, info hash, piece length, private flag, date and the
  // announce list stay, as callers that reuse a parser expect.
  void Clear();
  // Describes a torrent without loading one; the date becomes now.
  void Init(std::string announce, std::string name, std::string comment, std::string hash_value,
            int64_t size, bool multifile);

  const std::string& Name() const { return name_; }
  const std::string& Comment() const { return comment_; }
  int64_t Size() const { return size_; }
  double Date() const { return date_; }  // days since 1899-12-30
  int32_t Count() const { return count_; }
  const std::vector<std::string>& Errors() const { return errors_; }
  const std::string& HashValue() const { return hash_value_; }
  const std::string& Encoding() const { return encoding_; }
  bool Multifile() const { return multifile_; }
  const std::vector<TTorrentSubFile>& Files() const { return files_; }
  const std::string& Announce() const { return announce_; }
  const std::vector<std::string>& Announces() const { return announces_; }
  const std::vector<TTorrentPiece>& Pieces() const { return pieces_; }
  int32_t PieceLength() const { return piece_length_; }
  bool isPrivate() const { return is_private_; }
  bool Refused() const { return refused_; }

 private:
  void Refuse(std::string line);
  void Judge(int64_t raw_piece_length, bool negative_length, bool total_overflow);

  std::string name_;
  std::string comment_;
  int64_t size_ = 0;
  double date_ = 0;
  int32_t count_ = 0;
  std::vector<std::string> errors_;
  std::string hash_value_;
  std::string encoding_;
  bool multifile_ = false;
  std::vector<TTorrentSubFile> files_;
  std::string announce_;
  std::vector<std::string> announces_;
  std::vector<TTorrentPiece> pieces_;
  int32_t piece_length_ = 0;
  bool is_private_ = false;
  bool refused_ = false;
};

// `name` fit for a message: control bytes and the backslash as "\xNN" escapes.
std::string PrintableName(std::string_view name);

// `name` as a file or folder name: the characters not allowed in file names replaced.
// Returns false when the result is empty, "." or "..", which would name no file of its own.
bool CleanTorrentName(std::string_view name, std::string* cleaned);

}  // namespace taliq::bittorrent

#endif  // TALIQ_BITTORRENT_TORRENT_PARSER_H_
