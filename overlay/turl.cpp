/*
 * Splits URLs, converts percent-encoded and HTML text, sorts HTTP status lines into three classes
 * and registers the factory that makes turl objects. The splitters narrow a view of the input and
 * copy just the resulting part, and the converters build their output in one pass from left to
 * right. None of them keeps state between calls; the factory alone holds a reference, to the
 * process it serves.
 */
#include "overlay/turl.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "foundation/encodings.h"
#include "foundation/process.h"
#include "foundation/text_clean.h"
#include "foundation/text_utf8.h"

namespace taliq::overlay {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // `text` alone is lowered, so `prefix` must be given in lower case.
  return text.size() >= prefix.size() && AsciiLower(text.substr(0, prefix.size())) == prefix;
}

// The first "/" at or after the 1-based position `from`, to the end; npos-free.
size_t SlashFrom(std::string_view url, size_t from) {
  return from - 1 <= url.size() ? url.find('/', from - 1) : std::string_view::npos;
}

bool IsUrlSafe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-.()[]_").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

void turl::init_vars() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

std::string turl::extract_dns_from_url(std::string_view url) {
  if (StartsWithNoCase(url, "http://")) url.remove_prefix(7);
  return std::string(url.substr(0, url.find('/')));
}

std::string turl::estrai_dns_da_url(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find('/')));
}

std::string turl::extract_document_from_url(std::string_view url) {
  const size_t from = StartsWithNoCase(url, "http://") ? 8 : 1;
  if (url.size() < from) return "/";
  const size_t slash = SlashFrom(url, from);
  return slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
}

std::string turl::estrai_documento_da_url(std::string_view url) {
  if (url.size() < 8) return std::string(url);
  const size_t slash = SlashFrom(url, 8);
  return slash == std::string_view::npos ? std::string() : std::string(url.substr(slash));
}

std::string turl::extract_path_from_url(std::string_view url) {
  if (url.size() < 2) return {};
  const size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(url.substr(0, slash));
}

std::string turl::URLdecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // i + 1 is at most text.size(), so substr cannot throw; near the end it returns one character
    // or none.
    const std::string_view hex = text.substr(i + 1, 2);
    out += static_cast<char>(HexToInt(hex) & 0xFF);
    // Skips what was really read, and the loop's ++i skips the "%": in "%41b" i goes from 0 to 2,
    // then to "b" at 3.
    i += hex.size();
  }
  return out;
}

std::string turl::URLencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Made unsigned before the shift, since a negative char would index outside kHex. Byte 0xC3
    // becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (IsUrlSafe(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string turl::HTMLDecode(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::string_view rest = text.substr(i);
    bool decoded = false;
    for (const auto& [entity, replacement] : kEntities) {
      // Output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
      if (rest.substr(0, entity.size()) == entity) {
        out += replacement;
        i += entity.size();
        decoded = true;
        break;
      }
    }
    if (!decoded && rest.substr(0, 2) == "&#") {
      const size_t semicolon = rest.find(';');
      uint32_t code = 0;
      // Requires at least one character between "&#" and ";".
      if (semicolon != std::string_view::npos && semicolon > 2) {
        const auto [end, ec] = std::from_chars(rest.data() + 2, rest.data() + semicolon, code);
        // The number must fill the space up to the ";", so "&#x41;" is refused. For "&#65;" the
        // semicolon is at 4, "A" is added and i moves by 5.
        if (ec == std::errc() && end == rest.data() + semicolon && code <= 0x10FFFF) {
          out += Utf8FromCodePoint(static_cast<char32_t>(code));
          i += semicolon + 1;
          decoded = true;
        }
      }
    }
    // Nothing has moved i here, so the loop would not end without the break.
    if (!decoded) {
      out.append(rest);
      break;
    }
  }
  return out;
}

uint8_t turl::HTTP_reply_code(std::string_view status_line) {
  const size_t blank = status_line.find(' ');
  const std::string first_word = AsciiLower(status_line.substr(0, blank));
  if (first_word.find("http") == std::string::npos) return 2;
  // The default falls in the 300 to 499 range, so a line with a missing or unreadable code answers
  // 2, like a real 404.
  int code = 404;
  if (blank != std::string_view::npos) {
    // Takes at most three characters: "HTTP/1.1 503 Busy" gives 503, which answers 1.
    const std::string_view digits = status_line.substr(blank + 1, 3);
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) code = value;
  }
  if (code >= 200 && code <= 299) return 0;
  if (code >= 300 && code <= 499) return 2;
  return 1;
}

void RegisterUrlFactory(tprocess& process) {
  // Both lambdas hold `process` by reference, so it must outlive the stored factory and each turl
  // made by it.
  process.factories.url = [&process] {
    UrlOptions options;
    options.OnLocalAddress = [&process](const std::string& local_ip) {
      // Tested at each call, because the node may not exist when a connection reports its address.
      if (process.zelk) process.zelk->SetLanIPS(local_ip);
    };
    return std::make_unique<turl>(std::move(options));
  };
}

}  // namespace taliq::overlay
