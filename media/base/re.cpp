/*
 * Compiles a pattern into a flat array of elements linked by index, then matches UTF-16 text
 * against it by recursive backtracking. parse fills the array; rematch tries one start position
 * after another, where match handles an element's repetitions and the rest of its branch, and each
 * group runs its own branches through match again. Positions count from 1. What matched is
 * recorded in the array itself, where groupText and replace read it, so an expression serves one
 * match at a time and group texts must be fetched before the next one, with the same text.
 */
#include "media/base/re.h"

#include <algorithm>
#include <new>

#include "media/base/utf.h"

namespace taliq::media::re {
namespace {

// Besides these, only the digit of a back-reference may follow a backslash. "]" and "}" need no
// escape, being literals outside a class or brace.
constexpr std::u16string_view kEscapable = u"$()*+.?[\\^{|";

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// A brace count: decimal digits, at most kReUnlimited; anything else counts as 0.
int32_t braceNumber(std::u16string_view text) {
  int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    value = std::min<int64_t>(value * 10 + (c - u'0'), kReUnlimited);
  }
  return static_cast<int32_t>(value);
}

// Characters below 128 become bits in two 64-bit words: "A" (65) is bit 1 of word 1. The others go
// to a list that isMember searches by halves, which works only once charClass has sorted it.
void addMember(unaREElement& element, char16_t c) {
  element.members.push_back(c);
  if (c < 128) {
    element.asciiMembers[c >> 6] |= uint64_t{1} << (c & 63);
  } else {
    element.wideMembers.push_back(c);
  }
}

bool isMember(const unaREElement& element, char16_t c) {
  if (c < 128) return (element.asciiMembers[c >> 6] >> (c & 63)) & 1;
  return std::binary_search(element.wideMembers.begin(), element.wideMembers.end(), c);
}

class Compiler {
 public:
  Compiler(std::u16string_view pattern, unaExpressionArray& ea) : p_(pattern), ea_(ea) {}

  // Element 0 is the group around the whole pattern. It never follows another element, so 0 in
  // next can mean the end of a chain.
  int32_t run() {
    ea_.elements.emplace_back();
    ea_.elements[0].kind = unareGroup;
    ea_.groups.push_back(0);
    return compileGroup(0, true);
  }

 private:
  // Compiles the branches of group `group` up to its ")" (or the end of the pattern).
  int32_t compileGroup(int32_t group, bool outer) {
    // At the start of a branch a quantifier applies to the enclosing group, so "(*a)" acts as
    // "(a)*"; for the outermost group quantify ignores it.
    int32_t target = group;  // what a quantifier applies to
    int32_t last = -1;       // the branch's latest element; -1 before its first
    while (at_ < p_.size()) {
      const char16_t c = p_[at_];
      // In the outermost group a ")" has nothing to close and becomes a literal in the default
      // case below. A "(" left open is closed by the end of the pattern.
      if (c == u')' && !outer) {
        ++at_;
        return 0;
      }
      if (c == u'|') {
        ++at_;
        // The next element starts a new alternative. A branch without elements adds none, so
        // "(a|)" matches as "(a)" does.
        target = group;
        last = -1;
        continue;
      }
      if (c == u'*' || c == u'+' || c == u'?') {
        ++at_;
        quantify(target, c == u'+' ? 1 : 0, c == u'?' ? 1 : kReUnlimited);
        continue;
      }
      if (c == u'{') {
        const int32_t error = brace(target);
        if (error != 0) return error;
        continue;
      }
      unaREElement element;
      int32_t error = 0;
      ++at_;
      switch (c) {
        case u'(':
          element.kind = unareGroup;
          element.groupNumber = static_cast<int32_t>(ea_.groups.size());
          break;
        case u'.':
          element.kind = unareAny;
          break;
        case u'^':
        case u'$':
          element.kind = unareAnchor;
          element.param = c == u'$' ? 1 : 0;
          break;
        case u'[':
          error = charClass(element);
          break;
        case u'\\':
          error = escape(element);
          break;
        default:
          element.literal = c;
          break;
      }
      if (error != 0) return error;
      const int32_t index = static_cast<int32_t>(ea_.elements.size());
      const bool isGroup = element.kind == unareGroup;
      ea_.elements.push_back(std::move(element));
      // Links are indexes because adding an element may move the whole array. For "ab|c" the
      // group's alternatives are 1 and 3, and element 1 has next 2.
      if (last < 0) {
        ea_.elements[static_cast<size_t>(group)].alternatives.push_back(index);
      } else {
        ea_.elements[static_cast<size_t>(last)].next = index;
      }
      last = index;
      target = index;
      if (isGroup) {
        // Entered before its content is compiled, so inner groups get higher numbers, in the order
        // of their "(".
        ea_.groups.push_back(index);
        error = compileGroup(index, false);
        if (error != 0) return error;
      }
    }
    return 0;
  }

