// Values: number parsing and rendering, conversions, affinity, encodings,
// ownership of bytes and the ordering of two Values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "api/registry.h"
#include "compile/compile.h"
#include "func/func_int.h"
#include "util/mem.h"
#include "vm/value.h"
#include "vm/vdbe.h"

namespace {

// A Value that is released when the test ends.
struct TestValue {
  Value v;
  // The connection argument is null, so these tests run without a database. Initialisation has to
  // come before any setter, because a setter first lets go of whatever the Value held.
  TestValue() { brimla3ValueInit(&v, nullptr); }
  // Runs even when an ASSERT leaves the test early. Several tests release by hand before freeing
  // their source buffer, so releasing an already released Value must stay harmless.
  ~TestValue() { brimla3ValueRelease(&v); }
  Value *operator->() { return &v; }
  Value *get() { return &v; }
};

// The length is passed explicitly, so embedded zeros and UTF-16 text arrive whole.
// BRIMLA_TRANSIENT makes the Value copy the bytes, which matters because s is often a temporary.
// The ASSERT is inside a void helper: on failure it leaves this helper, not the calling test.
void setText(Value *p, const std::string &s, uint8_t enc = BRIMLA_UTF8) {
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(p, (int)s.size(), s.data(), enc, BRIMLA_TRANSIENT));
}

// Takes the length from n and not from a terminator, so zero bytes inside the text are kept. The
// count of a zero tail is not in n: a fresh zero blob of 10 yields an empty string here until it
// is expanded.
std::string bytesOf(const Value *p) { return std::string(p->bytes, (size_t)p->n); }

// ASCII text as UTF-16 in the given byte order.
std::string utf16(const std::string &ascii, bool bigEndian) {
  // Each character becomes two bytes with a high byte of zero, which is right for ASCII alone.
  // "hi" gives 00 68 00 69 in big-endian order and 68 00 69 00 in little-endian order.
  std::string out;
  for (char c : ascii) {
    if (bigEndian) {
      out.push_back(0);
      out.push_back(c);
    } else {
      out.push_back(c);
      out.push_back(0);
    }
  }
  return out;
}

// This is 2^63 - 1, which no double can hold; the nearest double is 2^63. Several cases below
// depend on that gap of one.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// ---- Numbers in text ---------------------------------------------------------

TEST(ValueNumberText, TextToInteger) {
  // The value is the integer prefix, while fits is 1 only when that prefix runs to the end of the
  // text and is in range. Leading spaces are accepted, trailing ones are not: "  -12" gives -12
  // and 1, "12 " gives 12 and 0.
  struct Case {
    const char *z;
    int64_t value;
    int fits;
  } cases[] = {
      {"  -12", -12, 1},
      {"+7", 7, 1},
      {"007", 7, 1},
      {"0", 0, 1},
      {"-00", 0, 1},
      {"12.5", 12, 0},
      {"1e3", 1, 0},
      {"12abc", 12, 0},
      {"12 ", 12, 0},
      {"abc", 0, 0},
      {"", 0, 0},
      {"-", 0, 0},
      {"0x10", 0, 0},
      {"9223372036854775807", kMax, 1},
      {"-9223372036854775808", kMin, 1},
      // Too large for 64 bits: no wrap-around, the nearest end instead.
      {"9223372036854775808", kMax, 0},
      {"-9223372036854775809", kMin, 0},
      {"99999999999999999999", kMax, 0},
      {"00000000000000000000001", 1, 1},
  };
  for (const Case &c : cases) {
    // A start value that no case expects shows that the output is written even when nothing was
    // parsed: "abc" must turn 12345 into 0.
    int64_t v = 12345;
    EXPECT_EQ(c.fits, brimla3Atoi64(c.z, &v)) << c.z;
    EXPECT_EQ(c.value, v) << c.z;
  }
}

TEST(ValueNumberText, LiteralFitsAndInt32) {
  // The second argument says that a minus sign stands in front of the literal. It moves the upper
  // limit from 9223372036854775807 to 9223372036854775808, since the negative range reaches one
  // further.
  EXPECT_TRUE(brimla3FitsIn64Bits("9223372036854775807", 0));
  EXPECT_FALSE(brimla3FitsIn64Bits("9223372036854775808", 0));
  EXPECT_TRUE(brimla3FitsIn64Bits("9223372036854775808", 1));   // negated by unary minus
  EXPECT_TRUE(brimla3FitsIn64Bits("-9223372036854775808", 0));
  EXPECT_FALSE(brimla3FitsIn64Bits("-9223372036854775808", 1));  // two minus signs
  // Leading zeros must not count towards the length, so a text longer than 19 digits can still
  // fit; the 20 significant digits of the next one cannot.
  EXPECT_TRUE(brimla3FitsIn64Bits("000000000000000000000012", 0));
  EXPECT_FALSE(brimla3FitsIn64Bits("12345678901234567890", 0));

  // Here trailing characters are tolerated, so "12abc" succeeds with 12. Range is what makes a
  // text fail: 2147483648 is one past the largest 32-bit value.
  struct Case {
    const char *z;
    int ok;
    int value;
  } cases[] = {
      {"2147483647", 1, 2147483647}, {"-2147483648", 1, -2147483647 - 1},
      {"2147483648", 0, 0},          {"-2147483649", 0, 0},
      {"12abc", 1, 12},              {"00000000000042", 1, 42},
      {"12345678901", 0, 0},         {"+5", 1, 5},
  };
  for (const Case &c : cases) {
    int v = 0;
    EXPECT_EQ(c.ok, brimla3GetInt32(c.z, &v)) << c.z;
    // On refusal the output is left out of the check, so callers should not read it after a zero
    // result.
    if (c.ok) {
      EXPECT_EQ(c.value, v) << c.z;
    }
  }
}

TEST(ValueNumberText, TextToReal) {
  // The count covers everything read from the start, leading spaces included: "  -2.5e-3" is 2 + 7
  // = 9. A dangling exponent is counted although it adds nothing, so "1e+" is 1.0 with 3
  // characters consumed.
  struct Case {
    const char *z;
    double value;
    int consumed;
  } cases[] = {
      {"1e3", 1000.0, 3},      {"  -2.5e-3", -0.0025, 9}, {".5", 0.5, 2},
      {"1.", 1.0, 2},          {"1e", 1.0, 2},            {"1e+", 1.0, 3},
      {"12abc", 12.0, 2},      {"abc", 0.0, 0},           {"1E2x", 100.0, 3},
      {"0e999", 0.0, 5},       {"1e-400", 0.0, 6},        {"3.14159", 3.14159, 7},
      {"5e-324", 5e-324, 6},   {"1e-310", 1e-310, 6},     {"0.1e-999", 0.0, 8},
      // Correctly rounded, also where running arithmetic would drift.
      {"9223372036854775808", 9223372036854775808.0, 19},
      {"1.7976931348623157e308", 1.7976931348623157e308, 22},
      {"0.30000000000000004", 0.30000000000000004, 19},
  };
  for (const Case &c : cases) {
    // The start value of -1 proves that a text without a number still writes 0.0.
    double r = -1;
    EXPECT_EQ(c.consumed, brimla3AtoF(c.z, &r)) << c.z;
    EXPECT_DOUBLE_EQ(c.value, r) << c.z;
  }
  double r;
  // Overflow gives an infinity with the sign of the text rather than the largest finite double.
  // -1.8e308 lies just beyond the limit of about 1.797e308.
  brimla3AtoF("1e400", &r);
  EXPECT_TRUE(std::isinf(r) && r > 0);
  brimla3AtoF("-1.8e308", &r);
  EXPECT_TRUE(std::isinf(r) && r < 0);
  brimla3AtoF("-0", &r);
  // The sign bit is tested separately, because -0.0 == 0.0 holds and would hide a lost minus sign.
  EXPECT_TRUE(r == 0.0 && std::signbit(r));
  // An overflowing mantissa with a fraction never becomes NaN.
  std::string huge(400, '9');
  // The text is worth about 1e400. With "e-999" appended the true value is near 1e-599, which
  // underflows; an approach that builds the mantissa first would reach infinity and multiply it by
  // zero, which is NaN.
  huge += "." + std::string(400, '9');
  brimla3AtoF(huge.c_str(), &r);
  EXPECT_FALSE(std::isnan(r));
  brimla3AtoF((huge + "e-999").c_str(), &r);
  EXPECT_FALSE(std::isnan(r));
}

