// Write transactions: the commit protocol's order on disk, rollback with and
// without pages spilled to the file, statements, the no-journal and
// no-write hints, page moves, truncation, safety levels, exclusive locking
// mode, read-only files and lock contention between two connections.
#include <algorithm>

#include "pager/pager_fixture.h"
#include "pager/recording_vfs.h"
#include "support/fault_vfs.h"

namespace {

// Each test gets its own temporary directory, while rec refers to the one shared recorder. A log
// entry is an operation letter (W, S, T, D for write, sync, truncate, delete), a file letter (d
// database, j journal) and then the offset and length where they apply. Tests that check the order
// on disk open with "record".
class PagerTxnTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string db = dir.path("a.db");
  RecordingVfs &rec = RecordingVfs::instance();

  // The recorder is shared, so entries from an earlier test would shift the indexes and counts
  // checked here.
  void SetUp() override { rec.clear(); }

  // Index of the first log entry starting with prefix, or -1.
  static int at(const std::vector<std::string> &log, const std::string &prefix, int from = 0) {
    // A caller that compares positions must rule out -1 first: as an index it lies before every
    // real entry, so a missing event would pass as an early one.
    for (int i = from; i < (int)log.size(); i++) {
      if (log[i].compare(0, prefix.size(), prefix) == 0) return i;
    }
    return -1;
  }
};

TEST_F(PagerTxnTest, CommitOrderOnDisk) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, "record"));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, 8), 1));
  // The level doubles as the generation written, so the content shows which round a page was last
  // changed in. The first round also grows the file from 8 pages to 9.
  for (int level : {2, 3}) {
    rec.clear();
    pager_set_safety_level(h, level, 0);
    // Pages deliberately made writable out of order, some twice.
    ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {7, 2, 5, 2, 9, 7}, level));
    std::vector<std::string> log = rec.log();
    // Page n starts at (n - 1) * 1024, so pages 2, 5, 7 and 9 appear at 1024, 4096, 6144 and 8192,
    // and page 1 at 0.
    std::vector<std::string> dbWrites = rec.filter("Wd");
    // Every dirty page (plus page 1's change counter) once, in page order.
    EXPECT_EQ((std::vector<std::string>{"Wd 0 1024", "Wd 1024 1024", "Wd 4096 1024",
                                         "Wd 6144 1024", "Wd 8192 1024"}),
              dbWrites) << "level " << level;
    int firstJournalSync = at(log, "Sj");
    // The last journal write is compared with the first database write, since one original saved
    // after its page was overwritten would be of no use to a rollback.
    int lastJournalWrite = -1;
    for (int i = 0; i < (int)log.size(); i++) {
      if (log[i].compare(0, 2, "Wj") == 0) lastJournalWrite = i;
    }
    int firstDbWrite = at(log, "Wd");
    int dbSync = at(log, "Sd");
    int del = at(log, "Dj");
    // Without this check a journal that was never synced would give -1 and still satisfy the
    // comparison with firstDbWrite below.
    ASSERT_GE(firstJournalSync, 0);
    EXPECT_LT(lastJournalWrite, firstDbWrite);
    EXPECT_LT(firstJournalSync, firstDbWrite);
    EXPECT_LT(firstDbWrite, dbSync);
    EXPECT_LT(dbSync, del);
    // Deleting the journal is what commits: as long as it exists the next opener may roll the
    // database back, so the database must be synced before and nothing may follow.
    EXPECT_EQ(del, (int)log.size() - 1);
    // Full sync: records synced, then the count patched, then synced again.
    int patch = at(log, "Wj 8 4");
    // The patch is a four-byte write at offset 8 of the journal header. It is looked up by exact
    // offset and length so that record writes cannot match.
    ASSERT_GE(patch, 0);
    // At level 3 one sync comes before the patch and another after it, so the count never reaches
    // the disk ahead of the records it covers.
    if (level == 3) {
      EXPECT_LT(firstJournalSync, patch);
      EXPECT_GE(at(log, "Sj", patch), 0);
    } else {
      // At level 2 the first sync comes after the patch, so records and count go to disk together.
      EXPECT_GT(firstJournalSync, patch);
    }
  }
  // Safety off: no sync at all.
  rec.clear();
  pager_set_safety_level(h, 1, 0);
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {3}, 4));
  EXPECT_TRUE(rec.filter("S").empty());
  EXPECT_TRUE(rec.filter("Wj 8 4").empty());  // count 0xFFFFFFFF, never patched
  // Pages 2, 5, 7 and 9 keep generation 3 from the last loop round and page 3 has 4. Page 1 still
  // reads as 1, although each commit rewrote its change counter.
  EXPECT_EQ((std::vector<int>{1, 3, 4, 1, 3, 1, 3, 1, 3}), pagerTestGens(h, 9, 4));
}