  void quantify(int32_t target, int32_t minimum, int32_t maximum) {
    if (target == 0) return;  // the very start of the pattern
    unaREElement& element = ea_.elements[static_cast<size_t>(target)];
    // A second quantifier overwrites the first: "a+?" ends up as "a?", as there is no lazy form.
    element.minRepeat = minimum;
    element.maxRepeat = maximum;
  }

  int32_t brace(int32_t target) {
    const size_t close = p_.find(u'}', at_ + 1);
    if (close == std::u16string_view::npos) return kReOpenBrace;
    std::u16string inside;
    // Blanks and tabs do not count: "{ 2 , 4 }" is 2 to 4, "{3,}" is 3 or more, "{,5}" is 0 to 5
    // and "{3}" exactly 3.
    for (char16_t c : p_.substr(at_ + 1, close - at_ - 1)) {
      if (!isBlank(c)) inside.push_back(c);
    }
    at_ = close + 1;
    int32_t minimum = 0;
    int32_t maximum = 0;
    const size_t comma = inside.find(u',');
    if (comma == std::u16string::npos) {
      minimum = maximum = braceNumber(inside);
    } else {
      const std::u16string_view low = std::u16string_view(inside).substr(0, comma);
      const std::u16string_view high = std::u16string_view(inside).substr(comma + 1);
      minimum = braceNumber(low);
      maximum = high.empty() ? kReUnlimited : braceNumber(high);
    }
    if (maximum < minimum) return kReBraceRange;
    quantify(target, minimum, maximum);
    return 0;
  }

  int32_t charClass(unaREElement& element) {
    element.kind = unareClass;
    if (at_ < p_.size() && p_[at_] == u'^') {
      element.param = 1;
      ++at_;
    }
    if (at_ >= p_.size()) return kReEmptyClass;
    // A "]" in first place, also after "^", is a member and not the end: "[]a]" holds "]" and "a".
    if (p_[at_] == u']') {
      addMember(element, u']');
      ++at_;
    }
    while (at_ < p_.size() && p_[at_] != u']') {
      const char16_t from = p_[at_];
      // A range needs an end before the closing bracket; in "[a-]" the "-" is a plain member. A
      // backslash has no special meaning inside a class.
      if (at_ + 2 < p_.size() && p_[at_ + 1] == u'-' && p_[at_ + 2] != u']') {
        const char16_t to = p_[at_ + 2];
        // The counter is wider than char16_t, so a range up to 0xFFFF ends instead of wrapping to
        // 0. A reversed range such as "z-a" adds nothing.
        for (uint32_t c = from; c <= to; ++c) addMember(element, static_cast<char16_t>(c));
        at_ += 3;
      } else {
        addMember(element, from);
        ++at_;
      }
    }
    if (at_ < p_.size()) ++at_;  // the "]"
    std::sort(element.wideMembers.begin(), element.wideMembers.end());
    return 0;
  }

