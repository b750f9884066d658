// Whole trees and whole files: the pointer map of auto-vacuum files, page
// relocation, creating, clearing and dropping trees, incremental and
// commit-time vacuum, and the page-by-page copy used by VACUUM.
//
// Pointer map: for every page N >= 3 that is not itself a map page, a 5-byte
// entry (type, parent page) on map page M = ((N - 2) / J) * J + 2, J = U/5+1
// (M + 1 when M is the locking page), at offset 5 * (N - M - 1).
#include "btree/btree_int.h"
#include "util/mem.h"

Pgno brimla3BtreePtrmapPageno(const BtreeFile *pBt, Pgno pgno) {
  if (pgno < 2) return 0;
  Pgno nPagesPerMapPage = (Pgno)(pBt->usableSize / 5) + 1;
  Pgno iPtrMap = (pgno - 2) / nPagesPerMapPage;
  Pgno ret = iPtrMap * nPagesPerMapPage + 2;
  if (ret == btreePendingPage(pBt)) ret++;
  return ret;
}

static int btreePtrmapOffset(const BtreeFile *pBt, Pgno iPtrmap, Pgno key, int *pOffset) {
  if (key <= iPtrmap) return BTREE_CORRUPT_BKPT;
  int64_t offset = 5 * ((int64_t)key - iPtrmap - 1);
  if (offset + 5 > pBt->usableSize) return BTREE_CORRUPT_BKPT;
  *pOffset = (int)offset;
  return BRIMLA_OK;
}

int brimla3BtreePtrmapPut(BtreeFile *pBt, Pgno key, uint8_t eType, Pgno parent) {
  if (key < 2) return BTREE_CORRUPT_BKPT;
  Pgno iPtrmap = brimla3BtreePtrmapPageno(pBt, key);
  int offset = 0;
  int rc = btreePtrmapOffset(pBt, iPtrmap, key, &offset);
  if (rc != BRIMLA_OK) return rc;
  CachedPage *pDbPage = nullptr;
  rc = pager_get(pBt->pPager, iPtrmap, &pDbPage);
  if (rc != BRIMLA_OK) return rc;
  uint8_t *pPtrmap = (uint8_t *)pager_page_data(pDbPage);
  if (eType != pPtrmap[offset] || btreeGet4(&pPtrmap[offset + 1]) != parent) {
    rc = pager_write(pDbPage);
    if (rc == BRIMLA_OK) {
      // A damaged tree may name this page as one of its own: its cells must
      // be checked again before they are trusted.
      ((BtreePage *)pager_page_extra(pDbPage))->cellsChecked = 0;
      pPtrmap[offset] = eType;
      btreePut4(&pPtrmap[offset + 1], parent);
    }
  }
  pager_unref(pDbPage);
  return rc;
}

int brimla3BtreePtrmapGet(BtreeFile *pBt, Pgno key, uint8_t *pEType, Pgno *pPgno) {
  if (key < 2) return BTREE_CORRUPT_BKPT;
  Pgno iPtrmap = brimla3BtreePtrmapPageno(pBt, key);
  int offset = 0;
  int rc = btreePtrmapOffset(pBt, iPtrmap, key, &offset);
  if (rc != BRIMLA_OK) return rc;
  CachedPage *pDbPage = nullptr;
  rc = pager_get(pBt->pPager, iPtrmap, &pDbPage);
  if (rc != BRIMLA_OK) return rc;
  uint8_t *pPtrmap = (uint8_t *)pager_page_data(pDbPage);
  *pEType = pPtrmap[offset];
  if (pPgno) *pPgno = btreeGet4(&pPtrmap[offset + 1]);
  pager_unref(pDbPage);
  if (*pEType < 1 || *pEType > 5) return BTREE_CORRUPT_BKPT;
  return BRIMLA_OK;
}

int brimla3BtreePtrmapPutOvfl(BtreePage *pPage, int iCell) {
  uint8_t *pCell = brimla3BtreeFindOverflowCell(pPage, iCell);
  CellInfo info;
  brimla3BtreeParseCellPtr(pPage, pCell, &info);
  if (info.iOverflow == 0) return BRIMLA_OK;
  Pgno ovfl = btreeGet4(&pCell[info.iOverflow]);
  return brimla3BtreePtrmapPut(pPage->pBt, ovfl, PTRMAP_OVERFLOW1, pPage->pgno);
}

