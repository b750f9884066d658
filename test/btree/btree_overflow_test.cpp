// Overflow chains under change: rows whose values end in long runs of zero
// bytes (written as a zero count, not as data), values that are nothing but
// zeros, replacements, deletes and writes into stored values, in files with
// and without auto-vacuum, with incremental vacuum steps in the middle of
// transactions, statement and transaction rollbacks, and the integrity
// check after every transaction. Seeded and reproducible.
#include <map>
#include <random>

#include "btree_fixture.h"

namespace {

struct OverflowParam {
  int pageSize;
  int autoVacuum;
  int nReserve;
  bool inMemory = false;
  int cacheSize = 0;  // pages; small caches write pages out before commit
};

std::string PrintOverflowParam(const ::testing::TestParamInfo<OverflowParam> &info) {
  return "p" + std::to_string(info.param.pageSize) + "_av" +
         std::to_string(info.param.autoVacuum) + "_r" + std::to_string(info.param.nReserve) +
         (info.param.inMemory ? "_mem" : "") +
         (info.param.cacheSize ? "_c" + std::to_string(info.param.cacheSize) : "");
}

class BtreeOverflow : public ::testing::TestWithParam<OverflowParam> {
 protected:
  TempDir dir;
  BtDb db;
  std::mt19937_64 rng{4242};
  int aTable[2] = {0, 0};
  std::map<int64_t, std::string> model[2], saved[2], stmtSaved[2];
  BtreeCursor *apCur[2] = {nullptr, nullptr};

  int usable() const { return GetParam().pageSize - GetParam().nReserve; }

  // Lengths from none through the local limit to several overflow pages.
  int randomLength() {
    int u = usable();
    switch (rng() % 6) {
      case 0: return 0;
      case 1: return (int)(rng() % 40);
      case 2: return u - 40 + (int)(rng() % 20);
      case 3: return (int)(rng() % (4 * u));
      default: return (int)(rng() % u);
    }
  }

  void openCursors() {
    for (int t = 0; t < 2; t++) {
      ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, aTable[t], 1, nullptr, nullptr, &apCur[t]));
    }
  }
  void closeCursors() {
    for (auto &pCur : apCur) {
      btree_cursor_close(pCur);
      pCur = nullptr;
    }
  }

  void checkContent(int t) {
    BtreeCursor *pCur = apCur[t];
    int res = 0;
    ASSERT_EQ(BRIMLA_OK, btree_first(pCur, &res));
    auto it = model[t].begin();
    while (!res) {
      ASSERT_NE(it, model[t].end());
      int64_t key = 0;
      ASSERT_EQ(BRIMLA_OK, btree_key_size(pCur, &key));
      ASSERT_EQ(it->first, key);
      std::string got = btData(pCur);
      if (got != it->second) {
        size_t i = 0;
        while (i < got.size() && i < it->second.size() && got[i] == it->second[i]) i++;
        FAIL() << "table " << t << " row " << key << ": " << got.size() << " bytes, "
               << it->second.size() << " expected, first difference at " << i;
      }
      ++it;
      ASSERT_EQ(BRIMLA_OK, btree_next(pCur, &res));
    }
    ASSERT_EQ(it, model[t].end());
  }

  void step() {
    int t = (int)(rng() % 2);
    BtreeCursor *pCur = apCur[t];
    int64_t key = 1 + (int64_t)(rng() % 30);
    int op = (int)(rng() % 100);
    int res = 0;
    if (op < 45) {
      // Insert or replace: data, a zero tail, or both.
      int nData = rng() % 4 == 0 ? 0 : randomLength();
      int nZero = rng() % 3 == 0 ? 0 : randomLength();
      std::string d = btPayload(rng(), (size_t)nData);
      ASSERT_EQ(BRIMLA_OK, btree_insert(pCur, nullptr, key, d.data(), nData, nZero, 0));
      model[t][key] = d + std::string((size_t)nZero, '\0');
    } else if (op < 75) {
      ASSERT_EQ(BRIMLA_OK, btree_moveto(pCur, nullptr, key, 0, &res));
      if (model[t].count(key)) {
        ASSERT_EQ(0, res);
        ASSERT_EQ(BRIMLA_OK, btree_delete(pCur));
        model[t].erase(key);
      }
    } else if (op < 90) {
      // Write into a stored value, often into its zero tail, through a
      // cursor of its own as an incremental blob does.
      auto found = model[t].find(key);
      if (found == model[t].end() || found->second.empty()) return;
      BtreeCursor *pBlob = nullptr;
      ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, aTable[t], 1, nullptr, nullptr, &pBlob));
      int rc = btree_moveto(pBlob, nullptr, key, 0, &res);
      btree_cache_overflow(pBlob);
      std::string &v = found->second;
      uint32_t off = (uint32_t)(rng() % v.size());
      uint32_t amt = 1 + (uint32_t)(rng() % (v.size() - off));
      std::string z = btPayload(rng(), amt);
      if (rc == BRIMLA_OK && res == 0) rc = btree_put_data(pBlob, off, amt, z.data());
      btree_cursor_close(pBlob);
      ASSERT_EQ(BRIMLA_OK, rc);
      ASSERT_EQ(0, res);
      v.replace(off, amt, z);
    } else if (op < 96) {
      if (GetParam().autoVacuum != 2) return;
      int n = 1 + (int)(rng() % 8);
      for (int i = 0; i < n; i++) {
        int rc = btree_incr_vacuum(db.p);
        if (rc == BRIMLA_DONE) break;
        ASSERT_EQ(BRIMLA_OK, rc);
      }
    } else {
      // The integrity check inside the transaction sees the logical size.
      ASSERT_EQ("", btCheck(db.p, {aTable[0], aTable[1]}));
    }
  }

  // A statement that is rolled back half of the time.
  void statement() {
    ASSERT_EQ(BRIMLA_OK, btree_stmt_begin(db.p));
    for (int t = 0; t < 2; t++) stmtSaved[t] = model[t];
    int n = 1 + (int)(rng() % 6);
    for (int i = 0; i < n; i++) ASSERT_NO_FATAL_FAILURE(step());
    if (rng() % 2) {
      ASSERT_EQ(BRIMLA_OK, btree_stmt_rollback(db.p));
      for (int t = 0; t < 2; t++) model[t] = stmtSaved[t];
    } else {
      ASSERT_EQ(BRIMLA_OK, btree_stmt_commit(db.p));
    }
  }

  void transaction() {
    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    openCursors();
    int n = 1 + (int)(rng() % 40);
    for (int i = 0; i < n; i++) {
      if (rng() % 5 == 0) {
        ASSERT_NO_FATAL_FAILURE(statement()) << "op " << i;
      } else {
        ASSERT_NO_FATAL_FAILURE(step()) << "op " << i;
      }
    }
    for (int t = 0; t < 2; t++) ASSERT_NO_FATAL_FAILURE(checkContent(t));
    closeCursors();
    if (rng() % 5 == 0) {
      ASSERT_EQ(BRIMLA_OK, btree_rollback(db.p));
      for (int t = 0; t < 2; t++) model[t] = saved[t];
    } else {
      ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
      for (int t = 0; t < 2; t++) saved[t] = model[t];
    }
    ASSERT_EQ("", btCheck(db.p, {aTable[0], aTable[1]}));
  }
};

