// The page cache and the read side: page counts, reading past the end,
// invalid page numbers, reference counting and unlocking, the cache limit,
// the extra area and callbacks, the page size, in-memory and temporary
// databases, and the detection of another connection's commit.
#include <fcntl.h>
#include <unistd.h>

#include "pager/pager_fixture.h"

namespace {

// The initialiser of db calls dir.path(), and members are built in declaration order, so dir has
// to stay above db.
class PagerCacheTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string db = dir.path("a.db");
};

TEST_F(PagerCacheTest, OpenWriteReopenRead) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  EXPECT_EQ(0, pager_page_count(h));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2, 3}, 1));
  EXPECT_EQ(3, pager_page_count(h));
  EXPECT_EQ(PAGER_UNLOCKED, pager_state(h));
  EXPECT_EQ(0, pager_refcount(h));
  h.close();
  EXPECT_FALSE(dir.exists("a.db-journal"));
  EXPECT_EQ(3u * 1024, dir.read("a.db").size());
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  EXPECT_EQ((std::vector<int>{1, 1, 1}), pagerTestGens(h, 3, 1));
}

TEST_F(PagerCacheTest, PageCountFromFileSize) {
  // A file shorter than a page counts as one page unless it is empty, while a partial page after
  // whole ones is dropped: 1 byte gives 1, 1025 bytes give 1, and 5000 / 1024 = 4.88 gives 4.
  struct Case {
    size_t bytes;
    int pages;
  } cases[] = {{0, 0}, {1, 1}, {1023, 1}, {1024, 1}, {1025, 1}, {2048, 2}, {5000, 4}};
  for (const Case &c : cases) {
    dir.write("a.db", std::string(c.bytes, 'x'));
    PagerHandle h;
    ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
    EXPECT_EQ(c.pages, pager_page_count(h)) << c.bytes << " bytes";
  }
}

TEST_F(PagerCacheTest, LockingPageCountsAndIsRefused) {
  // A sparse file of exactly 0x40000000 bytes: 1048576 pages of 1024 bytes;
  // the locking page 1048577 counts as present.
  int fd = ::open(db.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::ftruncate(fd, 0x40000000));
  ::close(fd);
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  // The locking page is the one that starts at byte 0x40000000: 0x40000000 / 1024 + 1 = 1048577.
  // The file ends right before it, yet the count includes it, one more than the size alone gives.
  EXPECT_EQ(1048577u, pager_locking_page(h));
  EXPECT_EQ(1048577, pager_page_count(h));
  CachedPage *pg = nullptr;
  // Page numbers start at 1, the locking page cannot be fetched, and the last two values have the
  // top bit set. Each refusal must leave pg null and no reference behind.
  for (Pgno bad : {Pgno(0), Pgno(1048577), Pgno(0x80000000u), Pgno(0xFFFFFFFFu)}) {
    EXPECT_EQ(BRIMLA_CORRUPT, pager_get(h, bad, &pg)) << bad;
    EXPECT_EQ(nullptr, pg);
  }
  EXPECT_EQ(0, pager_refcount(h));
  EXPECT_EQ(BRIMLA_OK, pager_get(h, 1048576, &pg));
  pager_unref(pg);
}

TEST_F(PagerCacheTest, ReadingPastTheEndGivesZeros) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2}, 1));
  CachedPage *pg = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 3, &pg));
  EXPECT_EQ(-2, pagerTestGen((unsigned char *)pager_page_data(pg), 3, 1024, 1));
  pager_unref(pg);
  EXPECT_EQ(2, pager_page_count(h));  // reading did not grow the file

  unsigned char hdr[100];
  // The buffer starts as 0xAA so that zeros can come only from the call: none.db has no content,
  // and the read has to clear the bytes it cannot fill instead of leaving them as they were.
  std::memset(hdr, 0xAA, sizeof hdr);
  PagerHandle empty;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(empty, dir.path("none.db")));
  EXPECT_EQ(BRIMLA_OK, pager_read_file_header(empty, 100, hdr));
  EXPECT_EQ(std::string(100, '\0'), std::string((char *)hdr, 100));
}

