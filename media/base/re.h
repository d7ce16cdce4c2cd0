// A small backtracking regular-expression engine over UTF-16 text, for picking values out of
// protocol header fields ("client_port=5000-5001", "server_port=6970-6971", ...).
//
// Syntax: literals; "." any character; "^" and "$" the start and end of the text; classes
// "[...]" and "[^...]" with ranges a-b ("]" right after the opening "[" or "[^" is a member, "-"
// first or last is literal, a class without its "]" runs to the end of the pattern); groups
// "(...)" with alternatives "|", numbered 1, 2, ... by their opening parentheses (a ")" outside
// any group is a literal); quantifiers "*", "+", "?", "{m}", "{m,}", "{m,n}", "{,n}" (blanks
// allowed inside the braces; a quantifier that opens the pattern does nothing, one that opens a
// group or an alternative applies to the group); "\" before one of $ ( ) * + . ? [ \ ^ { | makes
// it literal, "\d" (a digit 1..9 naming a group opened before it) is a back-reference. No case
// folding, no predefined classes.
//
// Matching differs from ECMAScript and POSIX on purpose, because the header extraction of the
// streaming components depends on it:
//  - every element repeats greedily and gives back one repetition at a time while what follows
//    it in its branch fails;
//  - a group takes the longest of its alternatives (the first of equally long ones), matched
//    without what follows the group, and never revisits that choice; what follows may take back
//    what the group consumed beyond the mandatory lengths along its chosen alternative, in steps
//    of that mandatory length (one unit when it is 0), so "\*(.*)\*(.*)" splits "*a*b" into
//    "a" and "b";
//  - an attempt never succeeds with an empty match unless a non-group element (an anchor, a
//    character) matched in it, so "x*" finds nothing in "abc" and "[0-9]*" skips ahead to the
//    first digit;
//  - a group repeated several times records the start of its first repetition and the length of
//    all of them; a back-reference matches the group's chosen alternative again (a pattern, not
//    the same text) and consumes the length of the group's latest repetition.
// Positions are 1-based UTF-16 unit positions; lengths count UTF-16 units.
//
// Thread safety: an expression array records its matches in place, so one array serves one
// thread at a time; the forms that take a pattern compile their own and may run anywhere.
#ifndef TALIQ_MEDIA_BASE_RE_H_
#define TALIQ_MEDIA_BASE_RE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::media::re {

// Results of parse and rematch.
inline constexpr int32_t kReNoMatch = -1;       // rematch: no match
inline constexpr int32_t kReNoOuterGroup = -4;  // parse: the array could not be made
inline constexpr int32_t kReBadArray = -5;      // rematch: no array, or element 0 no group
inline constexpr int32_t kReOpenBrace = -10;    // parse: "{" without "}"
inline constexpr int32_t kReBraceRange = -11;   // parse: {m,n} with n below m
inline constexpr int32_t kReBadEscape = -12;    // parse: "\" before a character it cannot escape
inline constexpr int32_t kReBadBackReference = -13;  // parse: "\d" naming no group opened so far
inline constexpr int32_t kReTrailingEscape = -14;    // parse: the pattern ends in "\"
inline constexpr int32_t kReEmptyClass = -15;        // parse: the pattern ends in "[" or "[^"

// "No limit" as a repetition count.
inline constexpr int32_t kReUnlimited = 2147483647;

enum unaREKind : uint8_t {
  unareLiteral = 0,
  unareAny = 1,
  unareClass = 2,
  unareAnchor = 3,
  unareBackReference = 4,
  unareGroup = 6,
};

// One element of an expression array. Element 0 is the group standing for the whole pattern.
struct unaREElement {
  unaREKind kind = unareLiteral;
  int32_t minRepeat = 1;
  int32_t maxRepeat = 1;
  // Anchor: 0 start of the text, 1 its end. Class: 1 when negated.
  int32_t param = 0;
  // The following element of the same branch; 0 at the end of a branch.
  int32_t next = 0;

