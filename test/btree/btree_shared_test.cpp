// Shared-cache mode: connections of one process that open the same file
// share one cache and are kept apart by table locks and read-cursor checks.
#include "api/api.h"
#include "api/connection.h"
#include "btree_fixture.h"

namespace {

class BtreeShared : public ::testing::Test {
 protected:
  TempDir dir;
  Connection c1, c2;  // two connections (only their flags are used)
  Btree *a = nullptr, *b = nullptr;
  int iT1 = 0, iT2 = 0;

  void SetUp() override { btree_enable_shared_cache(1); }
  void TearDown() override {
    if (a) btree_close(a);
    if (b) btree_close(b);
    btree_enable_shared_cache(0);
  }
  void openBoth() {
    std::string f = dir.path("s.db");
    ASSERT_EQ(BRIMLA_OK, btree_open(f.c_str(), &c1, &a, 0, BT_OPEN_FLAGS));
    ASSERT_EQ(BRIMLA_OK, btree_open(f.c_str(), &c2, &b, 0, BT_OPEN_FLAGS));
  }
  void makeTables() {
    ASSERT_EQ(BRIMLA_OK, btree_begin(a, 1));
    ASSERT_EQ(BRIMLA_OK, btree_create_table(a, &iT1, BTREE_TABLE));
    ASSERT_EQ(BRIMLA_OK, btree_create_table(a, &iT2, BTREE_TABLE));
    BtreeCursor *pCur = nullptr;
    ASSERT_EQ(BRIMLA_OK, btree_cursor_open(a, iT1, 1, nullptr, nullptr, &pCur));
    std::string d = "row";
    ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, 1, d.data(), (int)d.size(), 0, 0));
    btree_cursor_close(pCur);
    ASSERT_EQ(BRIMLA_OK, btree_commit(a));
  }
};

TEST_F(BtreeShared, OneCacheOnlyWhenEnabledAndAllowed) {
  std::string f = dir.path("s.db");
  openBoth();
  EXPECT_EQ(btree_pager(a), btree_pager(b));
  // A connection that asks for a private cache, or the switch off, or a
  // file in memory: a cache of its own.
  Connection priv;
  priv.flags = 0x100000;
  Btree *c = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_open(f.c_str(), &priv, &c, 0, BT_OPEN_FLAGS));
  EXPECT_NE(btree_pager(a), btree_pager(c));
  btree_close(c);
  Btree *m1 = nullptr, *m2 = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_open(":memory:", &c1, &m1, 0, BT_OPEN_FLAGS));
  ASSERT_EQ(BRIMLA_OK, btree_open(":memory:", &c2, &m2, 0, BT_OPEN_FLAGS));
  EXPECT_NE(btree_pager(m1), btree_pager(m2));
  btree_close(m1);
  btree_close(m2);
  btree_enable_shared_cache(0);
  ASSERT_EQ(BRIMLA_OK, btree_open(f.c_str(), &c1, &c, 0, BT_OPEN_FLAGS));
  EXPECT_NE(btree_pager(a), btree_pager(c));
  btree_close(c);
  // Closing one sharer leaves the file to the other.
  makeTables();
  btree_close(b);
  b = nullptr;
  EXPECT_EQ("", btCheck(a, {iT1, iT2}));
}

TEST_F(BtreeShared, TableLocksConflictUnlessBothRead) {
  openBoth();
  makeTables();
  ASSERT_EQ(BRIMLA_OK, btree_begin(a, 1));
  ASSERT_EQ(BRIMLA_OK, btree_begin(b, 0));
  EXPECT_EQ(BRIMLA_OK, btree_lock_table(a, iT1, 1));
  EXPECT_EQ(BRIMLA_LOCKED, btree_lock_table(b, iT1, 0));
  EXPECT_EQ(BRIMLA_OK, btree_lock_table(b, iT2, 0));  // another table
  EXPECT_EQ(BRIMLA_OK, btree_lock_table(a, iT2, 0));  // read + read
  EXPECT_EQ(BRIMLA_LOCKED, btree_lock_table(a, iT2, 1));
  EXPECT_EQ(0, btree_schema_locked(b));
  EXPECT_EQ(BRIMLA_OK, btree_lock_table(a, 1, 1));
  EXPECT_NE(0, btree_schema_locked(b));
  uint32_t v = 0;
  EXPECT_EQ(BRIMLA_LOCKED, btree_get_meta(b, BTREE_META_SCHEMA_COOKIE, &v));
  // Read-uncommitted readers take no read locks, except on the schema.
  c2.flags |= CONN_READ_UNCOMMITTED;
  EXPECT_EQ(BRIMLA_OK, btree_lock_table(b, iT1, 0));
  EXPECT_NE(0, btree_schema_locked(b));
  c2.flags &= ~CONN_READ_UNCOMMITTED;
  // Locks go with the transaction.
  ASSERT_EQ(BRIMLA_OK, btree_commit(a));
  EXPECT_EQ(BRIMLA_OK, btree_lock_table(b, iT1, 0));
  EXPECT_EQ(BRIMLA_OK, btree_get_meta(b, BTREE_META_SCHEMA_COOKIE, &v));
  ASSERT_EQ(BRIMLA_OK, btree_commit(b));
}

