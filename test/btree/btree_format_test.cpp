// File format, opening and validating files, transactions and meta values,
// cursors and search on small hand-built trees.
#include <cstring>

#include "btree_fixture.h"
#include "util/endian.h"

namespace {

class BtreeFormat : public ::testing::Test {
 protected:
  TempDir dir;
  BtDb db;
  void SetUp() override { ASSERT_EQ(BRIMLA_OK, db.open(dir.path("a.db"))); }

  int newTable() {
    int iTable = 0;
    EXPECT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
    return iTable;
  }
};

TEST_F(BtreeFormat, NewFileHeader) {
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  db.close();
  std::string h = dir.read("a.db");
  ASSERT_EQ(1024u, h.size());
  const unsigned char *u = (const unsigned char *)h.data();
  EXPECT_EQ(0, memcmp(u, "Brimla format 3\0", 16));
  EXPECT_EQ(1024u, brimla3Get2byte(u + 16));
  EXPECT_EQ(1, u[18]);
  EXPECT_EQ(1, u[19]);
  EXPECT_EQ(0, u[20]);
  EXPECT_EQ(64, u[21]);
  EXPECT_EQ(32, u[22]);
  EXPECT_EQ(32, u[23]);
  EXPECT_EQ(0x0D, u[100]);                        // empty table leaf
  EXPECT_EQ(1024u, brimla3Get2byte(u + 105));     // content start
  EXPECT_EQ(0u, brimla3Get2byte(u + 103));        // no cells
}

TEST_F(BtreeFormat, MetaValuesPersist) {
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  ASSERT_EQ(BRIMLA_OK, btree_update_meta(db.p, BTREE_META_SCHEMA_COOKIE, 77));
  ASSERT_EQ(BRIMLA_OK, btree_update_meta(db.p, BTREE_META_USER_VERSION, 0xdeadbeef));
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  ASSERT_EQ(BRIMLA_OK, db.reopen());
  uint32_t v = 0;
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 0));
  ASSERT_EQ(BRIMLA_OK, btree_get_meta(db.p, BTREE_META_SCHEMA_COOKIE, &v));
  EXPECT_EQ(77u, v);
  ASSERT_EQ(BRIMLA_OK, btree_get_meta(db.p, BTREE_META_USER_VERSION, &v));
  EXPECT_EQ(0xdeadbeefu, v);
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  // Writing outside a write transaction is refused.
  EXPECT_EQ(BRIMLA_ERROR, btree_update_meta(db.p, BTREE_META_USER_VERSION, 1));
}

TEST_F(BtreeFormat, RollbackUndoesEverything) {
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iTable = newTable();
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  BtreeCursor *pCur = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
  for (int i = 1; i <= 500; i++) {
    std::string d = btPayload(i, 100);
    ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, i, d.data(), (int)d.size(), 0, 1));
  }
  ASSERT_EQ(BRIMLA_OK, btree_rollback(db.p));
  int res = 0;
  // The cursor survives the rollback and sees the empty table.
  ASSERT_EQ(BRIMLA_OK, btree_first(pCur, &res));
  EXPECT_EQ(1, res);
  btree_cursor_close(pCur);
  EXPECT_EQ("", btCheck(db.p, {iTable}));
}

// Local payload limits at U = 1024.
TEST_F(BtreeFormat, LocalPayloadBoundaries) {
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iTable = newTable();
  int iIndex = 0;
  ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iIndex, BTREE_INDEX));
  BtreeCursor *pCur = nullptr, *pIdx = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iIndex, 1, nullptr, nullptr, &pIdx));
  struct Case { int table; int size; int local; } cases[] = {
      {1, 989, 989}, {1, 990, 103}, {1, 0, 0}, {0, 230, 230}, {0, 231, 103}};
  int64_t rowid = 1;
  for (const Case &c : cases) {
    std::string d = btPayload(c.size, c.size);
    int res = 0, n = 0;
    if (c.table) {
      ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, rowid, d.data(), c.size, 0, 0));
      ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, rowid, 0, &res));
      ASSERT_EQ(0, res);
      btree_data_fetch(pCur, &n);
      EXPECT_EQ(c.local, n) << c.size;
      EXPECT_EQ(d, btData(pCur));
      rowid++;
    } else {
      ASSERT_EQ(BRIMLA_OK, btree_insert(pIdx, d.data(), c.size, nullptr, 0, 0, 0));
      ASSERT_EQ(BRIMLA_OK, btree_moveto(pIdx, d.data(), c.size, 0, &res));
      ASSERT_EQ(0, res);
      btree_key_fetch(pIdx, &n);
      EXPECT_EQ(c.local, n) << c.size;
      EXPECT_EQ(d, btKey(pIdx));
    }
  }
  btree_cursor_close(pCur);
  btree_cursor_close(pIdx);
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  EXPECT_EQ("", btCheck(db.p, {iTable, iIndex}));
}