TEST_F(PagerTxnTest, RollbackWithAndWithoutSpill) {
  // With 2000 pages of cache the 40 changed pages fit in memory. With 10 they do not, so some
  // reach the database file before the rollback and have to be restored there.
  for (int cache : {2000, 10}) {
    PagerHandle h;
    std::string path = dir.path("r" + std::to_string(cache) + ".db");
    ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, path));
    pager_set_cache_size(h, cache);
    ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, 30), 1));
    std::string before = dir.read("r" + std::to_string(cache) + ".db");
    // Change 40 pages (growing the file by 20) and roll back.
    ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(11, 50), 2, /*commit=*/false));
    // Pages 11 to 30 existed and must be restored; 31 to 50 were new and must disappear, taking
    // the count from 50 back to 30.
    EXPECT_EQ(30, pager_page_count(h));
    EXPECT_EQ(std::vector<int>(30, 1), pagerTestGens(h, 30, 2)) << "cache " << cache;
    // Comparing the raw bytes also catches what the generations cannot show, such as a file left
    // too long or a changed counter on page 1.
    EXPECT_EQ(before, dir.read("r" + std::to_string(cache) + ".db")) << "cache " << cache;
    EXPECT_FALSE(dir.exists("r" + std::to_string(cache) + ".db-journal"));
    // And the next transaction commits normally.
    ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(25, 35), 3));
    // Reopening empties the cache, so the generations below come from the file and not from
    // memory.
    h.close();
    ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, path));
    std::vector<int> want(35, 1);
    // Pages 25 to 35 are indexes 24 to 34. Pages 31 to 35 are new again here, and nothing of the
    // generation 2 that was rolled back may show in them.
    for (int i = 24; i < 35; i++) want[i] = 3;
    EXPECT_EQ(want, pagerTestGens(h, 35, 3));
  }
}

TEST_F(PagerTxnTest, CommitWithSpillWritesEveryPageOnce) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, "record"));
  // Ten cached pages against 99 changed ones force writes during the transaction. A page written
  // then is clean and must not be written again at commit.
  pager_set_cache_size(h, 10);
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, 100), 1));
  rec.clear();
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(2, 100), 2));
  std::vector<std::string> w = rec.filter("Wd");
  EXPECT_EQ(100u, w.size());  // 99 pages and page 1's counter, each once
  // An entry holds the offset, so two equal strings mean the same page was written twice. Sorting
  // puts them side by side for adjacent_find.
  std::sort(w.begin(), w.end());
  EXPECT_EQ(w.end(), std::adjacent_find(w.begin(), w.end()));
  h.close();
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  std::vector<int> want(100, 2);
  want[0] = 1;
  EXPECT_EQ(want, pagerTestGens(h, 100, 2));
}