  int32_t escape(unaREElement& element) {
    if (at_ >= p_.size()) return kReTrailingEscape;
    const char16_t c = p_[at_++];
    if (kEscapable.find(c) != std::u16string_view::npos) {
      element.literal = c;
      return 0;
    }
    if (c >= u'0' && c <= u'9') {
      const int32_t number = c - u'0';
      // Groups opened so far: every entry of `groups` but element 0.
      if (number < 1 || number >= static_cast<int32_t>(ea_.groups.size())) {
        return kReBadBackReference;
      }
      element.kind = unareBackReference;
      element.groupElement = ea_.groups[static_cast<size_t>(number)];
      return 0;
    }
    return kReBadEscape;
  }

  std::u16string_view p_;
  size_t at_ = 0;
  unaExpressionArray& ea_;
};

class Matcher {
 public:
  Matcher(unaExpressionArray& ea, std::u16string_view text)
      : ea_(ea),
        text_(text),
        length_(static_cast<int32_t>(text.size())),
        lastElement_(static_cast<int32_t>(ea.elements.size()) - 1) {}

  // Clears every record and the attempt's flag.
  void reset() {
    for (unaREElement& element : ea_.elements) {
      element.matchStart = element.mandatoryLength = element.totalLength = 0;
      element.chosen = -1;
      element.chosenMandatory = 0;
      element.lastLength = 0;
      element.busy = false;
    }
    ea_.nonGroupMatched = false;
  }

  // Element `index` with its repetitions and the rest of its branch at `pos`; `consumed` gets
  // the length of all of it.
  bool match(int32_t index, int32_t pos, int32_t& consumed) {
    // The array does not grow while matching, so this reference stays valid through the recursion
    // below.
    unaREElement& element = at(index);
    const bool isGroup = element.kind == unareGroup;
    int32_t taken = 0;      // what the repetitions consumed
    int32_t mandatory = 0;  // the mandatory length recorded (a group: along its chosen chains)
    int32_t lastRepeat = 0;
    int32_t repeats = 0;
    for (; repeats < element.minRepeat; ++repeats) {
      int32_t length = 0;
      if (!single(index, pos + taken, length)) return false;
      taken += length;
      // For a group, only what its content had to take is mandatory: "(ab*)" on "abb" takes 3
      // characters, 1 of them mandatory.
      mandatory += isGroup ? element.chosenMandatory : length;
      lastRepeat = length;
      // The same empty match would repeat: the rest of the mandatory count is met here.
      if (length == 0) repeats = element.minRepeat - 1;
    }
    while (repeats < element.maxRepeat) {
      int32_t length = 0;
      if (!single(index, pos + taken, length)) break;
      taken += length;
      lastRepeat = length;
      ++repeats;
      if (length == 0) break;  // an empty repetition changes nothing
    }
    if (element.next == 0) {
      // An empty result at the pattern's last element counts only if a character, anchor or
      // back-reference has matched in this attempt. So "a*" on "ba" fails at position 1 and
      // matches at 2.
      if (index == lastElement_ && taken == 0 && !ea_.nonGroupMatched) return false;
      record(element, pos, mandatory, taken);
      consumed = taken;
      return true;
    }
    // What may be given back: everything beyond the mandatory length, one repetition (a group:
    // the mandatory length of its chosen chain) at a time.
    const int32_t giveable = taken - mandatory;
    // Example: "(ab)*ab" on "abab". The group takes 4 characters, none mandatory, and the step is
    // 2. The rest fails at position 5, one step is given back, and it matches at 3, so 4
    // characters are consumed in all.
    int32_t step = isGroup ? element.chosenMandatory : lastRepeat;
    // A step of 0, as for the group in "(a*)a", would repeat the same try without end.
    if (step <= 0) step = 1;
    int32_t givenBack = 0;
    for (;;) {
      const int32_t restPos = pos + taken - givenBack;
      int32_t rest = 0;
      const uint64_t recordsBefore = records_;
      if (match(element.next, restPos, rest)) {
        record(element, pos, mandatory, taken - givenBack);
        consumed = taken - givenBack + rest;
        return true;
      }
      // Nothing recorded during the failed attempt: nothing to clear.
      if (records_ != recordsBefore) clearChain(element.next);
      givenBack += step;
      // givenBack is already raised, so both tests concern the next try: it must keep the
      // mandatory length and begin at position 1 or later.
      if (givenBack > giveable || restPos - step <= 0) return false;
    }
  }

