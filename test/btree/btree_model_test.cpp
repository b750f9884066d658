// Model-based randomized test: a table tree and an index tree driven with
// inserts, replacements, deletes, seeks and scans, checked against ordered
// in-memory containers, for several page sizes, with and without
// auto-vacuum, across commits and rollbacks, with the integrity check at
// intervals and at the end. Seeded and reproducible.
#include <map>
#include <random>
#include <set>

#include "btree_fixture.h"

namespace {

// One tested file layout. The suite at the end runs both tests for each, and usable() takes
// nReserve off the page size.
struct ModelParam {
  int pageSize;
  int autoVacuum;
  int nReserve;
};

// Test names must be unique and hold only letters, digits and underscores, so {1024, 1, 33}
// becomes p1024_av1_r33.
std::string PrintModelParam(const ::testing::TestParamInfo<ModelParam> &info) {
  return "p" + std::to_string(info.param.pageSize) + "_av" + std::to_string(info.param.autoVacuum) +
         "_r" + std::to_string(info.param.nReserve);
}

class BtreeModel : public ::testing::TestWithParam<ModelParam> {
 protected:
  TempDir dir;
  BtDb db;
  // Each test gets a new fixture and so starts from the same seed. Adding, removing or moving a
  // single rng() call changes every later operation.
  std::mt19937_64 rng{12345};
  int iTable = 0, iIndex = 0;
  // table and index mirror the trees including uncommitted changes; the Saved copies hold the last
  // committed state, which a rollback restores.
  std::map<int64_t, std::string> table, tableSaved;
  std::set<std::string> index, indexSaved;
  BtreeCursor *pTab = nullptr, *pIdx = nullptr;

  int usable() const { return GetParam().pageSize - std::max(0, GetParam().nReserve); }

  // Payload sizes from empty to several overflow pages.
  size_t randomSize() {
    int u = usable();
    switch (rng() % 8) {
      case 0: return 0;
      case 1: return rng() % 8;
      case 2: case 3: return rng() % 60;
      case 4: return rng() % (u / 4);
      // With 512 usable bytes this gives 472 to 481.
      case 5: return u - 40 + rng() % 10;  // around the table's local limit
      case 6: return rng() % (3 * u);
      default: return rng() % 200;
    }
  }
  // The key depends on n alone, so a later delete can rebuild exactly the key an insert stored.
  // The ten-digit prefix makes byte order follow n. With 512 usable bytes, n = 1300 is a multiple
  // of 13 and gets 1300 % 1024 = 276 bytes after the prefix.
  std::string indexKey(uint64_t n) {
    char head[24];
    snprintf(head, sizeof head, "%010llu", (unsigned long long)n);
    size_t extra = (n % 13 == 0) ? (n % (2 * usable())) : (n % 40);
    return std::string(head) + btPayload(n, extra);
  }

