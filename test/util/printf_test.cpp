// Formatted printing: the directive table, number formatting, the quoting
// directives, the builder's growth and limits, and the entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <string>

#include "api/connection.h"
#include "brimla3.h"
#include "parse/token.h"
#include "support/alloc_fault.h"
#include "util/mem.h"
#include "util/printf.h"

// The %S resolver the compile module provides, over a test-only FROM list.
struct TestFromList {
  SrcItemName items[3];
};
SrcItemName brimla3SrcItemName(const void *pSrc, int i) {
  return static_cast<const TestFromList *>(pSrc)->items[i];
}

namespace {

// Internal formatting (T, S and r available).
std::string P(const char *zFormat, ...) {
  va_list ap;
  va_start(ap, zFormat);
  char *z = brimla3VMPrintf(nullptr, zFormat, ap);
  va_end(ap);
  std::string s = z ? z : "<null>";
  brimla3_free(z);
  return s;
}

// External formatting, as applications see it.
std::string X(const char *zFormat, ...) {
  va_list ap;
  va_start(ap, zFormat);
  char *z = brimla3_vmprintf(zFormat, ap);
  va_end(ap);
  std::string s = z ? z : "<null>";
  brimla3_free(z);
  return s;
}

struct Case {
  std::string got;
  const char *want;
  int line;
};
#define C(got, want) Case{got, want, __LINE__}

void checkCases(const std::initializer_list<Case> &cases) {
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << "case at line " << c.line;
}

TEST(Printf, Integers) {
  checkCases({
      C(P("%d", 0), "0"),
      C(P("%d|%i", -7, 42), "-7|42"),
      C(P("%05d", -42), "-0042"),
      C(P("%+d", 5), "+5"),
      C(P("% d", 5), " 5"),
      C(P("%+d", -5), "-5"),
      C(P("%5d|%-5d|", 42, 42), "   42|42   |"),
      C(P("%.3d", 7), "007"),
      C(P("%8.3d", -7), "    -007"),
      C(P("%u", -1), "4294967295"),
      C(P("%d", (int)0x80000000u), "-2147483648"),
      C(P("%ld", 12), "12"),  // "l" is accepted and ignored
      C(P("%lld", 9223372036854775807LL), "9223372036854775807"),
      C(P("%lld", (long long)(-9223372036854775807LL - 1)), "-9223372036854775808"),
      C(P("%llu", 18446744073709551615ULL), "18446744073709551615"),
      C(P("%x|%X|%o", 255, 255, 8), "ff|FF|10"),
      C(P("%#x|%#X|%#o", 255, 255, 8), "0xff|0XFF|010"),
      C(P("%#x|%#o", 0, 0), "0|0"),
      C(P("%#o", 0777), "0777"),         // no second leading zero
      C(P("%#.5o", 8), "00010"),
      C(P("%08x", 0xbeef), "0000beef"),
      C(P("%#08x", 255), "000000ff"),  // the "0x" is dropped: the text starts with '0'
      C(P("%#8x", 255), "    0xff"),
      C(P("%llx", 0xfedcba9876543210ULL), "fedcba9876543210"),
      C(P("%p|%#p", (void *)0xabc, (void *)0xabc), "ABC|0xABC"),  // full pointer width
      C(P("%p", (void *)~(uintptr_t)0), std::string(sizeof(void *) * 2, 'F').c_str()),
      C(P("%*d|", -4, 7), "7   |"),
      C(P("%*d|", 4, 7), "   7|"),
      C(P("%.*d", -3, 7), "007"),        // negative precision made positive
      C(P("%-05d|", 3), "00003|"),       // zero padding raises the precision
      C(P("%-5d|", -3), "-3   |"),
  });
}

TEST(Printf, Ordinals) {
  checkCases({
      C(P("%r %r %r %r", 1, 2, 3, 4), "1st 2nd 3rd 4th"),
      C(P("%r %r %r", 11, 12, 13), "11th 12th 13th"),
      C(P("%r %r %r %r", 21, 22, 111, 112), "21st 22nd 111th 112th"),
      C(P("%r %r", 0, 100), "0th 100th"),
      C(P("%r", -1), "-1st"),
      C(P("%6r|", 2), "   2nd|"),
  });
}

TEST(Printf, Floats) {
  checkCases({
      C(P("%f", 1.5), "1.500000"),
      C(P("%.0f", 2.5), "3"),
      C(P("%.2f", -0.125), "-0.13"),
      // Sixteen digits of an exactly representable value come out exact.
      C(P("%.16g", 2451545.25), "2451545.25"),
      C(P("%.3f", 0.0005), "0.001"),
      C(P("%.3f", 0.05), "0.050"),
      C(P("%f", 0.0), "0.000000"),
      C(P("%#.0f", 3.0), "3."),
      C(P("%e", 0.0), "0.000000e+00"),
      C(P("%e", 12345.678), "1.234568e+04"),
      C(P("%E", -0.00012), "-1.200000E-04"),
      C(P("%.2e", 9.999), "1.00e+01"),  // rounding carries into the exponent
      C(P("%e", 1e100), "1.000000e+100"),
      C(P("%e", 1e-300), "1.000000e-300"),
      C(P("%.15g", 1.0), "1"),
      C(P("%!.15g", 1.0), "1.0"),
      C(P("%!.15g", 1e20), "1.0e+20"),
      C(P("%.15g", 0.1), "0.1"),
      C(P("%g", 100000.0), "100000"),
      C(P("%g", 1000000.0), "1e+06"),
      C(P("%G", 1e-10), "1E-10"),
      C(P("%g", 0.0001), "0.0001"),
      C(P("%g", 0.00001), "1e-05"),
      C(P("%#g", 1.0), "1.00000"),
      C(P("%!.15g", 0.5), "0.5"),
      C(P("%!.15g", 123456789012345.0), "123456789012345.0"),
      C(P("%!.15g", -2.25), "-2.25"),
      C(P("%.15g", 3.141592653589793), "3.14159265358979"),
      C(P("%+f", 1.0), "+1.000000"),
      C(P("% .1f", 1.0), " 1.0"),
      C(P("%08.2f", -3.5), "-0003.50"),
      C(P("%-8.2f|", 3.5), "3.50    |"),
      C(P("%8.2f|", 3.5), "    3.50|"),
  });
}

TEST(Printf, InfinityNanAndDigitLimit) {
  double inf = std::numeric_limits<double>::infinity();
  double nan = std::numeric_limits<double>::quiet_NaN();
  checkCases({
      C(P("%f", inf), "Inf"),
      C(P("%f", -inf), "-Inf"),
      C(P("%+f", inf), "+Inf"),
      C(P("%e|%g", inf, -inf), "Inf|-Inf"),
      C(P("%f", nan), "NaN"),
      C(P("%6f|", inf), "   Inf|"),
      C(P("%06f|", inf), "   Inf|"),  // no zero padding for Inf
      // After 16 significant digits every digit is 0.
      C(P("%.20f", 0.1), "0.10000000000000000000"),
      C(P("%.20e", 1.0 / 3.0), "3.33333333333333300000e-01"),
  });
}

TEST(Printf, HugeFixedFloatFitsWithFullPrecision) {
  // 309 integer digits, a point and 165 fraction digits.
  std::string s = P("%.165f", 1.7976931348623157e308);
  ASSERT_EQ(s.size(), 309u + 1 + 165);
  EXPECT_EQ(s.substr(0, 15), "179769313486231");
  EXPECT_EQ(s.find_first_not_of('0', 16), 309u);  // the point
  EXPECT_EQ(s.find_first_not_of('0', 310), std::string::npos);
  // Precision is capped at 165 for floats and 310 elsewhere.
  EXPECT_EQ(P("%-.300f", -1e300).size(), 1u + 301 + 1 + 165);
  EXPECT_EQ(P("%.400d", 1).size(), 310u);
  // Widths are capped at 340.
  EXPECT_EQ(P("%1000d", 1).size(), 340u);
  EXPECT_EQ(P("%0*f", 400, 1.0).size(), 340u);
}

TEST(Printf, FloatTextReadsBackAcrossMagnitudes) {
  // Every rendering parses back to the value within the 15 to 16 digits a
  // double carries, across the whole exponent range and both forms.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; i++) {
    double v;
    do {
      uint64_t bits = next();
      std::memcpy(&v, &bits, sizeof v);
    } while (!std::isfinite(v) || v == 0.0);
    for (const char *zFmt : {"%.15e", "%!.15g"}) {
      std::string s = P(zFmt, v);
      double back = std::strtod(s.c_str(), nullptr);
      ASSERT_LE(std::fabs(back - v), std::fabs(v) * 1e-14) << zFmt << " of " << s;
    }
  }
  // Fixed form for values whose integer part fits.
  for (int i = 0; i < 2000; i++) {
    double v = (double)(int64_t)(next() % 2000000000000ULL) / 1000.0 - 1e9;
    std::string s = P("%.3f", v);
    ASSERT_LE(std::fabs(std::strtod(s.c_str(), nullptr) - v), 0.0005 + std::fabs(v) * 1e-15) << s;
  }
}