 private:
  unaREElement& at(int32_t index) { return ea_.elements[static_cast<size_t>(index)]; }

  bool charAt(int32_t pos, char16_t& c) const {
    if (pos < 1 || pos > length_) return false;
    c = text_[static_cast<size_t>(pos - 1)];
    return true;
  }

  // Called once the rest of the branch has matched, so the total is what is left after giving
  // back. For a group it spans all repetitions: "(ab)*" on "abab" records 4 characters. A start of
  // 0 means nothing is recorded.
  void record(unaREElement& element, int32_t pos, int32_t mandatory, int32_t total) {
    ++records_;
    if (element.kind != unareGroup || element.matchStart == 0 || pos < element.matchStart) {
      element.matchStart = pos;
    }
    element.mandatoryLength = mandatory;
    element.totalLength = total;
  }

  // Clears the records along a chain and inside its groups.
  void clearChain(int32_t index) {
    while (index != 0) {
      unaREElement& element = at(index);
      element.matchStart = element.mandatoryLength = element.totalLength = 0;
      if (element.kind == unareGroup) {
        for (int32_t first : element.alternatives) clearChain(first);
      }
      index = element.next;
    }
  }

  // The mandatory lengths recorded along a chain.
  int32_t chainMandatory(int32_t index) {
    int32_t sum = 0;
    while (index != 0) {
      sum += at(index).mandatoryLength;
      index = at(index).next;
    }
    return sum;
  }

  // One occurrence of element `index` at `pos`.
  bool single(int32_t index, int32_t pos, int32_t& length) {
    unaREElement& element = at(index);
    char16_t c = 0;
    bool matched = false;
    length = 0;
    switch (element.kind) {
      case unareLiteral:
        matched = charAt(pos, c) && c == element.literal;
        length = 1;
        break;
      case unareAny:
        // One UTF-16 unit of any kind, line breaks included; a surrogate pair needs two.
        matched = charAt(pos, c);
        length = 1;
        break;
      case unareClass:
        // A negated class still needs a character, so it fails at the end of the text too.
        matched = charAt(pos, c) && isMember(element, c) != (element.param != 0);
        length = 1;
        break;
      case unareAnchor:
        matched = element.param == 0 ? pos == 1 : pos == length_ + 1;
        break;
      case unareBackReference:
        return backReference(element.groupElement, pos, length);
      case unareGroup:
        return group(index, pos, length);
    }
    if (matched) ea_.nonGroupMatched = true;
    return matched;
  }

  // Tries every branch and keeps the longest, or the first of equally long ones: "(a|ab)" on "ab"
  // takes 2. If the rest of the pattern then fails, match shortens the length taken but does not
  // return to another branch.
  bool group(int32_t index, int32_t pos, int32_t& length) {
    // A group reached again through a back-reference while it is still being matched fails here;
    // otherwise the recursion would not end.
    if (at(index).busy) return false;
    at(index).busy = true;
    int32_t best = -1;
    int32_t bestLength = 0;
    int32_t bestMandatory = 0;
    const size_t count = at(index).alternatives.size();
    for (size_t a = 0; a < count; ++a) {
      const int32_t first = at(index).alternatives[a];
      int32_t consumed = 0;
      if (match(first, pos, consumed) && (best < 0 || consumed > bestLength)) {
        best = static_cast<int32_t>(a);
        bestLength = consumed;
        bestMandatory = chainMandatory(first);
      }
    }
    unaREElement& element = at(index);
    element.busy = false;
    if (best < 0) return false;
    ++records_;
    element.chosen = best;
    element.chosenMandatory = bestMandatory;
    // The length of one occurrence, for back-references; the record made by match covers all
    // repetitions.
    element.lastLength = bestLength;
    length = bestLength;
    return true;
  }