// ---- relocation ------------------------------------------------------------

// Records the pointer-map entries of every child and overflow chain of a
// B-tree page (after the page moved).
static int btreeSetChildPtrmaps(BtreePage *pPage) {
  BtreeFile *pBt = pPage->pBt;
  uint8_t isInitOrig = pPage->isInit;
  int rc = brimla3BtreeInitChecked(pPage, pPage->pParent);
  if (rc != BRIMLA_OK) return rc;
  Pgno pgno = pPage->pgno;
  for (int i = 0; i < pPage->nCell && rc == BRIMLA_OK; i++) {
    uint8_t *pCell = btreeFindCell(pPage, i);
    rc = brimla3BtreePtrmapPutOvfl(pPage, i);
    if (rc == BRIMLA_OK && !pPage->leaf) {
      rc = brimla3BtreePtrmapPut(pBt, btreeGet4(pCell), PTRMAP_BTREE, pgno);
    }
  }
  if (rc == BRIMLA_OK && !pPage->leaf) {
    rc = brimla3BtreePtrmapPut(pBt, btreeGet4(&pPage->aData[pPage->hdrOffset + 8]),
                               PTRMAP_BTREE, pgno);
  }
  pPage->isInit = isInitOrig;
  return rc;
}

// Changes the reference to iFrom in page pPage (of the given pointer-map type
// relation) into iTo.
static int btreeModifyPagePointer(BtreePage *pPage, Pgno iFrom, Pgno iTo, uint8_t eType) {
  if (eType == PTRMAP_OVERFLOW2) {
    if (btreeGet4(pPage->aData) != iFrom) return BTREE_CORRUPT_BKPT;
    pPage->cellsChecked = 0;
    btreePut4(pPage->aData, iTo);
    return BRIMLA_OK;
  }
  uint8_t isInitOrig = pPage->isInit;
  int rc = brimla3BtreeInitChecked(pPage, pPage->pParent);
  if (rc != BRIMLA_OK) return rc;
  int nCell = pPage->nCell;
  int i;
  for (i = 0; i < nCell; i++) {
    uint8_t *pCell = btreeFindCell(pPage, i);
    if (eType == PTRMAP_OVERFLOW1) {
      CellInfo info;
      brimla3BtreeParseCellPtr(pPage, pCell, &info);
      if (info.iOverflow && iFrom == btreeGet4(&pCell[info.iOverflow])) {
        btreePut4(&pCell[info.iOverflow], iTo);
        break;
      }
    } else if (!pPage->leaf && btreeGet4(pCell) == iFrom) {
      btreePut4(pCell, iTo);
      break;
    }
  }
  if (i == nCell) {
    if (eType != PTRMAP_BTREE || pPage->leaf ||
        btreeGet4(&pPage->aData[pPage->hdrOffset + 8]) != iFrom) {
      pPage->isInit = isInitOrig;
      return BTREE_CORRUPT_BKPT;
    }
    btreePut4(&pPage->aData[pPage->hdrOffset + 8], iTo);
  }
  pPage->isInit = isInitOrig;
  return BRIMLA_OK;
}

