// Shared helpers of the B-tree tests: a database file in a private
// directory, opened through the B-tree layer, with small wrappers that turn
// result codes into test failures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "support/tempdir.h"

#define BT_OPEN_FLAGS (BRIMLA_OPEN_READWRITE | BRIMLA_OPEN_CREATE | BRIMLA_OPEN_MAIN_DB)

struct BtDb {
  Btree *p = nullptr;
  std::string path;

  int open(const std::string &file, int pageSize = 0, int autoVacuum = 0, int nReserve = -1) {
    path = file;
    int rc = btree_open(file.c_str(), nullptr, &p, 0, BT_OPEN_FLAGS);
    if (rc != BRIMLA_OK) return rc;
    if (pageSize) btree_set_page_size(p, pageSize, nReserve);
    if (autoVacuum) btree_set_auto_vacuum(p, autoVacuum);
    return BRIMLA_OK;
  }
  void close() {
    if (p) btree_close(p);
    p = nullptr;
  }
  int reopen() {
    close();
    return btree_open(path.c_str(), nullptr, &p, 0, BT_OPEN_FLAGS);
  }
  ~BtDb() { close(); }
};

// Integrity check of the given roots plus the schema root 1; "" when ok.
inline std::string btCheck(Btree *p, std::vector<int> roots) {
  roots.push_back(1);
  int nErr = 0;
  char *z = btree_integrity_check(p, roots.data(), (int)roots.size(), 100, &nErr);
  std::string s = z ? z : "";
  brimla3_free(z);
  if (nErr && s.empty()) s = "errors without message";
  return s;
}

inline std::string btData(BtreeCursor *pCur) {
  uint32_t n = 0;
  EXPECT_EQ(BRIMLA_OK, btree_data_size(pCur, &n));
  std::string s(n, '\0');
  if (n) {
    EXPECT_EQ(BRIMLA_OK, btree_data(pCur, 0, n, s.data()));
  }
  return s;
}

inline std::string btKey(BtreeCursor *pCur) {
  int64_t n = 0;
  EXPECT_EQ(BRIMLA_OK, btree_key_size(pCur, &n));
  std::string s((size_t)n, '\0');
  if (n) {
    EXPECT_EQ(BRIMLA_OK, btree_key(pCur, 0, (uint32_t)n, s.data()));
  }
  return s;
}

// A payload of n bytes derived from a seed, so contents can be recomputed.
inline std::string btPayload(uint64_t seed, size_t n) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = (char)(x & 0xff);
  }
  return s;
}
