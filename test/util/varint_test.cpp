// Varints at every length boundary, the 32-bit reader, and big-endian
// integers.
#include <gtest/gtest.h>

#include <cstring>

#include "util/endian.h"
#include "util/varint.h"

namespace {

// Checks that integers survive encoding and decoding and that the encoded bytes are the expected
// ones. For varints, one helper writes a value into a buffer filled with 0xEE, so that a write
// past the end shows, then compares the returned length, the continuation bits and the results of
// the 64-bit and 32-bit readers. Boundary values go through that helper, while known byte strings
// and the big-endian functions are compared directly.
void roundTrip(uint64_t v, int wantLen) {
  unsigned char buf[12];
  std::memset(buf, 0xEE, sizeof buf);
  int n = brimla3PutVarint(buf, v);
  ASSERT_EQ(n, wantLen) << v;
  EXPECT_EQ(brimla3VarintLen(v), wantLen) << v;
  EXPECT_EQ(buf[n], 0xEE) << "wrote past the varint for " << v;
  for (int i = 0; i < n - 1; i++) {
    EXPECT_TRUE(buf[i] & 0x80) << v;
  }
  // The ninth byte carries eight value bits, so its top bit is data and says nothing about
  // continuation.
  if (n < 9) {
    EXPECT_FALSE(buf[n - 1] & 0x80) << v;
  }
  uint64_t got = 0;
  EXPECT_EQ(brimla3GetVarint(buf, &got), n) << v;
  EXPECT_EQ(got, v);
  uint32_t got32 = 0;
  EXPECT_EQ(brimla3GetVarint32(buf, &got32), n) << v;
  EXPECT_EQ(got32, (uint32_t)v) << v;
}

TEST(Varint, EveryLengthBoundary) {
  roundTrip(0, 1);
  for (int k = 1; k <= 8; k++) {
    uint64_t edge = 1ULL << (7 * k);  // first value needing k + 1 bytes
    roundTrip(edge - 1, k);
    roundTrip(edge, k == 8 ? 9 : k + 1);
    roundTrip(edge + 1, k == 8 ? 9 : k + 1);
  }
  roundTrip(~0ULL, 9);                  // 2^64 - 1
  roundTrip((uint64_t)(int64_t)-1, 9);  // negatives are 9 bytes
  roundTrip((uint64_t)INT64_MIN, 9);
  roundTrip(0x8000000000000000ULL - 1, 9);
  roundTrip(0xFFFFFFFFULL, 5);
  // 2^32 still fits the 35 bits of five bytes, yet the 32-bit reader must return 0 for it.
  roundTrip(0x100000000ULL, 5);
}

TEST(Varint, KnownEncodings) {
  struct {
    uint64_t v;
    unsigned char bytes[9];
    int n;
  } cases[] = {
      {0x7f, {0x7f}, 1},
      {0x80, {0x81, 0x00}, 2},
      {0x3fff, {0xff, 0x7f}, 2},
      {0x4000, {0x81, 0x80, 0x00}, 3},
      {1ULL << 56, {0x80, 0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 9},
      {(1ULL << 56) - 1, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, 8},
      {~0ULL, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 9},
  };
  for (const auto &c : cases) {
    unsigned char buf[9];
    ASSERT_EQ(brimla3PutVarint(buf, c.v), c.n);
    EXPECT_EQ(std::memcmp(buf, c.bytes, (size_t)c.n), 0) << c.v;
  }
  // The 32-bit reader consumes the whole varint but keeps the low bits.
  const unsigned char big[] = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05};
  // The bytes encode 2^57 + 5, whose low 32 bits are 5; starting from 1 shows that the reader
  // stored a result.
  uint32_t v32 = 1;
  EXPECT_EQ(brimla3GetVarint32(big, &v32), 9);
  EXPECT_EQ(v32, 5u);
}

TEST(Endian, BigEndianIntegers) {
  unsigned char b[8];
  brimla3Put2byte(b, 0x1234);
  EXPECT_EQ(b[0], 0x12);
  EXPECT_EQ(b[1], 0x34);
  EXPECT_EQ(brimla3Get2byte(b), 0x1234u);
  brimla3Put4byte(b, 0xDEADBEEF);
  const unsigned char want4[] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(std::memcmp(b, want4, 4), 0);
  EXPECT_EQ(brimla3Get4byte(b), 0xDEADBEEFu);
  brimla3Put8byte(b, 0x0102030405060708ULL);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[7], 8);
  EXPECT_EQ(brimla3Get8byte(b), 0x0102030405060708ULL);
}

}  // namespace