TEST_F(BtreeFormat, CursorErrorsAndEdges) {
  BtreeCursor *pCur = nullptr;
  // Root 1 of an empty database.
  EXPECT_EQ(BRIMLA_EMPTY, btree_cursor_open(db.p, 1, 0, nullptr, nullptr, &pCur));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iTable = newTable();
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
  int res = 0;
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 5, 1, &res));
  EXPECT_EQ(-1, res);  // empty tree
  for (int i = 1; i <= 300; i++) {
    ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, i * 2, "abc", 3, 0, 1));
  }
  // Bias right past the end: on the last entry, comparison -1.
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 1000, 1, &res));
  EXPECT_EQ(-1, res);
  int64_t key = 0;
  ASSERT_EQ(BRIMLA_OK, btree_key_size(pCur, &key));
  EXPECT_EQ(600, key);
  // Between two keys: positioned next to the gap.
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 301, 0, &res));
  ASSERT_EQ(BRIMLA_OK, btree_key_size(pCur, &key));
  EXPECT_TRUE((res < 0 && key == 300) || (res > 0 && key == 302));
  char buf[8];
  EXPECT_EQ(BRIMLA_CORRUPT, btree_key(pCur, 0, 1, buf));
  EXPECT_EQ(BRIMLA_ERROR, btree_data(pCur, 2, 2, buf));
  EXPECT_EQ(BRIMLA_OK, btree_data(pCur, 1, 2, buf));
  // A read-only cursor may not write.
  BtreeCursor *pRead = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 0, nullptr, nullptr, &pRead));
  EXPECT_EQ(BRIMLA_PERM, btree_insert(pRead, nullptr, 1, "x", 1, 0, 0));
  // Another cursor deletes the entry under pRead: next continues after it.
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pRead, nullptr, 100, 0, &res));
  ASSERT_EQ(0, res);
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 100, 0, &res));
  ASSERT_EQ(BRIMLA_OK, btree_delete(pCur));
  ASSERT_EQ(BRIMLA_OK, btree_next(pRead, &res));
  ASSERT_EQ(0, res);
  ASSERT_EQ(BRIMLA_OK, btree_key_size(pRead, &key));
  EXPECT_EQ(102, key);
  ASSERT_EQ(BRIMLA_OK, btree_previous(pRead, &res));
  ASSERT_EQ(BRIMLA_OK, btree_key_size(pRead, &key));
  EXPECT_EQ(98, key);
  // Drop refuses while cursors are open.
  int moved = 0;
  EXPECT_EQ(BRIMLA_LOCKED, btree_drop_table(db.p, iTable, &moved));
  btree_cursor_close(pRead);
  btree_cursor_close(pCur);
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  // Writes outside a write transaction.
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
  EXPECT_EQ(BRIMLA_ERROR, btree_insert(pCur, nullptr, 1, "x", 1, 0, 0));
  btree_cursor_close(pCur);
}