// Moves the content of pDbPage (pointer-map type eType, parent iPtrPage) to
// the free page iFreePage and fixes every reference to it.
static int btreeRelocatePage(BtreeFile *pBt, BtreePage *pDbPage, uint8_t eType, Pgno iPtrPage,
                             Pgno iFreePage) {
  Pgno iDbPage = pDbPage->pgno;
  if (eType == PTRMAP_FREEPAGE || iDbPage < 3 || iFreePage < 3) return BTREE_CORRUPT_BKPT;
  int rc = pager_move_page(pBt->pPager, pDbPage->pDbPage, iFreePage);
  if (rc != BRIMLA_OK) return rc;
  pDbPage->pgno = iFreePage;
  if (eType == PTRMAP_BTREE || eType == PTRMAP_ROOTPAGE) {
    rc = btreeSetChildPtrmaps(pDbPage);
    if (rc != BRIMLA_OK) return rc;
  } else {
    Pgno nextOvfl = btreeGet4(pDbPage->aData);
    if (nextOvfl != 0) {
      rc = brimla3BtreePtrmapPut(pBt, nextOvfl, PTRMAP_OVERFLOW2, iFreePage);
      if (rc != BRIMLA_OK) return rc;
    }
  }
  if (eType != PTRMAP_ROOTPAGE) {
    if (iPtrPage < 1 || iPtrPage > brimla3BtreePageCount(pBt)) return BTREE_CORRUPT_BKPT;
    BtreePage *pPtrPage = nullptr;
    rc = brimla3BtreeGetPage(pBt, iPtrPage, &pPtrPage, 0);
    if (rc != BRIMLA_OK) return rc;
    rc = pager_write(pPtrPage->pDbPage);
    if (rc == BRIMLA_OK) rc = btreeModifyPagePointer(pPtrPage, iDbPage, iFreePage, eType);
    brimla3BtreeReleasePage(pPtrPage);
    if (rc == BRIMLA_OK) rc = brimla3BtreePtrmapPut(pBt, iFreePage, eType, iPtrPage);
  }
  return rc;
}

// ---- vacuum ------------------------------------------------------------------

// One vacuum step towards the final size nFin (0: a single incremental step).
static int btreeIncrVacuumStep(BtreeFile *pBt, Pgno nFin) {
  Pgno iLastPg = pBt->nTrunc;
  if (iLastPg == 0) iLastPg = brimla3BtreePageCount(pBt);
  if (!btreeIsPtrmapPage(pBt, iLastPg) && iLastPg != btreePendingPage(pBt)) {
    uint32_t nFreeList = btreeGet4(&pBt->pPage1->aData[36]);
    if (nFreeList == 0 || nFin == iLastPg) return BRIMLA_DONE;
    uint8_t eType = 0;
    Pgno iPtrPage = 0;
    int rc = brimla3BtreePtrmapGet(pBt, iLastPg, &eType, &iPtrPage);
    if (rc != BRIMLA_OK) return rc;
    if (eType == PTRMAP_ROOTPAGE) return BTREE_CORRUPT_BKPT;
    if (eType == PTRMAP_FREEPAGE) {
      if (nFin == 0) {
        // Take iLastPg off the free list; it is cut off at commit.
        BtreePage *pFreePg = nullptr;
        Pgno iFreePg;
        rc = brimla3BtreeAllocatePage(pBt, &pFreePg, &iFreePg, iLastPg, 1);
        if (rc != BRIMLA_OK) return rc;
        brimla3BtreeReleasePage(pFreePg);
        if (iFreePg != iLastPg) return BTREE_CORRUPT_BKPT;
      }
    } else {
      BtreePage *pLastPg = nullptr;
      rc = brimla3BtreeGetPage(pBt, iLastPg, &pLastPg, 0);
      if (rc != BRIMLA_OK) return rc;
      // At commit the free pages above nFin are cut off with the file, so
      // they are simply dropped from the list here, also those above iLastPg
      // (the list is not ordered). A single step has removed every free page
      // above iLastPg already, so there such a page is damage; and iLastPg
      // itself is never on the list, its map entry says it is in use.
      Pgno iFreePg = 0;
      do {
        // Never extend the file here: an emptied list is a wrong free count.
        if (btreeGet4(&pBt->pPage1->aData[36]) == 0) rc = BTREE_CORRUPT_BKPT;
        BtreePage *pFreePg = nullptr;
        Pgno nSave = pBt->nTrunc;
        pBt->nTrunc = 0;
        if (rc == BRIMLA_OK) rc = brimla3BtreeAllocatePage(pBt, &pFreePg, &iFreePg, 0, 0);
        pBt->nTrunc = nSave;
        brimla3BtreeReleasePage(pFreePg);
        if (rc == BRIMLA_OK && (iFreePg == iLastPg || (nFin == 0 && iFreePg > iLastPg))) {
          rc = BTREE_CORRUPT_BKPT;
        }
        if (rc != BRIMLA_OK) {
          brimla3BtreeReleasePage(pLastPg);
          return rc;
        }
      } while (nFin != 0 && iFreePg > nFin);
      rc = btreeRelocatePage(pBt, pLastPg, eType, iPtrPage, iFreePg);
      brimla3BtreeReleasePage(pLastPg);
      if (rc != BRIMLA_OK) return rc;
    }
  }
  pBt->nTrunc = iLastPg - 1;
  while (pBt->nTrunc > 1 &&
         (pBt->nTrunc == btreePendingPage(pBt) || btreeIsPtrmapPage(pBt, pBt->nTrunc))) {
    pBt->nTrunc--;
  }
  return BRIMLA_OK;
}

