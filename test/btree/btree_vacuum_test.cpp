// Auto-vacuum and whole-tree operations: commit-time vacuum shrinking the
// file (also with reserved bytes), incremental vacuum, dropping tables and
// moving root pages, clearing with a count, and the page copy of VACUUM.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <map>

#include "btree_fixture.h"

namespace {

int64_t fileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

class BtreeVacuum : public ::testing::Test {
 protected:
  TempDir dir;
  BtDb db;

  int fill(int iTable, int from, int to, int size) {
    BtreeCursor *pCur = nullptr;
    EXPECT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
    for (int i = from; i < to; i++) {
      std::string d = btPayload(i, size);
      int rc = btree_insert(pCur, nullptr, i, d.data(), (int)d.size(), 0, 1);
      if (rc != BRIMLA_OK) return rc;
    }
    btree_cursor_close(pCur);
    return BRIMLA_OK;
  }
  void deleteWhere(int iTable, bool (*pred)(int64_t)) {
    BtreeCursor *pCur = nullptr;
    ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
    int res = 0;
    ASSERT_EQ(BRIMLA_OK, btree_first(pCur, &res));
    while (!res) {
      int64_t key = 0;
      ASSERT_EQ(BRIMLA_OK, btree_key_size(pCur, &key));
      if (pred(key)) {
        ASSERT_EQ(BRIMLA_OK, btree_delete(pCur));
        // The cursor is on the root now: find the next entry again.
        ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, key, 0, &res));
        if (res < 0) {
          ASSERT_EQ(BRIMLA_OK, btree_next(pCur, &res));
        } else {
          res = btree_eof(pCur);
        }
      } else {
        ASSERT_EQ(BRIMLA_OK, btree_next(pCur, &res));
      }
    }
    btree_cursor_close(pCur);
  }
  int64_t countRows(int iTable, int size) {
    BtreeCursor *pCur = nullptr;
    EXPECT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 0, nullptr, nullptr, &pCur));
    int res = 0;
    int64_t n = 0;
    EXPECT_EQ(BRIMLA_OK, btree_first(pCur, &res));
    while (!res) {
      int64_t key = 0;
      EXPECT_EQ(BRIMLA_OK, btree_key_size(pCur, &key));
      EXPECT_EQ(btPayload(key, size), btData(pCur)) << key;
      n++;
      EXPECT_EQ(BRIMLA_OK, btree_next(pCur, &res));
    }
    btree_cursor_close(pCur);
    return n;
  }
  uint32_t meta(int i) {
    uint32_t v = 0;
    EXPECT_EQ(BRIMLA_OK, btree_get_meta(db.p, i, &v));
    return v;
  }
};

// Commit-time vacuum: free pages and superfluous map pages are cut off, for
// usable sizes where map pages recur at different spacings.
TEST_F(BtreeVacuum, CommitShrinksFile) {
  for (int nReserve : {0, 33, 200}) {
    SCOPED_TRACE(nReserve);
    std::string name = "av" + std::to_string(nReserve) + ".db";
    ASSERT_EQ(BRIMLA_OK, db.open(dir.path(name), 1024, 1, nReserve));
    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    int iTable = 0, iOther = 0;
    ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
    ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iOther, BTREE_TABLE));
    ASSERT_EQ(BRIMLA_OK, fill(iTable, 1, 1200, 700));  // spans several map pages
    ASSERT_EQ(BRIMLA_OK, fill(iOther, 1, 50, 1500));
    ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
    int64_t before = fileSize(db.path);
    ASSERT_EQ("", btCheck(db.p, {iTable, iOther}));

    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    deleteWhere(iTable, [](int64_t k) { return k % 5 != 0; });
    ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
    int64_t after = fileSize(db.path);
    EXPECT_LT(after, before / 3);
    EXPECT_EQ(0u, meta(BTREE_META_FREE_COUNT));
    EXPECT_EQ("", btCheck(db.p, {iTable, iOther}));  // no page lost, none left over
    ASSERT_EQ(BRIMLA_OK, db.reopen());
    EXPECT_EQ(1199 / 5, countRows(iTable, 700));
    EXPECT_EQ(49, countRows(iOther, 1500));
    db.close();
  }
}

