// Helpers shared by the pager tests: opening pagers on files of a TempDir,
// filling pages with recognisable content and running whole transactions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/os.h"
#include "pager/pager.h"
#include "support/tempdir.h"

// Content of page pgno written in "generation" gen: every byte derives from
// both, so a page from the wrong generation or position is recognised.
inline unsigned char pagerTestByte(Pgno pgno, int gen, int i) {
  return (unsigned char)(pgno * 31 + gen * 17 + i * 7 + (i >> 8));
}

inline void pagerTestFill(CachedPage *pPg, int pageSize, int gen) {
  unsigned char *a = (unsigned char *)pager_page_data(pPg);
  Pgno pgno = pager_page_number(pPg);
  for (int i = 0; i < pageSize; i++) a[i] = pagerTestByte(pgno, gen, i);
  // Bytes 24..39 of page 1 belong to the pager's change counter and version.
  if (pgno == 1) std::memset(a + 24, 0, 16);
}

// The generation a page holds, -1 when it matches none in [0, maxGen], -2
// for an all-zero page.
inline int pagerTestGen(const unsigned char *a, Pgno pgno, int pageSize, int maxGen) {
  bool zero = true;
  for (int i = 0; i < pageSize && zero; i++) zero = a[i] == 0;
  if (zero) return -2;
  for (int gen = 0; gen <= maxGen; gen++) {
    bool ok = true;
    for (int i = 0; i < pageSize && ok; i++) {
      if (pgno == 1 && i >= 24 && i < 40) continue;
      ok = a[i] == pagerTestByte(pgno, gen, i);
    }
    if (ok) return gen;
  }
  return -1;
}

struct PagerHandle {
  Pager *p = nullptr;
  PagerHandle() = default;
  PagerHandle(const PagerHandle &) = delete;
  PagerHandle &operator=(const PagerHandle &) = delete;
  ~PagerHandle() { close(); }
  void close() {
    if (p) pager_close(p);
    p = nullptr;
  }
  operator Pager *() const { return p; }
};

inline int pagerTestOpen(PagerHandle &h, const std::string &path, const char *zVfs = nullptr,
                         int pagerFlags = 0, int nExtra = 0) {
  h.close();
  Vfs *pVfs = brimla3_vfs_find(zVfs);
  if (!pVfs) return BRIMLA_ERROR;
  return pager_open(pVfs, &h.p, path.c_str(), nExtra, pagerFlags,
                    OPEN_READWRITE | OPEN_CREATE | OPEN_MAIN_DB);
}

// Writes generation gen into the given pages in one transaction. Answers
// the first failing result code (the transaction is then rolled back).
inline int pagerTestWrite(Pager *p, const std::vector<Pgno> &pages, int gen,
                          bool commit = true) {
  CachedPage *p1 = nullptr;
  int rc = pager_get(p, 1, &p1);
  if (rc != BRIMLA_OK) return rc;
  rc = pager_begin(p1, 0);
  int ps = pager_get_page_size(p);
  for (size_t i = 0; rc == BRIMLA_OK && i < pages.size(); i++) {
    CachedPage *pg = nullptr;
    rc = pager_get(p, pages[i], &pg);
    if (rc != BRIMLA_OK) break;
    rc = pager_write(pg);
    if (rc == BRIMLA_OK) pagerTestFill(pg, ps, gen);
    pager_unref(pg);
  }
  if (rc == BRIMLA_OK && commit) rc = pager_commit_phase_one(p, nullptr, 0);
  if (rc == BRIMLA_OK && commit) rc = pager_commit_phase_two(p);
  if (rc != BRIMLA_OK || !commit) pager_rollback(p);
  pager_unref(p1);
  return rc;
}

// Reads every page 1..n and answers the generation each holds.
inline std::vector<int> pagerTestGens(Pager *p, Pgno n, int maxGen, int *pRc = nullptr) {
  std::vector<int> gens;
  int ps = pager_get_page_size(p);
  CachedPage *p1 = nullptr;
  int rc = pager_get(p, 1, &p1);
  for (Pgno pg = 1; rc == BRIMLA_OK && pg <= n; pg++) {
    CachedPage *pPg = nullptr;
    rc = pager_get(p, pg, &pPg);
    if (rc != BRIMLA_OK) break;
    gens.push_back(pagerTestGen((const unsigned char *)pager_page_data(pPg), pg, ps, maxGen));
    pager_unref(pPg);
  }
  if (p1) pager_unref(p1);
  if (pRc) *pRc = rc;
  return gens;
}

inline std::vector<Pgno> pagerTestRange(Pgno first, Pgno last) {
  std::vector<Pgno> v;
  for (Pgno i = first; i <= last; i++) v.push_back(i);
  return v;
}