  // Runs the branch the group last chose once more at this position, and takes the length of the
  // group's last occurrence. It fails while the group has not matched yet or is still being
  // matched, as in "(a\1)".
  bool backReference(int32_t groupIndex, int32_t pos, int32_t& length) {
    unaREElement& target = at(groupIndex);
    if (target.chosen < 0 || target.busy) return false;
    target.busy = true;
    int32_t consumed = 0;
    const bool matched =
        match(target.alternatives[static_cast<size_t>(target.chosen)], pos, consumed);
    unaREElement& again = at(groupIndex);
    again.busy = false;
    // The recorded length may exceed what the alternative matched here: never past the end.
    if (!matched || pos - 1 + again.lastLength > length_) return false;
    ea_.nonGroupMatched = true;
    length = again.lastLength;
    return true;
  }

  unaExpressionArray& ea_;
  std::u16string_view text_;
  const int32_t length_;
  const int32_t lastElement_;
  // Counts record writes, so that a failed attempt that wrote none skips clearing.
  uint64_t records_ = 0;
};

// The recorded text of group `number`, appended to `out`.
void appendGroup(const unaExpressionArray& ea, std::u16string_view text, int32_t number,
                 std::u16string& out) {
  // Group 0, the whole match, is not served here. A group that took no part has start 0 and adds
  // nothing.
  if (number < 1 || number >= static_cast<int32_t>(ea.groups.size())) return;
  const unaREElement& group = ea.elements[static_cast<size_t>(ea.groups[number])];
  const int64_t start = group.matchStart;
  if (start >= 1 && start <= static_cast<int64_t>(text.size())) {
    out.append(text.substr(static_cast<size_t>(start - 1),
                           static_cast<size_t>(std::max(group.totalLength, 0))));
  }
}

// The template with "\d" replaced by group d's recorded text.
void expand(const unaExpressionArray& ea, std::u16string_view text, std::u16string_view tmpl,
            std::u16string& out) {
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const char16_t c = tmpl[i];
    if (c != u'\\' || i + 1 >= tmpl.size()) {
      out.push_back(c);
      continue;
    }
    const char16_t d = tmpl[i + 1];
    const int32_t number = d - u'0';
    if (d >= u'1' && d <= u'9' && number < static_cast<int32_t>(ea.groups.size())) {
      appendGroup(ea, text, number, out);
    } else {
      // Both characters are copied and passed over together, so in "\\1" the second backslash does
      // not start a group mark. "\0" and numbers beyond the last group stay as written.
      out.push_back(c);
      out.push_back(d);
    }
    ++i;
  }
}

}  // namespace

int32_t parse(std::u16string_view pattern, unaExpression& expression) {
  try {
    if (!expression) expression = std::make_unique<unaExpressionArray>();
    expression->elements.clear();
    expression->groups.clear();
    expression->nonGroupMatched = false;
  } catch (const std::bad_alloc&) {
    return kReNoOuterGroup;
  }
  const int32_t result = Compiler(pattern, *expression).run();
  if (result != 0) {
    // With the array emptied, a later rematch returns kReBadArray instead of running half a
    // pattern.
    expression->elements.clear();
    expression->groups.clear();
  }
  return result;
}

void disposeEA(unaExpression& expression) { expression.reset(); }