int btree_incr_vacuum(Btree *p) {
  BtreeFile *pBt = p->pBt;
  if (p->inTrans != TRANS_WRITE) return pBt->readOnly ? BRIMLA_READONLY : BRIMLA_ERROR;
  if (!pBt->autoVacuum) return BRIMLA_DONE;
  brimla3BtreeInvalidateOverflowCache(pBt);
  int rc = brimla3BtreeSaveAllCursors(pBt, 0, nullptr);
  if (rc != BRIMLA_OK) return rc;
  return btreeIncrVacuumStep(pBt, 0);
}

// Pages of 1..n that hold data: neither map pages nor the locking page.
static int64_t btreeDataPages(const BtreeFile *pBt, Pgno n) {
  if (n < 2) return n;
  int64_t J = pBt->usableSize / 5 + 1;
  Pgno pending = btreePendingPage(pBt);
  int64_t nMap = ((int64_t)n - 2) / J + 1;
  // The map page that would fall on the locking page sits just after it.
  if ((pending - 2) % J == 0 && n == pending) nMap--;
  int64_t nData = (int64_t)n - nMap;
  if (pending <= n) nData--;
  return nData;
}

int brimla3BtreeAutoVacuumCommit(BtreeFile *pBt, Pgno *pnTrunc) {
  int rc = BRIMLA_OK;
  Pager *pPager = pBt->pPager;
  if (!pBt->incrVacuum) {
    brimla3BtreeInvalidateOverflowCache(pBt);
    rc = brimla3BtreeSaveAllCursors(pBt, 0, nullptr);
    if (rc != BRIMLA_OK) return rc;
    Pgno nOrig = brimla3BtreePageCount(pBt);
    if (btreeIsPtrmapPage(pBt, nOrig)) return BTREE_CORRUPT_BKPT;
    if (nOrig == btreePendingPage(pBt)) nOrig--;
    uint32_t nFree = btreeGet4(&pBt->pPage1->aData[36]);
    Pgno nFin = 0;
    if (pBt->nTrunc == 0 && nFree > 0) {
      // The smallest size whose data pages hold every page still in use.
      int64_t target = btreeDataPages(pBt, nOrig) - nFree;
      if (target < 1) return BTREE_CORRUPT_BKPT;
      int64_t n = target;
      while (btreeDataPages(pBt, (Pgno)n) < target) n++;
      nFin = (Pgno)n;
    }
    if (nFree > 0) {
      for (Pgno iFree = nOrig; (nFin == 0 || iFree > nFin) && rc == BRIMLA_OK && iFree > 0;
           iFree--) {
        rc = btreeIncrVacuumStep(pBt, nFin);
      }
      if (rc == BRIMLA_DONE) rc = BRIMLA_OK;
      if (rc == BRIMLA_OK && nFin != 0) {
        rc = pager_write(pBt->pPage1->pDbPage);
        if (rc == BRIMLA_OK) {
          btreePut4(&pBt->pPage1->aData[32], 0);
          btreePut4(&pBt->pPage1->aData[36], 0);
          pBt->nTrunc = nFin;
        }
      }
    }
    if (rc != BRIMLA_OK) {
      pBt->nTrunc = 0;
      pager_rollback(pPager);
      return rc;
    }
  }
  *pnTrunc = pBt->nTrunc;
  pBt->nTrunc = 0;
  return rc;
}

// ---- creating, clearing and dropping trees ----------------------------------

static int btreeNeedWrite(Btree *p) {
  if (p->inTrans != TRANS_WRITE) return p->pBt->readOnly ? BRIMLA_READONLY : BRIMLA_ERROR;
  return BRIMLA_OK;
}

