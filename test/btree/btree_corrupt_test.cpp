// Damaged files: random bytes of a valid file are overwritten, again and
// again, and the file is then checked, read in both directions and changed.
// Every operation must answer a result code (an error or a correct answer);
// nothing may crash, hang or touch memory outside a page (run it under the
// sanitizers). Seeded and reproducible.
#include <random>
#include <set>

#include "btree_fixture.h"

namespace {

// One shape of the file under test. BtDb::open passes autoVacuum on only when it is nonzero, so 0
// keeps the library's default.
struct CorruptParam {
  int pageSize;
  int autoVacuum;
};

class BtreeCorrupt : public ::testing::TestWithParam<CorruptParam> {
 protected:
  TempDir dir;
  // Root pages, filled in by buildGood(). The test reads them afterwards, so buildGood() has to
  // run first.
  int iTable = 0, iIndex = 0;

  // Builds and commits a table tree and an index tree, checks them, and returns the bytes of the
  // closed file. It uses EXPECT because the ASSERT macros need a function returning void.
  std::string buildGood() {
    BtDb db;
    EXPECT_EQ(BRIMLA_OK, db.open(dir.path("good.db"), GetParam().pageSize, GetParam().autoVacuum));
    EXPECT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    EXPECT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
    EXPECT_EQ(BRIMLA_OK, btree_create_table(db.p, &iIndex, BTREE_INDEX));
    BtreeCursor *pTab = nullptr, *pIdx = nullptr;
    EXPECT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pTab));
    EXPECT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iIndex, 1, nullptr, nullptr, &pIdx));
    // Rows at multiples of 17 carry 1500 bytes, more than a whole page at 512 or 1024, so they
    // need overflow pages there; the others take 20 to 69 bytes.
    for (int i = 1; i <= 150; i++) {
      std::string d = btPayload(i, i % 17 == 0 ? 1500 : 20 + i % 50);
      EXPECT_EQ(BRIMLA_OK, btree_insert(pTab, nullptr, i, d.data(), (int)d.size(), 0, 1));
      std::string k = btPayload(i * 3, i % 23 == 0 ? 700 : 8 + i % 20);
      EXPECT_EQ(BRIMLA_OK, btree_insert(pIdx, k.data(), (int64_t)k.size(), nullptr, 0, 0, 0));
    }
    // Some free pages, a free-list trunk with leaves.
    int res = 0;
    for (int i = 40; i < 80; i++) {
      EXPECT_EQ(BRIMLA_OK, btree_moveto(pTab, nullptr, i, 0, &res));
      if (res == 0) {
        EXPECT_EQ(BRIMLA_OK, btree_delete(pTab));
      }
    }
    btree_cursor_close(pTab);
    btree_cursor_close(pIdx);
    EXPECT_EQ(BRIMLA_OK, btree_commit(db.p));
    // Proves the starting file sound, so that later errors come from the damage.
    EXPECT_EQ("", btCheck(db.p, {iTable, iIndex}));
    db.close();
    return dir.read("good.db");
  }
};

// Result codes a damaged file may produce.
bool allowedCode(int rc) {
  switch (rc) {
    case BRIMLA_OK: case BRIMLA_CORRUPT: case BRIMLA_NOTADB: case BRIMLA_DONE:
    case BRIMLA_READONLY: case BRIMLA_EMPTY: case BRIMLA_FULL:
      return true;
    default:
      return false;
  }
}

// Walks a tree from one end to the other, reading each payload but not comparing it, since damage
// may have changed the content. The first error ends the walk and is judged at the end.
void scan(BtreeCursor *pCur, bool index, bool backwards) {
  int res = 0;
  int rc = backwards ? btree_last(pCur, &res) : btree_first(pCur, &res);
  int guard = 0;
  // Damaged links can form a loop. The intact trees hold at most 150 entries, so 100000 steps mean
  // a runaway; the last guard++ then leaves 100001 and the check below fails.
  while (rc == BRIMLA_OK && !res && guard++ < 100000) {
    if (index) {
      int64_t n = 0;
      rc = btree_key_size(pCur, &n);
      // A damaged size could ask for a huge buffer. Sizes from 16 MiB up, zero or negative are
      // stepped over without a read.
      if (rc == BRIMLA_OK && n > 0 && n < (1 << 24)) {
        std::string k((size_t)n, '\0');
        rc = btree_key(pCur, 0, (uint32_t)n, k.data());
      }
    } else {
      uint32_t n = 0;
      rc = btree_data_size(pCur, &n);
      if (rc == BRIMLA_OK && n > 0 && n < (1u << 24)) {
        std::string d(n, '\0');
        rc = btree_data(pCur, 0, n, d.data());
      }
    }
    if (rc == BRIMLA_OK) rc = backwards ? btree_previous(pCur, &res) : btree_next(pCur, &res);
  }
  EXPECT_LT(guard, 100000) << "scan does not end";
  EXPECT_TRUE(allowedCode(rc)) << rc;
}