TEST(ValueNumberText, IsNumber) {
  // This test is stricter than the parsers above: no spaces around the number, and digits required
  // on both sides of a point and after an exponent. realnum is 1 once a point or exponent appears,
  // even for a whole value such as "+4.0".
  struct Case {
    const char *z;
    int isNumber;
    int realnum;
  } cases[] = {
      {"42", 1, 0},   {"-42", 1, 0},  {"+4.0", 1, 1}, {"4.5", 1, 1}, {"1e5", 1, 1},
      {"1E-5", 1, 1}, {" 42", 0, 0},  {"42 ", 0, 0},  {"0x10", 0, 0}, {"1.", 0, 0},
      {".5", 0, 0},   {"1e", 0, 0},   {"1e+", 0, 0},  {"", 0, 0},     {"+", 0, 0},
      {"1.5.2", 0, 0},
  };
  for (const Case &c : cases) {
    // The same table runs in all three encodings, so the answer may not depend on how wide a
    // character is.
    for (uint8_t enc : {BRIMLA_UTF8, BRIMLA_UTF16LE, BRIMLA_UTF16BE}) {
      std::string s = enc == BRIMLA_UTF8 ? c.z : utf16(c.z, enc == BRIMLA_UTF16BE);
      int realnum = -1;
      // The length is in bytes: "42" is passed as 2 in UTF-8 and as 4 in UTF-16.
      EXPECT_EQ(c.isNumber, brimla3IsNumberN(s.data(), (int)s.size(), &realnum, enc))
          << c.z << " enc " << (int)enc;
      // realnum has a meaning only for texts that are numbers, so it is not checked for the
      // others.
      if (c.isNumber) {
        EXPECT_EQ(c.realnum, realnum) << c.z;
      }
    }
  }
  // A UTF-16 unit whose low byte looks like a digit is not a digit (U+0131).
  const char lookalike[] = {0x31, 0x01};
  EXPECT_FALSE(brimla3IsNumberN(lookalike, 2, nullptr, BRIMLA_UTF16LE));
  // An embedded zero byte is part of the text, which is then no number.
  EXPECT_FALSE(brimla3IsNumberN("12\0" "3", 4, nullptr, BRIMLA_UTF8));
  // This variant takes no length and so depends on the terminator. The null realnum shows that the
  // output is optional.
  EXPECT_TRUE(brimla3IsNumber("12", nullptr, BRIMLA_UTF8));
}

TEST(ValueNumberText, RenderingNumbers) {
  // Reals are rendered with 15 significant digits and a decimal point in each case, so the text
  // still reads as a real. Plain notation holds for 1e14 and 0.0001, while 1e15 and 1e-5 switch to
  // an exponent.
  struct Case {
    double r;
    const char *text;
  } reals[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {-2.25, "-2.25"},
      {1e20, "1.0e+20"},
      {1e15, "1.0e+15"},
      {1e14, "100000000000000.0"},
      {123456789012345678.0, "1.23456789012346e+17"},
      {3.141592653589793, "3.14159265358979"},
      {0.0001, "0.0001"},
      {1e-5, "1.0e-05"},
      {9223372036854775807.0, "9.22337203685478e+18"},
  };
  for (const Case &c : reals) {
    TestValue v;
    brimla3ValueSetDouble(v.get(), c.r);
    ASSERT_EQ(BRIMLA_OK, brimla3ValueStringify(v.get(), BRIMLA_UTF8));
    EXPECT_EQ(c.text, bytesOf(v.get())) << c.r;
    EXPECT_TRUE(v->flags & Value::Real);  // the number stays
    // The rendered text sits in the Value's inline buffer, so turning a number into text needs no
    // allocation for its bytes.
    EXPECT_TRUE(v->flags & Value::Short);
  }
  // The two ends of the range matter most. The magnitude of kMin is 9223372036854775808, which has
  // no positive int64 counterpart, so a renderer that negated first would overflow.
  struct IntCase {
    int64_t i;
    const char *text;
  } ints[] = {{0, "0"}, {-7, "-7"}, {kMax, "9223372036854775807"}, {kMin, "-9223372036854775808"}};
  for (const IntCase &c : ints) {
    TestValue v;
    brimla3ValueSetInt64(v.get(), c.i);
    EXPECT_STREQ(c.text, (const char *)brimla3ValueText(v.get(), BRIMLA_UTF8));
  }
  // Rendering into UTF-16 goes through the same text.
  TestValue v;
  brimla3ValueSetDouble(v.get(), 2.5);
  ASSERT_EQ(BRIMLA_OK, brimla3ValueStringify(v.get(), BRIMLA_UTF16BE));
  // Six bytes are expected, 00 32 00 2E 00 35, with the digits and the point each widened to a
  // unit.
  EXPECT_EQ(utf16("2.5", true), bytesOf(v.get()));
}

// ---- Conversions ---------------------------------------------------------------

TEST(ValueConvert, ReadingAsIntegerAndReal) {
  // The two readings parse the text separately. For "1e3" the integer reading stops at the "e" and
  // gives 1, while the real reading takes the exponent and gives 1000.
  struct Case {
    const char *z;
    int64_t i;
    double r;
  } cases[] = {
      {"  -12", -12, -12.0}, {"12.5", 12, 12.5}, {"1e3", 1, 1000.0}, {"abc", 0, 0.0},
  };
  for (const Case &c : cases) {
    for (uint8_t enc : {BRIMLA_UTF8, BRIMLA_UTF16LE, BRIMLA_UTF16BE}) {
      TestValue v;
      // c.z holds ASCII, so the UTF-16 forms can be made by widening, and all three encodings must
      // give the same two numbers.
      setText(v.get(), enc == BRIMLA_UTF8 ? c.z : utf16(c.z, enc == BRIMLA_UTF16BE), enc);
      EXPECT_EQ(c.i, brimla3ValueIntValue(v.get())) << c.z;
      EXPECT_DOUBLE_EQ(c.r, brimla3ValueRealValue(v.get())) << c.z;
      EXPECT_EQ(enc, v->encoding);  // reading does not translate the Value
    }
  }
  TestValue blob;
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(blob.get(), 2, "42", 0, BRIMLA_STATIC));
  EXPECT_EQ(42, brimla3ValueIntValue(blob.get()));
  TestValue null;
  // NULL reads as zero in both forms without becoming a number first; no error is reported.
  EXPECT_EQ(0, brimla3ValueIntValue(null.get()));
  EXPECT_EQ(0.0, brimla3ValueRealValue(null.get()));
}

// Casting an out-of-range double to an integer is undefined in C++, so the conversion has to test
// the range first. 9223372036854775808.0 is 2^63, one above kMax, and is clamped; -2^63 is exactly
// kMin. NaN becomes 0, and fractions are cut towards zero, so -2.9 gives -2.
TEST(ValueConvert, RealToIntegerSaturates) {
  EXPECT_EQ(kMax, brimla3RealToInt64(1e300));
  EXPECT_EQ(kMin, brimla3RealToInt64(-1e300));
  EXPECT_EQ(kMax, brimla3RealToInt64(9223372036854775808.0));
  EXPECT_EQ(kMin, brimla3RealToInt64(-9223372036854775808.0));
  EXPECT_EQ(kMax, brimla3RealToInt64(INFINITY));
  EXPECT_EQ(0, brimla3RealToInt64(NAN));
  EXPECT_EQ(2, brimla3RealToInt64(2.9));
  EXPECT_EQ(-2, brimla3RealToInt64(-2.9));

  TestValue v;
  brimla3ValueSetDouble(v.get(), 1e300);
  brimla3ValueIntegerify(v.get());
  // The whole flag word is compared, so the Real representation must be gone: after saturation the
  // integer no longer equals the original 1e300.
  EXPECT_EQ(Value::Int, v->flags);
  EXPECT_EQ(kMax, v->integer);
}

TEST(ValueConvert, ToNumber) {
  // The result is an integer whenever the value is whole and within 64 bits, otherwise a real.
  // Unlike the plain integer reading, "1e3" becomes 1000 here. 9007199254740993 is 2^53 + 1 and
  // would come out as ...992 if it went through a double.
  struct Case {
    const char *z;
    bool isInt;
    int64_t i;
    double r;
  } cases[] = {
      {"1e3", true, 1000, 0},
      {"2.5", false, 0, 2.5},
      {"12abc", true, 12, 0},
      {"9007199254740993", true, 9007199254740993LL, 0},  // beyond 2^53, exact
      {"9223372036854775808", false, 0, 9223372036854775808.0},
      {"-9223372036854775808", true, kMin, 0},
      {"1e19", false, 0, 1e19},
  };
  for (const Case &c : cases) {
    TestValue v;
    setText(v.get(), c.z);
    ASSERT_EQ(BRIMLA_OK, brimla3ValueNumerify(v.get()));
    if (c.isInt) {
      // Exact equality of the flags also proves that the text representation has been dropped.
      EXPECT_EQ(Value::Int, v->flags) << c.z;
      EXPECT_EQ(c.i, v->integer) << c.z;
    } else {
      EXPECT_EQ(Value::Real, v->flags) << c.z;
      EXPECT_EQ(c.r, v->real) << c.z;
    }
  }
}

TEST(ValueConvert, NaNIsNeverStored) {
  TestValue v;
  // NaN is turned into NULL on the way in, so code that orders or renders stored reals does not
  // have to deal with a value that is unequal to itself.
  brimla3ValueSetDouble(v.get(), std::nan(""));
  EXPECT_EQ(Value::Null, v->flags);
  EXPECT_EQ(BRIMLA_NULL, brimla3ValueStoreType(v.get()));
}

// ---- Affinity --------------------------------------------------------------------

enum class Want { Int, IntAndReal, Real, Text, Blob, Null };

// One row of the affinity table. i, r and text are read only for the representation named by want,
// so the fields that do not apply are filled with 0 or nullptr.
struct AffinityCase {
  const char *label;
  char aff;
  // A function rather than a ready Value, so that each row starts from a freshly initialised Value
  // and no ownership passes between rows.
  void (*make)(Value *);
  Want want;
  int64_t i;
  double r;
  const char *text;
};

void mkText42(Value *p) { setText(p, "42"); }
void mkText40(Value *p) { setText(p, "4.0"); }
void mkText45(Value *p) { setText(p, "4.5"); }
void mkTextSp42(Value *p) { setText(p, " 42"); }
void mkTextHex(Value *p) { setText(p, "0x10"); }
// One past kMax: it looks like an integer but has to become a real.
void mkTextBig(Value *p) { setText(p, "9223372036854775808"); }
void mkTextNeg0(Value *p) { setText(p, "-0"); }
void mkText1e3(Value *p) { setText(p, "1e3"); }
// Checks that the number test behind affinity honours the Value's own encoding, since the affinity
// call itself is passed UTF-8.
void mkText16(Value *p) { setText(p, utf16("42", false), BRIMLA_UTF16LE); }
void mkInt7(Value *p) { brimla3ValueSetInt64(p, 7); }
void mkReal05(Value *p) { brimla3ValueSetDouble(p, 0.5); }
void mkReal3(Value *p) { brimla3ValueSetDouble(p, 3.0); }
// Encoding 0 is what makes the bytes a blob. BRIMLA_STATIC lets the Value borrow the literal,
// which outlives it.
void mkBlob(Value *p) { brimla3ValueSetStr(p, 2, "42", 0, BRIMLA_STATIC); }
void mkNull(Value *p) { brimla3ValueSetNull(p); }

TEST(ValueAffinity, Table) {
  const AffinityCase cases[] = {
      {"'42' numeric", AFF_NUMERIC, mkText42, Want::Int, 42, 0, nullptr},
      {"'42' integer", AFF_INTEGER, mkText42, Want::Int, 42, 0, nullptr},
      {"'42' real", AFF_REAL, mkText42, Want::Int, 42, 0, nullptr},
      {"'4.0' numeric", AFF_NUMERIC, mkText40, Want::IntAndReal, 4, 4.0, nullptr},
      {"'4.5' numeric", AFF_NUMERIC, mkText45, Want::Real, 0, 4.5, nullptr},
      {"' 42' numeric", AFF_NUMERIC, mkTextSp42, Want::Text, 0, 0, " 42"},
      {"'0x10' numeric", AFF_NUMERIC, mkTextHex, Want::Text, 0, 0, "0x10"},
      {"2^63 numeric", AFF_NUMERIC, mkTextBig, Want::Real, 0, 9223372036854775808.0, nullptr},
      {"'-0' numeric", AFF_NUMERIC, mkTextNeg0, Want::Int, 0, 0, nullptr},
      {"'1e3' numeric", AFF_NUMERIC, mkText1e3, Want::IntAndReal, 1000, 1000.0, nullptr},
      {"utf16 '42' numeric", AFF_NUMERIC, mkText16, Want::Int, 42, 0, nullptr},
      {"3.0 numeric", AFF_NUMERIC, mkReal3, Want::IntAndReal, 3, 3.0, nullptr},
      {"blob numeric", AFF_NUMERIC, mkBlob, Want::Blob, 0, 0, "42"},
      {"null numeric", AFF_NUMERIC, mkNull, Want::Null, 0, 0, nullptr},
      {"7 text", AFF_TEXT, mkInt7, Want::Text, 0, 0, "7"},
      {"0.5 text", AFF_TEXT, mkReal05, Want::Text, 0, 0, "0.5"},
      {"blob text", AFF_TEXT, mkBlob, Want::Blob, 0, 0, "42"},
      {"null text", AFF_TEXT, mkNull, Want::Null, 0, 0, nullptr},
      {"'42' none", AFF_NONE, mkText42, Want::Text, 0, 0, "42"},
      {"7 none", AFF_NONE, mkInt7, Want::Int, 7, 0, nullptr},
  };
  for (const AffinityCase &c : cases) {
    TestValue v;
    c.make(v.get());
    // A text that cannot become a number is no error: the call answers OK and the text stays as it
    // was, as with " 42" and "0x10".
    ASSERT_EQ(BRIMLA_OK, brimla3ValueApplyAffinity(v.get(), c.aff, BRIMLA_UTF8)) << c.label;
    // The mask keeps the representation bits and drops those for ownership and termination, which
    // vary with how the bytes are stored and not with the affinity.
    uint16_t repr = v->flags & (Value::Null | Value::Int | Value::Real | Value::Text | Value::Blob);
    switch (c.want) {
      case Want::Int:
        EXPECT_EQ(Value::Int, repr) << c.label;
        EXPECT_EQ(c.i, v->integer) << c.label;
        break;
      case Want::IntAndReal:
        // Both representations are valid together when a real has a whole value: "4.0" gives
        // integer 4 beside real 4.0. "42" has no point or exponent and gives the integer alone.
        EXPECT_EQ(Value::Int | Value::Real, repr) << c.label;
        EXPECT_EQ(c.i, v->integer) << c.label;
        EXPECT_EQ(c.r, v->real) << c.label;
        break;
      case Want::Real:
        EXPECT_EQ(Value::Real, repr) << c.label;
        EXPECT_EQ(c.r, v->real) << c.label;
        break;
      case Want::Text:
        // With text affinity the number is discarded, unlike plain stringifying, which keeps it
        // beside the text.
        EXPECT_EQ(Value::Text, repr) << c.label;
        EXPECT_EQ(c.text, bytesOf(v.get())) << c.label;
        break;
      case Want::Blob:
        // Blobs pass through numeric and text affinity untouched, even when their bytes spell a
        // number such as 42.
        EXPECT_EQ(Value::Blob, repr) << c.label;
        EXPECT_EQ(c.text, bytesOf(v.get())) << c.label;
        break;
      case Want::Null:
        EXPECT_EQ(Value::Null, repr) << c.label;
        break;
    }
  }
}

TEST(ValueAffinity, TextAffinityUsesTheConnectionEncoding) {
  TestValue v;
  brimla3ValueSetInt64(v.get(), -15);
  // An integer brings no text encoding of its own, so the rendered text takes the one passed here.
  // The other table rows pass UTF-8 and would not notice if it were ignored.
  ASSERT_EQ(BRIMLA_OK, brimla3ValueApplyAffinity(v.get(), AFF_TEXT, BRIMLA_UTF16LE));
  EXPECT_EQ(BRIMLA_UTF16LE, v->encoding);
  EXPECT_EQ(utf16("-15", false), bytesOf(v.get()));
  EXPECT_FALSE(v->flags & (Value::Int | Value::Real));
}

