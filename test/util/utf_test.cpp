// UTF-8 / UTF-16 reading, writing, counting and conversion, with the rules
// for invalid input and the end bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brimla3.h"
#include "util/ctype.h"
#include "util/utf.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back((unsigned char)x);
  return b;
}

std::vector<uint32_t> decode8(const Bytes &in) {
  std::vector<uint32_t> out;
  const unsigned char *z = in.data(), *zEnd = in.data() + in.size();
  while (z < zEnd) out.push_back(brimla3Utf8Read(&z, zEnd));
  EXPECT_EQ(z, zEnd);
  return out;
}

TEST(Utf, Utf8DecodeRules) {
  struct {
    Bytes in;
    std::vector<uint32_t> want;
  } cases[] = {
      {B({'a', 'b'}), {'a', 'b'}},
      {B({0xC3, 0xA9}), {0xE9}},
      {B({0xE2, 0x82, 0xAC}), {0x20AC}},
      {B({0xF0, 0x9F, 0x98, 0x80}), {0x1F600}},
      {B({0x80, 'x'}), {0x80, 'x'}},            // stray continuation passes through
      {B({0xC0, 0x80}), {0xFFFD}},              // overlong NUL
      {B({0xC1, 0xBF}), {0xFFFD}},              // overlong below 0x80
      {B({0xED, 0xA0, 0x80}), {0xFFFD}},        // encoded surrogate
      {B({0xEF, 0xBF, 0xBE}), {0xFFFD}},        // U+FFFE
      {B({0xEF, 0xBF, 0xBF}), {0xFFFD}},        // U+FFFF
      {B({0xC3}), {0xFFFD}},                    // truncated at the end bound
      {B({0xE2, 0x82}), {0x82}},                // cut short: the bits read so far
      {B({0xF4, 0x90, 0x80, 0x80}), {0x110000}},  // above 0x10FFFF: not rejected
      {B({0xC3, 0xA9, 0xA9}), {0x3A69}},        // extra continuation bytes keep shifting
      {B({0xFE, 0x41}), {0xFFFD, 0x41}},
  };
  for (const auto &c : cases) EXPECT_EQ(decode8(c.in), c.want);
}

TEST(Utf, Utf8DecodeNeverReadsPastTheEnd) {
  // The end bound sits inside a sequence: the bytes after it are not read.
  Bytes in = B({0xE2, 0x82, 0xAC});
  const unsigned char *z = in.data();
  EXPECT_EQ(brimla3Utf8Read(&z, in.data() + 1), 0xFFFDu);
  EXPECT_EQ(z, in.data() + 1);
}

TEST(Utf, WritersAndRoundTrips) {
  for (uint32_t c : {0x0u, 0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFDu, 0x10000u, 0x10FFFFu}) {
    unsigned char buf[4];
    int n = brimla3Utf8Write(buf, c);
    const unsigned char *z = buf;
    EXPECT_EQ(n, c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4);
    EXPECT_EQ(brimla3Utf8Read(&z, buf + n), c);
    EXPECT_EQ(z, buf + n);
    for (int be = 0; be <= 1; be++) {
      unsigned char u[4];
      int m = be ? brimla3Utf16beWrite(u, c) : brimla3Utf16leWrite(u, c);
      EXPECT_EQ(m, c < 0x10000 ? 2 : 4);
      z = u;
      EXPECT_EQ(brimla3Utf16Read(&z, u + m, be), c);
      EXPECT_EQ(z, u + m);
    }
  }
  unsigned char buf[4];
  EXPECT_EQ(brimla3Utf8Write(buf, 0x110000), 3);  // above the range: U+FFFD
  EXPECT_EQ(brimla3Utf16leWrite(buf, 0x7FFFFFFF), 2);
  EXPECT_EQ(buf[0], 0xFD);
  EXPECT_EQ(buf[1], 0xFF);
  // Surrogate pair layout.
  EXPECT_EQ(brimla3Utf16beWrite(buf, 0x1F600), 4);
  EXPECT_EQ(buf[0], 0xD8);
  EXPECT_EQ(buf[1], 0x3D);
  EXPECT_EQ(buf[2], 0xDE);
  EXPECT_EQ(buf[3], 0x00);
}

TEST(Utf, Utf16LoneAndTruncatedSurrogates) {
  // A surrogate at the very end: its missing partner counts as zero and
  // nothing past the end is read.
  Bytes le = B({0x3D, 0xD8});
  const unsigned char *z = le.data();
  EXPECT_EQ(brimla3Utf16Read(&z, le.data() + 2, 0), 0x10000u + (0x3Du << 10));
  EXPECT_EQ(z, le.data() + 2);
  // A lone low surrogate swallows the next unit, unchecked.
  Bytes lone = B({0x00, 0xDC, 'a', 0x00});
  z = lone.data();
  EXPECT_EQ(brimla3Utf16Read(&z, lone.data() + 4, 0), 0x10000u + ('a' & 0x3FF));
  EXPECT_EQ(z, lone.data() + 4);
}