TEST(Printf, Strings) {
  checkCases({
      C(P("%s", "abc"), "abc"),
      C(P("[%s]", (const char *)nullptr), "[]"),
      C(P("%5.2s|", "abc"), "   ab|"),
      C(P("%-5s|bar", "ab"), "ab   |bar"),
      C(P("%.0s|", "abc"), "|"),
      C(P("%.10s|", "abc"), "abc|"),  // never reads past the terminator
      C(P("%c%c", 'o', 'k'), "ok"),
      C(P("%.3c|", 'x'), "xxx|"),
      C(P("%.0c|", 'x'), "|"),
      C(P("%3c|", 'x'), "  x|"),
      C(P("100%%"), "100%"),
      C(P("%5%|"), "    %|"),
      C(P("end%"), "end%"),
      C(P(""), ""),
  });
}

TEST(Printf, OwnedStringIsFreed) {
  brimla3_int64 before = brimla3_memory_used();
  char *z = brimla3MPrintf(nullptr, "owned");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(P("<%z>", z), "<owned>");
  EXPECT_EQ(P("<%z>", (char *)nullptr), "<>");
  EXPECT_EQ(brimla3_memory_used(), before);
}

TEST(Printf, SqlQuoting) {
  checkCases({
      C(P("%q", "it's"), "it''s"),
      C(P("%Q", "it's"), "'it''s'"),
      C(P("%Q", (const char *)nullptr), "NULL"),
      C(P("%q", (const char *)nullptr), "(NULL)"),
      C(P("%w", (const char *)nullptr), "(NULL)"),
      C(P("%w", "a\"b'c"), "a\"\"b'c"),
      C(P("%q", "''"), "''''"),
      C(P("%Q", ""), "''"),
      C(P("%8Q|", "a'b"), "  'a''b'|"),
      C(P("%-8q|", "a'b"), "a''b    |"),
      C(P("%.1q", "abc"), "abc"),  // the precision does not apply
  });
}

