// The integrity check: its exact messages for a table of hand-made damages,
// and that normal operations on each damaged file answer BRIMLA_CORRUPT (or
// work) without touching anything outside a page.
#include <algorithm>
#include <functional>

#include "btree_fixture.h"
#include "util/endian.h"

namespace {

// A view of one page of a file image, decoding the B-tree page header.
struct PageView {
  // Points at the whole image rather than at the page, because data() works out the address anew
  // on each call. A view therefore stays usable after the string grows, while a pointer taken from
  // data() does not.
  std::string *pFile;
  int pgno;
  int pageSize;
  // Page numbers start at 1: with 1024-byte pages, page 2 begins at offset 1024. The caller must
  // pass a page that exists in the image, since nothing here checks the range.
  unsigned char *data() { return (unsigned char *)&(*pFile)[(size_t)(pgno - 1) * pageSize]; }
  // Page 1 begins with the 100-byte file header, so its B-tree header comes after that. Cell
  // offsets still count from the start of the page, which is why cell() and child() add them to
  // data() and not to hdr().
  int hdr() const { return pgno == 1 ? 100 : 0; }
  int flags() { return data()[hdr()]; }
  bool leaf() { return flags() & 0x08; }
  int nCell() { return (int)brimla3Get2byte(data() + hdr() + 3); }
  // The pointer array follows the page header, which is 8 bytes on a leaf and 12 on an interior
  // page, where the extra four bytes hold the right child. Pointer 1 of a leaf is thus at offset
  // 10, and at 14 on an interior page.
  int cellPtrOffset(int i) { return hdr() + (leaf() ? 8 : 12) + 2 * i; }
  int cell(int i) { return (int)brimla3Get2byte(data() + cellPtrOffset(i)); }
  // Meaningful on interior pages only, where a cell begins with its four-byte child page number.
  // On a leaf the same bytes are payload size, row id and data.
  uint32_t child(int i) { return brimla3Get4byte(data() + cell(i)); }
  // Exists on interior pages only; on a leaf, offset 8 is already the first cell pointer.
  uint32_t rightChild() { return brimla3Get4byte(data() + hdr() + 8); }
};

class BtreeCheck : public ::testing::Test {
 protected:
  TempDir dir;
  // Bytes of the intact file. Tests damage copies of it, so page numbers read from it hold for
  // each copy too.
  std::string good;
  static constexpr int kPage = 1024;
  int iTable = 0;
  // Has to stay above the 60 small row ids, so that the row is the last cell of the rightmost
  // leaf, where the tests look for it.
  int64_t bigRow = 1000;  // the row with two overflow pages

  void SetUp() override {
    BtDb db;
    ASSERT_EQ(BRIMLA_OK, db.open(dir.path("good.db"), kPage));
    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
    BtreeCursor *pCur = nullptr;
    ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
    // A small row takes 32 bytes for its cell and 2 for its pointer, so a 1024-byte leaf holds at
    // most 29 of them. Sixty rows need at least three leaves, which gives the root the two cells
    // and the right child that the damages rely on.
    for (int i = 1; i <= 60; i++) {
      std::string d = btPayload(i, 30);
      ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, i, d.data(), (int)d.size(), 0, 1));
    }
    // 460 of the 2500 bytes stay in the leaf. The other 2040 fill two overflow pages exactly, at
    // 1020 bytes each after the four-byte number of the next page.
    std::string big = btPayload(bigRow, 2500);
    ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, bigRow, big.data(), (int)big.size(), 0, 1));
    btree_cursor_close(pCur);
    ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
    // The starting image must pass the check itself, or the messages expected for a damage would
    // be mixed with others.
    ASSERT_EQ("", btCheck(db.p, {iTable}));
    db.close();
    good = dir.read("good.db");
    // The damages write to page 2 by number, so the table's root has to be there.
    ASSERT_EQ(2, iTable);
  }
  PageView page(std::string &file, int pgno) { return PageView{&file, pgno, kPage}; }

  // Runs the check on a damaged image: its messages, and a full scan that
  // must answer an error or every row.
  std::string checkDamaged(const std::string &bad, int mxErr = 100) {
    dir.write("bad.db", bad);
    BtDb db;
    EXPECT_EQ(BRIMLA_OK, db.open(dir.path("bad.db")));
    // Both trees must be named: pages reached from neither a root nor the free list are reported
    // as never used.
    int roots[] = {1, iTable};
    int nErr = 0;
    char *z = btree_integrity_check(db.p, roots, 2, mxErr, &nErr);
    // A null result means no messages and becomes the empty string. The text is copied before it
    // is freed.
    std::string s = z ? z : "";
    brimla3_free(z);
    BtreeCursor *pCur = nullptr;
    int rc = btree_cursor_open(db.p, iTable, 0, nullptr, nullptr, &pCur);
    int res = 0;
    if (rc == BRIMLA_OK) rc = btree_first(pCur, &res);
    // Reads each row in full, so the scan also follows overflow chains. The first error ends it,
    // and res becomes nonzero after the last row.
    while (rc == BRIMLA_OK && !res) {
      uint32_t n = 0;
      rc = btree_data_size(pCur, &n);
      std::string d(n, '\0');
      if (rc == BRIMLA_OK) rc = btree_data(pCur, 0, n, d.data());
      if (rc == BRIMLA_OK) rc = btree_next(pCur, &res);
    }
    // Which of the two answers comes back depends on the damage: a wrong free count does not
    // disturb a scan, while a broken child pointer does. Any other code fails the test.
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
  // The cell of row 1000 starts with two bytes of payload size and two of row id, both being above
  // 127. After these 4 bytes and the 460 local ones comes the number of the first overflow page.
  int ovfl1 = (int)brimla3Get4byte(lastLeaf.data() + lastLeaf.cell(bigCell) + 4 + 460);
  std::string ovfl2s;
  // An overflow page starts with the number of the next one in the chain.
  int ovfl2 = (int)brimla3Get4byte(page(f, ovfl1).data());
  ASSERT_GT(ovfl1, 2);
  ASSERT_GT(ovfl2, 2);
  PageView first = page(f, leaf0);
  ASSERT_EQ(0u, brimla3Get2byte(first.data() + 1));  // no free blocks yet
  // Cell 1 of the leftmost leaf is row 2, since cells count from 0 and row ids from 1.
  int c1 = first.cell(1);
  int c1Size = 1 + 1 + 30;  // payload size, row id, 30 bytes
  std::string sLeaf0 = std::to_string(leaf0), sLeafR = std::to_string(leafR);
  std::string sO1 = std::to_string(ovfl1), sO2 = std::to_string(ovfl2);
  std::string cellCtx = "On tree page " + sLeafR + " cell " + std::to_string(bigCell) + ": ";

  struct Case {
    const char *what;
    // Gets a fresh copy of the good image and changes it in place. The page numbers and offsets it
    // uses were read from the intact image above.
    std::function<void(std::string &)> damage;
    // The full text, in order. One damage often gives several messages: when a child can't be
    // followed, the pages below it are never reached and are listed as never used, and its depth
    // no longer matches that of its siblings.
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
         // The block's header, next block 0 and size 4, overwrites the first four bytes of the
         // cell. Its payload size and row id then read as 0, so cell and block claim the same four
         // bytes, and the remaining 32 - 4 = 28 belong to nothing and count as fragments.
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
  // Each case starts again from the intact image, so damages do not add up and their order does
  // not matter.
  for (auto &c : cases) {
    std::string bad = good;
    c.damage(bad);
    EXPECT_EQ(c.expected, checkDamaged(bad)) << c.what;
  }
}

TEST_F(BtreeCheck, MessageLimit) {
  std::string bad = good;
  brimla3Put4byte(page(bad, 2).data() + 8, 9999);
  // The same damage gives five messages in the table above. With a limit of 1 the first is kept,
  // without a trailing newline.
  EXPECT_EQ("On page 2 at right child: invalid page number 9999", checkDamaged(bad, 1));
}

// Damaged structures are refused by normal operations before anything changes.
TEST_F(BtreeCheck, WritesRefuseDamage) {
  std::string bad = good;
  PageView leaf = page(bad, (int)page(bad, 2).rightChild());
  int bigCell = leaf.nCell() - 1;
  int ovfl1 = (int)brimla3Get4byte(leaf.data() + leaf.cell(bigCell) + 4 + 460);
  // The first overflow page now names itself as the next, so the chain has no end and its second
  // page is cut off.
  brimla3Put4byte(page(bad, ovfl1).data(), ovfl1);  // the chain loops
  dir.write("bad.db", bad);
  BtDb db;
  ASSERT_EQ(BRIMLA_OK, db.open(dir.path("bad.db")));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  BtreeCursor *pCur = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pCur));
  int res = 0;
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, bigRow, 0, &res));
  // Zero means the cursor is on the very row asked for, so the seek itself is not disturbed by the
  // damage further down the chain.
  ASSERT_EQ(0, res);
  std::string d(2500, '\0');
  // Asking for all 2500 bytes is what makes the read go past the first overflow page: the leaf and
  // that page together supply only 460 + 1020 = 1480.
  EXPECT_EQ(BRIMLA_CORRUPT, btree_data(pCur, 0, 2500, d.data()));
  // Deleting the row would free the looping chain: refused, nothing freed.
  EXPECT_EQ(BRIMLA_CORRUPT, btree_delete(pCur));
  uint32_t nFree = 0;
  ASSERT_EQ(BRIMLA_OK, btree_get_meta(db.p, BTREE_META_FREE_COUNT, &nFree));
  // A delete that had freed the first page before noticing the loop would show here as a count
  // above 0.
  EXPECT_EQ(0u, nFree);
  btree_cursor_close(pCur);
  ASSERT_EQ(BRIMLA_OK, btree_rollback(db.p));
  db.close();
  // After a rollback the whole file is compared, change counter included, because nothing was
  // committed.
  EXPECT_EQ(bad, dir.read("bad.db"));
}