  void openCursors() {
    ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iTable, 1, nullptr, nullptr, &pTab));
    ASSERT_EQ(BRIMLA_OK, btree_cursor_open(db.p, iIndex, 1, nullptr, nullptr, &pIdx));
  }
  void closeCursors() {
    btree_cursor_close(pTab);
    btree_cursor_close(pIdx);
    pTab = pIdx = nullptr;
  }

  // Walks cursor and map in step, comparing keys and values. A nonzero res means there is no
  // further entry, also right at the start for an empty tree.
  void checkTableScan(bool backwards) {
    int res = 0;
    auto it = table.begin();
    auto rit = table.rbegin();
    ASSERT_EQ(BRIMLA_OK, backwards ? btree_last(pTab, &res) : btree_first(pTab, &res));
    size_t n = 0;
    while (!res) {
      int64_t key = 0;
      ASSERT_EQ(BRIMLA_OK, btree_key_size(pTab, &key));
      // Must come before the iterator is dereferenced: a surplus row in the tree would otherwise
      // read past the end of the map.
      ASSERT_LT(n, table.size());
      const auto &entry = backwards ? *rit++ : *it++;
      ASSERT_EQ(entry.first, key);
      ASSERT_EQ(entry.second, btData(pTab)) << "row " << key;
      n++;
      ASSERT_EQ(BRIMLA_OK, backwards ? btree_previous(pTab, &res) : btree_next(pTab, &res));
    }
    // Catches the opposite case, a tree that ends before the map does.
    ASSERT_EQ(table.size(), n);
  }
  void checkIndexScan() {
    int res = 0;
    ASSERT_EQ(BRIMLA_OK, btree_first(pIdx, &res));
    auto it = index.begin();
    size_t n = 0;
    while (!res) {
      ASSERT_NE(it, index.end());
      // The set orders strings as unsigned bytes, so this also checks that the tree, opened
      // without a comparison function, sorts the same way.
      ASSERT_EQ(*it, btKey(pIdx));
      ++it;
      n++;
      ASSERT_EQ(BRIMLA_OK, btree_next(pIdx, &res));
    }
    ASSERT_EQ(index.size(), n);
  }

  // Applies one random operation to a tree and its model. Inserts outweigh deletes, so the trees
  // grow: for the table, 45 draws in 100 against 15 that try to delete.
  void step(int64_t keyRange) {
    int op = (int)(rng() % 100);
    int res = 0;
    if (op < 35) {
      // A keyRange of 600 gives row ids from -75 to 524. The cast comes before the subtraction,
      // which would wrap around in unsigned arithmetic.
      int64_t key = (int64_t)(rng() % keyRange) - keyRange / 8;  // some negative row ids
      std::string d = btPayload(rng(), randomSize());
      int nZero = (rng() % 10 == 0) ? (int)(rng() % 300) : 0;
      ASSERT_EQ(BRIMLA_OK, btree_insert(pTab, nullptr, key, d.data(), (int)d.size(), nZero, 0));
      // The tree was given the zero tail only as a count; the model has to spell it out.
      table[key] = d + std::string(nZero, '\0');
    } else if (op < 45) {
      // Appends with the bias, as row ids are usually handed out.
      int64_t key = table.empty() ? 1 : table.rbegin()->first + 1 + (int64_t)(rng() % 3);
      std::string d = btPayload(rng(), rng() % 3 ? rng() % 50 : randomSize());
      // The final 1 is the append hint, fitting here because the key is above every stored one.
      // Such keys can outgrow the range deletes draw from; those rows then go only by rollback.
      ASSERT_EQ(BRIMLA_OK, btree_insert(pTab, nullptr, key, d.data(), (int)d.size(), 0, 1));
      table[key] = d;
    } else if (op < 60) {
      int64_t key = (int64_t)(rng() % keyRange) - keyRange / 8;
      ASSERT_EQ(BRIMLA_OK, btree_moveto(pTab, nullptr, key, 0, &res));
      auto found = table.find(key);
      if (found == table.end()) {
        ASSERT_NE(0, res);
        // In an empty table the cursor has no entry whose key could be read.
        if (!table.empty()) {
          int64_t at = 0;
          ASSERT_EQ(BRIMLA_OK, btree_key_size(pTab, &at));
          // On a miss the cursor must rest on a direct neighbour of the key. With rows 10 and 20
          // and key 15, a negative res means row 10, whose successor 20 is above 15; a positive
          // one means row 20, whose predecessor 10 is below.
          if (res < 0) {
            auto next = table.upper_bound(at);
            ASSERT_TRUE(at < key && (next == table.end() || next->first > key));
          } else {
            auto prev = table.lower_bound(at);
            ASSERT_TRUE(at > key && (prev == table.begin() || std::prev(prev)->first < key));
          }
        }
      } else {
        ASSERT_EQ(0, res);
        ASSERT_EQ(found->second, btData(pTab));
        ASSERT_EQ(BRIMLA_OK, btree_delete(pTab));
        table.erase(found);
      }
    } else if (op < 80) {
      uint64_t n = rng() % (uint64_t)keyRange;
      std::string k = indexKey(n);
      ASSERT_EQ(BRIMLA_OK, btree_insert(pIdx, k.data(), (int64_t)k.size(), nullptr, 0, 0, 0));
      // Drawing the same n again yields the same key. The set ignores it, so the tree must not
      // keep a second copy, or the next scan fails.
      index.insert(k);
    } else if (op < 95) {
      uint64_t n = rng() % (uint64_t)keyRange;
      std::string k = indexKey(n);
      ASSERT_EQ(BRIMLA_OK, btree_moveto(pIdx, k.data(), (int64_t)k.size(), 0, &res));
      if (index.count(k)) {
        ASSERT_EQ(0, res);
        ASSERT_EQ(BRIMLA_OK, btree_delete(pIdx));
        index.erase(k);
      } else {
        ASSERT_NE(0, res);
      }
    } else if (op < 97) {
      checkTableScan(rng() % 2);
    } else {
      checkIndexScan();
    }
  }

  void run(int nTxn, int nOps, int64_t keyRange) {
    const ModelParam &param = GetParam();
    ASSERT_EQ(BRIMLA_OK, db.open(dir.path("m.db"), param.pageSize, param.autoVacuum, param.nReserve));
    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
    ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
    ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iIndex, BTREE_INDEX));
    // The roots are committed on their own, so no later rollback can undo them, and the empty
    // Saved containers match the file.
    ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
    for (int t = 0; t < nTxn; t++) {
      ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
      openCursors();
      int n = (int)(rng() % nOps) + 1;
      for (int i = 0; i < n; i++) {
        // A fatal assertion only leaves the function it is in; this wrapper stops run() as well.
        ASSERT_NO_FATAL_FAILURE(step(keyRange)) << "txn " << t << " op " << i;
      }
      ASSERT_NO_FATAL_FAILURE(checkTableScan(false));
      ASSERT_NO_FATAL_FAILURE(checkIndexScan());
      closeCursors();
      if (rng() % 5 == 0) {
        ASSERT_EQ(BRIMLA_OK, btree_rollback(db.p));
        // The model must go back together with the file, or the next transaction starts from a
        // wrong expectation.
        table = tableSaved;
        index = indexSaved;
      } else {
        ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
        tableSaved = table;
        indexSaved = index;
      }
      if (t % 4 == 3) {
        ASSERT_EQ("", btCheck(db.p, {iTable, iIndex})) << "after txn " << t;
      }
    }
    // Reopen and compare everything once more.
    ASSERT_EQ(BRIMLA_OK, db.reopen());
    ASSERT_EQ("", btCheck(db.p, {iTable, iIndex}));
    ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 0));
    ASSERT_EQ(param.autoVacuum ? 1 : 0, btree_get_auto_vacuum(db.p));
    openCursors();
    // Backwards this time, since the scan closing each transaction runs forwards.
    ASSERT_NO_FATAL_FAILURE(checkTableScan(true));
    ASSERT_NO_FATAL_FAILURE(checkIndexScan());
    closeCursors();
    ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
    if (param.autoVacuum) {
      // Commit-time vacuum leaves no free page behind.
      uint32_t nFree = 1;
      // nFree starts at 1, so a call that leaves it unset cannot pass for an empty free list.
      ASSERT_EQ(BRIMLA_OK, btree_get_meta(db.p, BTREE_META_FREE_COUNT, &nFree));
      ASSERT_EQ(0u, nFree);
    }
  }
};

