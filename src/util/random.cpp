// The pseudo-random byte generator: RC4, keyed once per process with 256
// bytes from the default Vfs's randomness operation, and guarded by static
// mutex MUTEX_STATIC_PRNG.
//
// The OS layer is referenced weakly so that programs linking only this
// module (unit tests, tools) still get a seed: without a Vfs the bytes come
// straight from getrandom, or from the clock and the process id.
#include "util/random.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "brimla3.h"
#include "util/mutex.h"

#pragma weak brimla3_vfs_find

namespace {

struct PrngState {
  bool isInit;
  unsigned char i, j;
  unsigned char s[256];
  // Test hook: the key for the next seeding, instead of the Vfs.
  bool haveTestKey;
  int nTestKey;
  unsigned char testKey[256];
};

PrngState prngState;

}  // namespace

static void prngSeedWithoutVfs(unsigned char *zKey) {
  ssize_t got = getrandom(zKey, 256, GRND_NONBLOCK);
  if (got == 256) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  pid_t pid = getpid();
  std::memcpy(zKey, &ts, sizeof ts);
  std::memcpy(zKey + sizeof ts, &pid, sizeof pid);
}

// 256 key bytes from the default Vfs. Called without the PRNG mutex, so
// that the OS layer may take its own locks in any order.
static void prngGatherKey(unsigned char *zKey) {
  std::memset(zKey, 0, 256);
  brimla3_vfs *pVfs = brimla3_vfs_find ? brimla3_vfs_find(nullptr) : nullptr;
  if (pVfs && pVfs->randomness) {
    pVfs->randomness(pVfs, 256, (char *)zKey);
  } else {
    prngSeedWithoutVfs(zKey);
  }
}

// RC4 key schedule. REQUIRES: the PRNG mutex is held.
static void prngInit(const unsigned char *zKey, int nKey) {
  for (int k = 0; k < 256; k++) prngState.s[k] = (unsigned char)k;
  unsigned char j = 0;
  for (int k = 0; k < 256; k++) {
    j = (unsigned char)(j + prngState.s[k] + zKey[k % nKey]);
    unsigned char t = prngState.s[j];
    prngState.s[j] = prngState.s[k];
    prngState.s[k] = t;
  }
  prngState.i = 0;
  prngState.j = 0;
  prngState.isInit = true;
}

void brimla3Randomness(int n, void *pBuf) {
  unsigned char *z = (unsigned char *)pBuf;
  Mutex *m = brimla3MutexAlloc(MUTEX_STATIC_PRNG);
  brimla3MutexEnter(m);
  if (!prngState.isInit) {
    if (prngState.haveTestKey) {
      prngInit(prngState.testKey, prngState.nTestKey);
      prngState.haveTestKey = false;
    } else {
      brimla3MutexLeave(m);
      unsigned char zKey[256];
      prngGatherKey(zKey);
      brimla3MutexEnter(m);
      if (!prngState.isInit) prngInit(zKey, 256);  // another thread may have won
    }
  }
  for (int k = 0; k < n; k++) {
    prngState.i++;
    unsigned char t = prngState.s[prngState.i];
    prngState.j = (unsigned char)(prngState.j + t);
    prngState.s[prngState.i] = prngState.s[prngState.j];
    prngState.s[prngState.j] = t;
    z[k] = prngState.s[(unsigned char)(prngState.s[prngState.i] + t)];
  }
  brimla3MutexLeave(m);
}

void brimla3RandomnessReseed(const void *pKey, int nKey) {
  MutexGuard guard(brimla3MutexAlloc(MUTEX_STATIC_PRNG));
  prngState.isInit = false;
  prngState.haveTestKey = pKey != nullptr && nKey > 0;
  if (prngState.haveTestKey) {
    if (nKey > 256) nKey = 256;
    prngState.nTestKey = nKey;
    std::memcpy(prngState.testKey, pKey, (size_t)nKey);
  }
}