// A damaged free list, overflow chain, child pointer or cell is refused by
// the operation that would follow it, before anything changes: committing
// right after the refusal leaves every byte of the file as it was, except
// the change counter.
class BtreeDamage : public BtreeCheck {
 protected:
  int nPage = 0, leaf0 = 0, leafR = 0, ovfl1 = 0;

  void SetUp() override {
    // Has to run first: it builds the good image that the page numbers below are read from.
    BtreeCheck::SetUp();
    nPage = (int)(good.size() / kPage);
    PageView root = page(good, 2);
    leaf0 = (int)root.child(0);
    leafR = (int)root.rightChild();
    PageView last = page(good, leafR);
    ovfl1 = (int)brimla3Get4byte(last.data() + last.cell(last.nCell() - 1) + 4 + 460);
  }
  // Sets the two free-list fields of the file header, the first trunk page at offset 32 and the
  // total number of free pages at 36. They are set independently, so a test can make them
  // disagree.
  static void setFreeList(std::string &b, uint32_t first, uint32_t count) {
    brimla3Put4byte((unsigned char *)b.data() + 32, first);
    brimla3Put4byte((unsigned char *)b.data() + 36, count);
  }
  // Appends a trunk page (next trunk, leaf count, leaves) and makes it the
  // first trunk; answers its number.
  int addTrunk(std::string &b, uint32_t next, uint32_t k, std::vector<uint32_t> leaves,
               uint32_t count) {
    // Appending may move the string's storage, so the page address is taken only afterwards. The
    // new page is zeroed, so leaf slots not filled below read as 0.
    b.append(kPage, '\0');
    int t = (int)(b.size() / kPage);
    unsigned char *d = page(b, t).data();
    brimla3Put4byte(d, next == ~0u ? (uint32_t)t : next);
    brimla3Put4byte(d + 4, k);
    for (size_t i = 0; i < leaves.size(); i++) {
      brimla3Put4byte(d + 8 + 4 * i, leaves[i] == ~0u ? (uint32_t)t : leaves[i]);
    }
    // count covers trunks and leaves together: one trunk with one leaf is 2. A higher count says
    // that more trunks should follow.
    setFreeList(b, (uint32_t)t, count);
    return t;
  }
};

// The first offset where two images differ, the change counter (bytes
// 24..27) aside; -1 when they are the same.
long firstChange(const std::string &a, const std::string &b) {
  // Images of different length always count as changed, even if one is the start of the other, so
  // a file that grew or shrank is caught.
  if (a.size() != b.size()) return (long)std::min(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] != b[i] && (i < 24 || i >= 28)) return (long)i;
  }
  return -1;
}

// The operations are chosen by what they have to follow: InsertBig takes pages from the free list,
// DeleteBig frees an overflow chain, ReplaceSmall edits the leftmost leaf, Clear and Drop walk the
// whole tree, and Seek goes down through child pointers.
enum class DamageOp { InsertBig, DeleteBig, ReplaceSmall, Clear, Drop, Seek };