TEST(Utf, Counting) {
  const char *mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // 5 characters
  EXPECT_EQ(brimla3Utf8CharLen(mixed, -1), 5);
  EXPECT_EQ(brimla3Utf8CharLen(mixed, 3), 2);
  EXPECT_EQ(brimla3Utf8CharLen(mixed, 0), 0);
  EXPECT_EQ(brimla3Utf8CharLen("\x80\x80", 2), 0);  // continuation bytes start nothing

  // "a", U+1F600 (a pair), "b", then a zero unit and more text.
  Bytes le = B({'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 'b', 0, 0, 0, 'c', 0});
  EXPECT_EQ(brimla3Utf16CharLen(le.data(), 8, 0), 3);
  EXPECT_EQ(brimla3Utf16CharLen(le.data(), -1, 0), 3);   // stops at the zero unit
  EXPECT_EQ(brimla3Utf16CharLen(le.data(), 12, 0), 5);   // the zero unit counts when inside
  EXPECT_EQ(brimla3Utf16CharLen(le.data(), 9, 0), 3);    // odd trailing byte ignored
  EXPECT_EQ(brimla3Utf16CharLen(le.data(), 4, 0), 2);    // pair cut by the bound
  EXPECT_EQ(brimla3Utf16ByteLen(le.data(), -1, 2, 0), 6);
  EXPECT_EQ(brimla3Utf16ByteLen(le.data(), -1, 1, 0), 2);
  EXPECT_EQ(brimla3Utf16ByteLen(le.data(), -1, -1, 0), 8);  // up to the zero unit
  EXPECT_EQ(brimla3Utf16ByteLen(le.data(), 4, 5, 0), 4);    // never beyond nByte
  EXPECT_EQ(brimla3Utf16ByteLen(le.data(), 12, 0, 0), 0);
  Bytes be = B({0, 'a', 0xD8, 0x3D, 0xDE, 0x00});
  EXPECT_EQ(brimla3Utf16CharLen(be.data(), 6, 1), 2);
  EXPECT_EQ(brimla3Utf16ByteLen(be.data(), 6, 2, 1), 6);
}

TEST(Utf, WholeBufferConversion) {
  std::string in = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  for (int enc : {BRIMLA_UTF16LE, BRIMLA_UTF16BE}) {
    std::vector<unsigned char> u16(brimla3Utf8ToUtf16MaxBytes((int)in.size()));
    int n = brimla3Utf8ToUtf16(in.data(), (int)in.size(), u16.data(), enc);
    ASSERT_EQ(n, 10);  // x, é, €: one unit each; the emoji: two
    EXPECT_EQ(u16[n], 0);
    EXPECT_EQ(u16[n + 1], 0);
    if (enc == BRIMLA_UTF16LE) {
      EXPECT_EQ(u16[0], 'x');
      EXPECT_EQ(u16[1], 0);
    } else {
      EXPECT_EQ(u16[0], 0);
      EXPECT_EQ(u16[1], 'x');
    }
    std::vector<unsigned char> back(brimla3Utf16ToUtf8MaxBytes(n));
    int m = brimla3Utf16ToUtf8(u16.data(), n, back.data(), enc);
    EXPECT_EQ(std::string((const char *)back.data(), (size_t)m), in);
    EXPECT_EQ(back[m], 0);
  }
}

TEST(Utf, ConversionBoundsHoldForHostileInput) {
  // Worst cases for each direction fill at most the computed bound.
  struct {
    Bytes in;
    bool fromUtf16;
  } cases[] = {
      {B({0xF0}), false},                          // one byte -> one unit
      {B({0xC3, 0xC3, 0xC3}), false},
      {B({0xF0, 0x9F, 0x98, 0x80}), false},
      {B({0x00, 0xD8}), true},                     // cut surrogate -> 4 bytes
      {B({0x00, 0xD8, 0x00, 0xD8, 0x00, 0xD8}), true},
      {B({0xFF, 0xFF, 0xAC, 0x20, 0x00}), true},   // odd tail
  };
  for (const auto &c : cases) {
    int n = (int)c.in.size();
    int bound = c.fromUtf16 ? brimla3Utf16ToUtf8MaxBytes(n) : brimla3Utf8ToUtf16MaxBytes(n);
    std::vector<unsigned char> out((size_t)bound + 16, 0xEE);
    int got = c.fromUtf16 ? brimla3Utf16ToUtf8(c.in.data(), n, out.data(), BRIMLA_UTF16LE)
                          : brimla3Utf8ToUtf16(c.in.data(), n, out.data(), BRIMLA_UTF16LE);
    int terminator = c.fromUtf16 ? 1 : 2;
    EXPECT_LE(got + terminator, bound);
    EXPECT_EQ(out[(size_t)bound], 0xEE);
  }
}

TEST(Ctype, FoldingAndComparisons) {
  for (int c = 0; c < 256; c++) {
    int want = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    ASSERT_EQ(brimla3UpperToLower[c], want) << c;
  }
  EXPECT_EQ(brimla3StrICmp("Main", "mAIN"), 0);
  EXPECT_LT(brimla3StrICmp("abc", "ABD"), 0);
  EXPECT_GT(brimla3StrICmp("abcd", "ABC"), 0);
  EXPECT_NE(brimla3StrICmp("\xC3\x84", "\xC3\xA4"), 0);
  EXPECT_EQ(brimla3StrNICmp("brimla_master", "BRIMLA_x", 7), 0);
  EXPECT_NE(brimla3StrNICmp("brimla_master", "BRIMLA_x", 8), 0);
  EXPECT_EQ(brimla3StrNICmp("ab", "AB", 10), 0);
  EXPECT_EQ(brimla3StrNICmp("ab", "xy", 0), 0);
  EXPECT_LT(brimla3StrICmp(nullptr, "a"), 0);
  EXPECT_EQ(brimla3StrICmp(nullptr, nullptr), 0);
}

}  // namespace