// The free list is in no particular order, so the commit-time vacuum meets
// free pages above the page it is moving (ones it has already cut off) as
// well as below: both kinds above the final size are dropped, and the page
// goes to the first one within it. Here the pages freed first are the last
// ones of the file, so they head the list. Values with and without a zero
// tail, which is written out to the overflow pages like any other bytes.
TEST_F(BtreeVacuum, CommitSkipsFreePagesAboveMovedPage) {
  struct Case {
    int pageSize, nReserve, nZero;
  };
  for (Case c : {Case{512, 0, 0}, Case{1024, 0, 0}, Case{1024, 0, 3000}, Case{1024, 33, 2000},
                 Case{4096, 0, 9000}, Case{4096, 100, 0}}) {
    SCOPED_TRACE(testing::Message() << c.pageSize << "/" << c.nReserve << "/" << c.nZero);
    std::string name = "tail" + std::to_string(c.pageSize) + "_" + std::to_string(c.nReserve) +
                       "_" + std::to_string(c.nZero) + ".db";
    ASSERT_EQ(BRIMLA_OK, db.open(dir.path(name), c.pageSize, 1, c.nReserve));
    int u = c.pageSize - c.nReserve;
    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    int iTable = 0;
    ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
    BtreeCursor *pCur = nullptr;
    ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
    // Rows 1 and 3 own several overflow pages each, row 2 one or two between.
    std::string rows[4];
    for (int i = 1; i <= 3; i++) {
      int n = i == 2 ? u + 200 : 3 * u;
      int nZero = std::min(c.nZero, n);
      std::string d = btPayload(i, n - nZero);
      ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, i, d.data(), (int)d.size(), nZero, 1));
      rows[i] = d + std::string(nZero, '\0');
    }
    btree_cursor_close(pCur);
    ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
    int64_t before = fileSize(db.path);

    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    deleteWhere(iTable, [](int64_t k) { return k == 3; });
    deleteWhere(iTable, [](int64_t k) { return k == 1; });
    ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
    EXPECT_EQ(0u, meta(BTREE_META_FREE_COUNT));
    EXPECT_LT(fileSize(db.path), before);
    EXPECT_EQ("", btCheck(db.p, {iTable}));
    ASSERT_EQ(BRIMLA_OK, db.reopen());
    ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 0, nullptr, nullptr, &pCur));
    int res = 0;
    ASSERT_EQ(BRIMLA_OK, btree_first(pCur, &res));
    ASSERT_EQ(0, res);
    int64_t key = 0;
    ASSERT_EQ(BRIMLA_OK, btree_key_size(pCur, &key));
    EXPECT_EQ(2, key);
    EXPECT_EQ(rows[2], btData(pCur));
    ASSERT_EQ(BRIMLA_OK, btree_next(pCur, &res));
    EXPECT_NE(0, res);
    btree_cursor_close(pCur);
    db.close();
  }
}

TEST_F(BtreeVacuum, IncrementalSteps) {
  ASSERT_EQ(BRIMLA_OK, db.open(dir.path("inc.db"), 1024, 2));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iTable = 0;
  ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
  ASSERT_EQ(BRIMLA_OK, fill(iTable, 1, 300, 500));
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  EXPECT_EQ(BTREE_AUTOVACUUM_INCR, btree_get_auto_vacuum(db.p));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  deleteWhere(iTable, [](int64_t k) { return k > 30; });
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  // Incremental mode keeps the free pages at commit.
  uint32_t nFree = meta(BTREE_META_FREE_COUNT);
  EXPECT_GT(nFree, 100u);
  int64_t before = fileSize(db.path);
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  for (int i = 0; i < 10; i++) ASSERT_EQ(BRIMLA_OK, btree_incr_vacuum(db.p));
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  // Each step frees the last page (a map page at the end is just skipped).
  EXPECT_GE(meta(BTREE_META_FREE_COUNT), nFree - 10);
  EXPECT_LE(meta(BTREE_META_FREE_COUNT), nFree - 9);
  EXPECT_LT(fileSize(db.path), before);
  EXPECT_EQ("", btCheck(db.p, {iTable}));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int rc, steps = 0;
  while ((rc = btree_incr_vacuum(db.p)) == BRIMLA_OK) steps++;
  EXPECT_EQ(BRIMLA_DONE, rc);
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  EXPECT_EQ(0u, meta(BTREE_META_FREE_COUNT));
  EXPECT_LT(fileSize(db.path), before - 100 * 1024);
  EXPECT_EQ("", btCheck(db.p, {iTable}));
  EXPECT_EQ(30, countRows(iTable, 500));
  // Not an auto-vacuum file: nothing to do.
  BtDb plain;
  ASSERT_EQ(BRIMLA_OK, plain.open(dir.path("plain.db")));
  ASSERT_EQ(BRIMLA_OK, btree_begin(plain.p, 1));
  EXPECT_EQ(BRIMLA_DONE, btree_incr_vacuum(plain.p));
  ASSERT_EQ(BRIMLA_OK, btree_commit(plain.p));
}