// Header damage found when page 1 is first read.
TEST_F(BtreeFormat, HeaderValidation) {
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iTable = newTable();
  (void)iTable;
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  db.close();
  const std::string good = dir.read("a.db");
  struct Case { int offset; int value; int rcBegin; int rcWrite; } cases[] = {
      {0, 'X', BRIMLA_NOTADB, BRIMLA_NOTADB},      // magic
      {19, 2, BRIMLA_NOTADB, BRIMLA_NOTADB},       // read version
      {18, 2, BRIMLA_OK, BRIMLA_READONLY},         // write version: read only
      {16, 0x03, BRIMLA_NOTADB, BRIMLA_NOTADB},    // page size 1000 (0x03E8)
      {20, 600, BRIMLA_NOTADB, BRIMLA_NOTADB},     // reserve leaves < 500 usable
      {22, 200, BRIMLA_NOTADB, BRIMLA_NOTADB},     // min fraction above max
  };
  for (const Case &c : cases) {
    std::string bad = good;
    if (c.offset == 16) {
      bad[16] = 0x03;
      bad[17] = (char)0xE8;
    } else {
      bad[c.offset] = (char)(c.value & 0xff);
      if (c.offset == 20) {
        bad[16] = 0x02;  // 512-byte pages with 255 reserved
        bad[17] = 0;
        bad[20] = (char)0xff;
      }
      if (c.offset == 22) bad[21] = 10;
    }
    dir.write("a.db", bad);
    ASSERT_EQ(BRIMLA_OK, db.reopen());
    EXPECT_EQ(c.rcBegin, btree_begin(db.p, 0)) << c.offset;
    btree_rollback(db.p);
    EXPECT_EQ(c.rcWrite, btree_begin(db.p, 1)) << c.offset;
    btree_rollback(db.p);
    db.close();
    EXPECT_EQ(bad, dir.read("a.db")) << "file changed, offset " << c.offset;
  }
}

// Index trees: the default comparison orders keys as bytes, shorter first.
TEST_F(BtreeFormat, IndexOrderAndInteriorDelete) {
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iIndex = 0;
  ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iIndex, BTREE_INDEX));
  BtreeCursor *pCur = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iIndex, 1, nullptr, nullptr, &pCur));
  char key[16];
  for (int i = 0; i < 2000; i++) {
    int n = snprintf(key, sizeof key, "k%06d", (i * 7919) % 2000);
    ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, key, n, nullptr, 0, 0, 0));
  }
  EXPECT_EQ("", btCheck(db.p, {iIndex}));
  // Delete every third key, from wherever the search lands (interior
  // entries move their successor up).
  for (int i = 0; i < 2000; i += 3) {
    int n = snprintf(key, sizeof key, "k%06d", i);
    int res = 0;
    ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, key, n, 0, &res));
    ASSERT_EQ(0, res) << key;
    ASSERT_EQ(BRIMLA_OK, btree_delete(pCur));
  }
  EXPECT_EQ("", btCheck(db.p, {iIndex}));
  int res = 0, count = 0;
  std::string prev;
  ASSERT_EQ(BRIMLA_OK, btree_first(pCur, &res));
  while (!res) {
    std::string k = btKey(pCur);
    EXPECT_LT(prev, k);
    prev = k;
    count++;
    ASSERT_EQ(BRIMLA_OK, btree_next(pCur, &res));
  }
  EXPECT_EQ(2000 - 667, count);
  btree_cursor_close(pCur);
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
}

