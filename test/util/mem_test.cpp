// The accounting allocator, its alarm, failure injection and the
// connection-aware wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/connection.h"
#include "brimla3.h"
#include "support/alloc_fault.h"
#include "util/mem.h"

namespace {

// Usage is compared with a starting value, not with zero, because other blocks may be live. The
// expected growth is exactly the requested size (100, 1000, 10), so allocator overhead must stay
// out of the count.
TEST(Mem, SizesAndZeroRequests) {
  EXPECT_EQ(brimla3_malloc(0), nullptr);
  EXPECT_EQ(brimla3_malloc(-3), nullptr);
  brimla3_free(nullptr);

  brimla3_int64 before = brimla3_memory_used();
  void *p = brimla3_malloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  EXPECT_EQ(brimla3MallocSize(p), 100);
  EXPECT_EQ(brimla3_memory_used(), before + 100);
  std::memset(p, 0xab, 100);

  p = brimla3_realloc(p, 1000);  // grows, keeps the bytes
  ASSERT_NE(p, nullptr);
  // Byte 99 is the last one of the old block, so this catches a copy that stops short.
  EXPECT_EQ(static_cast<unsigned char *>(p)[99], 0xab);
  EXPECT_EQ(brimla3MallocSize(p), 1000);
  EXPECT_EQ(brimla3_memory_used(), before + 1000);
  p = brimla3_realloc(p, 10);
  EXPECT_EQ(brimla3_memory_used(), before + 10);

  EXPECT_EQ(brimla3_realloc(p, 0), nullptr);  // frees p
  EXPECT_EQ(brimla3_memory_used(), before);
  p = brimla3_realloc(nullptr, 7);             // behaves as malloc
  EXPECT_EQ(brimla3_memory_used(), before + 7);
  brimla3_free(p);

  unsigned char *z = static_cast<unsigned char *>(brimla3MallocZero(33));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 33; i++) ASSERT_EQ(z[i], 0);
  brimla3_free(z);
  EXPECT_EQ(brimla3MallocSize(nullptr), 0);
  EXPECT_EQ(brimla3_memory_used(), before);
}

// The peak depends on overlap: a and b are live together, so it is 5000 + 3000 = 8000 above the
// start, although both are gone when it is read.
TEST(Mem, HighWaterKeepsThePeak) {
  brimla3_int64 before = brimla3_memory_used();
  // Lowers the mark to the current usage; a peak left by an earlier test would otherwise hide this
  // one.
  brimla3_memory_highwater(1);
  EXPECT_EQ(brimla3_memory_highwater(0), before);
  void *a = brimla3_malloc(5000);
  void *b = brimla3_malloc(3000);
  brimla3_free(a);
  brimla3_free(b);
  EXPECT_EQ(brimla3_memory_used(), before);
  EXPECT_EQ(brimla3_memory_highwater(1), before + 8000);  // reads, then resets
  EXPECT_EQ(brimla3_memory_highwater(0), before);
}

// What alarmRecorder saw, one (used, n) pair per call. With allocateInside set, the callback also
// allocates.
struct AlarmLog {
  std::vector<std::pair<brimla3_int64, int>> calls;
  bool allocateInside = false;
};

// pArg must point to an AlarmLog that stays alive as long as the alarm is registered.
void alarmRecorder(void *pArg, brimla3_int64 used, int n) {
  AlarmLog *log = static_cast<AlarmLog *>(pArg);
  log->calls.emplace_back(used, n);
  if (log->allocateInside) {
    // The callback runs outside the allocator's mutex: it may allocate, and
    // does not re-enter itself.
    void *p = brimla3_malloc(1 << 20);
    brimla3_free(p);
  }
}

