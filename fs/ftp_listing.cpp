/*
 * Reads one LIST line in a single pass, filling seven columns and building an entry from
 * permissions, size and name.
 */
#include "fs/ftp_listing.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "fs/ftp_endpoint.h"

namespace taliq {
namespace {

constexpr size_t kNameColumn = 6;
constexpr size_t kDateColumn = 5;
// The blanks that join the three parts of the date column.
constexpr int kDateBlanks = 2;

int64_t LeadingNumber(std::string_view text) {
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    // Tests before multiplying, so the value cannot overflow: 9223372036854775808 stops at
    // 922337203685477580.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) break;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<TAdvancedSearchRec> ParseFTPListingLine(std::string_view line) {
  std::array<std::string, kNameColumn + 1> columns;
  size_t column = 0;
  bool after_text = true;
  int date_blanks = 0;
  for (char c : line) {
    if (c == ' ' && column < kNameColumn) {
      if (after_text) {
        // The date keeps its first two separators. In "Jan  5 12:30 a  b.txt" the blanks after
        // "Jan" and "5" join the date, the one after "12:30" starts the name, and later blanks
        // belong to the name.
        if (column == kDateColumn && date_blanks < kDateBlanks) {
          columns[kDateColumn] += ' ';
          ++date_blanks;
        } else {
          ++column;
        }
      }
      after_text = false;
      continue;
    }
    columns[column] += c;
    after_text = true;
  }
  const std::string& name = columns[kNameColumn];
  // "total 12" fills two columns, so its name is empty and it is dropped here.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  TAdvancedSearchRec entry;
  entry.isDirectory = columns[0].find('d') != std::string::npos;
  entry.Path = ServerNameToUtf8(name);
  entry.Size = LeadingNumber(columns[4]);
  return entry;
}

}  // namespace taliq