// Returns the first error and leaves the transaction open, so the caller decides between commit
// and rollback. Only Clear writes to pnCleared.
int runDamageOp(Btree *p, int iTable, int64_t bigRow, DamageOp op, int *pnCleared) {
  if (op == DamageOp::Clear) return btree_clear_table(p, iTable, pnCleared);
  if (op == DamageOp::Drop) {
    int moved = 0;
    return btree_drop_table(p, iTable, &moved);
  }
  BtreeCursor *pCur = nullptr;
  int rc = btree_cursor_open(p, iTable, 1, nullptr, nullptr, &pCur);
  int res = 0;
  if (rc == BRIMLA_OK) {
    if (op == DamageOp::InsertBig) {
      // 2500 bytes do not fit in one page, so the insert needs overflow pages and must consult the
      // free list. Row 2000 lies above the existing ids, so this is a new row and frees nothing.
      std::string d = btPayload(7, 2500);
      rc = btree_insert(pCur, nullptr, 2000, d.data(), (int)d.size(), 0, 1);
    } else if (op == DamageOp::DeleteBig) {
      rc = btree_moveto(pCur, nullptr, bigRow, 0, &res);
      if (rc == BRIMLA_OK) rc = btree_delete(pCur);
    } else if (op == DamageOp::ReplaceSmall) {
      std::string d = btPayload(8, 30);
      // Row 2 exists already and is cell 1 of the leftmost leaf, the cell whose pointer several
      // cases damage. The new data has the same length as the old.
      rc = btree_insert(pCur, nullptr, 2, d.data(), (int)d.size(), 0, 0);
    } else {
      // Seeks each small row, so the descent passes through each child that holds one. Row 1
      // already goes through child 0, where the Seek cases put their damage.
      for (int64_t key = 1; rc == BRIMLA_OK && key <= 60; key++) {
        rc = btree_moveto(pCur, nullptr, key, 0, &res);
      }
    }
  }
  btree_cursor_close(pCur);
  return rc;
}