// Incremental steps move the last pages of a chain to free pages earlier
// in the file; the pages' old places keep their map entries until commit
// cuts them off. Later reads, writes and the freeing of that chain in the
// same transaction must follow the chain to its new pages.
TEST_F(BtreeVacuum, ChainMovedByIncrementalSteps) {
  ASSERT_EQ(BRIMLA_OK, db.open(dir.path("move.db"), 1024, 2));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iTable = 0;
  ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
  ASSERT_EQ(BRIMLA_OK, fill(iTable, 1, 3, 6000));  // rows 1 and 2, six overflow pages each
  deleteWhere(iTable, [](int64_t k) { return k == 1; });
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));

  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  for (int i = 0; i < 3; i++) ASSERT_EQ(BRIMLA_OK, btree_incr_vacuum(db.p));
  BtreeCursor *pCur = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
  int res = 0;
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 2, 0, &res));
  ASSERT_EQ(0, res);
  ASSERT_EQ(BRIMLA_OK, btree_put_data(pCur, 5990, 10, "0123456789"));
  char tail[10];
  ASSERT_EQ(BRIMLA_OK, btree_data(pCur, 5990, 10, tail));
  EXPECT_EQ(0, memcmp(tail, "0123456789", 10));
  btree_cursor_close(pCur);
  deleteWhere(iTable, [](int64_t k) { return k == 2; });
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  EXPECT_EQ("", btCheck(db.p, {iTable}));
}

// Vacuum steps move pages to other numbers. Undoing them, by a statement
// rollback or a transaction rollback, must bring back every page under its
// old number with the content it had then, also pages changed earlier in
// the transaction (whose content was nowhere but in the cache), and the
// logical size of the file; in memory the saved copies of each page must
// stay with its number. Row 2's chain ends the file and moves. Without
// syncs no moved page waits for the journal, so none is fetched again.
TEST_F(BtreeVacuum, RollbackUndoesMovedPages) {
  enum { kFile, kFileNoSync, kMemory };
  for (int mode : {kFile, kFileNoSync, kMemory}) {
    SCOPED_TRACE(mode);
    std::string name = mode == kMemory ? ":memory:" : dir.path("undo" + std::to_string(mode));
    ASSERT_EQ(BRIMLA_OK, db.open(name, 1024, 2));
    if (mode == kFileNoSync) {
      ASSERT_EQ(BRIMLA_OK, btree_set_safety_level(db.p, 1, 0));
    }
    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    int iTable = 0;
    ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
    ASSERT_EQ(BRIMLA_OK, fill(iTable, 1, 3, 6000));  // six overflow pages each
    deleteWhere(iTable, [](int64_t k) { return k == 1; });
    ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
    uint32_t nFree = meta(BTREE_META_FREE_COUNT);
    ASSERT_GE(nFree, 6u);

    // Changed before the statement: row 2's last overflow pages.
    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    BtreeCursor *pCur = nullptr;
    ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
    std::string row = btPayload(2, 6000);
    std::string patch = btPayload(99, 3000);
    int res = 0;
    ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 2, 0, &res));
    ASSERT_EQ(BRIMLA_OK, btree_put_data(pCur, 3000, 3000, patch.data()));
    row.replace(3000, 3000, patch);
    btree_cursor_close(pCur);
    ASSERT_EQ(BRIMLA_OK, btree_stmt_begin(db.p));
    for (int i = 0; i < 4; i++) ASSERT_EQ(BRIMLA_OK, btree_incr_vacuum(db.p));
    ASSERT_EQ(BRIMLA_OK, btree_stmt_rollback(db.p));
    EXPECT_EQ("", btCheck(db.p, {iTable}));
    EXPECT_EQ(nFree, meta(BTREE_META_FREE_COUNT));
    ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 0, nullptr, nullptr, &pCur));
    ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 2, 0, &res));
    EXPECT_TRUE(row == btData(pCur));
    btree_cursor_close(pCur);
    ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
    EXPECT_EQ("", btCheck(db.p, {iTable}));
    EXPECT_EQ(nFree, meta(BTREE_META_FREE_COUNT));

    // Steps kept by their statement, then the transaction rolls back.
    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    ASSERT_EQ(BRIMLA_OK, btree_stmt_begin(db.p));
    for (int i = 0; i < 4; i++) ASSERT_EQ(BRIMLA_OK, btree_incr_vacuum(db.p));
    ASSERT_EQ(BRIMLA_OK, btree_stmt_commit(db.p));
    ASSERT_EQ(BRIMLA_OK, btree_rollback(db.p));
    EXPECT_EQ("", btCheck(db.p, {iTable}));
    EXPECT_EQ(nFree, meta(BTREE_META_FREE_COUNT));
    ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 0, nullptr, nullptr, &pCur));
    ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 2, 0, &res));
    EXPECT_TRUE(row == btData(pCur));
    btree_cursor_close(pCur);
    db.close();
  }
}