TEST_F(PagerTxnTest, StatementRollbackRestoresOnlyTheStatement) {
  // The in-memory database has no file to reopen, so the leading ':' selects the shorter check at
  // the end of each round.
  for (const char *name : {"s.db", ":memory:"}) {
    for (int cache : {2000, 10}) {
      PagerHandle h;
      ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, name[0] == ':' ? std::string(name) : dir.path(name)));
      pager_set_cache_size(h, cache);
      ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, 30), 1));

      CachedPage *p1 = nullptr;
      // This reference is held until after the commit, so the transaction does not lose its last
      // page reference while writePages takes and drops the others.
      ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
      ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
      // Each page is released before the next is fetched, which lets the cache of 10 recycle it. A
      // failed ASSERT in here leaves only the lambda, not the test.
      auto writePages = [&](std::vector<Pgno> pages, int gen) {
        for (Pgno pg : pages) {
          CachedPage *x = nullptr;
          ASSERT_EQ(BRIMLA_OK, pager_get(h, pg, &x));
          ASSERT_EQ(BRIMLA_OK, pager_write(x));
          pagerTestFill(x, 1024, gen);
          pager_unref(x);
        }
      };
      // Statement 1 commits: pages 2..20 at generation 2.
      ASSERT_EQ(BRIMLA_OK, pager_stmt_begin(h));
      writePages(pagerTestRange(2, 20), 2);
      ASSERT_EQ(BRIMLA_OK, pager_stmt_commit(h));
      // Statement 2 fails: it touches pages from statement 1, untouched
      // pages and new pages.
      ASSERT_EQ(BRIMLA_OK, pager_stmt_begin(h));
      writePages(pagerTestRange(15, 40), 3);
      ASSERT_EQ(BRIMLA_OK, pager_stmt_rollback(h));
      // Statement 2 had grown the database from 30 to 40 pages, and its rollback must undo the
      // growth as well as the content.
      EXPECT_EQ(30, pager_page_count(h));
      // Statement 3 commits one page.
      ASSERT_EQ(BRIMLA_OK, pager_stmt_begin(h));
      writePages({25}, 4);
      ASSERT_EQ(BRIMLA_OK, pager_stmt_commit(h));
      ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(h, nullptr, 0));
      ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(h));
      pager_unref(p1);

      std::vector<int> want(30, 1);
      // Pages 15 to 20 were changed by both statements and must return to generation 2, the state
      // when statement 2 began, not to the transaction's original 1.
      for (int i = 1; i < 20; i++) want[i] = 2;
      want[24] = 4;
      EXPECT_EQ(want, pagerTestGens(h, 30, 4)) << name << " cache " << cache;
      if (name[0] != ':') {
        h.close();
        ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, dir.path(name)));
        EXPECT_EQ(want, pagerTestGens(h, 30, 4)) << name << " reopened, cache " << cache;
        // The file is removed so that the next cache size starts from an empty database.
        std::remove(dir.path(name).c_str());
      }
    }
  }
}

TEST_F(PagerTxnTest, StatementBeganBeforeTheJournalOpens) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2, 3}, 1));
  CachedPage *p1 = nullptr, *p2 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  // No pager_begin is called in this test, so the write to page 2 has to start the transaction and
  // open the journal with the statement already pending.
  ASSERT_EQ(BRIMLA_OK, pager_stmt_begin(h));  // no journal yet: auto-open
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 2, &p2));
  ASSERT_EQ(BRIMLA_OK, pager_write(p2));
  pagerTestFill(p2, 1024, 2);
  ASSERT_EQ(BRIMLA_OK, pager_stmt_rollback(h));
  // The old content is read through the reference taken before the rollback, so the page must be
  // restored in the buffer that p2 still refers to.
  EXPECT_EQ(1, pagerTestGen((unsigned char *)pager_page_data(p2), 2, 1024, 2));
  pager_unref(p2);
  // Only the statement was rolled back. The transaction around it is still open and has to be
  // ended on its own.
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(h, nullptr, 0));
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(h));
  pager_unref(p1);
  EXPECT_EQ((std::vector<int>{1, 1, 1}), pagerTestGens(h, 3, 2));
}

