/*
 * Builds and reads the bar-separated texts that two devices exchange. A request made by
 * DeviceRequestText is read at the other end by ParseDeviceRequest, answered through one of the
 * three reply builders, and that reply is read by ParseDeviceReply. The readers share one
 * technique: each helper cuts its part off the front of a string_view, so the cuts must run in the
 * order in which the builders append. The path field is echoed byte for byte and not encoded
 * again, which lets a reply's key equal the one from DeviceRequestKey. No state is kept between
 * calls.
 */
#include "fs/remote_requests.h"

#include <array>
#include <charconv>
#include <utility>

#include "foundation/paths.h"

namespace taliq {
namespace {

constexpr std::string_view kRequestHead = "zelk|";
constexpr std::string_view kReplyHead = "quor|";
// CutSession wants a bar after each of the eleven fields, the last one included. The session text
// given to a builder therefore holds ten bars, and the builder appends the eleventh.
constexpr int kSessionFields = 11;
constexpr int kPinField = 5;  // zero-based: the first side's PIN

// The order must match DeviceCommand's, since CommandWord uses the enum value as index and
// CommandFromWord casts the index back. An entry inserted in only one of the two lists would shift
// the commands after it.
constexpr std::array<std::string_view, 10> kWords = {"dir", "dl", "ul", "fe", "de",
                                                     "fd",  "dd", "dm", "fr", "dr"};

// Cuts the text up to the next "|" (which goes too) off `rest`; nothing when
// there is no "|".
std::optional<std::string_view> CutField(std::string_view& rest) {
  const size_t bar = rest.find('|');
  // `rest` stays as it was when there is no bar. An empty field does count as found: "|x" gives ""
  // and leaves "x".
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view field = rest.substr(0, bar);
  rest.remove_prefix(bar + 1);
  return field;
}

bool AllDigits(std::string_view text) {
  // The loop finds nothing to reject in an empty text, so without this line an empty number would
  // pass.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal number without sign that fits 64 bits signed.
std::optional<int64_t> ReadCount(std::string_view text) {
  // from_chars would accept a leading minus, so the digits are checked first. Its error code then
  // catches overflow: 9223372036854775807 is read, 9223372036854775808 gives nothing.
  if (!AllDigits(text)) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The session at the front of `rest`, cut off with its last "|".
std::optional<DeviceSession> CutSession(std::string_view& rest) {
  DeviceSession session;
  for (int i = 0; i < kSessionFields; ++i) {
    std::optional<std::string_view> field = CutField(rest);
    if (!field) return std::nullopt;
    // Fields 0, 5 and 10 may hold any text; the other eight must be digits and not empty. The last
    // one is cut off but not kept.
    const bool pin_field = i == kPinField || i == kSessionFields - 1;
    if (i == 0) {
      session.guid = std::string(*field);
    } else if (i == kPinField) {
      session.first_pin = std::string(*field);
    } else if (!pin_field && !AllDigits(*field)) {
      return std::nullopt;
    }
  }
  if (session.guid.empty()) return std::nullopt;
  return session;
}

// The quoted field at the front of `rest` (quotes included), cut off.
std::optional<std::string_view> CutQuoted(std::string_view& rest) {
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  // The first quote after the opening one closes the field, which works because a quote inside a
  // path travels as %22.
  const size_t close = rest.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view field = rest.substr(0, close + 1);
  rest.remove_prefix(close + 1);
  return field;
}

std::string Number(int64_t value) { return std::to_string(value); }

std::string ReplyStart(std::string_view session_text, DeviceCommand command) {
  std::string text(kReplyHead);
  text += session_text;
  text += '|';
  text += CommandWord(command);
  text += '|';
  return text;
}

// The reply's echo of the request's path field.
std::string_view EchoedField(const DeviceRequest& request) {
  std::string_view field = request.path_field;
  // For the field "A|B" this leaves B and the closing quote. Without a bar, npos + 1 wraps to 0
  // and the field stays whole.
  if (IsRenameCommand(request.command)) field.remove_prefix(field.find('|') + 1);
  return field;
}

// Reads one entry in the order DeviceListingReplyText writes it and leaves `rest` at the next.
// Within a chain each cut is tried only after the one before it succeeded, so testing the last
// optional covers the whole chain. A failure can leave `rest` partly consumed, which does not
// matter because ParseDeviceReply then gives up the reply.
std::optional<TAdvancedSearchRec> CutListingEntry(std::string_view& rest) {
  std::optional<std::string_view> directory = CutField(rest);
  std::optional<std::string_view> subfolders = directory ? CutField(rest) : std::nullopt;
  if (!subfolders) return std::nullopt;
  std::optional<std::string_view> quoted = CutQuoted(rest);
  if (!quoted || rest.empty() || rest.front() != '|') return std::nullopt;
  rest.remove_prefix(1);
  std::optional<std::string_view> attr = CutField(rest);
  std::optional<std::string_view> size = attr ? CutField(rest) : std::nullopt;
  std::optional<std::string_view> time = size ? CutField(rest) : std::nullopt;
  if (!time) return std::nullopt;

  TAdvancedSearchRec entry;
  entry.isDirectory = *directory == "1";
  entry.hasSubfolders = *subfolders == "1";
  std::optional<std::string> path = DecodeDevicePath(quoted->substr(1, quoted->size() - 2));
  if (!path) return std::nullopt;
  entry.Path = path->size() > 3 ? ExtractFileName(*path) : std::move(*path);
  std::string_view attr_digits = *attr;
  // ReadCount takes no sign, so the minus is stripped here and put back below. The two limits are
  // those of a 32-bit signed number: "-2147483648" passes, "2147483648" does not. The negation
  // happens in 64 bits, where it cannot overflow.
  const bool negative = !attr_digits.empty() && attr_digits.front() == '-';
  if (negative) attr_digits.remove_prefix(1);
  std::optional<int64_t> attr_value = ReadCount(attr_digits);
  if (!attr_value || *attr_value > (negative ? 2147483648LL : 2147483647LL)) return std::nullopt;
  entry.Attr = static_cast<int32_t>(negative ? -*attr_value : *attr_value);
  std::optional<int64_t> size_value = ReadCount(*size);
  std::optional<int64_t> time_value = ReadCount(*time);
  if (!size_value || !time_value) return std::nullopt;
  entry.Size = *size_value;
  entry.Time = static_cast<uint32_t>(static_cast<uint64_t>(*time_value));
  return entry;
}

}  // namespace

std::string_view CommandWord(DeviceCommand command) {
  return kWords[static_cast<size_t>(command)];
}

std::optional<DeviceCommand> CommandFromWord(std::string_view word) {
  for (size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == word) return static_cast<DeviceCommand>(i);
  }
  return std::nullopt;
}

bool IsRenameCommand(DeviceCommand command) {
  return command == DeviceCommand::fr || command == DeviceCommand::dr;
}

std::string EncodeDevicePath(std::string_view path) {
  std::string encoded;
  encoded.reserve(path.size());
  for (char c : path) {
    switch (c) {
      // The percent sign needs encoding too, or a file really named "a%7Cb" would come back as
      // "a|b". It travels as "a%257Cb".
      case '%':
        encoded += "%25";
        break;
      case '"':
        encoded += "%22";
        break;
      case '|':
        encoded += "%7C";
        break;
      default:
        encoded += c;
    }
  }
  return encoded;
}

std::optional<std::string> DecodeDevicePath(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // i + 2 is the index of the second hex digit. "%4" is too short (2 >= 2), while "%41" fits
      // (2 < 3) and gives 4 * 16 + 1 = 65, an "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      // Skipping both digits keeps decoded output from being decoded again: "%2541" gives "%41",
      // not "A".
      i += 2;
    }
    // A NUL would cut the path short where the system reads it.
    if (c == '\0') return std::nullopt;
    decoded += c;
  }
  return decoded;
}