// Pages the transaction added and freed again are never written (their
// content does not matter). When vacuum steps cut the file so that one of
// them becomes the last page, the file must still reach that size.
TEST_F(BtreeVacuum, CutFileEndsOnFreedNewPage) {
  ASSERT_EQ(BRIMLA_OK, db.open(dir.path("cut.db"), 1024, 2));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iTable = 0;
  ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
  ASSERT_EQ(BRIMLA_OK, fill(iTable, 1, 3, 3000));
  deleteWhere(iTable, [](int64_t k) { return k == 1; });  // the free list has a trunk
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  int64_t before = fileSize(db.path);

  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  ASSERT_EQ(BRIMLA_OK, fill(iTable, 3, 4, 20000));  // new pages at the end
  deleteWhere(iTable, [](int64_t k) { return k == 3; });
  ASSERT_EQ(BRIMLA_OK, btree_incr_vacuum(db.p));
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  EXPECT_GT(fileSize(db.path), before);
  EXPECT_EQ("", btCheck(db.p, {iTable}));
  ASSERT_EQ(BRIMLA_OK, db.reopen());
  EXPECT_EQ("", btCheck(db.p, {iTable}));
  EXPECT_EQ(1, countRows(iTable, 3000));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int rc;
  while ((rc = btree_incr_vacuum(db.p)) == BRIMLA_OK) {
  }
  EXPECT_EQ(BRIMLA_DONE, rc);
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  EXPECT_EQ(0u, meta(BTREE_META_FREE_COUNT));
  EXPECT_EQ("", btCheck(db.p, {iTable}));
}

// A root leaf that overflows moves all its cells to a new child, the one
// that did not fit among them, before the child is split. Here the child is
// the free-list leaf (row 100's second page) and its new sibling the trunk
// before it, so after sorting the child holds the last row: that row's chain
// must name the child in the pointer map, not the root.
TEST_F(BtreeVacuum, DeepenedRootRecordsEveryChain) {
  ASSERT_EQ(BRIMLA_OK, db.open(dir.path("deep.db"), 1024, 1));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iTable = 0;
  ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
  std::map<int, int> rows = {{10, 1200}, {30, 1200}, {100, 2500}};  // 1, 1 and 2 chain pages
  BtreeCursor *pCur = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
  for (auto [key, size] : rows) {
    std::string d = btPayload(key, size);
    ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, key, d.data(), size, 0, 0));
  }
  int res = 0;
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 100, 0, &res));
  ASSERT_EQ(BRIMLA_OK, btree_delete(pCur));
  rows.erase(100);
  rows[20] = 700;  // local, but too big for the root with the others
  std::string d = btPayload(20, 700);
  ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, 20, d.data(), 700, 0, 0));
  btree_cursor_close(pCur);
  EXPECT_EQ("", btCheck(db.p, {iTable}));
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 0, nullptr, nullptr, &pCur));
  for (auto [key, size] : rows) {
    ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, key, 0, &res));
    ASSERT_EQ(0, res);
    EXPECT_EQ(btPayload(key, size), btData(pCur)) << key;
  }
  btree_cursor_close(pCur);
}