TEST_F(PagerTxnTest, FreeListHintsAvoidReadingJournalingAndWriting) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, "record"));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, 10), 1));
  // A fresh connection starts with an empty cache, so a page that is needed really has to be read
  // and shows up in nRead.
  h.close();
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, "record"));
  rec.clear();
  CachedPage *p1 = nullptr, *p5 = nullptr, *p6 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
  PagerStats s0, s1;
  // The first sample is taken after page 1 was loaded, so the difference covers just pages 5 and
  // 6.
  pager_stats(h, &s0);
  // Page 5: a free-list leaf reused with new content. It is never read and
  // never journaled, but it is written.
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 5, &p5, /*noContent=*/1));
  // The hint has to come before pager_write, because that is the call that saves the original to
  // the journal.
  pager_dont_rollback(p5);
  ASSERT_EQ(BRIMLA_OK, pager_write(p5));
  pagerTestFill(p5, 1024, 2);
  // Page 6: freed; its content need not reach the file.
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 6, &p6));
  ASSERT_EQ(BRIMLA_OK, pager_write(p6));
  pagerTestFill(p6, 1024, 2);
  pager_dont_write(p6);
  pager_stats(h, &s1);
  EXPECT_EQ(s0.nRead + 1, s1.nRead);  // page 6 only
  pager_unref(p5);
  pager_unref(p6);
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(h, nullptr, 0));
  // Journal: header, page 6, page 1 (change counter); page 5 is absent.
  std::vector<std::string> jw = rec.filter("Wj");
  int records = 0;
  // A record is written in one piece of 1032 bytes, the 1024-byte page and 8 more. Header writes
  // have other lengths and are not counted.
  for (auto &e : jw) records += e.find(" 1032") != std::string::npos;
  EXPECT_EQ(2, records);
  EXPECT_EQ((std::vector<std::string>{"Wd 0 1024", "Wd 4096 1024"}), rec.filter("Wd"));
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(h));
  pager_unref(p1);
  h.close();  // the cache still holds page 6's unwritten content
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  // Page 6 is expected at generation 1: its new content was dropped, so the file still holds the
  // old page.
  std::vector<int> want(10, 1);
  want[4] = 2;
  EXPECT_EQ(want, pagerTestGens(h, 10, 2));
}

TEST_F(PagerTxnTest, TruncateAtCommitAndItsRollback) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  pager_set_cache_size(h, 10);
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, 40), 1));
  std::string before = dir.read("a.db");

  // Truncation rolled back: every cut page comes back.
  CachedPage *p1 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
  ASSERT_EQ(BRIMLA_OK, pager_write(p1));
  ASSERT_EQ(BRIMLA_OK, pager_truncate(h, 12));
  EXPECT_EQ(12, pager_page_count(h));
  // The file is already short before the transaction ends. Pages 13 to 40 are 28 pages, too many
  // for a cache of 10, so the rollback depends on their journaled originals.
  EXPECT_EQ(12u * 1024, dir.read("a.db").size());
  ASSERT_EQ(BRIMLA_OK, pager_rollback(h));
  pager_unref(p1);
  EXPECT_EQ(before, dir.read("a.db"));
  EXPECT_EQ(std::vector<int>(40, 1), pagerTestGens(h, 40, 2));

  // Truncation at commit.
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
  CachedPage *p30 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 30, &p30));
  ASSERT_EQ(BRIMLA_OK, pager_write(p30));  // cut away below: never written
  pager_unref(p30);
  // The last argument is the number of pages to keep, here 20 of 40. Where these tests pass 0,
  // nothing is cut.
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(h, nullptr, 20));
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(h));
  pager_unref(p1);
  EXPECT_EQ(20u * 1024, dir.read("a.db").size());
  EXPECT_EQ(20, pager_page_count(h));
}

TEST_F(PagerTxnTest, MovePage) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, 6), 1));
  // Page 6 alone gets generation 2, so its content can be told from its neighbours' after the
  // move.
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {6}, 2));
  // The rollback round goes first because it must leave the database unchanged for the commit
  // round, which shortens it to 5 pages.
  for (bool commit : {false, true}) {
    CachedPage *p1 = nullptr, *p6 = nullptr;
    ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
    ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
    ASSERT_EQ(BRIMLA_OK, pager_get(h, 6, &p6));
    ASSERT_EQ(BRIMLA_OK, pager_write(p6));
    // Page 6's content moves to page 3 (whose content is garbage now); the
    // file then shrinks to 5 pages.
    CachedPage *p3 = nullptr;
    ASSERT_EQ(BRIMLA_OK, pager_get(h, 3, &p3));
    // Making page 3 writable saves its original, which the rollback round needs once the move has
    // replaced it. The reference is dropped before the move.
    ASSERT_EQ(BRIMLA_OK, pager_write(p3));
    pager_unref(p3);
    ASSERT_EQ(BRIMLA_OK, pager_move_page(h, p6, 3));
    EXPECT_EQ(3u, pager_page_number(p6));
    pager_unref(p6);
    int rc = commit ? pager_commit_phase_one(h, nullptr, 5) : pager_rollback(h);
    ASSERT_EQ(BRIMLA_OK, rc);
    if (commit) {
      ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(h));
    }
    pager_unref(p1);
    h.close();
    ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
    if (commit) {
      EXPECT_EQ(5, pager_page_count(h));
      int ps = 1024;
      CachedPage *x = nullptr;
      ASSERT_EQ(BRIMLA_OK, pager_get(h, 3, &x));
      // The moved content was page 6's (generation 2, laid out for page 6).
      EXPECT_EQ(2, pagerTestGen((unsigned char *)pager_page_data(x), 6, ps, 2));
      pager_unref(x);
    } else {
      // After a rollback page 3 has its own content again and page 6 is back in its place with
      // generation 2.
      EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 1, 2}), pagerTestGens(h, 6, 2));
    }
  }
}