std::string DevicePathField(DeviceCommand command, std::string_view uri,
                            std::string_view second_uri) {
  std::string field = "\"" + EncodeDevicePath(uri);
  // This is the one bare bar in the field, as bars inside either URI have become %7C, so a reader
  // can split here before it decodes.
  if (IsRenameCommand(command)) field += "|" + EncodeDevicePath(second_uri);
  field += '"';
  return field;
}

std::string DeviceRequestKey(DeviceCommand command, std::string_view path_field) {
  // For dr and the field "A|B" the key is dr|B followed by the closing quote; for fe and "A" it is
  // fe|"A" with both quotes. The old URI plays no part in a rename's key.
  if (IsRenameCommand(command)) {
    const size_t bar = path_field.find('|');
    if (bar != std::string_view::npos) path_field.remove_prefix(bar + 1);
  }
  std::string key(CommandWord(command));
  key += '|';
  key += path_field;
  return key;
}

std::string DeviceRequestText(std::string_view session_text, DeviceCommand command,
                              std::string_view path_field, int64_t offset, int64_t size,
                              std::string_view data) {
  std::string text(kRequestHead);
  text += session_text;
  text += '|';
  text += CommandWord(command);
  text += '|';
  text += path_field;
  if (command == DeviceCommand::dl || command == DeviceCommand::ul) {
    text += '|' + Number(offset) + '|' + Number(size);
    // The data goes last and unencoded, because the reader takes everything after the size's bar
    // as data. It may thus contain bars and quotes. A dl text ends with the size and has no bar
    // after it.
    if (command == DeviceCommand::ul) {
      text += '|';
      text += data;
    }
  }
  return text;
}

