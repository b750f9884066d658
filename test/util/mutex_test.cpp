// Recursive mutexes: nesting, ownership, try, the static set, and mutual
// exclusion between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "brimla3.h"
#include "util/mutex.h"

namespace {

TEST(Mutex, RecursiveEnterAndHeld) {
  Mutex *m = brimla3MutexAlloc(MUTEX_RECURSIVE);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(brimla3MutexHeld(m));
  EXPECT_TRUE(brimla3MutexNotheld(m));
  brimla3MutexEnter(m);
  brimla3MutexEnter(m);
  // A successful try counts as an entry, so the depth is now three and takes three leaves to undo:
  // two bring it to one, the third to zero.
  EXPECT_EQ(brimla3MutexTry(m), BRIMLA_OK);  // the owner may enter again
  EXPECT_TRUE(brimla3MutexHeld(m));
  brimla3MutexLeave(m);
  brimla3MutexLeave(m);
  EXPECT_TRUE(brimla3MutexHeld(m));  // still entered once
  brimla3MutexLeave(m);
  EXPECT_FALSE(brimla3MutexHeld(m));
  brimla3MutexFree(m);
}

TEST(Mutex, TryFailsWhileAnotherThreadHolds) {
  Mutex *m = brimla3MutexAlloc(MUTEX_FAST);
  ASSERT_NE(m, nullptr);
  brimla3MutexEnter(m);
  int rcOther = -1;
  int heldOther = -1;
  // Results are captured by reference and checked only after join, so the main thread never reads
  // them while the other thread writes.
  std::thread t([&] {
    rcOther = brimla3MutexTry(m);
    heldOther = brimla3MutexHeld(m);
  });
  t.join();
  EXPECT_EQ(rcOther, BRIMLA_BUSY);
  EXPECT_EQ(heldOther, 0);  // held, but not by that thread
  brimla3MutexLeave(m);
  std::thread t2([&] {
    rcOther = brimla3MutexTry(m);
    // Leave only after a successful try, and on the thread that entered, so the mutex is free
    // again before it is destroyed.
    if (rcOther == BRIMLA_OK) brimla3MutexLeave(m);
  });
  t2.join();
  EXPECT_EQ(rcOther, BRIMLA_OK);
  brimla3MutexFree(m);
}

TEST(Mutex, StaticMutexesAreSharedAndKindsChecked) {
  for (int kind = MUTEX_STATIC_MASTER; kind <= MUTEX_STATIC_LRU; kind++) {
    Mutex *a = brimla3MutexAlloc(kind);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, brimla3MutexAlloc(kind));
    brimla3MutexFree(a);  // no-op for a static mutex
    EXPECT_EQ(a, brimla3MutexAlloc(kind));
  }
  EXPECT_NE(brimla3MutexAlloc(MUTEX_STATIC_MEM), brimla3MutexAlloc(MUTEX_STATIC_PRNG));
  EXPECT_EQ(brimla3MutexAlloc(7), nullptr);
  EXPECT_EQ(brimla3MutexAlloc(-1), nullptr);
  Mutex *d1 = brimla3MutexAlloc(MUTEX_FAST), *d2 = brimla3MutexAlloc(MUTEX_FAST);
  EXPECT_NE(d1, d2);
  brimla3MutexFree(d1);
  brimla3MutexFree(d2);
  // A null mutex is no locking at all.
  brimla3MutexEnter(nullptr);
  EXPECT_EQ(brimla3MutexTry(nullptr), BRIMLA_OK);
  EXPECT_TRUE(brimla3MutexHeld(nullptr));
  brimla3MutexLeave(nullptr);
  // The guard's destructor also runs on null, when the test body ends.
  MutexGuard g(nullptr);
}

TEST(Mutex, GuardExcludesOtherThreads) {
  Mutex *m = brimla3MutexAlloc(MUTEX_RECURSIVE);
  // Deliberately not atomic: only the mutex protects it, so a lost increment would leave the total
  // below 4 * 20000 = 80000.
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; i++) {
        MutexGuard g(m);
        // Destroyed before g, so the mutex stays entered until g goes at the end of the iteration.
        MutexGuard again(m);  // recursion inside the guard
        // fetch_add returns the previous value; nonzero means another thread is between its add
        // and its sub.
        if (inside.fetch_add(1) != 0) overlap = true;
        counter++;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, 80000);
  EXPECT_FALSE(brimla3MutexHeld(m));
  brimla3MutexFree(m);
}

TEST(Mutex, AllocatorIsThreadSafe) {
  brimla3_int64 before = brimla3_memory_used();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 5000; i++) {
        // Sizes run from 1 to 200, then 1 to 300, so the realloc both grows and shrinks: with t =
        // 0, i = 10 goes from 71 to 131 bytes, i = 28 from 197 to 65.
        void *p = brimla3_malloc(1 + (i * 7 + t) % 200);
        p = brimla3_realloc(p, 1 + (i * 13 + t) % 300);
        brimla3_free(p);
      }
    });
  }
  for (auto &t : threads) t.join();
  // Every block is freed by now, so a difference means the usage count lost an update between
  // threads.
  EXPECT_EQ(brimla3_memory_used(), before);
}

}  // namespace