TEST_F(PagerTxnTest, ExclusiveLockingMode) {
  PagerHandle h, other;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, "record"));
  // QUERY reports the mode without changing it.
  EXPECT_EQ(PAGER_LOCKINGMODE_NORMAL, pager_locking_mode(h, PAGER_LOCKINGMODE_QUERY));
  EXPECT_EQ(PAGER_LOCKINGMODE_EXCLUSIVE, pager_locking_mode(h, PAGER_LOCKINGMODE_EXCLUSIVE));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2, 3}, 1));
  // The journal stays, emptied; the lock stays.
  EXPECT_TRUE(dir.exists("a.db-journal"));
  EXPECT_EQ("", dir.read("a.db-journal"));
  EXPECT_EQ(PAGER_EXCLUSIVE, pager_state(h));
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(other, db));
  // The busy result comes back through rc, since the function's return value is the list of
  // generations.
  int rc = BRIMLA_OK;
  pagerTestGens(other, 1, 1, &rc);
  EXPECT_EQ(BRIMLA_BUSY, rc);
  // The next transaction writes its header at offset 0 again.
  rec.clear();
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {2}, 2));
  std::vector<std::string> jw = rec.filter("Wj");
  ASSERT_FALSE(jw.empty());
  EXPECT_EQ("Wj 0 24", jw[0]);
  // The journal is cut to zero once, when the commit ends, and never deleted. The empty file is
  // then ready for the next header at offset 0.
  EXPECT_EQ((std::vector<std::string>{"Tj 0"}), rec.filter("Tj"));
  EXPECT_TRUE(rec.filter("Dj").empty());
  // Rollback in exclusive mode keeps the lock too.
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {3}, 3, /*commit=*/false));
  EXPECT_EQ((std::vector<int>{1, 2, 1}), pagerTestGens(h, 3, 3));
  // Back to normal mode: the lock goes with the next transaction's end.
  pager_locking_mode(h, PAGER_LOCKINGMODE_NORMAL);
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {3}, 3));
  EXPECT_EQ(PAGER_UNLOCKED, pager_state(h));
  // The connection that was refused above can now read, and it sees all that was committed under
  // the exclusive lock.
  EXPECT_EQ((std::vector<int>{1, 2, 3}), pagerTestGens(other, 3, 3));
}

TEST_F(PagerTxnTest, ReadOnlyAndOutOfSequence) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2}, 1));
  EXPECT_EQ(BRIMLA_ERROR, pager_commit_phase_two(h));  // no transaction
  h.close();
  Pager *p = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_open(brimla3_vfs_find(nullptr), &p, db.c_str(), 0, 0,
                                  OPEN_READONLY | OPEN_MAIN_DB));
  // The assignment replaces the pager h holds, so h had to be closed first.
  h.p = p;
  EXPECT_TRUE(pager_is_readonly(h));
  CachedPage *p2 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 2, &p2));
  // The refusal concerns only the write: the page was read before it, and reading still works
  // afterwards.
  EXPECT_EQ(BRIMLA_PERM, pager_write(p2));
  pager_unref(p2);
  EXPECT_EQ((std::vector<int>{1, 1}), pagerTestGens(h, 2, 1));
  // A name too long for the Vfs cannot be opened.
  Vfs *pVfs = brimla3_vfs_find(nullptr);
  // The file name alone uses up mxPathname characters, so with the directory in front the path is
  // certainly over the limit.
  std::string longName = dir.path(std::string(pVfs->mxPathname, 'x'));
  Pager *pLong = nullptr;
  EXPECT_EQ(BRIMLA_CANTOPEN, pager_open(pVfs, &pLong, longName.c_str(), 0, 0,
                                        OPEN_READWRITE | OPEN_CREATE | OPEN_MAIN_DB));
  EXPECT_EQ(nullptr, pLong);
}