TEST_P(BtreeOverflow, ZeroTailsAndVacuum) {
  const OverflowParam &param = GetParam();
  std::string name = param.inMemory ? ":memory:" : dir.path("o.db");
  ASSERT_EQ(BRIMLA_OK, db.open(name, param.pageSize, param.autoVacuum, param.nReserve));
  if (param.cacheSize) btree_set_cache_size(db.p, param.cacheSize);
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  for (int t = 0; t < 2; t++) ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &aTable[t], BTREE_TABLE));
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  for (int i = 0; i < 40; i++) ASSERT_NO_FATAL_FAILURE(transaction()) << "txn " << i;

  // Everything survives a reopen; full auto-vacuum leaves no free page.
  if (!param.inMemory) {
    ASSERT_EQ(BRIMLA_OK, db.reopen());
  }
  ASSERT_EQ("", btCheck(db.p, {aTable[0], aTable[1]}));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 0));
  openCursors();
  for (int t = 0; t < 2; t++) ASSERT_NO_FATAL_FAILURE(checkContent(t));
  closeCursors();
  uint32_t nFree = 0;
  ASSERT_EQ(BRIMLA_OK, btree_get_meta(db.p, BTREE_META_FREE_COUNT, &nFree));
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  if (param.autoVacuum == 1) {
    EXPECT_EQ(0u, nFree);
  }

  // Deleting every row and vacuuming leaves the two empty roots.
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  for (int t = 0; t < 2; t++) ASSERT_EQ(BRIMLA_OK, btree_clear_table(db.p, aTable[t]));
  if (param.autoVacuum == 2) {
    int rc;
    while ((rc = btree_incr_vacuum(db.p)) == BRIMLA_OK) {
    }
    ASSERT_EQ(BRIMLA_DONE, rc);
  }
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  ASSERT_EQ("", btCheck(db.p, {aTable[0], aTable[1]}));
  if (param.autoVacuum) {
    ASSERT_EQ(BRIMLA_OK, btree_get_meta(db.p, BTREE_META_FREE_COUNT, &nFree));
    EXPECT_EQ(0u, nFree);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BtreeOverflow,
    ::testing::Values(OverflowParam{512, 0, 0}, OverflowParam{512, 1, 0}, OverflowParam{512, 2, 0},
                      OverflowParam{1024, 0, 0}, OverflowParam{1024, 1, 0},
                      OverflowParam{1024, 2, 0}, OverflowParam{1024, 1, 33},
                      OverflowParam{1024, 2, 33}, OverflowParam{4096, 0, 200},
                      OverflowParam{4096, 1, 0}, OverflowParam{4096, 2, 100},
                      OverflowParam{32768, 1, 0}, OverflowParam{1024, 0, 0, true},
                      OverflowParam{1024, 1, 0, true}, OverflowParam{1024, 2, 0, true},
                      OverflowParam{512, 2, 0, false, 10}, OverflowParam{1024, 1, 0, false, 10},
                      OverflowParam{1024, 2, 40, false, 10}),
    PrintOverflowParam);

}  // namespace