// Usage runs from base to base + 999, then to base + 1000, where the first alarm is due. The log
// is checked after each request, so an extra call shows at the step that made it.
TEST(Mem, AlarmFiresAtTheThresholdAndCanAllocate) {
  AlarmLog log;
  brimla3_int64 base = brimla3_memory_used();
  ASSERT_EQ(brimla3_memory_alarm(alarmRecorder, &log, base + 1000), BRIMLA_OK);
  void *a = brimla3_malloc(999);  // base + 999 < threshold
  EXPECT_TRUE(log.calls.empty());
  void *b = brimla3_malloc(1);    // reaches it exactly
  ASSERT_EQ(log.calls.size(), 1u);
  // The alarm gets the usage before the request (base + 999) and the size asked for (1), not the
  // sum.
  EXPECT_EQ(log.calls[0].first, base + 999);
  EXPECT_EQ(log.calls[0].second, 1);
  a = brimla3_realloc(a, 1999);   // resize reports the growth
  ASSERT_EQ(log.calls.size(), 2u);
  // Growing from 999 to 1999 bytes reports the difference of 1000, not the new size.
  EXPECT_EQ(log.calls[1].second, 1000);
  log.allocateInside = true;
  void *c = brimla3_malloc(10);
  // The callback's own 1 MiB request is over the threshold too, yet the log grows by one entry
  // only, from 2 to 3.
  EXPECT_EQ(log.calls.size(), 3u);
  // Unregisters the alarm, which must happen before log goes out of scope. The next malloc is
  // still over the old threshold and adds no entry.
  brimla3_memory_alarm(nullptr, nullptr, 0);
  void *d = brimla3_malloc(10);
  EXPECT_EQ(log.calls.size(), 3u);
  for (void *p : {a, b, c, d}) brimla3_free(p);
  EXPECT_EQ(brimla3_memory_used(), base);
}