int btree_create_table(Btree *p, int *piTable, int flags) {
  BtreeFile *pBt = p->pBt;
  int rc = btreeNeedWrite(p);
  if (rc != BRIMLA_OK) return rc;
  BtreePage *pRoot = nullptr;
  Pgno pgnoRoot = 0;
  if (pBt->autoVacuum) {
    brimla3BtreeInvalidateOverflowCache(pBt);
    rc = brimla3BtreeSaveAllCursors(pBt, 0, nullptr);
    if (rc != BRIMLA_OK) return rc;
    uint32_t meta4 = 0;
    rc = btree_get_meta(p, BTREE_META_LARGEST_ROOT, &meta4);
    if (rc != BRIMLA_OK) return rc;
    pgnoRoot = meta4 + 1;
    while (btreeIsPtrmapPage(pBt, pgnoRoot) || pgnoRoot == btreePendingPage(pBt)) pgnoRoot++;
    BtreePage *pPageMove = nullptr;
    Pgno pgnoMove = 0;
    rc = brimla3BtreeAllocatePage(pBt, &pPageMove, &pgnoMove, pgnoRoot, 1);
    if (rc != BRIMLA_OK) return rc;
    if (pgnoMove != pgnoRoot) {
      // pgnoRoot is in use: move its content to the page just obtained.
      brimla3BtreeReleasePage(pPageMove);
      rc = brimla3BtreeGetPage(pBt, pgnoRoot, &pRoot, 0);
      if (rc != BRIMLA_OK) return rc;
      uint8_t eType = 0;
      Pgno iPtrPage = 0;
      rc = brimla3BtreePtrmapGet(pBt, pgnoRoot, &eType, &iPtrPage);
      if (rc == BRIMLA_OK && (eType == PTRMAP_ROOTPAGE || eType == PTRMAP_FREEPAGE)) {
        rc = BTREE_CORRUPT_BKPT;
      }
      if (rc == BRIMLA_OK) rc = btreeRelocatePage(pBt, pRoot, eType, iPtrPage, pgnoMove);
      brimla3BtreeReleasePage(pRoot);
      pRoot = nullptr;
      if (rc != BRIMLA_OK) return rc;
      rc = brimla3BtreeGetPage(pBt, pgnoRoot, &pRoot, 0);
      if (rc != BRIMLA_OK) return rc;
      rc = pager_write(pRoot->pDbPage);
      if (rc != BRIMLA_OK) {
        brimla3BtreeReleasePage(pRoot);
        return rc;
      }
    } else {
      pRoot = pPageMove;
    }
    rc = brimla3BtreePtrmapPut(pBt, pgnoRoot, PTRMAP_ROOTPAGE, 0);
    if (rc == BRIMLA_OK) rc = btree_update_meta(p, BTREE_META_LARGEST_ROOT, pgnoRoot);
    if (rc != BRIMLA_OK) {
      brimla3BtreeReleasePage(pRoot);
      return rc;
    }
  } else {
    rc = brimla3BtreeAllocatePage(pBt, &pRoot, &pgnoRoot, 1, 0);
    if (rc != BRIMLA_OK) return rc;
  }
  pRoot->cellsChecked = 0;
  brimla3BtreeZeroPage(pRoot, flags | PTF_LEAF);
  brimla3BtreeReleasePage(pRoot);
  *piTable = (int)pgnoRoot;
  return BRIMLA_OK;
}

// A bit per page, to notice a page met twice while a tree is walked.
struct BtreeSeenPages {
  uint8_t *aBit = nullptr;
  Pgno nPage = 0;
  ~BtreeSeenPages() { brimla3_free(aBit); }
  int init(Pgno n) {
    nPage = n;
    aBit = (uint8_t *)brimla3MallocZero((int)(n / 8 + 1));
    return aBit ? BRIMLA_OK : BRIMLA_NOMEM;
  }
  void reset() { memset(aBit, 0, nPage / 8 + 1); }
  // False when the page lies outside the file or was seen already.
  bool mark(Pgno pgno) {
    if (pgno == 0 || pgno > nPage) return false;
    uint8_t bit = (uint8_t)(1u << (pgno & 7));
    if (aBit[pgno >> 3] & bit) return false;
    aBit[pgno >> 3] |= bit;
    return true;
  }
};