TEST(Printf, SqlQuotingOfLongTexts) {
  // Past the in-frame escape buffer the text is escaped straight into the
  // builder; the result must be identical.
  for (int n : {340, 348, 349, 350, 351, 5000}) {
    std::string in;
    for (int i = 0; i < n; i++) in += (i % 7 == 0) ? '\'' : char('a' + i % 26);
    std::string want = "'";
    for (char c : in) {
      want += c;
      if (c == '\'') want += '\'';
    }
    want += "'";
    EXPECT_EQ(P("%Q", in.c_str()), want) << n;
    // Widths stop at 340, so a text this long is never padded.
    EXPECT_EQ(P("%340Q|", in.c_str()), want + "|") << n;
  }
}

TEST(Printf, InternalDirectives) {
  Token tok{"table1 rest", 6, 0};
  Token nullTok{nullptr, 0, 0};
  TestFromList from{{{"main", "t1"}, {nullptr, "t2"}, {"", "t3"}}};
  checkCases({
      C(P("[%T]", &tok), "[table1]"),
      C(P("[%10T]", &tok), "[table1]"),  // no padding
      C(P("[%T]", &nullTok), "[]"),
      C(P("[%T]", (Token *)nullptr), "[]"),
      C(P("%S|%S|%S", &from, 0, &from, 1, &from, 2), "main.t1|t2|t3"),
  });
  // External formatting stops at an internal directive.
  checkCases({
      C(X("a%Tb", &tok), "a"),
      C(X("a%Sb", &from, 0), "a"),
      C(X("a%rb", 1), "a"),
      C(X("a%yb", 1), "a"),  // unknown directive
      C(X("x=%d %s", 3, "ok"), "x=3 ok"),
  });
  EXPECT_EQ(P("a%yb"), "a");
}