// A nonzero answer asks the pager to try the lock again. With limit 3 the answers are 1, 1, 1, 0,
// so a lock that stays refused costs four calls.
struct BusyCounter {
  int calls = 0;
  int limit = 0;
  static int cb(void *p) {
    BusyCounter *b = (BusyCounter *)p;
    return ++b->calls <= b->limit;
  }
};

TEST_F(PagerTxnTest, ReaderMakesCommitBusyUntilItLeaves) {
  PagerHandle writer, reader, second;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(writer, db));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(writer, {1, 2}, 1));
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(reader, db));
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(second, db));
  BusyCounter busy;
  busy.limit = 3;
  pager_set_busy_handler(writer, BusyCounter::cb, &busy);

  CachedPage *r1 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(reader, 1, &r1));  // reader holds SHARED

  CachedPage *w1 = nullptr, *w2 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(writer, 1, &w1));
  ASSERT_EQ(BRIMLA_OK, pager_begin(w1, 0));
  EXPECT_EQ(PAGER_RESERVED, pager_state(writer));
  // A second writer is refused at once: RESERVED is tried only once.
  EXPECT_EQ(BRIMLA_BUSY, pagerTestWrite(second, {2}, 9));
  ASSERT_EQ(BRIMLA_OK, pager_get(writer, 2, &w2));
  ASSERT_EQ(BRIMLA_OK, pager_write(w2));
  pagerTestFill(w2, 1024, 2);
  pager_unref(w2);
  EXPECT_EQ(BRIMLA_BUSY, pager_commit_phase_one(writer, nullptr, 0));
  EXPECT_EQ(4, busy.calls);  // three retries granted, the fourth refused
  // The reader still sees the old content; no new reader may enter while
  // the writer waits.
  EXPECT_EQ((std::vector<int>{1, 1}), pagerTestGens(reader, 2, 2));
  pager_unref(r1);
  // The same transaction is committed again without redoing the write. The handler is past its
  // limit and would refuse a fifth call, so the lock must be granted at the first try.
  EXPECT_EQ(BRIMLA_OK, pager_commit_phase_one(writer, nullptr, 0));
  EXPECT_EQ(BRIMLA_OK, pager_commit_phase_two(writer));
  pager_unref(w1);
  // The reader had cached both pages at generation 1, so it has to notice the commit and read page
  // 2 again.
  EXPECT_EQ((std::vector<int>{1, 2}), pagerTestGens(reader, 2, 2));
}

TEST_F(PagerTxnTest, SpillBlockedByAReaderIsNotSticky) {
  PagerHandle writer, reader;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(writer, db));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(writer, pagerTestRange(1, 40), 1));
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(writer, db));  // cold cache
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(reader, db));
  pager_set_cache_size(writer, 10);
  CachedPage *r1 = nullptr, *w1 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(reader, 1, &r1));
  ASSERT_EQ(BRIMLA_OK, pager_get(writer, 1, &w1));
  ASSERT_EQ(BRIMLA_OK, pager_begin(w1, 0));
  // pg lives outside the loops so that the second one resumes at the very page that was refused.
  Pgno pg = 2;
  int rc = BRIMLA_OK;
  for (; pg <= 40; pg++) {
    CachedPage *x = nullptr;
    rc = pager_get(writer, pg, &x);
    if (rc != BRIMLA_OK) break;
    ASSERT_EQ(BRIMLA_OK, pager_write(x));
    pagerTestFill(x, 1024, 2);
    pager_unref(x);
  }
  // Recycling a dirty page needs EXCLUSIVE, which the reader refuses.
  EXPECT_EQ(BRIMLA_IOERR_BLOCKED, rc);
  // A blocked spill leaves no stored error, so the transaction stays usable and the pages already
  // changed are kept.
  EXPECT_EQ(0, pager_error_code(writer));
  EXPECT_EQ((std::vector<int>{1, 1, 1}), pagerTestGens(reader, 3, 2));
  pager_unref(r1);
  for (; pg <= 40; pg++) {
    CachedPage *x = nullptr;
    ASSERT_EQ(BRIMLA_OK, pager_get(writer, pg, &x));
    ASSERT_EQ(BRIMLA_OK, pager_write(x));
    pagerTestFill(x, 1024, 2);
    pager_unref(x);
  }
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(writer, nullptr, 0));
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(writer));
  pager_unref(w1);
  std::vector<int> want(40, 2);
  want[0] = 1;
  EXPECT_EQ(want, pagerTestGens(reader, 40, 2));
}