TEST_F(BtreeShared, WritersAndExclusiveTransactions) {
  openBoth();
  makeTables();
  ASSERT_EQ(BRIMLA_OK, btree_begin(a, 1));
  EXPECT_EQ(BRIMLA_BUSY, btree_begin(b, 1));  // one writer per file
  ASSERT_EQ(BRIMLA_OK, btree_begin(b, 0));
  ASSERT_EQ(BRIMLA_OK, btree_lock_table(b, iT2, 0));
  ASSERT_EQ(BRIMLA_OK, btree_commit(a));
  // Table locks of another connection refuse an exclusive transaction.
  EXPECT_EQ(BRIMLA_BUSY, btree_begin(a, 2));
  ASSERT_EQ(BRIMLA_OK, btree_commit(b));
  ASSERT_EQ(BRIMLA_OK, btree_begin(a, 2));
  // The exclusive owner keeps everyone else's locks out.
  ASSERT_EQ(BRIMLA_OK, btree_begin(b, 0));
  EXPECT_EQ(BRIMLA_LOCKED, btree_lock_table(b, iT2, 0));
  ASSERT_EQ(BRIMLA_OK, btree_rollback(a));
  EXPECT_EQ(BRIMLA_OK, btree_lock_table(b, iT2, 0));
  ASSERT_EQ(BRIMLA_OK, btree_commit(b));
}

TEST_F(BtreeShared, ReadCursorOfAnotherConnectionKeepsWritersOut) {
  openBoth();
  makeTables();
  ASSERT_EQ(BRIMLA_OK, btree_begin(b, 0));
  BtreeCursor *pRead = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(b, iT1, 0, nullptr, nullptr, &pRead));
  int res = 0;
  ASSERT_EQ(BRIMLA_OK, btree_first(pRead, &res));
  ASSERT_EQ(0, res);
  ASSERT_EQ(BRIMLA_OK, btree_begin(a, 1));
  BtreeCursor *pWrite = nullptr;
  EXPECT_EQ(BRIMLA_LOCKED, btree_cursor_open(a, iT1, 1, nullptr, nullptr, &pWrite));
  int n = 0;
  EXPECT_EQ(BRIMLA_LOCKED, btree_clear_table(a, iT1, &n));
  // Another table, or the same connection's own reader, is no obstacle.
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(a, iT2, 1, nullptr, nullptr, &pWrite));
  btree_cursor_close(pWrite);
  // A writer opened first is stopped at its first change.
  btree_cursor_close(pRead);
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(a, iT1, 1, nullptr, nullptr, &pWrite));
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(b, iT1, 0, nullptr, nullptr, &pRead));
  ASSERT_EQ(BRIMLA_OK, btree_first(pRead, &res));
  std::string d = "two";
  EXPECT_EQ(BRIMLA_LOCKED, btree_insert(pWrite, nullptr, 2, d.data(), (int)d.size(), 0, 0));
  btree_cursor_close(pRead);
  EXPECT_EQ(BRIMLA_OK, btree_insert(pWrite, nullptr, 2, d.data(), (int)d.size(), 0, 0));
  btree_cursor_close(pWrite);
  ASSERT_EQ(BRIMLA_OK, btree_commit(a));
  ASSERT_EQ(BRIMLA_OK, btree_commit(b));
  // The counted mutex holds pair up.
  Btree *all[] = {b, nullptr, a};
  brimla3BtreeEnterAll(all, 3);
  brimla3BtreeEnter(a);
  brimla3BtreeLeave(a);
  brimla3BtreeLeaveAll(all, 3);
  EXPECT_EQ("", btCheck(a, {iT1, iT2}));
}

}  // namespace