// ---- Encodings ---------------------------------------------------------------------

TEST(ValueEncoding, RoundTripThroughUtf16) {
  // e-acute (2 bytes), euro sign (3 bytes), G clef (4 bytes: a surrogate pair).
  const std::string utf8 = "h\xC3\xA9" "\xE2\x82\xAC" "\xF0\x9D\x84\x9E";
  // The length 10 is given because the string contains zero bytes. U+1D11E splits into a pair:
  // less 0x10000 it is 0xD11E, whose upper bits give D834 and lower ten bits DD1E, stored low byte
  // first as 34 D8 1E DD.
  const std::string le = std::string("h\0\xE9\0\xAC\x20\x34\xD8\x1E\xDD", 10);
  const std::string be = std::string("\0h\0\xE9\x20\xAC\xD8\x34\xDD\x1E", 10);
  TestValue v;
  setText(v.get(), utf8);
  ASSERT_EQ(BRIMLA_OK, brimla3ValueChangeEncoding(v.get(), BRIMLA_UTF16LE));
  EXPECT_EQ(le, bytesOf(v.get()));
  EXPECT_TRUE(v->flags & Value::Terminated);
  // UTF-16 text needs a full zero unit as terminator, so two bytes past n must be zero. n itself
  // does not include them.
  EXPECT_EQ(0, v->bytes[v->n]);
  EXPECT_EQ(0, v->bytes[v->n + 1]);
  // Going between the two UTF-16 orders keeps the length and swaps the bytes of each unit, so the
  // surrogates stay in sequence.
  ASSERT_EQ(BRIMLA_OK, brimla3ValueChangeEncoding(v.get(), BRIMLA_UTF16BE));
  EXPECT_EQ(be, bytesOf(v.get()));
  ASSERT_EQ(BRIMLA_OK, brimla3ValueChangeEncoding(v.get(), BRIMLA_UTF8));
  EXPECT_EQ(utf8, bytesOf(v.get()));
  EXPECT_EQ(BRIMLA_UTF8, v->encoding);
}

TEST(ValueEncoding, LongTextsAreAllocated) {
  std::string utf8(100, 'x');
  TestValue v;
  setText(v.get(), utf8);
  ASSERT_EQ(BRIMLA_OK, brimla3ValueChangeEncoding(v.get(), BRIMLA_UTF16BE));
  // 100 characters become 200 bytes, far beyond the inline buffer, so this takes the allocating
  // path that the short texts avoid.
  EXPECT_TRUE(v->flags & Value::Dynamic);
  EXPECT_EQ(utf16(utf8, true), bytesOf(v.get()));
  ASSERT_EQ(BRIMLA_OK, brimla3ValueChangeEncoding(v.get(), BRIMLA_UTF8));
  EXPECT_EQ(utf8, bytesOf(v.get()));
}

TEST(ValueEncoding, InvalidUtf8ConvertsWithoutCrashing) {
  // Bytes that decode to nothing usable give U+FFFD, but a stray continuation byte passes through
  // as its own value, 0x0080. In "a\xC3" the lead byte alone contributes the value 3, which is
  // below 0x80 and therefore rejected like an overlong form.
  struct Case {
    std::string in;
    std::vector<uint16_t> units;
  } cases[] = {
      {"\xFF", {0xFFFD}},                    // a lead byte with no continuation
      {"\x80" "a", {0x0080, 'a'}},           // stray continuation byte
      {"a\xC3", {'a', 0xFFFD}},              // cut off at the end: below 0x80
      {"\xC0\x80", {0xFFFD}},                // overlong zero
      {"\xED\xA0\x80", {0xFFFD}},            // a surrogate in UTF-8
  };
  for (const Case &c : cases) {
    // Exactly sized heap bytes, so that reading past them is caught.
    char *z = (char *)malloc(c.in.size());
    memcpy(z, c.in.data(), c.in.size());
    TestValue v;
    ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(v.get(), (int)c.in.size(), z, BRIMLA_UTF8, BRIMLA_STATIC));
    ASSERT_EQ(BRIMLA_OK, brimla3ValueChangeEncoding(v.get(), BRIMLA_UTF16LE));
    // The unit count must match before the loop below indexes into the bytes.
    ASSERT_EQ(c.units.size() * 2, (size_t)v->n);
    for (size_t k = 0; k < c.units.size(); k++) {
      // The low byte comes first. The casts to uint8_t prevent sign extension: a byte such as 0xFD
      // held in a signed char would otherwise fill the upper half of the unit with ones.
      uint16_t u = (uint8_t)v->bytes[2 * k] | ((uint8_t)v->bytes[2 * k + 1] << 8);
      EXPECT_EQ(c.units[k], u) << k;
    }
    // Released ahead of free(z), so the Value cannot be left with a borrowed pointer into freed
    // memory.
    brimla3ValueRelease(v.get());
    free(z);
  }
}

TEST(ValueEncoding, Utf16NeverReadsPastTheText) {
  // A high surrogate as the last unit, with no terminator behind it.
  char *z = (char *)malloc(4);
  // The units are 0x0061 and 0xD800, exactly four bytes, so looking for a low surrogate after the
  // second one would leave the allocation.
  memcpy(z, "a\0\x00\xD8", 4);
  TestValue v;
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(v.get(), 4, z, BRIMLA_UTF16LE, BRIMLA_STATIC));
  ASSERT_EQ(BRIMLA_OK, brimla3ValueChangeEncoding(v.get(), BRIMLA_UTF8));
  // The missing partner counts as zero: U+10000.
  EXPECT_EQ(std::string("a\xF0\x90\x80\x80"), bytesOf(v.get()));
  brimla3ValueRelease(v.get());
  // An odd byte count: the last byte is no unit.
  memcpy(z, "a\0b", 3);
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(v.get(), 3, z, BRIMLA_UTF16LE, BRIMLA_STATIC));
  // Of the three bytes only the first two form a unit, so the result is "a" and the lone "b" is
  // dropped.
  EXPECT_STREQ("a", (const char *)brimla3ValueText(v.get(), BRIMLA_UTF8));
  brimla3ValueRelease(v.get());
  free(z);
}

TEST(ValueEncoding, RandomBytesInEveryEncoding) {
  // Arbitrary bytes, exactly sized on the heap, through every translation,
  // the number tests and affinity: no read outside the text, and valid
  // UTF-8 text always comes back unchanged from UTF-16.
  std::mt19937 rng(7);
  // The seed above is fixed, so a failing iteration can be reproduced by running the test again.
  const uint8_t encs[] = {BRIMLA_UTF8, BRIMLA_UTF16LE, BRIMLA_UTF16BE};
  for (int iter = 0; iter < 3000; iter++) {
    // Lengths run from 0 to 39. Zero still allocates one byte, because malloc(0) may return null.
    int n = (int)(rng() % 40);
    char *z = (char *)malloc(n ? (size_t)n : 1);
    // About four bytes in five come from an alphabet of 19: digits, number punctuation, a space
    // and four bytes with the high bit set. Purely random bytes would seldom get far into the
    // number parser; the remaining fifth can be anything.
    for (int i = 0; i < n; i++) z[i] = (char)(rng() % 5 ? "0123456789.e-+ \xC3\xA9\xF0\xD8"[rng() % 19] : rng());
    // The source encoding cycles with the iteration and each target is tried in turn, which
    // includes translating to the encoding the Value already has.
    uint8_t from = encs[iter % 3];
    for (uint8_t to : encs) {
      TestValue v;
      ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(v.get(), n, z, from, BRIMLA_STATIC));
      ASSERT_EQ(BRIMLA_OK, brimla3ValueChangeEncoding(v.get(), to));
      EXPECT_EQ(to, v->encoding);
      // The results are ignored on purpose: random bytes have no expected number, and the calls
      // are there to make the parsers read to the end of the text.
      brimla3ValueIntValue(v.get());
      brimla3ValueRealValue(v.get());
      ASSERT_EQ(BRIMLA_OK, brimla3ValueApplyAffinity(v.get(), AFF_NUMERIC, BRIMLA_UTF8));
    }
    TestValue w;
    // A second Value gets the untranslated bytes, so the numeric test runs on the exactly sized
    // buffer itself rather than on a translated copy.
    ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(w.get(), n, z, from, BRIMLA_STATIC));
    brimla3ValueNumericType(w.get());
    free(z);
  }
  // Contains sequences of one, two, three and four bytes, so the way back has to join a surrogate
  // pair as well.
  const std::string valid = "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end";
  for (uint8_t via : {BRIMLA_UTF16LE, BRIMLA_UTF16BE}) {
    TestValue v;
    setText(v.get(), valid);
    ASSERT_EQ(BRIMLA_OK, brimla3ValueChangeEncoding(v.get(), via));
    ASSERT_EQ(BRIMLA_OK, brimla3ValueChangeEncoding(v.get(), BRIMLA_UTF8));
    EXPECT_EQ(valid, bytesOf(v.get()));
  }
}