// Walks the overflow chain of a cell, marking its pages.
static int btreeMarkOverflowChain(BtreeFile *pBt, BtreePage *pPage, uint8_t *pCell,
                                  BtreeSeenPages *pSeen) {
  CellInfo info;
  brimla3BtreeParseCellPtr(pPage, pCell, &info);
  if (info.iOverflow == 0) return BRIMLA_OK;
  uint32_t ovflSize = (uint32_t)pBt->usableSize - 4;
  uint32_t nOvfl = (uint32_t)(((uint64_t)info.nPayload - info.nLocal + ovflSize - 1) / ovflSize);
  Pgno ovfl = btreeGet4(&pCell[info.iOverflow]);
  for (uint32_t i = 0; i < nOvfl; i++) {
    if (!pSeen->mark(ovfl)) return BTREE_CORRUPT_BKPT;
    int rc = brimla3BtreeGetOverflowPage(pBt, ovfl, nullptr, i + 1 < nOvfl ? &ovfl : nullptr);
    if (rc != BRIMLA_OK) return rc;
  }
  return BRIMLA_OK;
}

static int btreeCheckTreeForClear(BtreeFile *pBt, Pgno pgno, BtreePage *pParent,
                                  BtreeSeenPages *pSeen, int *pnEntry, int iLevel);

// A child of pParent: in an auto-vacuum file its map entry must name
// pParent, so a page of another tree or a free page is refused.
static int btreeCheckChildForClear(BtreeFile *pBt, Pgno pgno, BtreePage *pParent,
                                   BtreeSeenPages *pSeen, int *pnEntry, int iLevel) {
  if (pBt->autoVacuum) {
    if (pgno < 2 || pgno > pSeen->nPage) return BTREE_CORRUPT_BKPT;
    uint8_t eType = 0;
    Pgno iOwner = 0;
    int rc = brimla3BtreePtrmapGet(pBt, pgno, &eType, &iOwner);
    if (rc != BRIMLA_OK) return rc;
    if (eType != PTRMAP_BTREE || iOwner != pParent->pgno) return BTREE_CORRUPT_BKPT;
  }
  return btreeCheckTreeForClear(pBt, pgno, pParent, pSeen, pnEntry, iLevel + 1);
}

// The first pass of a clear: every page of the tree and of its overflow
// chains must lie in the file, be a valid page and be met once, so that the
// second pass frees each page exactly once and a damaged tree is refused
// before anything changes. Counts the entries.
static int btreeCheckTreeForClear(BtreeFile *pBt, Pgno pgno, BtreePage *pParent,
                                  BtreeSeenPages *pSeen, int *pnEntry, int iLevel) {
  if (iLevel > BTREE_MAX_DEPTH || !pSeen->mark(pgno)) return BTREE_CORRUPT_BKPT;
  BtreePage *pPage = nullptr;
  int rc = brimla3BtreeGetAndInitPage(pBt, pgno, &pPage, pParent);
  if (rc != BRIMLA_OK) return rc;
  for (int i = 0; i < pPage->nCell && rc == BRIMLA_OK; i++) {
    uint8_t *pCell = btreeFindCell(pPage, i);
    if (!pPage->leaf) rc = btreeCheckChildForClear(pBt, btreeGet4(pCell), pPage, pSeen, pnEntry, iLevel);
    if (rc == BRIMLA_OK) rc = btreeMarkOverflowChain(pBt, pPage, pCell, pSeen);
  }
  if (rc == BRIMLA_OK && !pPage->leaf) {
    rc = btreeCheckChildForClear(pBt, btreeGet4(&pPage->aData[pPage->hdrOffset + 8]), pPage, pSeen,
                                 pnEntry, iLevel);
  }
  // Entries: the leaf cells of a table, every cell of an index.
  if (pPage->leaf || !pPage->leafData) *pnEntry += pPage->nCell;
  brimla3BtreeReleasePage(pPage);
  return rc;
}