  // Match record of the current attempt (1-based start, 0 for none; a group keeps the earliest
  // start of its repetitions). A group's mandatory length is the sum of the mandatory lengths
  // along its chosen alternative over its mandatory repetitions.
  int32_t matchStart = 0;
  int32_t mandatoryLength = 0;
  int32_t totalLength = 0;

  // Literal: the character.
  char16_t literal = 0;
  // Class: the members, ranges expanded; ASCII members also in the bitmap, the others sorted.
  std::u16string members;
  uint64_t asciiMembers[2] = {0, 0};
  std::u16string wideMembers;
  // Group: its number (0 for element 0). Back-reference: the index of the group element.
  int32_t groupNumber = 0;
  int32_t groupElement = 0;
  // Group: the first element of each alternative, and the one chosen by its last match (-1 for
  // none).
  std::vector<int32_t> alternatives;
  int32_t chosen = -1;

  // Matching state: the mandatory length along the chosen alternative at its last match (the
  // group's give-back step), and whether the group is being matched (a back-reference to a group
  // it stands in fails instead of recursing for ever).
  int32_t chosenMandatory = 0;
  // Group: the length of its latest repetition, which a back-reference consumes.
  int32_t lastLength = 0;
  bool busy = false;
};

// A compiled pattern.
struct unaExpressionArray {
  std::vector<unaREElement> elements;
  // Element index of each group by number (index 0: element 0).
  std::vector<int32_t> groups;
  // Set during an attempt once an element other than a group matched.
  bool nonGroupMatched = false;
};

using unaExpression = std::unique_ptr<unaExpressionArray>;

// Compiles `pattern` into `expression` (made when null, emptied and reused otherwise). 0, or
// one of the parse error codes above; after an error the array is left empty.
int32_t parse(std::u16string_view pattern, unaExpression& expression);

// Frees the array.
void disposeEA(unaExpression& expression);

// The 1-based position of the first match at or after `startPos` (below 1 counts as 1), with
// its length in `length`; kReNoMatch when there is none; kReBadArray for a missing array or one
// whose element 0 is no group. `length` is left alone unless a match is found.
int32_t rematch(unaExpressionArray* expression, std::u16string_view text, int32_t& length,
                int32_t startPos);
// Compiles `pattern`, searches from max(startPos, 1) and frees the array; a compile error is
// returned as the result.
int32_t rematch(std::u16string_view text, std::u16string_view pattern, int32_t& length,
                int32_t startPos);
// The matched text; empty when there is none or the pattern does not compile.
std::u16string rematch(int32_t startPos, std::u16string_view text, std::u16string_view pattern);

// The text of group `group` (1..9) as the last match of `expression` on `text` recorded it;
// empty for a group that did not take part or does not exist.
std::u16string groupText(const unaExpressionArray& expression, std::u16string_view text,
                         int32_t group);

// Rewrites `text` into `result`: from max(startPos, 1) each match (the first only, unless
// `replaceAll`) is replaced by `tmpl`, in which "\d" stands for the text of group d's last match
// and every other backslash pair stays as it is. Text before max(startPos, 1) is not copied. The
// search stops at the first empty match.
void replace(unaExpressionArray* expression, std::u16string_view text, std::u16string_view tmpl,
             std::u16string& result, bool replaceAll, int32_t startPos);
// Compiles `pattern` first; when it does not compile `result` is left untouched.
void replace(std::u16string_view text, std::u16string_view pattern, std::u16string_view tmpl,
             std::u16string& result, bool replaceAll, int32_t startPos);

// UTF-8 forms of the two above (through UTF-16; positions count UTF-16 units).
std::string rematch(int32_t startPos, std::string_view text, std::string_view pattern);
void replace(std::string_view text, std::string_view pattern, std::string_view tmpl,
             std::string& result, bool replaceAll, int32_t startPos);

}  // namespace taliq::media::re

#endif  // TALIQ_MEDIA_BASE_RE_H_
