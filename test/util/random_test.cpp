// The RC4 generator: a known key stream, reproducibility from a fixed key,
// and distinct sequences from fresh seeds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/random.h"

namespace {

TEST(Random, Rc4KeyStreamOfAKnownKey) {
  // RC4 with the key "Key" begins eb 9f 77 81 b7 34 ca 72 a7 19.
  brimla3RandomnessReseed("Key", 3);
  unsigned char out[10];
  brimla3Randomness(sizeof out, out);
  const unsigned char want[10] = {0xeb, 0x9f, 0x77, 0x81, 0xb7, 0x34, 0xca, 0x72, 0xa7, 0x19};
  EXPECT_EQ(std::memcmp(out, want, sizeof want), 0);
  // The stream continues across calls: 1 + 9 bytes equal one call of 10.
  brimla3RandomnessReseed("Key", 3);
  unsigned char a[10];
  brimla3Randomness(1, a);
  brimla3Randomness(9, a + 1);
  EXPECT_EQ(std::memcmp(a, want, sizeof want), 0);
  brimla3Randomness(0, a);  // nothing asked, nothing written
}

TEST(Random, FreshSeedsDiffer) {
  brimla3RandomnessReseed(nullptr, 0);
  unsigned char a[32], b[32];
  brimla3Randomness(sizeof a, a);
  brimla3RandomnessReseed(nullptr, 0);
  brimla3Randomness(sizeof b, b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  // Not a constant stream either.
  std::string s(reinterpret_cast<char *>(a), sizeof a);
  EXPECT_NE(s, std::string(sizeof a, s[0]));
}

}  // namespace