static int btreeClearDatabasePage(BtreeFile *pBt, Pgno pgno, BtreePage *pParent, int freePageFlag,
                                  BtreeSeenPages *pSeen, int iLevel) {
  if (iLevel > BTREE_MAX_DEPTH || !pSeen->mark(pgno)) return BTREE_CORRUPT_BKPT;
  BtreePage *pPage = nullptr;
  int rc = brimla3BtreeGetAndInitPage(pBt, pgno, &pPage, pParent);
  if (rc != BRIMLA_OK) return rc;
  for (int i = 0; i < pPage->nCell && rc == BRIMLA_OK; i++) {
    uint8_t *pCell = btreeFindCell(pPage, i);
    if (!pPage->leaf) {
      rc = btreeClearDatabasePage(pBt, btreeGet4(pCell), pPage, 1, pSeen, iLevel + 1);
      if (rc != BRIMLA_OK) break;
    }
    rc = brimla3BtreeClearCell(pPage, pCell);
  }
  if (rc == BRIMLA_OK && !pPage->leaf) {
    rc = btreeClearDatabasePage(pBt, btreeGet4(&pPage->aData[pPage->hdrOffset + 8]), pPage, 1,
                                pSeen, iLevel + 1);
  }
  if (rc == BRIMLA_OK) {
    if (freePageFlag) {
      rc = brimla3BtreeFreePage(pPage);
    } else {
      rc = pager_write(pPage->pDbPage);
      if (rc == BRIMLA_OK) {
        brimla3BtreeZeroPage(pPage, pPage->aData[pPage->hdrOffset] | PTF_LEAF);
      }
    }
  }
  brimla3BtreeReleasePage(pPage);
  return rc;
}

int btree_clear_table_count(Btree *p, int iTable, int *pnChange) {
  BtreeFile *pBt = p->pBt;
  int rc = btreeNeedWrite(p);
  if (rc != BRIMLA_OK) return rc;
  if (pnChange) *pnChange = 0;
  // Another connection reading the table (shared cache) keeps it.
  rc = brimla3BtreeCheckReadLocks(p, (Pgno)iTable, nullptr);
  if (rc != BRIMLA_OK) return rc;
  rc = brimla3BtreeSaveAllCursors(pBt, (Pgno)iTable, nullptr);
  if (rc != BRIMLA_OK) return rc;
  BtreeSeenPages seen;
  rc = seen.init(brimla3BtreePageCount(pBt));
  if (rc != BRIMLA_OK) return rc;
  int nEntry = 0;
  rc = btreeCheckTreeForClear(pBt, (Pgno)iTable, nullptr, &seen, &nEntry, 0);
  if (rc != BRIMLA_OK) return rc;
  seen.reset();
  rc = btreeClearDatabasePage(pBt, (Pgno)iTable, nullptr, 0, &seen, 0);
  if (rc == BRIMLA_OK && pnChange) *pnChange = nEntry;
  return rc;
}

int btree_clear_table(Btree *p, int iTable, int *pnChange) {
  return btree_clear_table_count(p, iTable, pnChange);
}