TEST(Printf, LengthStore) {
  int n1 = -1, n2 = -1;
  EXPECT_EQ(P("abc%n%5s%n", &n1, "x", &n2), "abc    x");
  EXPECT_EQ(n1, 3);
  EXPECT_EQ(n2, 8);
}

TEST(Printf, Snprintf) {
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(brimla3_snprintf(4, buf, "hello"), buf);
  EXPECT_STREQ(buf, "hel");
  EXPECT_EQ(buf[4], '#');  // nothing written past the size
  std::memset(buf, '#', sizeof buf);
  brimla3_snprintf(0, buf, "hello");
  brimla3_snprintf(-5, buf, "hello");
  EXPECT_EQ(buf[0], '#');
  brimla3_snprintf(1, buf, "hello");
  EXPECT_STREQ(buf, "");
  brimla3_snprintf(16, buf, "%d-%s-%Q", 12, "ab", "c'd");
  EXPECT_STREQ(buf, "12-ab-'c''d'");
  brimla3_snprintf(8, buf, "%20s", "x");  // padding is cut too
  EXPECT_STREQ(buf, "       ");
  brimla3_snprintf(16, buf, "a%Tb", nullptr);  // external: stops at %T
  EXPECT_STREQ(buf, "a");
  // A long escape is cut to the buffer as well.
  std::string longText(1000, '\'');
  brimla3_snprintf(6, buf, "%q", longText.c_str());
  EXPECT_STREQ(buf, "'''''");
}

TEST(TextBuilder, GrowsFromBaseAndFinishesOnHeap) {
  char base[8];
  TextBuilder b;
  brimla3TextInit(&b, base, sizeof base, 1);
  brimla3TextAppend(&b, "abc", -1);
  EXPECT_EQ(b.text, base);
  brimla3TextAppend(&b, "defgh", 5);  // 8 bytes: no room for the terminator
  EXPECT_NE(b.text, base);
  EXPECT_EQ(b.capacity, 2 * 8 + 5 + 1);
  brimla3TextAppendFormat(&b, "-%d", 99);
  char *z = brimla3TextFinish(&b);
  EXPECT_STREQ(z, "abcdefgh-99");
  EXPECT_EQ(b.mallocFailed, 0);
  brimla3_free(z);

  // Short texts stay in the base buffer until the final heap copy.
  brimla3TextInit(&b, base, sizeof base, 1);
  brimla3TextAppend(&b, "ab", 2);
  z = brimla3TextFinish(&b);
  EXPECT_NE(z, base);
  EXPECT_STREQ(z, "ab");
  EXPECT_EQ(brimla3MallocSize(z), 3);
  brimla3_free(z);

  // Without a base buffer: the first append goes to the heap, and an empty
  // text is still a string.
  brimla3TextInit(&b, nullptr, 0, 1);
  z = brimla3TextFinish(&b);
  ASSERT_NE(z, nullptr);
  EXPECT_STREQ(z, "");
  brimla3_free(z);
  brimla3TextInit(&b, nullptr, 0, 1);
  brimla3TextAppendFormat(&b, "%s=%d", "n", 5);
  z = brimla3TextFinish(&b);
  EXPECT_STREQ(z, "n=5");
  brimla3_free(z);
}