TEST(ValueEncoding, ByteOrderMarks) {
  TestValue v;
  std::string be = std::string("\xFE\xFF", 2) + utf16("hi", true);
  setText(v.get(), be, BRIMLA_UTF16LE);
  // The mark wins over the encoding the caller named, here little-endian, and its two bytes are
  // removed from the text.
  EXPECT_EQ(BRIMLA_UTF16BE, v->encoding);
  EXPECT_EQ(utf16("hi", true), bytesOf(v.get()));
  std::string le = std::string("\xFF\xFE", 2) + utf16("hi", false);
  setText(v.get(), le, BRIMLA_UTF16BE);
  EXPECT_EQ(BRIMLA_UTF16LE, v->encoding);
  EXPECT_EQ(utf16("hi", false), bytesOf(v.get()));
  // UTF-8 text is never examined for a mark.
  setText(v.get(), "\xFE\xFFx");
  EXPECT_EQ(3, v->n);
  // A mark on bytes with a destructor: the old bytes are handed back.
  static int freed;
  // Reset by hand because a static keeps its value if the test runs more than once in one process.
  // It is static so that the lambda needs no capture and converts to a plain function pointer.
  freed = 0;
  char *z = (char *)malloc(6);
  memcpy(z, "\xFF\xFEh\0i\0", 6);
  // Declared big-endian but marked little-endian. Dropping the mark means the text no longer
  // starts at z, the pointer the destructor must receive.
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(v.get(), 6, z, BRIMLA_UTF16BE, [](void *p) {
              freed++;
              free(p);
            }));
  // Checked while the Value is still alive: the destructor ran during the set call, not at
  // release.
  EXPECT_EQ(1, freed);
  EXPECT_EQ(utf16("hi", false), bytesOf(v.get()));
}

TEST(ValueEncoding, TextInEveryEncodingAndAlignment) {
  TestValue v;
  setText(v.get(), "abc");
  // The pointer refers to memory the Value manages, so its six bytes are copied into a string
  // before the next request changes the encoding.
  const char *z16 = (const char *)brimla3ValueText(v.get(), BRIMLA_UTF16BE);
  ASSERT_NE(nullptr, z16);
  EXPECT_EQ(utf16("abc", true), std::string(z16, 6));
  // The byte count depends on the encoding asked for: "abc" is 6 bytes in UTF-16 and 3 in UTF-8,
  // without the terminator.
  EXPECT_EQ(6, brimla3ValueBytes(v.get(), BRIMLA_UTF16BE));
  EXPECT_EQ(3, brimla3ValueBytes(v.get(), BRIMLA_UTF8));
  // Borrowed UTF-16 bytes at an odd address are copied when alignment is asked.
  alignas(4) char buf[16];
  std::string s = utf16("xy", false);
  // buf is aligned to 4, so buf + 1 is certain to be an odd address. Without the forced alignment
  // the compiler could place buf so that this proves nothing.
  memcpy(buf + 1, s.data(), 4);
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(v.get(), 4, buf + 1, BRIMLA_UTF16LE, BRIMLA_STATIC));
  // The alignment request is a flag combined with the encoding. The encoding already matches, so
  // the flag is the only reason for a copy.
  const void *p = brimla3ValueText(v.get(), BRIMLA_UTF16LE | BRIMLA_UTF16_ALIGNED);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, (uintptr_t)p & 1);
  EXPECT_EQ(s, std::string((const char *)p, 4));
  // NULL has no text.
  brimla3ValueSetNull(v.get());
  EXPECT_EQ(nullptr, brimla3ValueText(v.get(), BRIMLA_UTF8));
  EXPECT_EQ(0, brimla3ValueBytes(v.get(), BRIMLA_UTF8));
}

// ---- Ownership -----------------------------------------------------------------------

TEST(ValueOwnership, ShortBufferThresholds) {
  // 29 bytes is the longest text that still goes into the inline buffer once it is terminated; 30
  // needs an allocation. A change to the buffer size moves this boundary.
  for (int n : {29, 30}) {
    std::string s(n, 'q');
    TestValue v;
    ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(v.get(), n, s.data(), BRIMLA_UTF8, BRIMLA_STATIC));
    // Borrowed bytes may not be written to, so this call has to give the Value a copy of its own,
    // and a terminator with it.
    ASSERT_EQ(BRIMLA_OK, brimla3ValueMakeWriteable(v.get()));
    EXPECT_EQ(n == 29 ? Value::Short : Value::Dynamic, v->flags & Value::OwnerMask) << n;
    EXPECT_TRUE(v->flags & Value::Terminated);
    EXPECT_EQ(s, bytesOf(v.get()));
  }
}

TEST(ValueOwnership, SettersCopiesAndMoves) {
  char src[] = "transient";
  TestValue a;
  // A length of -1 means the text runs up to its terminator.
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(a.get(), -1, src, BRIMLA_UTF8, BRIMLA_TRANSIENT));
  src[0] = 'X';
  EXPECT_EQ("transient", bytesOf(a.get()));

  // A destructor runs exactly once, when the Value lets go of the bytes.
  static int calls;
  calls = 0;
  char *owned = (char *)malloc(4);
  memcpy(owned, "own", 4);
  TestValue b;
  // As the length was found by looking for the terminator, the Value knows that there is one and
  // sets Terminated. With an explicit length it does not assume this.
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(b.get(), -1, owned, BRIMLA_UTF8, [](void *p) {
              calls++;
              free(p);
            }));
  EXPECT_TRUE(b->flags & Value::Terminated);
  TestValue c;
  // The shallow copy shares the bytes but must not take the destructor, or both Values would free
  // the same block.
  brimla3ValueShallowCopy(c.get(), b.get(), Value::Ephemeral);
  EXPECT_EQ(nullptr, c->destructor);
  // This has to come before b is set to NULL: until now c points into the block that b is about to
  // free.
  ASSERT_EQ(BRIMLA_OK, brimla3ValueMakeWriteable(c.get()));
  brimla3ValueSetNull(b.get());
  EXPECT_EQ(1, calls);
  EXPECT_EQ("own", bytesOf(c.get()));  // the copy took its own bytes in time

  // Move repoints a short buffer and leaves the source NULL.
  TestValue d, e;
  setText(d.get(), "short");
  brimla3ValueMove(e.get(), d.get());
  EXPECT_EQ(Value::Null, d->flags);
  // A plain structure copy would leave e.bytes pointing into the inline buffer of d, which is
  // overwritten as soon as d is reused.
  EXPECT_EQ(e->shortBuf, e->bytes);
  EXPECT_EQ("short", bytesOf(e.get()));

  // Setting a Value from a slice of its own bytes copies before releasing.
  TestValue h;
  setText(h.get(), std::string(60, 'a') + "tail");
  // The text is 64 bytes and the slice starts at offset 60 of that same block, so releasing first
  // would leave the source pointer dangling.
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(h.get(), 4, h->bytes + 60, BRIMLA_UTF8, BRIMLA_TRANSIENT));
  EXPECT_EQ("tail", bytesOf(h.get()));
  // Source and destination are the same Value; releasing the destination first would destroy the
  // very bytes to be shared.
  brimla3ValueShallowCopy(h.get(), h.get(), Value::Ephemeral);
  EXPECT_EQ("tail", bytesOf(h.get()));

  // A deep copy of a long text owns separate bytes.
  TestValue f, g;
  setText(f.get(), std::string(100, 'z'));
  ASSERT_EQ(BRIMLA_OK, brimla3ValueCopy(g.get(), f.get()));
  EXPECT_NE(f->bytes, g->bytes);
  EXPECT_TRUE(g->flags & Value::Dynamic);
  EXPECT_EQ(bytesOf(f.get()), bytesOf(g.get()));
}