// Incremental-blob cursors: reads and in-place writes anywhere in a payload
// that spans several overflow pages (through the cached chain), and the
// errors of a blob cursor that can no longer be trusted.
TEST_F(BtreeFormat, IncrementalBlobCursor) {
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iTable = newTable();
  BtreeCursor *pCur = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
  std::string blob = btPayload(5, 5000);  // 4 overflow pages with 1024-byte pages
  std::string other = btPayload(4, 3000);
  ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, 4, other.data(), (int)other.size(), 0, 0));
  ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, 5, blob.data(), (int)blob.size(), 0, 0));
  ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, 6, "x", 1, 0, 0));
  int res = 0;
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 5, 0, &res));
  ASSERT_EQ(0, res);
  btree_cache_overflow(pCur);
  // Writes across the local part and page boundaries, then reads in
  // backwards order so the cached chain is entered in the middle.
  for (uint32_t off : {100u, 1000u, 2040u, 4990u}) {
    std::string patch = btPayload(off, 10);
    ASSERT_EQ(BRIMLA_OK, btree_put_data(pCur, off, 10, patch.data())) << off;
    blob.replace(off, 10, patch);
  }
  for (uint32_t off : {4000u, 3000u, 1500u, 0u}) {
    std::string got(1000, '\0');
    ASSERT_EQ(BRIMLA_OK, btree_data(pCur, off, 1000, got.data())) << off;
    EXPECT_EQ(blob.substr(off, 1000), got) << off;
  }
  EXPECT_EQ(BRIMLA_ERROR, btree_put_data(pCur, 4995, 10, "0123456789"));  // past the end
  // The cached chain belongs to the entry: a cursor that moves anyway
  // reads the other entry's own pages, and its own again after coming back.
  ASSERT_EQ(BRIMLA_OK, btree_previous(pCur, &res));
  EXPECT_EQ(other, btData(pCur));
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 5, 0, &res));
  ASSERT_EQ(0, res);
  EXPECT_EQ(blob, btData(pCur));
  // A read cursor may not write; an index entry is no blob.
  BtreeCursor *pRead = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 0, nullptr, nullptr, &pRead));
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pRead, nullptr, 5, 0, &res));
  EXPECT_EQ(BRIMLA_READONLY, btree_put_data(pRead, 0, 1, "z"));
  btree_cursor_close(pRead);
  // Another change to the table saves the blob cursor's position: it is
  // never repositioned silently, every use answers BRIMLA_ABORT.
  BtreeCursor *pOther = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pOther));
  ASSERT_EQ(BRIMLA_OK, btree_insert(pOther, nullptr, 7, "y", 1, 0, 0));
  btree_cursor_close(pOther);
  char c;
  EXPECT_EQ(BRIMLA_ABORT, btree_put_data(pCur, 0, 1, "z"));
  EXPECT_EQ(BRIMLA_ABORT, btree_data(pCur, 0, 1, &c));
  btree_cursor_close(pCur);
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  // The written bytes reached the file.
  ASSERT_EQ(BRIMLA_OK, db.reopen());
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 0, nullptr, nullptr, &pCur));
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 5, 0, &res));
  EXPECT_EQ(blob, btData(pCur));
  btree_cursor_close(pCur);
  EXPECT_EQ("", btCheck(db.p, {iTable}));
}

// Two connections on one file: a refused lock is retried through the busy
// handler of the connection that asked, until it gives up or the lock frees.
struct BusyProbe {
  int calls = 0;
  int giveUpAfter = 0;
  Btree *release = nullptr;  // a reader to end on the third call
};
int busyProbe(void *pArg) {
  BusyProbe *b = (BusyProbe *)pArg;
  b->calls++;
  if (b->release && b->calls == 3) btree_commit(b->release);
  return b->calls < b->giveUpAfter;
}

TEST_F(BtreeFormat, BusyHandlerRetriesLocks) {
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  int iTable = newTable();
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  BtDb other;
  ASSERT_EQ(BRIMLA_OK, other.open(dir.path("a.db")));
  BusyProbe mine, theirs;
  btree_set_busy_handler(db.p, busyProbe, &mine);
  btree_set_busy_handler(other.p, busyProbe, &theirs);
  // One writer at a time: the second is refused after its handler gives up.
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  theirs.giveUpAfter = 4;
  EXPECT_EQ(BRIMLA_BUSY, btree_begin(other.p, 1));
  EXPECT_EQ(4, theirs.calls);
  EXPECT_EQ(0, mine.calls);
  ASSERT_EQ(BRIMLA_OK, btree_begin(other.p, 0));  // reading goes on meanwhile
  // The writer's commit waits for the reader to leave; the handler ends the
  // read transaction on its third call and the commit goes through.
  BtreeCursor *pCur = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
  ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, 1, "row", 3, 0, 0));
  btree_cursor_close(pCur);
  mine.giveUpAfter = 100;
  mine.release = other.p;
  EXPECT_EQ(BRIMLA_OK, btree_commit(db.p));
  EXPECT_EQ(3, mine.calls);
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(other.p, iTable, 0, nullptr, nullptr, &pCur));
  int res = 1;
  ASSERT_EQ(BRIMLA_OK, btree_first(pCur, &res));
  EXPECT_EQ(0, res);  // the reader sees the commit
  btree_cursor_close(pCur);
}

}  // namespace