TEST(TextBuilder, FixedBufferCutsAndFlagsTooBig) {
  char buf[6];
  TextBuilder b;
  brimla3TextInit(&b, buf, sizeof buf, 0);
  brimla3TextAppend(&b, "abc", 3);
  EXPECT_EQ(b.tooBig, 0);
  brimla3TextAppend(&b, "defg", 4);
  EXPECT_EQ(b.tooBig, 1);
  brimla3TextAppend(&b, "more", 4);  // ignored once too big
  EXPECT_STREQ(brimla3TextFinish(&b), "abcde");
  EXPECT_EQ(b.length, 5);
}

TEST(TextBuilder, ResetReturnsToBase) {
  char base[4];
  TextBuilder b;
  brimla3TextInit(&b, base, sizeof base, 1);
  brimla3_int64 before = brimla3_memory_used();
  brimla3TextAppend(&b, "a long text", -1);
  EXPECT_GT(brimla3_memory_used(), before);
  brimla3TextReset(&b);
  EXPECT_EQ(brimla3_memory_used(), before);
  EXPECT_EQ(b.text, base);
  EXPECT_EQ(b.length, 0);
  brimla3TextAppend(&b, "ab", 2);
  EXPECT_EQ(b.text, base);
  brimla3TextReset(&b);
}

TEST(TextBuilder, AllocationFailures) {
  Connection db;
  // Every allocation of a growing build failing in turn: null, the flag on
  // the connection, nothing leaked; an owned %z argument is still freed.
  std::string big(2000, 'x');
  AllocFaultLoop loop;
  int nFailures = loop.run([&](int) {
    db.mallocFailed = 0;
    char *zOwned;
    {
      AllocFaultSuspend keep;
      zOwned = brimla3DbStrDup(nullptr, "tail");
    }
    char *z = brimla3MPrintf(&db, "%s%s%s%z", big.c_str(), big.c_str(), big.c_str(), zOwned);
    if (z) {
      EXPECT_EQ(std::strlen(z), 3 * big.size() + 4);
      EXPECT_EQ(db.mallocFailed, 0);
      brimla3_free(z);
    } else {
      EXPECT_EQ(db.mallocFailed, 1);
    }
  });
  EXPECT_EQ(nFailures, 2);  // two growth steps; the final text is already on the heap

  // A short result fails only at its final copy.
  {
    AllocFault fault(1);
    db.mallocFailed = 0;
    EXPECT_EQ(brimla3MPrintf(&db, "short %d", 1), nullptr);
    EXPECT_EQ(db.mallocFailed, 1);
    EXPECT_EQ(fault.failures(), 1);
  }
  // The public entry point just answers null.
  {
    AllocFault fault(1);
    EXPECT_EQ(brimla3_mprintf("x"), nullptr);
  }
}

TEST(TextBuilder, TooBigForAGrowableBuilder) {
  // Reaching the 1,000,000,000-byte limit drops the text: null, and no
  // allocation-failure flag.
  char base[8];
  TextBuilder b;
  brimla3TextInit(&b, base, sizeof base, 1);
  b.length = TEXT_MAX_LENGTH - 4;  // pretend: the limit check needs no real data
  brimla3TextAppend(&b, "abcd", 4);
  EXPECT_EQ(b.tooBig, 1);
  EXPECT_EQ(b.text, nullptr);
  EXPECT_EQ(brimla3TextFinish(&b), nullptr);
  EXPECT_EQ(b.mallocFailed, 0);
}

}  // namespace