TEST(ValueOwnership, TerminateAndDynamicify) {
  // Owned bytes without a terminator are copied into n + 2 bytes, and the
  // old ones go back through their destructor.
  static int freed;
  freed = 0;
  char *z = (char *)malloc(3);
  memcpy(z, "abc", 3);
  TestValue v;
  // The length is explicit and the block holds exactly three bytes, so Terminated stays clear and
  // there is no room to add a zero in place.
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(v.get(), 3, z, BRIMLA_UTF8, [](void *p) {
              freed++;
              free(p);
            }));
  EXPECT_FALSE(v->flags & Value::Terminated);
  ASSERT_EQ(BRIMLA_OK, brimla3ValueNulTerminate(v.get()));
  EXPECT_EQ(1, freed);
  EXPECT_TRUE(v->flags & Value::Terminated);
  EXPECT_STREQ("abc", v->bytes);
  // The new bytes come from the Value's own allocation. A destructor left in place would later be
  // called with memory it did not supply.
  EXPECT_EQ(nullptr, v->destructor);

  // Short and borrowed bytes move into memory of their own.
  setText(v.get(), "tiny");
  ASSERT_TRUE(v->flags & Value::Short);
  ASSERT_EQ(BRIMLA_OK, brimla3ValueDynamicify(v.get()));
  // Dynamic must be the only ownership bit left; a remaining Short bit would make the state
  // contradictory.
  EXPECT_EQ(Value::Dynamic, v->flags & Value::OwnerMask);
  EXPECT_STREQ("tiny", v->bytes);
  brimla3ValueSetZeroBlob(v.get(), 3);
  // Memory of its own cannot hold a mere count, so the three zeros are written out here.
  ASSERT_EQ(BRIMLA_OK, brimla3ValueDynamicify(v.get()));
  EXPECT_EQ(std::string(3, '\0'), bytesOf(v.get()));
}

TEST(ValueOwnership, ZeroFilledBlobs) {
  TestValue v;
  brimla3ValueSetZeroBlob(v.get(), 10);
  // Adds the pending zeros to n, so the size is known without creating them.
  EXPECT_EQ(10, brimla3ValueBytes(v.get(), BRIMLA_UTF8));
  EXPECT_EQ(0, v->n);  // not materialised yet
  ASSERT_EQ(BRIMLA_OK, brimla3ValueExpandBlob(v.get()));
  EXPECT_EQ(std::string(10, '\0'), bytesOf(v.get()));
  EXPECT_FALSE(v->flags & Value::ZeroTail);
  // A negative count is treated as zero rather than as an error.
  brimla3ValueSetZeroBlob(v.get(), -5);
  EXPECT_EQ(0, brimla3ValueBytes(v.get(), BRIMLA_UTF8));
  // A copy keeps the count instead of materialising the zeros.
  brimla3ValueSetZeroBlob(v.get(), 500000000);
  TestValue copy;
  ASSERT_EQ(BRIMLA_OK, brimla3ValueCopy(copy.get(), v.get()));
  EXPECT_EQ(500000000, brimla3ValueBytes(copy.get(), BRIMLA_UTF8));
  // There are no real bytes to copy, so the pointer falls back to the inline buffer and no
  // 500000000 bytes are allocated.
  EXPECT_EQ(copy->shortBuf, copy->bytes);
  // Too big is a property the callers check.
  brimla3ValueSetZeroBlob(v.get(), 1000000001);
  // The limit is inclusive: 1000000000 is allowed and one more is too big. The setter accepts
  // either, so callers have to ask. The pending zeros count as well, since n alone is 0 here.
  EXPECT_TRUE(brimla3ValueTooBig(v.get()));
  brimla3ValueSetZeroBlob(v.get(), 1000000000);
  EXPECT_FALSE(brimla3ValueTooBig(v.get()));
  setText(v.get(), "abc");
  EXPECT_FALSE(brimla3ValueTooBig(v.get()));
}

TEST(ValueOwnership, FailedAllocationKeepsTheOldValue) {
  // 100 bytes do not fit the inline buffer, so each of the three calls below is forced to
  // allocate.
  std::string s(100, 'k');
  TestValue v;
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(v.get(), (int)s.size(), s.data(), BRIMLA_UTF8, BRIMLA_STATIC));
  brimla3FaultSimConfig(1, 1);
  int rc = brimla3ValueChangeEncoding(v.get(), BRIMLA_UTF16LE);
  int rc2 = brimla3ValueMakeWriteable(v.get());
  const void *z = brimla3ValueText(v.get(), BRIMLA_UTF16BE);
  // Fault simulation ends before the results are checked, so it can affect only the calls being
  // tested.
  brimla3FaultSimConfig(0, 0);
  EXPECT_EQ(BRIMLA_NOMEM, rc);
  EXPECT_EQ(BRIMLA_NOMEM, rc2);
  EXPECT_EQ(nullptr, z);
  // A failed conversion must change nothing: same encoding, same bytes, still borrowed. Updating
  // the encoding before the allocation succeeded would break this.
  EXPECT_EQ(BRIMLA_UTF8, v->encoding);
  EXPECT_EQ(s, bytesOf(v.get()));
  EXPECT_TRUE(v->flags & Value::Static);

  brimla3FaultSimConfig(1, 1);
  rc = brimla3ValueSetStr(v.get(), (int)s.size(), s.data(), BRIMLA_UTF8, BRIMLA_TRANSIENT);
  brimla3FaultSimConfig(0, 0);
  EXPECT_EQ(BRIMLA_NOMEM, rc);
  // Setting is different from converting: when the copy fails the Value becomes NULL and does not
  // keep the earlier text.
  EXPECT_EQ(Value::Null, v->flags);
}

// ---- Ordering ------------------------------------------------------------------------