TEST_F(BtreeDamage, RefusedBeforeAnythingChanges) {
  struct Case {
    const char *what;
    // Must be an operation that reaches the damaged structure; another one could succeed and the
    // case would fail.
    DamageOp op;
    std::function<void(std::string &)> damage;
  } cases[] = {
      // Taking a page from the free list.
      {"first trunk outside the file", DamageOp::InsertBig,
       [&](std::string &b) { setFreeList(b, 9999, 1); }},
      {"free count beyond the page count", DamageOp::InsertBig,
       [&](std::string &b) { setFreeList(b, 0, 5000); }},
      {"trunk leaf count too big", DamageOp::InsertBig,
       [&](std::string &b) { addTrunk(b, 0, 300, {}, 2); }},
      {"free-list leaf outside the file", DamageOp::InsertBig,
       [&](std::string &b) { addTrunk(b, 0, 1, {9999}, 2); }},
      {"free-list leaf is page 1", DamageOp::InsertBig,
       [&](std::string &b) { addTrunk(b, 0, 1, {1}, 2); }},
      {"free-list leaf is its own trunk", DamageOp::InsertBig,
       [&](std::string &b) { addTrunk(b, 0, 1, {~0u}, 2); }},
      {"free-list leaf is a page in use", DamageOp::InsertBig,
       [&](std::string &b) { addTrunk(b, 0, 1, {(uint32_t)leafR}, 2); }},
      {"empty trunk while the count says more follow", DamageOp::InsertBig,
       [&](std::string &b) { addTrunk(b, 0, 0, {}, 3); }},
      {"trunk names itself as the next", DamageOp::InsertBig,
       [&](std::string &b) { addTrunk(b, ~0u, 0, {}, 2); }},
      // Putting a page on the free list.
      {"freeing onto a trunk outside the file", DamageOp::DeleteBig,
       [&](std::string &b) { setFreeList(b, 9999, 1); }},
      {"freeing with a free count beyond the page count", DamageOp::DeleteBig,
       [&](std::string &b) { setFreeList(b, 0, 5000); }},
      {"freeing onto a trunk with too many leaves", DamageOp::DeleteBig,
       [&](std::string &b) { addTrunk(b, 0, 300, {}, 2); }},
      // Overflow chains.
      {"overflow chain loops", DamageOp::DeleteBig,
       [&](std::string &b) { brimla3Put4byte(page(b, ovfl1).data(), ovfl1); }},
      {"overflow chain leaves the file", DamageOp::DeleteBig,
       [&](std::string &b) { brimla3Put4byte(page(b, ovfl1).data(), 9999); }},
      {"overflow chain runs into a tree page", DamageOp::Clear,
       [&](std::string &b) { brimla3Put4byte(page(b, ovfl1).data(), leaf0); }},
      {"overflow chain runs into the root", DamageOp::DeleteBig,
       [&](std::string &b) { brimla3Put4byte(page(b, ovfl1).data(), 2); }},
      // Child pointers.
      {"child outside the file", DamageOp::Clear,
       [&](std::string &b) { brimla3Put4byte(page(b, 2).data() + 8, 9999); }},
      {"child outside the file, drop", DamageOp::Drop,
       [&](std::string &b) { brimla3Put4byte(page(b, 2).data() + 8, 9999); }},
      {"two cells share a child", DamageOp::Clear,
       [&](std::string &b) {
         PageView r = page(b, 2);
         // child(0) is read from the same damaged copy and stored in cell 1, so the first leaf has
         // two parents' slots and the second leaf has none.
         brimla3Put4byte(r.data() + r.cell(1), r.child(0));
       }},
      {"child points back at the root", DamageOp::Clear,
       [&](std::string &b) { PageView r = page(b, 2); brimla3Put4byte(r.data() + r.cell(0), 2); }},
      {"child points back at the root, seek", DamageOp::Seek,
       [&](std::string &b) { PageView r = page(b, 2); brimla3Put4byte(r.data() + r.cell(0), 2); }},
      {"child is page 1", DamageOp::Seek,
       [&](std::string &b) { PageView r = page(b, 2); brimla3Put4byte(r.data() + r.cell(0), 1); }},
      // Cell pointers and sizes.
      {"cell pointer outside the page", DamageOp::ReplaceSmall,
       [&](std::string &b) { PageView p = page(b, leaf0); brimla3Put2byte(p.data() + p.cellPtrOffset(1), 1022); }},
      {"cell pointer into the pointer array", DamageOp::ReplaceSmall,
       [&](std::string &b) { PageView p = page(b, leaf0); brimla3Put2byte(p.data() + p.cellPtrOffset(1), 10); }},
      {"two cell pointers to one cell", DamageOp::ReplaceSmall,
       [&](std::string &b) { PageView p = page(b, leaf0); brimla3Put2byte(p.data() + p.cellPtrOffset(1), p.cell(0)); }},
      {"cell reaching past the page", DamageOp::ReplaceSmall,
       [&](std::string &b) {
         PageView p = page(b, leaf0);
         int hi = 0;
         // Looks for the cell nearest the end of the page, the one with the least room to grow.
         for (int i = 0; i < p.nCell(); i++) hi = std::max(hi, p.cell(i));
         // 120 is below 128, so the size still takes one byte and the row id stays in place. A
         // 32-byte cell ending at 1024 starts at 992 and would now reach 992 + 2 + 120 = 1114.
         p.data()[hi] = 120;  // payload size: the cell now ends beyond the page
       }},
      {"content start past the page", DamageOp::ReplaceSmall,
       [&](std::string &b) { brimla3Put2byte(page(b, leaf0).data() + 5, 1030); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    c.damage(bad);
    dir.write("bad.db", bad);
    BtDb db;
    ASSERT_EQ(BRIMLA_OK, db.open(dir.path("bad.db")));
    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    // Starts at -1 so that the 0 expected below shows the count was really set by the refused
    // clear.
    int nCleared = -1;
    EXPECT_EQ(BRIMLA_CORRUPT, runDamageOp(db.p, iTable, bigRow, c.op, &nCleared));
    if (c.op == DamageOp::Clear) {
      EXPECT_EQ(0, nCleared);
    }
    // Committing, not rolling back, is the point: a page altered before the refusal would be
    // written to the file and show up in the comparison.
    ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
    db.close();
    EXPECT_EQ(-1, firstChange(bad, dir.read("bad.db")));
  }
}

// In an auto-vacuum file the pointer map also knows which pages are free or
// belong to which chain, so a chain into a live or a free page is refused
// even where the pages themselves cannot tell.
TEST_F(BtreeDamage, PointerMapCatchesWhatPagesCannotTell) {
  BtDb av;
  ASSERT_EQ(BRIMLA_OK, av.open(dir.path("av.db"), kPage, 2));  // incremental: free pages stay
  ASSERT_EQ(BRIMLA_OK, btree_begin(av.p, 1));
  int iTab = 0;
  ASSERT_EQ(BRIMLA_OK, btree_create_table(av.p, &iTab, BTREE_TABLE));
  BtreeCursor *pCur = nullptr;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(av.p, iTab, 1, nullptr, nullptr, &pCur));
  for (int i = 1; i <= 62; i++) {
    // Rows 61 and 62 get overflow chains of two pages each. One is deleted below to supply free
    // pages, the other is the chain to damage.
    std::string d = btPayload(i, i > 60 ? 2500 : 30);
    ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, i, d.data(), (int)d.size(), 0, 1));
  }
  btree_cursor_close(pCur);
  int iTab2 = 0;  // a second tree of two levels
  ASSERT_EQ(BRIMLA_OK, btree_create_table(av.p, &iTab2, BTREE_TABLE));
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(av.p, iTab2, 1, nullptr, nullptr, &pCur));
  // As in the fixture, 60 small rows overflow a single leaf, so this root has children whose
  // numbers can be borrowed.
  for (int i = 1; i <= 60; i++) {
    std::string d = btPayload(i, 30);
    ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, i, d.data(), (int)d.size(), 0, 1));
  }
  btree_cursor_close(pCur);
  int res = 0;
  ASSERT_EQ(BRIMLA_OK, btree_cursor_open(av.p, iTab, 1, nullptr, nullptr, &pCur));
  ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, 61, 0, &res));
  // Puts the overflow pages of row 61 on the free list. Row 62 remains as the last cell of the
  // rightmost leaf.
  ASSERT_EQ(BRIMLA_OK, btree_delete(pCur));
  btree_cursor_close(pCur);
  ASSERT_EQ(BRIMLA_OK, btree_commit(av.p));
  av.close();
  std::string f = dir.read("av.db");
  // The first trunk of the free list, read from the file header. It must not be 0, or the cases
  // that use it would test an empty link instead of a free page.
  uint32_t freePage = brimla3Get4byte((unsigned char *)f.data() + 32);
  ASSERT_NE(0u, freePage);
  // The view is built from iTab directly because page() assumes nothing about the root, while the
  // fixture's fixed page 2 belongs to the other file.
  PageView root{&f, iTab, kPage};
  ASSERT_FALSE(root.leaf());
  int lastLeaf = (int)root.rightChild();
  int otherLeaf = (int)root.child(0);
  // The cell of row 62: payload size (2 bytes), row id (1 byte), 460 local
  // bytes, then the first overflow page.
  auto firstOvflSlot = [&](std::string &b) {
    PageView l{&b, lastLeaf, kPage};
    return l.data() + l.cell(l.nCell() - 1) + 3 + 460;
  };
  ASSERT_GT(brimla3Get4byte(firstOvflSlot(f)), 2u);

  PageView root2{&f, iTab2, kPage};
  ASSERT_FALSE(root2.leaf());
  // A sound leaf page in its own right. What makes it wrong as a child of the first tree is the
  // parent recorded for it in the pointer map.
  uint32_t foreignLeaf = root2.child(0);

  struct Case {
    const char *what;
    DamageOp op;
    std::function<void(std::string &)> damage;
  } cases[] = {
      {"chain starts at a tree page", DamageOp::DeleteBig,
       [&](std::string &b) { brimla3Put4byte(firstOvflSlot(b), otherLeaf); }},
      {"chain starts at a free page", DamageOp::DeleteBig,
       [&](std::string &b) { brimla3Put4byte(firstOvflSlot(b), freePage); }},
      {"child is a page of another tree", DamageOp::Clear,
       [&](std::string &b) {
         PageView r{&b, iTab, kPage};
         brimla3Put4byte(r.data() + r.cell(0), foreignLeaf);
       }},
      {"child is a free page", DamageOp::Clear,
       [&](std::string &b) {
         PageView r{&b, iTab, kPage};
         brimla3Put4byte(r.data() + r.cell(0), freePage);
       }},
  };
  int nCleared = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = f;
    c.damage(bad);
    dir.write("bad.db", bad);
    BtDb db;
    ASSERT_EQ(BRIMLA_OK, db.open(dir.path("bad.db")));
    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    // Row 62 takes the place of bigRow here, being the row in this file whose chain is damaged.
    EXPECT_EQ(BRIMLA_CORRUPT, runDamageOp(db.p, iTab, 62, c.op, &nCleared));
    ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
    db.close();
    EXPECT_EQ(-1, firstChange(bad, dir.read("bad.db")));
  }
}

}  // namespace