TEST_F(PagerTxnTest, StickyErrorBlocksPagesUntilUnlock) {
  FaultVfs &fv = FaultVfs::instance();
  fv.reset();
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, fv.name()));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2, 3}, 1));
  CachedPage *p1 = nullptr, *p2 = nullptr, *x = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 2, &p2));
  // The fault is set after both pages are fetched and strikes the first write to the journal,
  // which happens when pager_write saves page 2's original.
  fv.failAt(FaultOp::Write, 1, BRIMLA_IOERR_WRITE, false, "-journal");
  EXPECT_EQ(BRIMLA_IOERR_WRITE, pager_write(p2));
  EXPECT_EQ(BRIMLA_IOERR_WRITE, pager_error_code(h));
  EXPECT_EQ(BRIMLA_IOERR_WRITE, pager_get(h, 3, &x));
  // While the error is stored, even page 1, still referenced here, cannot be looked up, and the
  // page count is given as 0.
  EXPECT_EQ(nullptr, pager_lookup(h, 1));
  EXPECT_EQ(0, pager_page_count(h));
  EXPECT_EQ(BRIMLA_IOERR_WRITE, pager_write(p1));
  // The rollback reports the stored error too and does not clear it; only giving up the last page
  // reference does.
  EXPECT_EQ(BRIMLA_IOERR_WRITE, pager_rollback(h));
  pager_unref(p2);
  pager_unref(p1);  // the last reference: unlock clears the error
  EXPECT_EQ(0, pager_error_code(h));
  EXPECT_EQ((std::vector<int>{1, 1, 1}), pagerTestGens(h, 3, 2));
  EXPECT_EQ(BRIMLA_OK, pagerTestWrite(h, {2}, 2));
  EXPECT_EQ((std::vector<int>{1, 2, 1}), pagerTestGens(h, 3, 2));
  fv.reset();
}

TEST_F(PagerTxnTest, ExclusiveBeginRetriesUntilReadersLeave) {
  PagerHandle writer, reader;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(writer, db));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(writer, {1, 2}, 1));
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(reader, db));
  CachedPage *r1 = nullptr, *w1 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(reader, 1, &r1));
  ASSERT_EQ(BRIMLA_OK, pager_get(writer, 1, &w1));
  // The second argument asks for EXCLUSIVE at once, where 0 stops at RESERVED. No busy handler is
  // set, so the refusal comes back directly.
  EXPECT_EQ(BRIMLA_BUSY, pager_begin(w1, 1));
  EXPECT_EQ(BRIMLA_BUSY, pager_begin(w1, 1));  // retried: still busy
  // The journal is opened only once the lock is held, so a refused begin leaves none behind.
  EXPECT_FALSE(dir.exists("a.db-journal"));
  pager_unref(r1);
  ASSERT_EQ(BRIMLA_OK, pager_begin(w1, 1));
  EXPECT_EQ(PAGER_EXCLUSIVE, pager_state(writer));
  EXPECT_TRUE(dir.exists("a.db-journal"));
  ASSERT_EQ(BRIMLA_OK, pager_write(w1));
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(writer, nullptr, 0));
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(writer));
  pager_unref(w1);
  EXPECT_EQ((std::vector<int>{1, 1}), pagerTestGens(reader, 2, 1));
}

}  // namespace
