// The LIKE/GLOB matcher on its own, and the like() / glob() functions.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "api/registry.h"
#include "func/func.h"
#include "func/func_int.h"
#include "func_harness.h"

namespace {

// Each row runs one comparison. The esc field is a code point rather than a byte, and 0 means the
// pattern has no escape character; expected is the matcher's 0 or 1 result.
struct MatchCase {
  const PatternInfo *info;
  const char *pattern;
  const char *string;
  uint32_t esc;
  int expected;
};

const PatternInfo *const kGlob = &brimla3GlobInfo;
// The two LIKE settings differ in case folding: the table expects "A%" to match "abc" with kLike
// but not with kLikeCase.
const PatternInfo *const kLike = &brimla3LikeInfoNorm;
const PatternInfo *const kLikeCase = &brimla3LikeInfoAlt;

TEST(PatternCompare, Table) {
  // In a C++ literal a hex escape swallows every hex digit after it, so a row that needs a letter
  // a to f or a digit right after such a byte must split the literal in two.
  const MatchCase cases[] = {
      // LIKE: wildcards, ASCII folding only.
      {kLike, "A%", "abc", 0, 1},
      {kLike, "a_c", "abc", 0, 1},
      {kLike, "a_c", "ac", 0, 0},
      {kLike, "%", "", 0, 1},
      {kLike, "_", "", 0, 0},
      {kLike, "%_%", "", 0, 0},
      {kLike, "%b%", "abc", 0, 1},
      {kLike, "%c", "abcabc", 0, 1},
      {kLike, "%bd", "abcabc", 0, 0},
      {kLike, "a%_", "a", 0, 0},
      {kLike, "abc", "abcd", 0, 0},
      {kLike, "abcd", "abc", 0, 0},
      {kLikeCase, "A%", "abc", 0, 0},
      {kLike, "\xC3\xA4%", "\xC3\x84x", 0, 0},  // non-ASCII letters do not fold
      {kLike, "\xC3\xA4_", "\xC3\xA4\xC3\xB6", 0, 1},  // "_" takes a whole character
      {kLike, "_", "\xC3\xB6", 0, 1},
      {kLike, "%\xC3\xB6", "a\xC3\xB6", 0, 1},
      // LIKE with ESCAPE.
      {kLike, "a\\%c", "a%c", '\\', 1},
      {kLike, "a\\%c", "abc", '\\', 0},
      {kLike, "a\\_c", "a_c", '\\', 1},
      {kLike, "a\\_c", "abc", '\\', 0},
      {kLike, "%\\%", "100%", '\\', 1},
      {kLike, "%\\%", "100", '\\', 0},
      {kLike, "a\\\\b", "a\\b", '\\', 1},
      {kLike, "%x%", "a%b", 'x', 0},  // the escape before "%" makes it literal
      {kLike, "%x%", "a%", 'x', 1},
      {kLike, "a\xC3\xA4%", "a%", 0xE4, 1},  // a non-ASCII escape character
      {kLike, "a\\", "a", '\\', 1},   // a final escape matches nothing more
      {kLike, "%a\\", "xa", '\\', 1},
      {kLike, "%\\", "", '\\', 0},    // ... but right after "%" it never matches
      {kLike, "%_\\", "abc", '\\', 0},
      {kLike, "_%", "a", '_', 1},        // an escape equal to a wildcard stays a wildcard
      // GLOB: case-sensitive, sets.
      {kGlob, "A*", "abc", 0, 0},
      {kGlob, "a*", "abc", 0, 1},
      {kGlob, "a?c", "abc", 0, 1},
      {kGlob, "[a-c]", "b", 0, 1},
      {kGlob, "[a-c]", "d", 0, 0},
      {kGlob, "[]]", "]", 0, 1},
      {kGlob, "[^]]", "]", 0, 0},
      {kGlob, "[^]]", "a", 0, 1},
      {kGlob, "[^a-c]", "d", 0, 1},
      {kGlob, "[^a-c]", "b", 0, 0},
      {kGlob, "[a-]", "-", 0, 1},   // "-" before "]" is a member
      {kGlob, "[-a]", "-", 0, 1},   // ... and so is a leading "-"
      {kGlob, "[a-c-e]", "d", 0, 0},  // after a range "-" is a member again
      {kGlob, "[a-c-e]", "-", 0, 1},
      {kGlob, "[abc", "a", 0, 0},  // unterminated set
      {kGlob, "[", "[", 0, 0},
      {kGlob, "*[0-9]", "abc7", 0, 1},
      {kGlob, "*[0-9]", "abc", 0, 0},
      {kGlob, "*[0-9]x", "a1b2x", 0, 1},
      {kGlob, "[\xC3\xA4-\xC3\xB6]", "\xC3\xB0", 0, 1},  // ranges compare code points
      {kGlob, "*?", "", 0, 0},
      {kGlob, "**a", "ba", 0, 1},
      {kGlob, "%", "%", 0, 1},  // LIKE wildcards are literals in GLOB
  };
  for (const MatchCase &c : cases) {
    // This entry point takes no lengths, so a row cannot hold a zero byte. The next test uses the
    // variant with explicit lengths for that.
    EXPECT_EQ(c.expected, brimla3PatternCompare((const uint8_t *)c.pattern,
                                                (const uint8_t *)c.string, c.info, c.esc))
        << "pattern '" << c.pattern << "' string '" << c.string << "'";
  }
}

TEST(PatternCompare, EmbeddedZeroBytesAndInvalidUtf8) {
  const uint8_t s[] = {'a', 0, 'b'};
  // "_" has to take the zero byte as an ordinary character for "a_b" to cover all three bytes.
  EXPECT_EQ(1, brimla3PatternCompareN((const uint8_t *)"a_b", 3, s, 3, kLike, 0));
  // If the string were cut at its zero byte, "a" would match it; the expected 0 shows that the
  // length decides where it ends.
  EXPECT_EQ(0, brimla3PatternCompareN((const uint8_t *)"a", 1, s, 3, kLike, 0));
  // A lead byte at the very end, and stray continuation bytes: no overrun.
  const uint8_t bad[] = {0x80, 0xBF, 0xE4};
  // Three "?" match exactly three bytes, so each malformed byte counts as one character, including
  // 0xE4 with nothing behind it.
  EXPECT_EQ(1, brimla3PatternCompareN((const uint8_t *)"???", 3, bad, 3, kGlob, 0));
  EXPECT_EQ(1, brimla3PatternCompareN((const uint8_t *)"*", 1, bad, 3, kGlob, 0));
  const uint8_t badPattern[] = {'*', 0xF0};
  // The pattern ends in a lead byte without continuation and the array has no terminator behind
  // it, so only the length 2 tells the matcher to stop. "abc" holds nothing equal to that last
  // character, hence 0.
  EXPECT_EQ(0, brimla3PatternCompareN(badPattern, 2, (const uint8_t *)"abc", 3, kGlob, 0));
}

// The matching rules written out step by step, as a recursive matcher:
// exponential in general, used here as a reference on short inputs.
int ReferenceMatch(const std::u32string &pat, size_t ip, const std::u32string &str, size_t is,
                   const PatternInfo &info, char32_t esc) {
  // Folding stops at 128, so 'A' and 'a' compare equal while U+00C4 and U+00E4 stay different, as
  // in the table. The bound also keeps the argument of tolower in its valid range.
  auto fold = [&](char32_t c) { return info.noCase && c < 128 ? (char32_t)tolower((int)c) : c; };
  // Set by an escape character and cleared once the following character has been compared as a
  // literal. A recursive call starts with it false, so calls are made only at a point where no
  // escape is pending.
  bool escaped = false;
  while (ip < pat.size()) {
    char32_t c = pat[ip++];
    if (!escaped && c == info.matchAll) {
      // A run of wildcards collapses into one "match all" plus one string character for each
      // "match one" in it. For "%_%" on an empty string the "_" finds nothing to take and the
      // match fails here. Both wildcard tests come before the escape test, so an escape equal to a
      // wildcard acts as the wildcard.
      while (ip < pat.size() && (pat[ip] == info.matchAll || pat[ip] == info.matchOne)) {
        if (pat[ip++] == info.matchOne) {
          if (is == str.size()) return 0;
          is++;
        }
      }
      // A trailing "match all" accepts whatever is left, even nothing.
      if (ip == pat.size()) return 1;
      c = pat[ip];
      if (esc && c == esc) {
        // An escape right after the run needs a character behind it, so "%\" fails even on an
        // empty string. Otherwise the character behind it becomes the literal to search for: "%x%"
        // with escape 'x' looks for a real '%'.
        if (++ip == pat.size()) return 0;
        c = pat[ip++];
      } else if (info.matchSet && c == info.matchSet) {
        // Here ip still points at the opening bracket, so the recursive call parses the whole set
        // again at each candidate position. The end of the string is not tried because a set must
        // take one character.
        for (; is < str.size(); is++) {
          if (ReferenceMatch(pat, ip, str, is, info, esc)) return 1;
        }
        return 0;
      } else {
        ip++;
      }
      // Each occurrence of the literal is a possible end for the wildcard. With "%c" on "abcabc"
      // the first 'c' leaves "abc" unmatched, so the search goes on to the second 'c', which ends
      // the string and succeeds.
      while (is < str.size()) {
        if (fold(str[is++]) != fold(c)) continue;
        if (ReferenceMatch(pat, ip, str, is, info, esc)) return 1;
      }
      return 0;
    } else if (!escaped && c == info.matchOne) {
      if (is == str.size()) return 0;
      is++;
    } else if (info.matchSet && c == info.matchSet) {
      if (is == str.size()) return 0;
      // The set consumes exactly one string character, taken before its members are parsed.
      char32_t sc = str[is++];
      bool seen = false, invert = false;
      // The last single member, which may become the low end of a range; 0 means there is none,
      // and then "-" is itself a member. In "[a-c-e]" the range a to c resets it to 0, so the
      // second "-" is a literal and 'd' is not in the set.
      char32_t prior = 0;
      // Running out of pattern before the closing bracket fails the match, here and at the later
      // checks in this branch. "[abc" therefore rejects 'a' although 'a' was already seen.
      if (ip == pat.size()) return 0;
      char32_t c2 = pat[ip++];
      if (c2 == '^') {
        invert = true;
        if (ip == pat.size()) return 0;
        c2 = pat[ip++];
      }
      // A "]" that comes first, or directly after "^", is a member and does not close the set, so
      // "[]]" matches "]". It leaves prior at 0 and cannot start a range.
      if (c2 == ']') {
        if (sc == ']') seen = true;
        if (ip == pat.size()) return 0;
        c2 = pat[ip++];
      }
      while (c2 != ']') {
        // A "-" forms a range only with a member before it and something other than "]" after it.
        // In "[a-]" the next character closes the set, so "-" is compared as a member.
        if (c2 == '-' && prior && ip < pat.size() && pat[ip] != ']') {
          c2 = pat[ip++];
          if (sc >= prior && sc <= c2) seen = true;
          prior = 0;
        } else {
          if (sc == c2) seen = true;
          prior = c2;
        }
        if (ip == pat.size()) return 0;
        c2 = pat[ip++];
      }
      // A plain set fails when the character was not seen, an inverted one when it was; in both
      // cases the two flags are equal.
      if (seen == invert) return 0;
    } else if (esc && c == esc && !escaped) {
      // No string character is consumed here. If the pattern ends now the loop simply stops, which
      // is why "a\" matches "a".
      escaped = true;
    } else {
      // The end test must come first, because the comparison reads str[is] and advances past it.
      if (is == str.size() || fold(c) != fold(str[is++])) return 0;
      escaped = false;
    }
  }
  // The pattern has to cover the whole string: "abc" does not match "abcd".
  return is == str.size();
}

// Handles only the one-byte and two-byte forms, so code points must stay below 0x800. U+00E4
// becomes 0xC3 (0xC0 | 3) and 0xA4 (0x80 | 0x24). A larger character in either alphabet would need
// more branches.
std::string EncodeUtf8(const std::u32string &s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += (char)c;
    } else {
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Random short patterns over an alphabet rich in wildcards, set syntax and
// escapes: the loop matcher must agree with the step-by-step rules.
TEST(PatternCompare, AgreesWithStepByStepRules) {
  const std::u32string patAlphabet = U"ab%_*?[]^-\\A\u00e4";
  const std::u32string strAlphabet = U"ab-]%\\A\u00e4";
  // The last mode uses '%' as its escape, which checks that the wildcard meaning wins in random
  // patterns too.
  struct Mode {
    const PatternInfo *info;
    char32_t esc;
  } modes[] = {{kGlob, 0}, {kLike, 0}, {kLike, '\\'}, {kLikeCase, '\\'}, {kLike, '%'}};
  // The fixed seed gives the same cases on each run, so a reported failure can be reproduced.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    // Unsigned arithmetic wraps modulo 2^32 by definition. The low bits of such a generator repeat
    // quickly, so the result is taken from bit 8 upwards.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int nMatch = 0;
  for (int iter = 0; iter < 40000; iter++) {
    const Mode &m = modes[iter % 5];
    std::u32string pat, str;
    // Patterns get 0 to 7 characters and strings 0 to 6, short enough for the exponential
    // reference.
    for (uint32_t i = next(8); i > 0; i--) pat += patAlphabet[next((uint32_t)patAlphabet.size())];
    for (uint32_t i = next(7); i > 0; i--) str += strAlphabet[next((uint32_t)strAlphabet.size())];
    // The reference works on code points and the matcher on the UTF-8 bytes of the same text, so
    // agreement also covers character decoding.
    int expected = ReferenceMatch(pat, 0, str, 0, *m.info, m.esc);
    nMatch += expected;
    std::string p8 = EncodeUtf8(pat), s8 = EncodeUtf8(str);
    ASSERT_EQ(expected, brimla3PatternCompareN((const uint8_t *)p8.data(), (int)p8.size(),
                                               (const uint8_t *)s8.data(), (int)s8.size(),
                                               m.info, m.esc))
        << "pattern '" << p8 << "' string '" << s8 << "' mode " << iter % 5;
  }
  EXPECT_GT(nMatch, 1000);  // the sample exercises matches, not just failures
}

// Patterns that make a plain backtracking matcher take exponential time
// still answer at once.
TEST(PatternCompare, ManyWildcardsStayPolynomial) {
  std::string pattern;
  for (int i = 0; i < 30; i++) pattern += "%a";
  // The text has no 'b', so the mismatch shows only after all thirty 'a' have been placed. A plain
  // backtracking matcher would then retry every way of spreading them over the 60 characters.
  pattern += "b";
  std::string text(60, 'a');
  EXPECT_EQ(0, brimla3PatternCompare((const uint8_t *)pattern.c_str(),
                                     (const uint8_t *)text.c_str(), kLike, 0));
  std::string glob;
  // The same trap with a set after each wildcard, which has no single literal to search for.
  for (int i = 0; i < 30; i++) glob += "*[a]";
  glob += "?b";
  EXPECT_EQ(0, brimla3PatternCompare((const uint8_t *)glob.c_str(),
                                     (const uint8_t *)text.c_str(), kGlob, 0));
  // With a 'b' at the end the same pattern must succeed, so the quick answer above is not bought
  // by giving up too early.
  text += "b";
  EXPECT_EQ(1, brimla3PatternCompare((const uint8_t *)pattern.c_str(),
                                     (const uint8_t *)text.c_str(), kLike, 0));
}

// The longest accepted pattern, made of alternating wildcards, is matched
// without exhausting the stack.
TEST(PatternCompare, LongestPatternDepth) {
  std::string pattern;
  while ((int)pattern.size() + 2 <= FUNC_LIKE_PATTERN_MAX) pattern += "%a";
  // One 'a' for each "%a" pair, so the match succeeds only with every wildcard empty and every
  // pair used.
  std::string text(pattern.size() / 2, 'a');
  EXPECT_EQ(1, brimla3PatternCompare((const uint8_t *)pattern.c_str(),
                                     (const uint8_t *)text.c_str(), kLike, 0));
  // One character fewer leaves the last pair without its 'a'.
  text.pop_back();
  EXPECT_EQ(0, brimla3PatternCompare((const uint8_t *)pattern.c_str(),
                                     (const uint8_t *)text.c_str(), kLike, 0));
}

TEST(FuncLike, ArgumentsAndErrors) {
  FuncHarness h;
  // User data is a plain void pointer, so the const has to be cast away. The same callback serves
  // LIKE and GLOB; the PatternInfo passed here selects the rules.
  void *pLike = const_cast<PatternInfo *>(kLike);
  void *pGlob = const_cast<PatternInfo *>(kGlob);
  // like(P, S): the pattern comes first.
  h.Call(brimla3FuncLike, {h.Text("A%"), h.Text("abc")}, pLike);
  EXPECT_EQ("i:1", FuncResultString(h));
  // With the arguments swapped "abc" is the pattern and has no wildcard, so a mix-up of the two
  // would show as 1.
  h.Call(brimla3FuncLike, {h.Text("abc"), h.Text("A%")}, pLike);
  EXPECT_EQ("i:0", FuncResultString(h));
  h.Call(brimla3FuncLike, {h.Text("A*"), h.Text("abc")}, pGlob);
  EXPECT_EQ("i:0", FuncResultString(h));
  h.Call(brimla3FuncLike, {h.Text("a\\%c"), h.Text("a%c"), h.Text("\\")}, pLike);
  EXPECT_EQ("i:1", FuncResultString(h));
  // The integer is matched through its text form "12".
  h.Call(brimla3FuncLike, {h.Text("1%"), h.Int(12)}, pLike);
  EXPECT_EQ("i:1", FuncResultString(h));

  // NULL in any of the three positions gives NULL, not 0.
  h.Call(brimla3FuncLike, {h.Null(), h.Text("abc")}, pLike);
  EXPECT_EQ("NULL", FuncResultString(h));
  h.Call(brimla3FuncLike, {h.Text("a"), h.Null()}, pLike);
  EXPECT_EQ("NULL", FuncResultString(h));
  h.Call(brimla3FuncLike, {h.Text("a"), h.Text("a"), h.Null()}, pLike);
  EXPECT_EQ("NULL", FuncResultString(h));

  const char *kEscErr = "error:ESCAPE expression must be a single character";
  // The escape must be exactly one character; the empty string and "ab" fall on either side of
  // that.
  h.Call(brimla3FuncLike, {h.Text("a"), h.Text("a"), h.Text("")}, pLike);
  EXPECT_EQ(kEscErr, FuncResultString(h));
  h.Call(brimla3FuncLike, {h.Text("a"), h.Text("a"), h.Text("ab")}, pLike);
  EXPECT_EQ(kEscErr, FuncResultString(h));
  h.Call(brimla3FuncLike, {h.Text("a"), h.Text("a"), h.Text("\xC3\xA4")}, pLike);
  EXPECT_EQ("i:1", FuncResultString(h));  // one character of two bytes

  // A pattern of exactly the maximum length is still accepted, and one more character is an error.
  std::string longest(FUNC_LIKE_PATTERN_MAX, 'a');
  h.Call(brimla3FuncLike, {h.Text(longest), h.Text("a")}, pLike);
  EXPECT_EQ("i:0", FuncResultString(h));
  h.Call(brimla3FuncLike, {h.Text(longest + "a"), h.Text("a")}, pLike);
  EXPECT_EQ("error:LIKE or GLOB pattern too complex", FuncResultString(h));
  // The length check comes first, even when the string is NULL.
  h.Call(brimla3FuncLike, {h.Text(longest + "%"), h.Null()}, pGlob);
  EXPECT_EQ("error:LIKE or GLOB pattern too complex", FuncResultString(h));
}

TEST(FuncLike, LikeOptimisationInfo) {
  FunctionDef def{};
  def.nArg = 2;
  def.pUserData = const_cast<PatternInfo *>(kLike);
  // Starts at a value the function should not produce, so the later checks prove it was written.
  int isNocase = -1;
  char aWc[3] = {0, 0, 0};
  EXPECT_EQ(0, brimla3LikeFunctionInfo(&def, &isNocase, aWc));  // no LIKE flag
  def.likeFlags = 1;
  ASSERT_EQ(1, brimla3LikeFunctionInfo(&def, &isNocase, aWc));
  EXPECT_EQ(1, isNocase);
  // LIKE has no set character, so the third slot is 0; the explicit length 3 keeps that zero in
  // the comparison.
  EXPECT_EQ(std::string("%_\0", 3), std::string(aWc, 3));
  // Flag value 3 goes with a case-sensitive matcher and value 1 with a folding one, which is what
  // isNocase reports.
  def.likeFlags = 3;
  def.pUserData = const_cast<PatternInfo *>(kGlob);
  ASSERT_EQ(1, brimla3LikeFunctionInfo(&def, &isNocase, aWc));
  EXPECT_EQ(0, isNocase);
  EXPECT_EQ("*?[", std::string(aWc, 3));
  def.nArg = 3;
  EXPECT_EQ(0, brimla3LikeFunctionInfo(&def, &isNocase, aWc));
}

}  // namespace