TEST_P(BtreeModel, RandomOperations) {
  int pageSize = GetParam().pageSize;
  // Fewer operations on big pages: each one moves more bytes.
  int nOps = pageSize >= 32768 ? 150 : 400;
  run(24, nOps, pageSize >= 32768 ? 2000 : 600);
}

// Many entries with small payloads: deep trees, many splits and merges.
TEST_P(BtreeModel, DeepTree) {
  if (GetParam().pageSize > 1024) GTEST_SKIP() << "depth needs small pages";
  const ModelParam &param = GetParam();
  ASSERT_EQ(BRIMLA_OK, db.open(dir.path("d.db"), param.pageSize, param.autoVacuum, param.nReserve));
  ASSERT_EQ(BRIMLA_OK, btree_begin(db.p, 1));
  ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iTable, BTREE_TABLE));
  ASSERT_EQ(BRIMLA_OK, btree_create_table(db.p, &iIndex, BTREE_INDEX));
  openCursors();
  for (int i = 0; i < 6000; i++) {
    int64_t key = (int64_t)(rng() % 100000);
    std::string d = btPayload(key, 8 + key % 24);
    ASSERT_EQ(BRIMLA_OK, btree_insert(pTab, nullptr, key, d.data(), (int)d.size(), 0, 0));
    table[key] = d;
    std::string k = indexKey((uint64_t)key * 7);
    // Lengths become 10 to 39, so the digits survive and keys stay distinct. A 45-byte key is cut
    // to 25, while a 10-byte one grows to 20, padded with zero bytes.
    k.resize(k.size() % 30 + 10);
    ASSERT_EQ(BRIMLA_OK, btree_insert(pIdx, k.data(), (int64_t)k.size(), nullptr, 0, 0, 0));
    index.insert(k);
  }
  ASSERT_EQ("", btCheck(db.p, {iTable, iIndex}));
  // Delete nearly everything in random order, scanning now and then.
  std::vector<int64_t> keys;
  // The keys are copied out because the loop below erases from the map.
  for (auto &e : table) keys.push_back(e.first);
  std::shuffle(keys.begin(), keys.end(), rng);
  // Leaves the last five rows. Adding 5 to i, instead of subtracting it from the unsigned size,
  // avoids wraparound for short lists.
  for (size_t i = 0; i + 5 < keys.size(); i++) {
    int res = 0;
    ASSERT_EQ(BRIMLA_OK, btree_moveto(pTab, nullptr, keys[i], 0, &res));
    ASSERT_EQ(0, res);
    ASSERT_EQ(BRIMLA_OK, btree_delete(pTab));
    table.erase(keys[i]);
    if (i % 1500 == 0) {
      // Directions alternate: backwards at i = 0 and 3000, forwards at 1500 and 4500.
      ASSERT_NO_FATAL_FAILURE(checkTableScan(i % 3000 == 0));
    }
  }
  std::vector<std::string> ikeys(index.begin(), index.end());
  std::shuffle(ikeys.begin(), ikeys.end(), rng);
  for (size_t i = 0; i + 5 < ikeys.size(); i++) {
    int res = 0;
    ASSERT_EQ(BRIMLA_OK, btree_moveto(pIdx, ikeys[i].data(), (int64_t)ikeys[i].size(), 0, &res));
    ASSERT_EQ(0, res);
    ASSERT_EQ(BRIMLA_OK, btree_delete(pIdx));
    index.erase(ikeys[i]);
  }
  ASSERT_NO_FATAL_FAILURE(checkTableScan(false));
  ASSERT_NO_FATAL_FAILURE(checkIndexScan());
  closeCursors();
  ASSERT_EQ(BRIMLA_OK, btree_commit(db.p));
  // Repeated after the commit because with auto-vacuum the commit itself moves pages and cuts the
  // file.
  ASSERT_EQ("", btCheck(db.p, {iTable, iIndex}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BtreeModel,
                         ::testing::Values(ModelParam{512, 0, 0}, ModelParam{512, 1, 0},
                                           ModelParam{1024, 0, 0}, ModelParam{1024, 1, 0},
                                           ModelParam{1024, 1, 33}, ModelParam{4096, 0, 0},
                                           ModelParam{4096, 1, 0}, ModelParam{32768, 0, 0},
                                           ModelParam{32768, 1, 0}),
                         PrintModelParam);

}  // namespace