std::optional<DeviceRequest> ParseDeviceRequest(std::string_view text) {
  if (!text.starts_with(kRequestHead)) return std::nullopt;
  text.remove_prefix(kRequestHead.size());
  DeviceRequest request;
  std::optional<DeviceSession> session = CutSession(text);
  if (!session) return std::nullopt;
  request.session = std::move(*session);
  std::optional<std::string_view> word = CutField(text);
  std::optional<DeviceCommand> command = word ? CommandFromWord(*word) : std::nullopt;
  if (!command) return std::nullopt;
  request.command = *command;
  std::optional<std::string_view> field = CutQuoted(text);
  if (!field) return std::nullopt;
  request.path_field = std::string(*field);
  std::string_view inner = field->substr(1, field->size() - 2);
  if (IsRenameCommand(request.command)) {
    // The split comes before the decoding, since a decoded %7C would look like the separator:
    // a%7Cb|c must give "a|b" and "c".
    const size_t bar = inner.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    std::optional<std::string> first = DecodeDevicePath(inner.substr(0, bar));
    std::optional<std::string> second = DecodeDevicePath(inner.substr(bar + 1));
    if (!first || !second) return std::nullopt;
    request.uri = std::move(*first);
    request.second_uri = std::move(*second);
  } else {
    if (inner.find('|') != std::string_view::npos) return std::nullopt;
    std::optional<std::string> uri = DecodeDevicePath(inner);
    if (!uri) return std::nullopt;
    request.uri = std::move(*uri);
  }

  if (request.command == DeviceCommand::dl || request.command == DeviceCommand::ul) {
    if (text.empty() || text.front() != '|') return std::nullopt;
    text.remove_prefix(1);
    std::optional<std::string_view> offset = CutField(text);
    if (!offset) return std::nullopt;
    // For dl the size is all that is left, so anything after its digits makes ReadCount fail. For
    // ul it ends at the next bar, and the remainder, possibly empty, is the data.
    std::string_view size = text;
    if (request.command == DeviceCommand::ul) {
      std::optional<std::string_view> cut = CutField(text);
      if (!cut) return std::nullopt;
      size = *cut;
      request.data = std::string(text);
    }
    std::optional<int64_t> offset_value = ReadCount(*offset);
    std::optional<int64_t> size_value = ReadCount(size);
    if (!offset_value || !size_value) return std::nullopt;
    request.offset = *offset_value;
    request.size = *size_value;
  } else if (!text.empty()) {
    return std::nullopt;
  }
  return request;
}