TEST_F(PagerCacheTest, LastReferenceUnlocks) {
  PagerHandle h, other;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2}, 1));
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(other, db));
  CachedPage *a = nullptr, *b = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &a));
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 2, &b));
  // Three references are now out, one on page 1 and two on page 2. pager_refcount counts pages in
  // use and not references, so it answers 2.
  pager_ref(b);
  EXPECT_EQ(PAGER_SHARED, pager_state(h));
  EXPECT_EQ(2, pager_refcount(h));
  EXPECT_EQ(2, pager_page_refcount(b));
  pager_unref(b);
  pager_unref(b);
  EXPECT_EQ(PAGER_SHARED, pager_state(h));
  // While h reads, another connection cannot write the file.
  EXPECT_EQ(BRIMLA_BUSY, pagerTestWrite(other, {2}, 2));
  // Dropping the last referenced page ends the read lock. Another connection may write from then
  // on, so the lookup below must not hand out a cached copy of page 1.
  pager_unref(a);
  EXPECT_EQ(PAGER_UNLOCKED, pager_state(h));
  EXPECT_EQ(nullptr, pager_lookup(h, 1));  // unlocked: no lookups
  EXPECT_EQ(BRIMLA_OK, pagerTestWrite(other, {2}, 2));
}

TEST_F(PagerCacheTest, ForeignCommitDiscardsTheCache) {
  PagerHandle h, other;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2, 3}, 1));
  EXPECT_EQ((std::vector<int>{1, 1, 1}), pagerTestGens(h, 3, 5));
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(other, db));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(other, {2, 4}, 2));
  // Page 2 has to change from 1 to 2 and page 4 has to appear; a cache kept by mistake would still
  // answer 1 for page 2. The other connection did not write page 3, which stays at 1.
  EXPECT_EQ((std::vector<int>{1, 2, 1, 2}), pagerTestGens(h, 4, 5));
  // Without a foreign change the cache is kept: no page is read again.
  PagerStats before, after;
  pager_stats(h, &before);
  EXPECT_EQ((std::vector<int>{1, 2, 1, 2}), pagerTestGens(h, 4, 5));
  pager_stats(h, &after);
  EXPECT_EQ(before.nRead, after.nRead);
}

TEST_F(PagerCacheTest, CacheLimitRecyclesAndGrowsWhenAllReferenced) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  pager_set_cache_size(h, 5);  // raised to 10
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, 40), 1));
  EXPECT_EQ(std::vector<int>(40, 1), pagerTestGens(h, 40, 1));

  // With page 1 held, nine more pages fit the 10-page cache: reading them
  // twice reads the file once.
  PagerStats s0, s1, s2;
  CachedPage *p1 = nullptr;
  // Holding page 1 keeps the read lock between the gets below; without it each release would
  // unlock the pager.
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  pager_stats(h, &s0);
  for (Pgno pg = 32; pg <= 40; pg++) {
    CachedPage *x = nullptr;
    ASSERT_EQ(BRIMLA_OK, pager_get(h, pg, &x));
    pager_unref(x);
  }
  pager_stats(h, &s1);
  // The second pass asks for the same nine pages. Together with page 1 they fill the limit of 10
  // exactly, so nothing had to be recycled and each get is a hit.
  for (Pgno pg = 32; pg <= 40; pg++) {
    CachedPage *x = nullptr;
    ASSERT_EQ(BRIMLA_OK, pager_get(h, pg, &x));
    pager_unref(x);
  }
  pager_stats(h, &s2);
  EXPECT_EQ(s1.nRead, s2.nRead);
  EXPECT_EQ(9, s2.nHit - s1.nHit);

  // Holding 30 references with a limit of 10: the cache grows instead of
  // failing.
  std::vector<CachedPage *> held;
  for (Pgno pg = 2; pg <= 31; pg++) {
    CachedPage *x = nullptr;
    ASSERT_EQ(BRIMLA_OK, pager_get(h, pg, &x));
    held.push_back(x);
  }
  EXPECT_EQ(31, pager_refcount(h));
  for (size_t i = 0; i < held.size(); i++) {
    // held[i] is page i + 2 because the loop above began at page 2. Checking after the whole set
    // is held exposes a buffer that was handed out twice.
    EXPECT_EQ(1, pagerTestGen((unsigned char *)pager_page_data(held[i]), Pgno(i + 2), 1024, 1));
    pager_unref(held[i]);
  }
  pager_unref(p1);
}