TEST(Mem, FaultInjectionOnceAndPersistent) {
  {
    // Requests count from here: a is the first, b the second and the realloc the third. A failed
    // realloc leaves the old block with the caller, so b is freed below with the others.
    AllocFault fault(3);
    void *a = brimla3_malloc(8);
    void *b = brimla3_malloc(8);
    EXPECT_EQ(brimla3_realloc(b, 16), nullptr);  // third request: fails, b intact
    void *c = brimla3_malloc(8);                 // once only
    EXPECT_NE(a, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(brimla3MallocSize(b), 8);
    EXPECT_EQ(fault.failures(), 1);
    for (void *p : {a, b, c}) brimla3_free(p);
  }
  {
    // The second request and those after it fail until the scope ends, except while suspended.
    AllocFault fault(2, /*persist=*/true);
    void *a = brimla3_malloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(brimla3_malloc(8), nullptr);
    EXPECT_EQ(brimla3_malloc(8), nullptr);
    {
      AllocFaultSuspend benign;
      void *b = brimla3_malloc(8);  // suspended: never failed
      EXPECT_NE(b, nullptr);
      brimla3_free(b);
    }
    EXPECT_EQ(brimla3_malloc(8), nullptr);
    // Two failures before the suspended block and one after it; the suspended request adds none.
    EXPECT_EQ(fault.failures(), 3);
    brimla3_free(a);
  }
  // Off again.
  void *p = brimla3_malloc(8);
  EXPECT_NE(p, nullptr);
  brimla3_free(p);
  // With both faults out of scope the failure count is back at zero.
  EXPECT_EQ(brimla3FaultSimFailureCount(), 0);
}

// mallocFailed stays set once an allocation fails, and while it is set the wrappers refuse further
// work. The test therefore clears it by hand before each new case, so that a 1 seen afterwards
// comes from that case.
TEST(Mem, ConnectionWrappersSetAndHonourTheFlag) {
  Connection db;
  brimla3_int64 before = brimla3_memory_used();
  char *z = brimla3DbStrDup(&db, "hello");
  EXPECT_STREQ(z, "hello");
  char *z2 = brimla3DbStrNDup(&db, "hello", 3);
  EXPECT_STREQ(z2, "hel");
  EXPECT_EQ(brimla3DbStrDup(&db, nullptr), nullptr);
  EXPECT_EQ(db.mallocFailed, 0);  // a null string is not a failure
  EXPECT_EQ(brimla3DbMallocRaw(&db, 0), nullptr);
  EXPECT_EQ(db.mallocFailed, 0);

  {
    AllocFault fault(1);
    EXPECT_EQ(brimla3DbMallocZero(&db, 10), nullptr);
  }
  EXPECT_EQ(db.mallocFailed, 1);
  // Once set, nothing more is allocated.
  EXPECT_EQ(brimla3DbMallocRaw(&db, 10), nullptr);
  EXPECT_EQ(brimla3DbStrDup(&db, "x"), nullptr);
  // Refused because of the flag alone, with no fault armed. z keeps its block, so the next cases
  // can use it again.
  EXPECT_EQ(brimla3DbRealloc(&db, z, 100), nullptr);
  EXPECT_STREQ(z, "hello");  // untouched, still ours
  db.mallocFailed = 0;

  {
    AllocFault fault(1);
    EXPECT_EQ(brimla3DbRealloc(&db, z, 100), nullptr);
    EXPECT_EQ(db.mallocFailed, 1);
    EXPECT_STREQ(z, "hello");
  }
  db.mallocFailed = 0;
  {
    AllocFault fault(1);
    // Unlike brimla3DbRealloc above, failure here also frees the block. Only z2 is left to free,
    // and the usage check below would show a leak of z.
    EXPECT_EQ(brimla3DbReallocOrFree(&db, z, 100), nullptr);  // z freed
    EXPECT_EQ(db.mallocFailed, 1);
  }
  brimla3_free(z2);
  EXPECT_EQ(brimla3_memory_used(), before);

  // A null connection is a plain allocation.
  {
    AllocFault fault(1);
    // There is no flag to set here, so the null result is the only sign of failure.
    EXPECT_EQ(brimla3DbMallocRaw(nullptr, 4), nullptr);
  }
}

TEST(Mem, SetString) {
  Connection db;
  char *zMsg = nullptr;
  // The pieces are joined up to the null pointer that ends the list. The cast matters: a bare NULL
  // in a variable argument list need not be passed as a pointer.
  brimla3SetString(&zMsg, &db, "no such table: ", "main", ".", "t1", (char *)nullptr);
  EXPECT_STREQ(zMsg, "no such table: main.t1");
  brimla3SetString(&zMsg, &db, "x", (char *)nullptr);  // replaces and frees the old
  EXPECT_STREQ(zMsg, "x");
  brimla3SetString(&zMsg, &db, "", (char *)nullptr);
  EXPECT_STREQ(zMsg, "");
  {
    AllocFault fault(1);
    // When the new string can't be allocated, zMsg ends up null instead of keeping the old text,
    // and the connection's flag is set.
    brimla3SetString(&zMsg, &db, "lost", (char *)nullptr);
  }
  EXPECT_EQ(zMsg, nullptr);
  EXPECT_EQ(db.mallocFailed, 1);
}

// Each step moves, replaces or gives up ownership, and the final usage check shows that no block
// was leaked.
TEST(Mem, BrimlaBufferOwnsOneBlock) {
  brimla3_int64 before = brimla3_memory_used();
  {
    BrimlaBuffer a(brimla3_malloc(10));
    BrimlaBuffer b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    b.reset(brimla3_malloc(20));
    // reset frees the 10-byte block taken over from a, so usage is 20 above the start, not 30.
    EXPECT_EQ(brimla3_memory_used(), before + 20);
    // After release the block belongs to the caller, who has to free it; b's destructor then has
    // nothing to do.
    void *p = b.release();
    EXPECT_FALSE(b);
    brimla3_free(p);
    // Left to the destructor at the end of the scope.
    BrimlaBuffer c(brimla3_malloc(5));
  }
  EXPECT_EQ(brimla3_memory_used(), before);
}

}  // namespace