TEST_F(BtreeVacuum, DropMovesLargestRoot) {
  ASSERT_EQ(BRIMLA_OK, db.open(dir.path("drop.db"), 1024, 1));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int roots[3];
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &roots[i], BTREE_TABLE));
    ASSERT_EQ(BRIMLA_OK, fill(roots[i], 1, 40 + i * 10, 100 + i));
  }
  // Roots sit at the lowest pages, page 2 being the first map page.
  EXPECT_EQ(3, roots[0]);
  EXPECT_EQ(4, roots[1]);
  EXPECT_EQ(5, roots[2]);
  EXPECT_EQ(5u, meta(BTREE_META_LARGEST_ROOT));
  int moved = -1;
  ASSERT_EQ(BRIMLA_OK, btree_drop_table(db.p, roots[0], &moved));
  EXPECT_EQ(5, moved);  // the largest root now lives in page 3
  EXPECT_EQ(4u, meta(BTREE_META_LARGEST_ROOT));
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  EXPECT_EQ("", btCheck(db.p, {3, 4}));
  EXPECT_EQ(49, countRows(4, 101));
  EXPECT_EQ(59, countRows(3, 102));
  // Dropping the largest root moves nothing.
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  ASSERT_EQ(BRIMLA_OK, btree_drop_table(db.p, 4, &moved));
  EXPECT_EQ(0, moved);
  // A new table takes the next root slot, moving whatever lives there.
  int iNew = 0;
  ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iNew, BTREE_INDEX));
  EXPECT_EQ(4, iNew);
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  EXPECT_EQ("", btCheck(db.p, {3, 4}));
  EXPECT_EQ(59, countRows(3, 102));
}

TEST_F(BtreeVacuum, ClearCountsEntries) {
  ASSERT_EQ(BRIMLA_OK, db.open(dir.path("clear.db")));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iTable = 0;
  ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
  ASSERT_EQ(BRIMLA_OK, fill(iTable, 1, 1001, 300));
  int n = 0;
  ASSERT_EQ(BRIMLA_OK, btree_clear_table_count(db.p, iTable, &n));
  EXPECT_EQ(1000, n);
  EXPECT_EQ(0, countRows(iTable, 300));
  // An index holds entries on interior pages too; some keys overflow.
  int iIndex = 0;
  ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iIndex, BTREE_INDEX));
  BtreeCursor *pCur = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iIndex, 1, nullptr, nullptr, &pCur));
  for (int i = 0; i < 700; i++) {
    std::string k = btPayload(i, i % 50 == 0 ? 900 : 40);
    ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, k.data(), (int64_t)k.size(), nullptr, 0, 0, 0));
  }
  btree_cursor_close(pCur);
  n = 0;
  ASSERT_EQ(BRIMLA_OK, btree_clear_table(db.p, iIndex, &n));
  EXPECT_EQ(700, n);
  ASSERT_EQ(BRIMLA_OK, btree_clear_table(db.p, iIndex));  // no count wanted; empty already
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  EXPECT_EQ("", btCheck(db.p, {iTable, iIndex}));
  EXPECT_GT(meta(BTREE_META_FREE_COUNT), 200u);
}

TEST_F(BtreeVacuum, CopyFile) {
  ASSERT_EQ(BRIMLA_OK, db.open(dir.path("src.db")));
  BtDb dest;
  ASSERT_EQ(BRIMLA_OK, dest.open(dir.path("dst.db")));
  ASSERT_EQ(BRIMLA_OK, btree_begin(dest.p, 1));
  int iBig = 0;
  ASSERT_EQ(BRIMLA_OK, btree_create_table(dest.p, &iBig, BTREE_TABLE));
  ASSERT_EQ(BRIMLA_OK, btree_commit(dest.p));

  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iTable = 0;
  ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
  ASSERT_EQ(BRIMLA_OK, fill(iTable, 1, 200, 250));
  ASSERT_EQ(BRIMLA_OK, btree_update_meta(db.p, BTREE_META_SCHEMA_COOKIE, 9));
  ASSERT_EQ(BRIMLA_OK, btree_begin(dest.p, 1));
  EXPECT_EQ(BRIMLA_OK, btree_copy_file(dest.p, db.p));
  ASSERT_EQ(BRIMLA_OK, btree_commit(dest.p));
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  // Outside write transactions the copy is refused.
  EXPECT_EQ(BRIMLA_ERROR, btree_copy_file(dest.p, db.p));
  ASSERT_EQ(BRIMLA_OK, dest.reopen());
  EXPECT_EQ("", btCheck(dest.p, {iTable}));
  uint32_t v = 0;
  ASSERT_EQ(BRIMLA_OK, btree_get_meta(dest.p, BTREE_META_SCHEMA_COOKIE, &v));
  EXPECT_EQ(9u, v);
  std::swap(db.p, dest.p);
  EXPECT_EQ(199, countRows(iTable, 250));
  std::swap(db.p, dest.p);
}

}  // namespace