// The callbacks get a page and an int but no context pointer, so the counts have to be static.
// They outlive the pager, which is why the test sets them to zero before it measures.
struct CallbackLog {
  static inline int destroyed = 0;
  static inline int reinitialised = 0;
  static void destroy(CachedPage *, int) { destroyed++; }
  static void reinit(CachedPage *, int) { reinitialised++; }
};

TEST_F(PagerCacheTest, ExtraAreaIsZeroedAndCallbacksRun) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, nullptr, 0, 13));
  pager_set_destructor(h, CallbackLog::destroy);
  pager_set_reinitialiser(h, CallbackLog::reinit);
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2}, 1));
  CallbackLog::destroyed = CallbackLog::reinitialised = 0;

  CachedPage *p1 = nullptr, *p2 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 2, &p2));
  unsigned char *extra = (unsigned char *)pager_page_extra(p2);
  ASSERT_EQ(0u, (uintptr_t)extra % 8);
  EXPECT_EQ(std::string(16, '\0'), std::string((char *)extra, 16));  // 13 rounded to 16
  std::memset(extra, 0x5A, 16);
  pager_unref(p2);
  EXPECT_EQ(1, CallbackLog::destroyed);
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 2, &p2));
  EXPECT_EQ(0x5A, ((unsigned char *)pager_page_extra(p2))[15]);  // stays with the page

  // Rollback overwrites the cached data and tells the owner.
  ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
  ASSERT_EQ(BRIMLA_OK, pager_write(p2));
  pagerTestFill(p2, 1024, 2);
  // p2 stays referenced through the rollback, so its content goes back from generation 2 to 1
  // under its owner. Page 1 was not written, which leaves one reinit call and not two.
  ASSERT_EQ(BRIMLA_OK, pager_rollback(h));
  EXPECT_EQ(1, CallbackLog::reinitialised);
  EXPECT_EQ(1, pagerTestGen((unsigned char *)pager_page_data(p2), 2, 1024, 2));
  pager_unref(p2);
  pager_unref(p1);
}

TEST_F(PagerCacheTest, PageSizeAndCacheSettings) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  // sz carries the wish in and the size in force out. The call answers OK even when it refuses the
  // change, so a caller has to look at sz.
  std::uint16_t sz = 4096;
  EXPECT_EQ(BRIMLA_OK, pager_set_page_size(h, &sz));
  EXPECT_EQ(4096, sz);
  EXPECT_EQ(4096, pager_get_page_size(h));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2}, 1));
  EXPECT_EQ(2u * 4096, dir.read("a.db").size());

  CachedPage *p1 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  sz = 1024;  // refused while a page is referenced
  EXPECT_EQ(BRIMLA_OK, pager_set_page_size(h, &sz));
  EXPECT_EQ(4096, sz);
  sz = 0;  // zero only asks
  EXPECT_EQ(BRIMLA_OK, pager_set_page_size(h, &sz));
  EXPECT_EQ(4096, sz);
  pager_unref(p1);

  EXPECT_EQ(PAGER_MAX_PAGE_COUNT, pager_max_page_count(h, 0));
  EXPECT_EQ(3, pager_max_page_count(h, 3));
  // Page 4 is over the limit of 3, so the write fails and pagerTestWrite rolls it back, leaving
  // the two old pages as they were. Page 3 below is exactly at the limit and is allowed.
  EXPECT_EQ(BRIMLA_FULL, pagerTestWrite(h, {4}, 2));
  EXPECT_EQ((std::vector<int>{1, 1}), pagerTestGens(h, 2, 2));
  EXPECT_EQ(BRIMLA_OK, pagerTestWrite(h, {3}, 2));
}