TEST_P(BtreeCorrupt, RandomDamage) {
  const std::string good = buildGood();
  const int pageSize = GetParam().pageSize;
  const int nPage = (int)(good.size() / pageSize);
  // Fixed seed per parameter set, e.g. 4242 + 1024 + 1 = 5267. The generator runs on across rounds
  // and the change loop below draws from it until its first error, so different library behaviour
  // can shift the damage of later rounds.
  std::mt19937 rng(4242 + pageSize + GetParam().autoVacuum);
  const int nRound = 300;
  for (int round = 0; round < nRound; round++) {
    std::string bad = good;
    int nDamage = 1 + (int)(rng() % 6);
    for (int d = 0; d < nDamage; d++) {
      int pg = (int)(rng() % nPage);
      // Page 1 starts with the 100-byte file header, so its B-tree header begins at 100.
      int base = pg * pageSize + (pg == 0 ? 100 : 0);
      size_t off;
      switch (rng() % 4) {
        case 0: off = base + rng() % 12; break;                       // page header
        case 1: off = base + 8 + rng() % 64; break;                    // cell pointers
        case 2: off = (pg == 0) ? rng() % 100 : base + rng() % 8; break;  // file header
        default: off = (size_t)pg * pageSize + rng() % pageSize; break;
      }
      if (off >= bad.size()) continue;
      // One write in four stores 0xff to push counts and offsets to extremes. A random value may
      // equal the old byte, so a round can leave the file intact.
      bad[off] = (char)(rng() % 4 == 0 ? 0xff : rng());
    }
    dir.write("bad.db", bad);
    BtDb db;
    // Opening must succeed even with a broken header, which is found when page 1 is first read.
    ASSERT_EQ(BRIMLA_OK, db.open(dir.path("bad.db")));
    int roots[] = {1, iTable, iIndex};
    int nErr = 0;
    // The report is dropped: damage may hit bytes that matter or bytes that don't, so no error
    // count can be expected.
    char *z = btree_integrity_check(db.p, roots, 3, 50, &nErr);
    brimla3_free(z);
    for (int pass = 0; pass < 2; pass++) {
      BtreeCursor *pTab = nullptr, *pIdx = nullptr;
      int rc = btree_cursor_open(db.p, iTable, 0, nullptr, nullptr, &pTab);
      EXPECT_TRUE(allowedCode(rc)) << rc;
      if (rc == BRIMLA_OK) scan(pTab, false, pass == 1);
      rc = btree_cursor_open(db.p, iIndex, 0, nullptr, nullptr, &pIdx);
      EXPECT_TRUE(allowedCode(rc)) << rc;
      if (rc == BRIMLA_OK) scan(pIdx, true, pass == 1);
      btree_cursor_close(pTab);
      btree_cursor_close(pIdx);
    }
    // Changes: inserts, deletes, a new and a dropped tree.
    int rc = btree_begin(db.p, 1);
    EXPECT_TRUE(allowedCode(rc)) << rc;
    if (rc == BRIMLA_OK) {
      BtreeCursor *pTab = nullptr;
      rc = btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pTab);
      // Two inserts for each delete, with keys 0 to 199 hitting both existing and missing rows;
      // the first error stops the loop.
      for (int i = 0; rc == BRIMLA_OK && i < 30; i++) {
        int64_t key = (int64_t)(rng() % 200);
        int res = 0;
        if (i % 3 == 2) {
          rc = btree_moveto(pTab, nullptr, key, 0, &res);
          if (rc == BRIMLA_OK && res == 0) rc = btree_delete(pTab);
        } else {
          std::string d = btPayload(key, rng() % 3 == 0 ? 1200 : 40);
          rc = btree_insert(pTab, nullptr, key, d.data(), (int)d.size(), 0, 0);
        }
      }
      EXPECT_TRUE(allowedCode(rc)) << rc;
      // Must precede the drop, which answers BRIMLA_LOCKED while cursors are open, a code
      // allowedCode() rejects.
      btree_cursor_close(pTab);
      int iNew = 0, moved = 0;
      if (rc == BRIMLA_OK) rc = btree_create_table(db.p, &iNew, BTREE_INDEX);
      if (rc == BRIMLA_OK) rc = btree_drop_table(db.p, iIndex, &moved);
      EXPECT_TRUE(allowedCode(rc)) << rc;
      int nCleared = 0;
      if (rc == BRIMLA_OK && round % 3 == 0) rc = btree_clear_table(db.p, iTable, &nCleared);
      EXPECT_TRUE(allowedCode(rc)) << rc;
      // Odd rounds commit if all went well; even rounds and failed ones roll back. Round 3, for
      // example, clears the table and commits that.
      rc = (round % 2 && rc == BRIMLA_OK) ? btree_commit(db.p) : btree_rollback(db.p);
      EXPECT_TRUE(allowedCode(rc)) << rc;
      if (rc != BRIMLA_OK) btree_rollback(db.p);
    }
    z = btree_integrity_check(db.p, roots, 3, 50, &nErr);
    brimla3_free(z);
    db.close();
    // Stops at the first failing round, since its number together with the parameters is enough to
    // find the damage again.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round;
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BtreeCorrupt,
                         ::testing::Values(CorruptParam{512, 0}, CorruptParam{1024, 1},
                                           CorruptParam{4096, 0}),
                         [](const ::testing::TestParamInfo<CorruptParam> &pi) {
                           return "p" + std::to_string(pi.param.pageSize) + "_av" +
                                  std::to_string(pi.param.autoVacuum);
                         });

}  // namespace
