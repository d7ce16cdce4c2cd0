/*
 * Reads the fixed-offset ID3v1 tag from the last 128 bytes of a stream and names its genre.
 * ReadFromFile clears the fields first, so nothing carries over from an earlier file, and fills
 * them only when those bytes begin with "TAG". The genre is kept as a number and looked up in the
 * shared table when asked for. Reading assigns the fields directly; the trimming applies to values
 * given through the setters.
 */
#include "library/media/id3v1.h"

#include "library/media/media_text.h"

namespace taliq {
namespace {

std::string TrimRight(std::string_view v) {
  size_t end = v.size();
  while (end > 0 && static_cast<unsigned char>(v[end - 1]) <= ' ') --end;
  return std::string(v.substr(0, end));
}

}  // namespace

const std::array<std::string_view, kID3v1GenreCount>& ID3v1Genres() {
  // The position is the genre number stored in files (0 Blues, 17 Rock), so moving or inserting a
  // name would rename the genres of existing files. A list that is too short still compiles and
  // leaves empty names at its end.
  static constexpr std::array<std::string_view, kID3v1GenreCount> kGenres = {
      "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop",
      "Jazz", "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock",
      "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack",
      "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance",
      "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise",
      "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
      "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic",
      "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
      "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
      "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk",
      "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock",
      "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic",
      "Bluegrass", "Avantgarde", "Gothic Rock", "Progessive Rock", "Psychedelic Rock",
      "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",
      "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony",
      "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
      "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
      "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
      "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat",
      "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover",
      "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Trash Metal", "Anime",
      "JPop", "Synthpop"};
  return kGenres;
}

void TID3v1::ResetData() {
  FExists = false;
  FVersionID = 1;
  FTitle.clear();
  FArtist.clear();
  FAlbum.clear();
  FYear.clear();
  FComment.clear();
  FTrack = 0;
  // 0 would mean Blues; 255 lies outside the table, so FGetGenre gives an empty name.
  FGenreID = 255;
}

bool TID3v1::ReadFromFile(MediaFile& stream) {
  ResetData();
  // A shorter file has no room for a tag, and the seek below would go before its start.
  if (stream.Size() < 128) return true;
  stream.Seek(stream.Size() - 128);
  char tag[128];
  if (!stream.ReadExact(tag, sizeof tag)) return false;
  const std::string_view t(tag, sizeof tag);
  if (t.substr(0, 3) == "TAG") {
    FExists = true;
    // The tag's texts are 8-bit; the records hold UTF-8.
    FTitle = media::Windows1252ToUtf8(media::UpToZero(t.substr(3, 30)));
    // The fields follow each other without gaps: 3 + 30 = 33, 33 + 30 = 63, 63 + 30 = 93. A text
    // that fills its field has no closing zero, so the fixed length is what bounds it.
    FArtist = media::Windows1252ToUtf8(media::UpToZero(t.substr(33, 30)));
    FAlbum = media::Windows1252ToUtf8(media::UpToZero(t.substr(63, 30)));
    FYear = media::Windows1252ToUtf8(media::UpToZero(t.substr(93, 4)));
    FGenreID = static_cast<uint8_t>(t[127]);
  }
  return true;
}

std::string TID3v1::FGetGenre() const {
  return FGenreID < kID3v1GenreCount ? std::string(ID3v1Genres()[FGenreID]) : std::string();
}

// Blanks at the front stay: "  Blue  " becomes "  Blue".
void TID3v1::FSetTitle(std::string_view v) { FTitle = TrimRight(v); }
void TID3v1::FSetArtist(std::string_view v) { FArtist = TrimRight(v); }
void TID3v1::FSetAlbum(std::string_view v) { FAlbum = TrimRight(v); }
void TID3v1::FSetYear(std::string_view v) { FYear = TrimRight(v); }
void TID3v1::FSetComment(std::string_view v) { FComment = TrimRight(v); }

}  // namespace taliq