int compare(Value *a, Value *b, const CollSeq *coll = nullptr) {
  // Only the sign of the result has a meaning, and a collation may return any difference, so it is
  // reduced to -1, 0 or 1 for exact comparison.
  int c = brimla3ValueCompare(a, b, coll);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(ValueCompare, AcrossTypes) {
  // In ascending order; equal neighbours are marked.
  TestValue v[9];
  // The order is NULL, then numbers by value whether integer or real, then texts, then blobs. The
  // text "1" sorts after the number 1.5, because comparing does not convert between types.
  brimla3ValueSetNull(v[0].get());
  brimla3ValueSetInt64(v[1].get(), kMin);
  brimla3ValueSetDouble(v[2].get(), -0.5);
  brimla3ValueSetInt64(v[3].get(), 1);
  brimla3ValueSetDouble(v[4].get(), 1.5);
  setText(v[5].get(), "");
  setText(v[6].get(), "1");
  brimla3ValueSetStr(v[7].get(), 0, "", 0, BRIMLA_STATIC);
  brimla3ValueSetStr(v[8].get(), 1, "\x01", 0, BRIMLA_STATIC);
  // All 81 ordered pairs are compared, which also covers each Value against itself and both
  // directions of each pair.
  for (int i = 0; i < 9; i++) {
    for (int j = 0; j < 9; j++) {
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(want, compare(v[i].get(), v[j].get())) << i << " vs " << j;
    }
  }
}

TEST(ValueCompare, Numbers) {
  // aInt and bInt choose which of the two number fields applies. Rounding the integer to a double
  // would make 9007199254740993 equal to 9007199254740992.0, and kMax equal to 2^63, so mixed
  // comparison has to be exact.
  struct Case {
    bool aInt;
    int64_t ai;
    double ar;
    bool bInt;
    int64_t bi;
    double br;
    int want;
  } cases[] = {
      {true, 1, 0, false, 0, 1.0, 0},
      {true, 9007199254740993LL, 0, false, 0, 9007199254740992.0, 1},  // exact, not rounded
      {true, kMax, 0, false, 0, 9223372036854775808.0, -1},
      {true, kMin, 0, false, 0, -9223372036854775808.0, 0},
      {false, 0, -1e300, true, kMin, 0, -1},
      {false, 0, 2.5, false, 0, 2.25, 1},
      {true, -3, 0, true, 2, 0, -1},
  };
  for (const Case &c : cases) {
    TestValue a, b;
    if (c.aInt) brimla3ValueSetInt64(a.get(), c.ai); else brimla3ValueSetDouble(a.get(), c.ar);
    if (c.bInt) brimla3ValueSetInt64(b.get(), c.bi); else brimla3ValueSetDouble(b.get(), c.br);
    EXPECT_EQ(c.want, compare(a.get(), b.get()));
    // Swapping the sides must flip the sign, which exercises the integer against real path from
    // both directions.
    EXPECT_EQ(-c.want, compare(b.get(), a.get()));
  }
}

TEST(ValueCompare, TextsAndBlobs) {
  TestValue a, b;
  setText(a.get(), "abc");
  setText(b.get(), "abd");
  EXPECT_EQ(-1, compare(a.get(), b.get()));
  setText(b.get(), "ab");
  // When one text is a prefix of the other, the longer one sorts later.
  EXPECT_EQ(1, compare(a.get(), b.get()));
  setText(b.get(), "abc");
  EXPECT_EQ(0, compare(a.get(), b.get()));
  // Bytes compare unsigned.
  setText(b.get(), "\xC3\xA9");
  // 0x61 against 0xC3: as signed bytes the second would be negative and the order would reverse.
  EXPECT_EQ(-1, compare(a.get(), b.get()));
  // A zero tail compares as the zeros it stands for.
  brimla3ValueSetZeroBlob(a.get(), 3);
  brimla3ValueSetStr(b.get(), 3, "\0\0\0", 0, BRIMLA_STATIC);
  EXPECT_EQ(0, compare(a.get(), b.get()));
  brimla3ValueSetStr(b.get(), 3, "\0\0\1", 0, BRIMLA_STATIC);
  EXPECT_EQ(-1, compare(a.get(), b.get()));
  brimla3ValueSetStr(b.get(), 2, "\0\0", 0, BRIMLA_STATIC);
  // Three pending zeros against two real ones: the common part is equal, so length decides.
  EXPECT_EQ(1, compare(a.get(), b.get()));
}

// Counts its calls through pUser, which lets the tests prove when a collation was or was not
// consulted. Lengths are in bytes, and a tie on the common part is settled by length.
int nocaseCompare(void *pUser, int n1, const void *z1, int n2, const void *z2) {
  ++*(int *)pUser;
  const unsigned char *a = (const unsigned char *)z1, *b = (const unsigned char *)z2;
  int n = n1 < n2 ? n1 : n2;
  for (int i = 0; i < n; i++) {
    int c = tolower(a[i]) - tolower(b[i]);
    if (c) return c;
  }
  return n1 - n2;
}

// Compares UTF-16LE texts by their code units with ASCII folded.
int nocase16Compare(void *pUser, int n1, const void *z1, int n2, const void *z2) {
  ++*(int *)pUser;
  // An odd byte count would mean that a unit had been cut in half before reaching the collation.
  EXPECT_EQ(0, n1 % 2);
  EXPECT_EQ(0, n2 % 2);
  const unsigned char *a = (const unsigned char *)z1, *b = (const unsigned char *)z2;
  int n = n1 < n2 ? n1 : n2;
  for (int i = 0; i + 1 < n; i += 2) {
    // Assembles each unit with the low byte first, so 48 00 becomes 0x48 and folds to 0x68, the
    // same as "h".
    int ca = tolower(a[i] | (a[i + 1] << 8)), cb = tolower(b[i] | (b[i + 1] << 8));
    if (ca != cb) return ca - cb;
  }
  return n1 - n2;
}

TEST(ValueCompare, Collations) {
  int calls = 0;
  CollSeq nocase{};
  nocase.enc = BRIMLA_UTF8;
  nocase.pUser = &calls;
  nocase.xCmp = nocaseCompare;
  TestValue a, b;
  setText(a.get(), "HELLO");
  setText(b.get(), "hello");
  EXPECT_EQ(0, compare(a.get(), b.get(), &nocase));
  // One comparison leads to exactly one callback.
  EXPECT_EQ(1, calls);
  EXPECT_NE(0, compare(a.get(), b.get()));  // without it: bytes

  // A collation in another encoding sees translated copies; the Values
  // themselves stay as they were.
  CollSeq nocase16{};
  nocase16.enc = BRIMLA_UTF16LE | BRIMLA_UTF16_ALIGNED;
  nocase16.pUser = &calls;
  nocase16.xCmp = nocase16Compare;
  setText(b.get(), utf16("hellp", true), BRIMLA_UTF16BE);
  // "HELLO" is UTF-8 and "hellp" is UTF-16BE, so both need translating for this collation. After
  // folding, the first difference is "o" against "p", hence -1.
  EXPECT_EQ(-1, compare(a.get(), b.get(), &nocase16));
  EXPECT_EQ(2, calls);
  EXPECT_EQ(BRIMLA_UTF8, a->encoding);
  EXPECT_EQ("HELLO", bytesOf(a.get()));
  EXPECT_EQ(BRIMLA_UTF16BE, b->encoding);
  // Collations never see numbers or blobs.
  brimla3ValueSetInt64(b.get(), 5);
  // The type decides here, text after number. The unchanged call count below shows that the
  // collation was bypassed.
  EXPECT_EQ(1, compare(a.get(), b.get(), &nocase));
  EXPECT_EQ(2, calls);
}

// ---- Public accessors -----------------------------------------------------------------

TEST(ValueApi, Accessors) {
  TestValue v;
  brimla3ValueSetInt64(v.get(), 42);
  brimla3ValueStoreType(v.get());
  EXPECT_EQ(BRIMLA_INTEGER, brimla3_value_type(v.get()));
  // Rendering as text does not lose the integer, so the numeric accessors below still answer 42.
  EXPECT_STREQ("42", (const char *)brimla3_value_text(v.get()));
  EXPECT_EQ(2, brimla3_value_bytes(v.get()));
  // "42" is two units in UTF-16, so the count doubles.
  EXPECT_EQ(4, brimla3_value_bytes16(v.get()));
  EXPECT_EQ(42, brimla3_value_int(v.get()));
  EXPECT_EQ(42.0, brimla3_value_double(v.get()));

  setText(v.get(), "12.5");
  // The text has a fraction, so its numeric type is a float; the integer reading that follows cuts
  // it to 12.
  EXPECT_EQ(BRIMLA_FLOAT, brimla3_value_numeric_type(v.get()));
  EXPECT_EQ(12, brimla3_value_int64(v.get()));

  setText(v.get(), "hi");
  const unsigned char *le = (const unsigned char *)brimla3_value_text16le(v.get());
  ASSERT_NE(nullptr, le);
  // Six bytes are compared, four of text and two for the terminating unit.
  EXPECT_EQ(0, memcmp(le, "h\0i\0\0\0", 6));
  const unsigned char *be = (const unsigned char *)brimla3_value_text16be(v.get());
  ASSERT_NE(nullptr, be);
  EXPECT_EQ(0, memcmp(be, "\0h\0i\0\0", 6));
  // This accessor does not name a byte order, so the test asks only that a pointer comes back.
  EXPECT_NE(nullptr, brimla3_value_text16(v.get()));

  // Reading a blob as text leaves it a blob, in its type and in a record.
  brimla3ValueSetStr(v.get(), 2, "xy", 0, BRIMLA_STATIC);
  EXPECT_STREQ("xy", (const char *)brimla3_value_text(v.get()));
  EXPECT_EQ(BRIMLA_BLOB, brimla3ValueStoreType(v.get()));

  // Reading a text as a blob marks it a blob; a zero tail is materialised.
  setText(v.get(), "ab");
  EXPECT_EQ(0, memcmp("ab", brimla3_value_blob(v.get()), 2));
  EXPECT_EQ(Value::Blob, v->flags & (Value::Blob | Value::Text));
  brimla3ValueSetZeroBlob(v.get(), 4);
  const char *zb = (const char *)brimla3_value_blob(v.get());
  ASSERT_NE(nullptr, zb);
  EXPECT_EQ(std::string(4, '\0'), std::string(zb, 4));
  // The four zeros now exist as real bytes, and the size stays the same as when they were only
  // counted.
  EXPECT_EQ(4, brimla3_value_bytes(v.get()));

  brimla3ValueSetNull(v.get());
  EXPECT_EQ(nullptr, brimla3_value_text(v.get()));
  EXPECT_EQ(nullptr, brimla3_value_blob(v.get()));
}

// ---- Constant expressions and aggregates ------------------------------------------

ExprNode literal(uint8_t op, const char *z) {
  ExprNode e;
  // Clears the remaining fields, so a node without children has a null pLeft.
  memset(&e, 0, sizeof e);
  e.op = op;
  // The node borrows the string and does not copy it. That works because the callers pass
  // literals, which last for the whole program.
  e.token.z = z;
  e.token.n = (unsigned)strlen(z);
  return e;
}

TEST(ValueFromExpr, LiteralsAndNegation) {
  // Tokens keep their quotes as written in the source, so folding has to strip them and turn a
  // doubled quote into one. The affinity is applied after the literal is read: '12' becomes the
  // integer 12 with integer affinity and stays text with none.
  struct Case {
    uint8_t op;
    const char *token;
    bool negate;
    char aff;
    Want want;
    int64_t i;
    double r;
    const char *text;
  } cases[] = {
      {TK_STRING_LIT, "'it''s'", false, AFF_TEXT, Want::Text, 0, 0, "it's"},
      {TK_STRING_LIT, "'12'", false, AFF_INTEGER, Want::Int, 12, 0, nullptr},
      {TK_STRING_LIT, "'12'", false, AFF_NONE, Want::Text, 0, 0, "12"},
      {TK_STRING_LIT, "\"word\"", false, AFF_NONE, Want::Text, 0, 0, "word"},
      {TK_INTEGER_LIT, "42", false, AFF_NONE, Want::Int, 42, 0, nullptr},
      {TK_INTEGER_LIT, "42", false, AFF_TEXT, Want::Text, 0, 0, "42"},
      {TK_INTEGER_LIT, "42", true, AFF_NUMERIC, Want::Int, -42, 0, nullptr},
      {TK_FLOAT_LIT, "2.5", true, AFF_NONE, Want::Real, 0, -2.5, nullptr},
      {TK_INTEGER_LIT, "9223372036854775808", true, AFF_NONE, Want::Real, 0,
       -9223372036854775808.0, nullptr},
      {TK_BLOB_LIT, "X'0aFf'", false, AFF_TEXT, Want::Blob, 0, 0, "\x0a\xff"},
  };
  for (const Case &c : cases) {
    ExprNode lit = literal(c.op, c.token);
    // Built for each row but passed on only when negate is set. Both nodes are locals, so they
    // live until the result has been checked.
    ExprNode neg = literal(TK_NEGATE, "");
    neg.pLeft = &lit;
    Value *p = nullptr;
    ASSERT_EQ(BRIMLA_OK, brimla3ValueFromExpr(nullptr, c.negate ? &neg : &lit, BRIMLA_UTF8, c.aff, &p))
        << c.token;
    ASSERT_NE(nullptr, p) << c.token;
    uint16_t repr = p->flags & (Value::Null | Value::Int | Value::Real | Value::Text | Value::Blob);
    switch (c.want) {
      case Want::Int:
        // Only the Int bit is required, so another representation may remain beside it.
        EXPECT_TRUE(repr & Value::Int) << c.token;
        EXPECT_EQ(c.i, p->integer) << c.token;
        break;
      case Want::Real:
        // The literal 9223372036854775808 exceeds 64 bits before the minus is applied, so it is
        // folded as a real and gives -2^63 as a double.
        EXPECT_EQ(Value::Real, repr) << c.token;
        EXPECT_EQ(c.r, p->real) << c.token;
        break;
      case Want::Text:
        EXPECT_EQ(Value::Text, repr) << c.token;
        EXPECT_EQ(c.text, bytesOf(p)) << c.token;
        break;
      case Want::Blob:
        EXPECT_EQ(Value::Blob, repr) << c.token;
        EXPECT_EQ(c.text, bytesOf(p)) << c.token;
        break;
      default:
        break;
    }
    // The folded Value is allocated for the caller, who has to free it.
    brimla3ValueFree(p);
  }
  // Anything else does not fold.
  ExprNode other = literal(TK_PLUS, "+");
  // Starts from a non-null pointer that must not be followed, so the null below proves that the
  // function wrote its output. An expression that does not fold is reported by this null, while
  // the result code stays OK.
  Value *p = reinterpret_cast<Value *>(1);
  EXPECT_EQ(BRIMLA_OK, brimla3ValueFromExpr(nullptr, &other, BRIMLA_UTF8, AFF_NONE, &p));
  EXPECT_EQ(nullptr, p);
  // Texts end in the requested encoding.
  ExprNode s16 = literal(TK_STRING_LIT, "'ab'");
  ASSERT_EQ(BRIMLA_OK, brimla3ValueFromExpr(nullptr, &s16, BRIMLA_UTF16LE, AFF_TEXT, &p));
  EXPECT_EQ(BRIMLA_UTF16LE, p->encoding);
  EXPECT_EQ(utf16("ab", false), bytesOf(p));
  brimla3ValueFree(p);
}

// The result goes to pOut and the context block is left alone, so freeing the block stays with the
// code that called the final function.
void sumFinal(brimla3_context *ctx) {
  // The running sum lives in the aggregate's context block.
  Value *pMem = ctx->pMem;
  int64_t sum = 0;
  // Copied with memcpy because bytes is a char pointer, and reading it through an int64_t pointer
  // would depend on its alignment and type.
  memcpy(&sum, pMem->bytes, sizeof sum);
  brimla3ValueSetInt64(ctx->pOut, sum);
}

TEST(ValueAggregate, ReleasingAnUnfinishedAggregateFinalisesIt) {
  FunctionDef def{};
  def.xFinal = sumFinal;
  for (bool explicitFinal : {true, false}) {
    // A bare Value rather than the self-releasing wrapper, since the release is the step being
    // tested.
    Value v;
    brimla3ValueInit(&v, nullptr);
    // Has to come from the library's allocator, because the Value frees this block itself.
    v.bytes = (char *)brimla3_malloc(8);
    int64_t sum = 99;
    memcpy(v.bytes, &sum, sizeof sum);
    v.n = 8;
    v.flags = Value::AggContext;
    // Releasing takes no function argument, so an unfinished aggregate must carry the one to
    // finalise it with.
    v.pFunc = &def;
    if (explicitFinal) {
      EXPECT_EQ(BRIMLA_OK, brimla3ValueFinalize(&v, &def));
      // The context flag is gone and the sum of 99 has taken its place, so the later release has
      // an ordinary integer to deal with.
      EXPECT_EQ(Value::Int, v.flags);
      EXPECT_EQ(99, v.integer);
    }
    brimla3ValueRelease(&v);  // the block is freed either way (checked by the leak checker)
    EXPECT_EQ(nullptr, v.bytes);
  }
}

// A final callback runs even when no step allocated a context (no rows):
// each built-in aggregate then gives its empty-set result.
TEST(ValueAggregate, FinalisingWithoutAContextCallsTheFinal) {
  // Pairs each built-in final function with the representation expected when no row was seen.
  struct Case {
    void (*xFinal)(brimla3_context *);
    uint16_t flags;
  } cases[] = {
      {brimla3AggCountFinal, Value::Int},   // count() of nothing is 0
      {brimla3AggTotalFinal, Value::Real},  // total() is 0.0
      {brimla3AggSumFinal, Value::Null},    // sum() is NULL
      {brimla3AggAvgFinal, Value::Null},
      {brimla3AggMinMaxFinal, Value::Null},
      {brimla3AggGroupConcatFinal, Value::Null},
  };
  for (const Case &c : cases) {
    FunctionDef def{};
    def.xFinal = c.xFinal;
    TestValue v;
    // NULL stands for an aggregate that has not been given a context, so the final functions must
    // cope with having no block to read.
    brimla3ValueSetNull(v.get());
    EXPECT_EQ(BRIMLA_OK, brimla3ValueFinalize(v.get(), &def));
    // Only the low eight bits are compared, so flags above them do not affect this check.
    EXPECT_EQ(c.flags, v->flags & 0x00FF);
    if (c.flags == Value::Int) {
      EXPECT_EQ(0, v->integer);
    } else if (c.flags == Value::Real) {
      EXPECT_EQ(0.0, v->real);
    }
  }
}

}  // namespace
