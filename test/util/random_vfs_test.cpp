// The generator takes its key from the default Vfs's randomness operation,
// once, when first used after a reseed.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "brimla3.h"
#include "util/random.h"

namespace {

int keyCalls = 0;

int fakeRandomness(brimla3_vfs *, int nByte, char *zOut) {
  keyCalls++;
  for (int i = 0; i < nByte; i++) zOut[i] = (char)(i * 7 + 3);
  return nByte;
}

// Reference RC4 over the same key.
void rc4Reference(const unsigned char *key, int nKey, unsigned char *out, int n) {
  unsigned char s[256];
  for (int i = 0; i < 256; i++) s[i] = (unsigned char)i;
  unsigned char j = 0;
  for (int i = 0; i < 256; i++) {
    j = (unsigned char)(j + s[i] + key[i % nKey]);
    std::swap(s[i], s[j]);
  }
  unsigned char a = 0;
  j = 0;
  for (int k = 0; k < n; k++) {
    a++;
    j = (unsigned char)(j + s[a]);
    std::swap(s[a], s[j]);
    out[k] = s[(unsigned char)(s[a] + s[j])];
  }
}

TEST(RandomVfs, SeedsFromTheDefaultVfsOnce) {
  brimla3_vfs *pUnix = brimla3_vfs_find(nullptr);
  ASSERT_NE(pUnix, nullptr);
  brimla3_vfs fake;
  std::memcpy(&fake, pUnix, sizeof fake);
  fake.zName = "random-test";
  fake.randomness = fakeRandomness;
  ASSERT_EQ(brimla3_vfs_register(&fake, 1), BRIMLA_OK);

  brimla3RandomnessReseed(nullptr, 0);
  unsigned char got[64], want[64], key[256];
  brimla3Randomness(32, got);
  brimla3Randomness(32, got + 32);
  EXPECT_EQ(keyCalls, 1);  // never re-seeded while running
  for (int i = 0; i < 256; i++) key[i] = (unsigned char)(i * 7 + 3);
  rc4Reference(key, 256, want, 64);
  EXPECT_EQ(std::memcmp(got, want, sizeof want), 0);

  brimla3_vfs_unregister(&fake);
  EXPECT_EQ(brimla3_vfs_find(nullptr), pUnix);
  // With the real Vfs, two seedings differ.
  unsigned char a[32], b[32];
  brimla3RandomnessReseed(nullptr, 0);
  brimla3Randomness(32, a);
  brimla3RandomnessReseed(nullptr, 0);
  brimla3Randomness(32, b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace
