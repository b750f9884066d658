// The integrity check: its exact messages for a table of hand-made damages,
// and that normal operations on each damaged file answer BRIMLA_CORRUPT (or
// work) without touching anything outside a page.
#include <functional>

#include "btree_fixture.h"
#include "util/endian.h"

namespace {

// A view of one page of a file image, decoding the B-tree page header.
struct PageView {
  std::string *pFile;
  int pgno;
  int pageSize;
  unsigned char *data() { return (unsigned char *)&(*pFile)[(size_t)(pgno - 1) * pageSize]; }
  int hdr() const { return pgno == 1 ? 100 : 0; }
  int flags() { return data()[hdr()]; }
  bool leaf() { return flags() & 0x08; }
  int nCell() { return (int)brimla3Get2byte(data() + hdr() + 3); }
  int cellPtrOffset(int i) { return hdr() + (leaf() ? 8 : 12) + 2 * i; }
  int cell(int i) { return (int)brimla3Get2byte(data() + cellPtrOffset(i)); }
  uint32_t child(int i) { return brimla3Get4byte(data() + cell(i)); }
  uint32_t rightChild() { return brimla3Get4byte(data() + hdr() + 8); }
};

class BtreeCheck : public ::testing::Test {
 protected:
  TempDir dir;
  std::string good;
  static constexpr int kPage = 1024;
  int iTable = 0;
  int64_t bigRow = 1000;  // the row with two overflow pages

  void SetUp() override {
    BtDb db;
    ASSERT_EQ(BRIMLA_OK, db.open(dir.path("good.db"), kPage));
    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
    BtreeCursor *pCur = nullptr;
    ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
    for (int i = 1; i <= 60; i++) {
      std::string d = btPayload(i, 30);
      ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, i, d.data(), (int)d.size(), 0, 1));
    }
    std::string big = btPayload(bigRow, 2500);
    ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, bigRow, big.data(), (int)big.size(), 0, 1));
    btree_cursor_close(pCur);
    ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
    ASSERT_EQ("", btCheck(db.p, {iTable}));
    db.close();
    good = dir.read("good.db");
    ASSERT_EQ(2, iTable);
  }
  PageView page(std::string &file, int pgno) { return PageView{&file, pgno, kPage}; }

  // Runs the check on a damaged image: its messages, and a full scan that
  // must answer an error or every row.
  std::string checkDamaged(const std::string &bad, int mxErr = 100) {
    dir.write("bad.db", bad);
    BtDb db;
    EXPECT_EQ(BRIMLA_OK, db.open(dir.path("bad.db")));
    int roots[] = {1, iTable};
    int nErr = 0;
    char *z = btree_integrity_check(db.p, roots, 2, mxErr, &nErr);
    std::string s = z ? z : "";
    brimla3_free(z);
    BtreeCursor *pCur = nullptr;
    int rc = btree_cursor_open(db.p, iTable, 0, nullptr, nullptr, &pCur);
    int res = 0;
    if (rc == BRIMLA_OK) rc = btree_first(pCur, &res);
    while (rc == BRIMLA_OK && !res) {
      uint32_t n = 0;
      rc = btree_data_size(pCur, &n);
      std::string d(n, '\0');
      if (rc == BRIMLA_OK) rc = btree_data(pCur, 0, n, d.data());
      if (rc == BRIMLA_OK) rc = btree_next(pCur, &res);
    }
    EXPECT_TRUE(rc == BRIMLA_OK || rc == BRIMLA_CORRUPT) << rc;
    btree_cursor_close(pCur);
    return s;
  }
};

TEST_F(BtreeCheck, IntactFile) {
  EXPECT_EQ("", checkDamaged(good));
}

TEST_F(BtreeCheck, MessagesForDamage) {
  std::string f = good;
  PageView root = page(f, 2);
  ASSERT_FALSE(root.leaf());
  ASSERT_GE(root.nCell(), 2);
  int leaf0 = (int)root.child(0);
  int leafR = (int)root.rightChild();
  PageView lastLeaf = page(f, leafR);
  ASSERT_TRUE(lastLeaf.leaf());
  int bigCell = lastLeaf.nCell() - 1;  // the big row is the last one
  int ovfl1 = (int)brimla3Get4byte(lastLeaf.data() + lastLeaf.cell(bigCell) + 4 + 460);
  std::string ovfl2s;
  int ovfl2 = (int)brimla3Get4byte(page(f, ovfl1).data());
  ASSERT_GT(ovfl1, 2);
  ASSERT_GT(ovfl2, 2);
  PageView first = page(f, leaf0);
  ASSERT_EQ(0u, brimla3Get2byte(first.data() + 1));  // no free blocks yet
  int c1 = first.cell(1);
  int c1Size = 1 + 1 + 30;  // payload size, row id, 30 bytes
  std::string sLeaf0 = std::to_string(leaf0), sLeafR = std::to_string(leafR);
  std::string sO1 = std::to_string(ovfl1), sO2 = std::to_string(ovfl2);
  std::string cellCtx = "On tree page " + sLeafR + " cell " + std::to_string(bigCell) + ": ";

  struct Case {
    const char *what;
    std::function<void(std::string &)> damage;
    std::string expected;
  } cases[] = {
      {"right child outside the file",
       [&](std::string &b) { brimla3Put4byte(page(b, 2).data() + 8, 9999); },
       "On page 2 at right child: invalid page number 9999\n"
       "On page 2 at right child: Child page depth differs\nPage " + sLeafR + " is never used\n"
       "Page " + sO1 + " is never used\nPage " + sO2 + " is never used"},
      {"child pointing back at the root",
       [&](std::string &b) { PageView r = page(b, 2); brimla3Put4byte(r.data() + r.cell(0), 2); },
       "On tree page 2 cell 0: 2nd reference to page 2\n"
       "On tree page 2 cell 1: Child page depth differs\nPage " + sLeaf0 + " is never used"},
      {"wrong page kind",
       [&](std::string &b) { page(b, leaf0).data()[0] = 0x07; },
       "Page " + sLeaf0 + ": brimla3BtreeInitPage() returns error code 11\n"
       "On tree page 2 cell 1: Child page depth differs"},
      {"fragment count wrong",
       [&](std::string &b) { page(b, leaf0).data()[7] = 5; },
       "Fragmented space is 0 byte reported as 5 on page " + sLeaf0},
      {"free block over a cell",
       [&](std::string &b) {
         unsigned char *d = page(b, leaf0).data();
         brimla3Put2byte(d + 1, c1);
         brimla3Put2byte(d + c1, 0);
         brimla3Put2byte(d + c1 + 2, 4);
       },
       "Multiple uses for byte " + std::to_string(c1) + " of page " + sLeaf0 +
           "\nFragmented space is " + std::to_string(c1Size - 4) + " byte reported as 0 on page " +
           sLeaf0},
      {"cell pointer past the page",
       [&](std::string &b) { PageView p = page(b, leaf0); brimla3Put2byte(p.data() + p.cellPtrOffset(1), 1022); },
       "Corruption detected in cell 1 on page " + sLeaf0 + "\nFragmented space is " +
           std::to_string(c1Size) + " byte reported as 0 on page " + sLeaf0},
      {"overflow chain loops",
       [&](std::string &b) { brimla3Put4byte(page(b, ovfl1).data(), ovfl1); },
       cellCtx + "2nd reference to page " + sO1 + "\nPage " + sO2 + " is never used"},
      {"overflow chain cut",
       [&](std::string &b) { PageView p = page(b, leafR); brimla3Put4byte(p.data() + p.cell(bigCell) + 4 + 460, 0); },
       cellCtx + "2 of 2 pages missing from overflow list starting at 0\nPage " + sO1 +
           " is never used\nPage " + sO2 + " is never used"},
      {"free count without a list",
       [&](std::string &b) { brimla3Put4byte((unsigned char *)b.data() + 36, 1); },
       "Main freelist: 1 of 1 pages missing from overflow list starting at 0"},
  };
  for (auto &c : cases) {
    std::string bad = good;
    c.damage(bad);
    EXPECT_EQ(c.expected, checkDamaged(bad)) << c.what;
  }
}

TEST_F(BtreeCheck, MessageLimit) {
  std::string bad = good;
  brimla3Put4byte(page(bad, 2).data() + 8, 9999);
  EXPECT_EQ("On page 2 at right child: invalid page number 9999", checkDamaged(bad, 1));
}

// Damaged structures are refused by normal operations before anything changes.
TEST_F(BtreeCheck, WritesRefuseDamage) {
  std::string bad = good;
  PageView leaf = page(bad, (int)page(bad, 2).rightChild());
  int bigCell = leaf.nCell() - 1;
  int ovfl1 = (int)brimla3Get4byte(leaf.data() + leaf.cell(bigCell) + 4 + 460);
  brimla3Put4byte(page(bad, ovfl1).data(), ovfl1);  // the chain loops
  dir.write("bad.db", bad);
  BtDb db;
  ASSERT_EQ(BRIMLA_OK, db.open(dir.path("bad.db")));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  BtreeCursor *pCur = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
  int res = 0;
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, bigRow, 0, &res));
  ASSERT_EQ(0, res);
  std::string d(2500, '\0');
  EXPECT_EQ(BRIMLA_CORRUPT, btree_data(pCur, 0, 2500, d.data()));
  // Deleting the row would free the looping chain: refused, nothing freed.
  EXPECT_EQ(BRIMLA_CORRUPT, btree_delete(pCur));
  uint32_t nFree = 0;
  ASSERT_EQ(BRIMLA_OK, btree_get_meta(db.p, BTREE_META_FREE_COUNT, &nFree));
  EXPECT_EQ(0u, nFree);
  btree_cursor_close(pCur);
  ASSERT_EQ(BRIMLA_OK, btree_rollback(db.p));
  db.close();
  EXPECT_EQ(bad, dir.read("bad.db"));
}

}  // namespace