int btree_drop_table(Btree *p, int iTable, int *piMoved) {
  BtreeFile *pBt = p->pBt;
  int rc = btreeNeedWrite(p);
  if (rc != BRIMLA_OK) return rc;
  *piMoved = 0;
  if (pBt->pCursor) return BRIMLA_LOCKED;
  if (iTable < 1 || (Pgno)iTable > brimla3BtreePageCount(pBt)) return BTREE_CORRUPT_BKPT;
  rc = btree_clear_table(p, iTable);
  if (rc != BRIMLA_OK) return rc;
  if (iTable == 1) return BRIMLA_OK;  // page 1 stays, as an empty table leaf
  BtreePage *pPage = nullptr;
  rc = brimla3BtreeGetPage(pBt, (Pgno)iTable, &pPage, 0);
  if (rc != BRIMLA_OK) return rc;
  if (pBt->autoVacuum) {
    uint32_t maxRootPgno = 0;
    rc = btree_get_meta(p, BTREE_META_LARGEST_ROOT, &maxRootPgno);
    if (rc != BRIMLA_OK) {
      brimla3BtreeReleasePage(pPage);
      return rc;
    }
    if ((Pgno)iTable == maxRootPgno) {
      rc = brimla3BtreeFreePage(pPage);
      brimla3BtreeReleasePage(pPage);
      if (rc != BRIMLA_OK) return rc;
    } else {
      // The largest root moves into the freed slot; its old page is freed.
      brimla3BtreeReleasePage(pPage);
      if (maxRootPgno < 3 || maxRootPgno > brimla3BtreePageCount(pBt) ||
          (Pgno)iTable > maxRootPgno) {
        return BTREE_CORRUPT_BKPT;
      }
      BtreePage *pMove = nullptr;
      rc = brimla3BtreeGetPage(pBt, maxRootPgno, &pMove, 0);
      if (rc != BRIMLA_OK) return rc;
      rc = btreeRelocatePage(pBt, pMove, PTRMAP_ROOTPAGE, 0, (Pgno)iTable);
      brimla3BtreeReleasePage(pMove);
      if (rc != BRIMLA_OK) return rc;
      rc = brimla3BtreeGetPage(pBt, maxRootPgno, &pMove, 0);
      if (rc != BRIMLA_OK) return rc;
      rc = brimla3BtreeFreePage(pMove);
      brimla3BtreeReleasePage(pMove);
      if (rc != BRIMLA_OK) return rc;
      *piMoved = (int)maxRootPgno;
    }
    maxRootPgno--;
    if (maxRootPgno == btreePendingPage(pBt)) maxRootPgno--;
    if (btreeIsPtrmapPage(pBt, maxRootPgno)) maxRootPgno--;
    rc = btree_update_meta(p, BTREE_META_LARGEST_ROOT, maxRootPgno);
  } else {
    rc = brimla3BtreeFreePage(pPage);
    brimla3BtreeReleasePage(pPage);
  }
  return rc;
}

// ---- copying a file ----------------------------------------------------------

int btree_copy_file(Btree *pTo, Btree *pFrom) {
  BtreeFile *pBtTo = pTo->pBt;
  BtreeFile *pBtFrom = pFrom->pBt;
  if (pTo->inTrans != TRANS_WRITE || pFrom->inTrans != TRANS_WRITE) return BRIMLA_ERROR;
  if (pBtTo->pCursor) return BRIMLA_BUSY;
  if (pBtTo->pageSize != pBtFrom->pageSize) return BRIMLA_ERROR;
  Pgno nToPage = brimla3BtreePageCount(pBtTo);
  Pgno nPage = brimla3BtreePageCount(pBtFrom);
  Pgno iSkip = btreePendingPage(pBtTo);
  int rc = BRIMLA_OK;
  for (Pgno i = 1; rc == BRIMLA_OK && i <= nPage; i++) {
    if (i == iSkip) continue;
    CachedPage *pDbPage = nullptr;
    rc = pager_get(pBtFrom->pPager, i, &pDbPage);
    if (rc != BRIMLA_OK) break;
    rc = pager_overwrite(pBtTo->pPager, i, pager_page_data(pDbPage));
    pager_unref(pDbPage);
    CachedPage *pTarget = pager_lookup(pBtTo->pPager, i);
    if (pTarget) {
      BtreePage *pPage = (BtreePage *)pager_page_extra(pTarget);
      pPage->cellsChecked = 0;
      if (pPage->isInit && i == 1) {
        pPage->isInit = 0;
        if (rc == BRIMLA_OK) rc = brimla3BtreeInitPage(pPage, nullptr);
      }
      pager_unref(pTarget);
    }
  }
  for (Pgno i = nPage + 1; rc == BRIMLA_OK && i <= nToPage; i++) {
    if (i == iSkip) continue;
    CachedPage *pDbPage = nullptr;
    rc = pager_get(pBtTo->pPager, i, &pDbPage);
    if (rc != BRIMLA_OK) break;
    rc = pager_write(pDbPage);
    pager_dont_write(pDbPage);
    pager_unref(pDbPage);
  }
  if (rc == BRIMLA_OK && nToPage > nPage) rc = pager_truncate(pBtTo->pPager, nPage);
  if (rc == BRIMLA_OK && pBtTo->pPage1) {
    const uint8_t *h = pBtTo->pPage1->aData;
    pBtTo->autoVacuum = btreeGet4(&h[52]) ? 1 : 0;
    pBtTo->incrVacuum = btreeGet4(&h[64]) ? 1 : 0;
  }
  if (rc != BRIMLA_OK) btree_rollback(pTo);
  return rc;
}