TEST_F(PagerCacheTest, InMemoryDatabase) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, ":memory:"));
  EXPECT_TRUE(pager_is_memdb(h));
  EXPECT_STREQ("", pager_filename(h));
  pager_set_cache_size(h, 10);
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, 30), 1));  // never recycled
  EXPECT_EQ(30, pager_page_count(h));
  // Uncommitted, this is rolled back by the helper: pages 5 to 30 return to generation 1 and the
  // ten added pages, 31 to 40, vanish from the count.
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(5, 40), 2, /*commit=*/false));
  EXPECT_EQ(30, pager_page_count(h));
  EXPECT_EQ(std::vector<int>(30, 1), pagerTestGens(h, 30, 2));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {3, 31}, 2));
  std::vector<int> want(31, 1);
  want[2] = want[30] = 2;
  EXPECT_EQ(want, pagerTestGens(h, 31, 2));

  // Truncation inside a transaction, and inside a statement, is undone.
  CachedPage *p1 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
  ASSERT_EQ(BRIMLA_OK, pager_truncate(h, 20));
  EXPECT_EQ(20, pager_page_count(h));
  ASSERT_EQ(BRIMLA_OK, pager_stmt_begin(h));
  // The cuts nest: 31 to 20 belongs to the transaction and 20 to 5 to the statement. Rolling back
  // the statement brings back pages 6 to 20 with their content, but 21 to 31 return only with the
  // transaction's rollback.
  ASSERT_EQ(BRIMLA_OK, pager_truncate(h, 5));
  ASSERT_EQ(BRIMLA_OK, pager_stmt_rollback(h));
  EXPECT_EQ(20, pager_page_count(h));
  EXPECT_EQ(std::vector<int>(want.begin(), want.begin() + 20), pagerTestGens(h, 20, 2));
  ASSERT_EQ(BRIMLA_OK, pager_rollback(h));
  pager_unref(p1);
  EXPECT_EQ(31, pager_page_count(h));
  EXPECT_EQ(want, pagerTestGens(h, 31, 2));
  // Committed, the cut is final.
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
  ASSERT_EQ(BRIMLA_OK, pager_truncate(h, 10));
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(h, nullptr, 0));
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(h));
  pager_unref(p1);
  EXPECT_EQ(10, pager_page_count(h));
  CachedPage *p15 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 15, &p15));
  EXPECT_EQ(-2, pagerTestGen((unsigned char *)pager_page_data(p15), 15, 1024, 2));
  pager_unref(p15);
}

TEST_F(PagerCacheTest, TemporaryDatabaseSpillsToAPrivateFile) {
  for (const char *name : {"", static_cast<const char *>(nullptr)}) {
    Pager *p = nullptr;
    // Opened directly because pagerTestOpen passes OPEN_MAIN_DB. No PagerHandle owns this pager,
    // so the test has to close it itself.
    ASSERT_EQ(BRIMLA_OK, pager_open(brimla3_vfs_find(nullptr), &p, name, 0, 0,
                                    OPEN_TEMP_DB | OPEN_READWRITE | OPEN_CREATE));
    EXPECT_EQ(PAGER_EXCLUSIVE, pager_state(p));
    EXPECT_NE(nullptr, std::strstr(pager_filename(p), "almirb_"));
    pager_set_cache_size(p, 10);
    ASSERT_EQ(BRIMLA_OK, pagerTestWrite(p, pagerTestRange(1, 50), 1));
    // Far more pages change than the cache of 10 holds, so the rollback has to restore pages 20 to
    // 50 and drop 51 to 60 even where they had already gone out to the file.
    ASSERT_EQ(BRIMLA_OK, pagerTestWrite(p, pagerTestRange(20, 60), 2, /*commit=*/false));
    std::vector<int> want(50, 1);
    EXPECT_EQ(want, pagerTestGens(p, 50, 2));
    EXPECT_EQ(50, pager_page_count(p));
    std::string file = pager_filename(p);
    pager_close(p);
    EXPECT_NE(0, ::access(file.c_str(), F_OK)) << "temporary file left behind";
  }
  // Small transactions never create the file; closing in the middle of one
  // rolls it back.
  Pager *p = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_open(brimla3_vfs_find(nullptr), &p, "", 0, 0,
                                  OPEN_TEMP_DB | OPEN_READWRITE | OPEN_CREATE));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(p, {1, 2}, 1, /*commit=*/false));
  EXPECT_EQ(0, pager_page_count(p));
  CachedPage *p1 = nullptr;
  // The database has no pages after the rollback above, yet page 1 can be fetched and written past
  // the end, which gives the close a change to undo.
  ASSERT_EQ(BRIMLA_OK, pager_get(p, 1, &p1));
  ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
  ASSERT_EQ(BRIMLA_OK, pager_write(p1));
  pager_close(p);  // p1 is still referenced: close rolls back and frees it
}

}  // namespace