int32_t rematch(unaExpressionArray* expression, std::u16string_view text, int32_t& length,
                int32_t startPos) {
  if (expression == nullptr || expression->elements.empty() ||
      expression->elements[0].kind != unareGroup) {
    return kReBadArray;
  }
  Matcher matcher(*expression, text);
  const int32_t end = static_cast<int32_t>(text.size());
  // The leftmost start that matches wins, and only then is length written. The reset keeps records
  // of a failed start out of the next. An empty text has no start position, so even "^$" finds
  // nothing in it.
  for (int32_t pos = std::max(startPos, 1); pos <= end; ++pos) {
    matcher.reset();
    int32_t consumed = 0;
    if (matcher.match(0, pos, consumed)) {
      length = consumed;
      return pos;
    }
  }
  return kReNoMatch;
}

int32_t rematch(std::u16string_view text, std::u16string_view pattern, int32_t& length,
                int32_t startPos) {
  unaExpression expression;
  const int32_t error = parse(pattern, expression);
  if (error != 0) return error;
  return rematch(expression.get(), text, length, std::max(startPos, 1));
}

std::u16string rematch(int32_t startPos, std::u16string_view text, std::u16string_view pattern) {
  int32_t length = 0;
  const int32_t pos = rematch(text, pattern, length, startPos);
  // Real positions begin at 1; anything below is no match or an error, and both give an empty
  // string.
  if (pos < 1) return {};
  return std::u16string(text.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(length)));
}

std::u16string groupText(const unaExpressionArray& expression, std::u16string_view text,
                         int32_t group) {
  std::u16string out;
  appendGroup(expression, text, group, out);
  return out;
}

void replace(unaExpressionArray* expression, std::u16string_view text, std::u16string_view tmpl,
             std::u16string& result, bool replaceAll, int32_t startPos) {
  // text and tmpl must not point into result, which is cleared before they are read. Text before
  // startPos is not copied.
  result.clear();
  int32_t mark = std::max(startPos, 1);
  for (;;) {
    int32_t length = 0;
    const int32_t pos = rematch(expression, text, length, mark);
    // An empty match ends the loop, since mark would not move past it.
    if (pos < 1 || length == 0) break;
    result.append(text.substr(static_cast<size_t>(mark - 1), static_cast<size_t>(pos - mark)));
    expand(*expression, text, tmpl, result);
    // With pattern "(a)", template "[\1]" and text "xaab", mark goes from 1 to 3 to 4, and the
    // remaining "b" completes "x[a][a]b".
    mark = pos + length;
    if (!replaceAll) break;
  }
  if (mark - 1 < static_cast<int32_t>(text.size())) {
    result.append(text.substr(static_cast<size_t>(mark - 1)));
  }
}

void replace(std::u16string_view text, std::u16string_view pattern, std::u16string_view tmpl,
             std::u16string& result, bool replaceAll, int32_t startPos) {
  unaExpression expression;
  // A pattern that does not compile leaves result as it was.
  if (parse(pattern, expression) != 0) return;
  replace(expression.get(), text, tmpl, result, replaceAll, startPos);
}

// startPos counts UTF-16 units of the converted text, not UTF-8 bytes.
std::string rematch(int32_t startPos, std::string_view text, std::string_view pattern) {
  return UTF162UTF8(rematch(startPos, UTF82UTF16(text), UTF82UTF16(pattern)));
}

void replace(std::string_view text, std::string_view pattern, std::string_view tmpl,
             std::string& result, bool replaceAll, int32_t startPos) {
  unaExpression expression;
  if (parse(UTF82UTF16(pattern), expression) != 0) return;
  // Working on converted copies and assigning result last lets text be a view of result in this
  // overload.
  const std::u16string wide = UTF82UTF16(text);
  std::u16string out;
  replace(expression.get(), wide, UTF82UTF16(tmpl), out, replaceAll, startPos);
  result = UTF162UTF8(out);
}

}  // namespace taliq::media::re