std::string DeviceListingReplyText(std::string_view session_text, const DeviceRequest& request,
                                   const std::vector<TAdvancedSearchRec>& entries) {
  std::string text = ReplyStart(session_text, request.command);
  text += EchoedField(request);
  // Written even without entries, because ParseDeviceReply requires a bar after the path field. An
  // empty folder's reply ends here and reads back as zero entries.
  text += '|';
  for (const TAdvancedSearchRec& entry : entries) {
    text += entry.isDirectory ? "1|" : "0|";
    text += entry.hasSubfolders ? "1" : "0";
    text += "|\"" + EncodeDevicePath(entry.Path) + "\"|";
    // Each entry closes with its own bar, so entries follow one another without a separator. A
    // folder "a|b" with subfolders, Attr 16, Size 0 and Time 5 becomes 1|1|"a%7Cb"|16|0|5|.
    text += Number(entry.Attr) + '|' + Number(entry.Size) + '|' + Number(entry.Time) + '|';
  }
  return text;
}

std::string DevicePieceReplyText(std::string_view session_text, const DeviceRequest& request,
                                 int64_t next_offset, int64_t size, std::string_view data) {
  std::string text = ReplyStart(session_text, request.command);
  text += EchoedField(request);
  text += '|' + Number(next_offset) + '|' + Number(size);
  if (request.command == DeviceCommand::dl) {
    text += '|';
    text += data;
  }
  return text;
}

std::string DeviceAnswerReplyText(std::string_view session_text, const DeviceRequest& request,
                                  bool answer) {
  std::string text = ReplyStart(session_text, request.command);
  text += EchoedField(request);
  text += answer ? "|true" : "|false";
  return text;
}

std::optional<DeviceReply> ParseDeviceReply(std::string_view text) {
  if (!text.starts_with(kReplyHead)) return std::nullopt;
  text.remove_prefix(kReplyHead.size());
  DeviceReply reply;
  std::optional<DeviceSession> session = CutSession(text);
  if (!session) return std::nullopt;
  reply.session = std::move(*session);
  std::optional<std::string_view> word = CutField(text);
  std::optional<DeviceCommand> command = word ? CommandFromWord(*word) : std::nullopt;
  if (!command) return std::nullopt;
  reply.command = *command;

  std::string_view field;
  if (IsRenameCommand(reply.command)) {
    // The echo is the new URI and the closing quote.
    const size_t quote = text.find('"');
    if (quote == std::string_view::npos) return std::nullopt;
    // EchoedField cut the opening quote away with the old URI, so CutQuoted would refuse this
    // field. The closing quote is kept because DeviceRequestKey keeps it.
    field = text.substr(0, quote + 1);
    text.remove_prefix(quote + 1);
  } else {
    std::optional<std::string_view> quoted = CutQuoted(text);
    if (!quoted) return std::nullopt;
    field = *quoted;
  }
  if (text.empty() || text.front() != '|') return std::nullopt;
  text.remove_prefix(1);
  reply.key = std::string(CommandWord(reply.command)) + '|' + std::string(field);

  switch (reply.command) {
    case DeviceCommand::dir:
      // One unreadable entry discards the whole reply, including the entries already read.
      while (!text.empty()) {
        std::optional<TAdvancedSearchRec> entry = CutListingEntry(text);
        if (!entry) return std::nullopt;
        reply.entries.push_back(std::move(*entry));
      }
      break;
    case DeviceCommand::dl:
    case DeviceCommand::ul: {
      std::optional<std::string_view> next = CutField(text);
      if (!next) return std::nullopt;
      std::string_view size = text;
      if (reply.command == DeviceCommand::dl) {
        std::optional<std::string_view> cut = CutField(text);
        if (!cut) return std::nullopt;
        size = *cut;
        reply.data = std::string(text);
      }
      std::optional<int64_t> next_value = ReadCount(*next);
      std::optional<int64_t> size_value = ReadCount(size);
      if (!next_value || !size_value) return std::nullopt;
      reply.next_offset = *next_value;
      reply.size = *size_value;
      break;
    }
    default:
      // Only the exact text "true" is a yes; anything else, even an empty result, reads as false.
      reply.answer = text == "true";
      break;
  }
  return reply;
}

}  // namespace taliq
