// The free list and overflow chains: allocating pages (from the free list
// or at the end of the file), freeing pages onto the list, reading overflow
// page links and freeing a cell's overflow chain.
//
// Free-list format: page 1 offset 32 names the first trunk page, offset 36
// counts all free pages. A trunk holds the next trunk (bytes 0-3), a leaf
// count k (4-7) and k leaf page numbers; k is at most U / 4 - 8.
//
// Damaged lists are never trusted: every trunk and leaf number is checked
// against the file size, a page handed out must not be referenced by anyone
// else, the trunk walk is bounded by the free-page count, and a chain is
// validated completely before any of its pages is freed.
#include <algorithm>

#include "btree/btree_int.h"
#include "util/mem.h"

static int btreeFreeListMax(const BtreeFile *pBt) { return pBt->usableSize / 4 - 8; }

// A page about to be handed out must not be a live tree page: one that is
// initialised and referenced by someone else. (A page freed by the running
// operation may still be referenced by its cursor, but is not initialised.)
static int btreeCheckUnused(BtreePage *pPage) {
  if (pager_page_refcount(pPage->pDbPage) != 1 && pPage->isInit) return BTREE_CORRUPT_BKPT;
  pPage->cellsChecked = 0;
  return BRIMLA_OK;
}

int brimla3BtreeAllocatePage(BtreeFile *pBt, BtreePage **ppPage, Pgno *pPgno, Pgno nearby,
                             int exact) {
  BtreePage *pPage1 = pBt->pPage1;
  Pgno nPageCount = brimla3BtreePageCount(pBt);
  uint32_t n = btreeGet4(&pPage1->aData[36]);
  int rc;
  *ppPage = nullptr;
  if (n > 0) {
    if (n > nPageCount) return BTREE_CORRUPT_BKPT;
    BtreePage *pTrunk = nullptr;
    BtreePage *pPrevTrunk = nullptr;
    int searchList = 0;
    rc = pager_write(pPage1->pDbPage);
    if (rc != BRIMLA_OK) return rc;
    btreePut4(&pPage1->aData[36], n - 1);
    if (exact && nearby >= 2 && nearby <= nPageCount) {
      uint8_t eType = 0;
      rc = brimla3BtreePtrmapGet(pBt, nearby, &eType, nullptr);
      if (rc != BRIMLA_OK) return rc;
      if (eType == PTRMAP_FREEPAGE) searchList = 1;
      *pPgno = nearby;
    }
    uint32_t nTrunkSeen = 0;
    do {
      pPrevTrunk = pTrunk;
      Pgno iTrunk = pPrevTrunk ? btreeGet4(&pPrevTrunk->aData[0]) : btreeGet4(&pPage1->aData[32]);
      // A trunk outside the file, or more trunks than free pages, is damage.
      if (iTrunk < 2 || iTrunk > nPageCount || ++nTrunkSeen > n) {
        rc = BTREE_CORRUPT_BKPT;
      } else {
        rc = brimla3BtreeGetPage(pBt, iTrunk, &pTrunk, 0);
      }
      if (rc != BRIMLA_OK) {
        pTrunk = nullptr;
        break;
      }
      uint32_t k = btreeGet4(&pTrunk->aData[4]);
      if (k == 0 && !searchList) {
        // The trunk itself is taken; the next trunk becomes the first.
        rc = btreeCheckUnused(pTrunk);
        if (rc == BRIMLA_OK && pPrevTrunk) rc = BTREE_CORRUPT_BKPT;
        if (rc == BRIMLA_OK) rc = pager_write(pTrunk->pDbPage);
        if (rc != BRIMLA_OK) break;
        *pPgno = iTrunk;
        memcpy(&pPage1->aData[32], &pTrunk->aData[0], 4);
        *ppPage = pTrunk;
        pTrunk = nullptr;
      } else if (k > (uint32_t)btreeFreeListMax(pBt)) {
        rc = BTREE_CORRUPT_BKPT;
        break;
      } else if (searchList && nearby == iTrunk) {
        // The wanted page is this trunk: its first leaf takes its place.
        rc = btreeCheckUnused(pTrunk);
        if (rc == BRIMLA_OK) rc = pager_write(pTrunk->pDbPage);
        if (rc != BRIMLA_OK) break;
        *ppPage = pTrunk;
        searchList = 0;
        if (k == 0) {
          if (!pPrevTrunk) {
            memcpy(&pPage1->aData[32], &pTrunk->aData[0], 4);
          } else {
            rc = pager_write(pPrevTrunk->pDbPage);
            if (rc != BRIMLA_OK) break;
            memcpy(&pPrevTrunk->aData[0], &pTrunk->aData[0], 4);
          }
        } else {
          Pgno iNewTrunk = btreeGet4(&pTrunk->aData[8]);
          if (iNewTrunk < 2 || iNewTrunk > nPageCount) {
            rc = BTREE_CORRUPT_BKPT;
            break;
          }
          BtreePage *pNewTrunk = nullptr;
          rc = brimla3BtreeGetPage(pBt, iNewTrunk, &pNewTrunk, 0);
          if (rc != BRIMLA_OK) break;
          rc = pager_write(pNewTrunk->pDbPage);
          if (rc != BRIMLA_OK) {
            brimla3BtreeReleasePage(pNewTrunk);
            break;
          }
          pNewTrunk->cellsChecked = 0;
          memcpy(&pNewTrunk->aData[0], &pTrunk->aData[0], 4);
          btreePut4(&pNewTrunk->aData[4], k - 1);
          memcpy(&pNewTrunk->aData[8], &pTrunk->aData[12], (k - 1) * 4);
          brimla3BtreeReleasePage(pNewTrunk);
          if (!pPrevTrunk) {
            btreePut4(&pPage1->aData[32], iNewTrunk);
          } else {
            rc = pager_write(pPrevTrunk->pDbPage);
            if (rc != BRIMLA_OK) break;
            btreePut4(&pPrevTrunk->aData[0], iNewTrunk);
          }
        }
        pTrunk = nullptr;
      } else if (k > 0) {
        // Take a leaf: the one closest to the hint, else the first.
        rc = pager_write(pTrunk->pDbPage);
        if (rc != BRIMLA_OK) break;
        uint8_t *aData = pTrunk->aData;
        uint32_t closest = 0;
        if (nearby > 0) {
          int64_t dist = (int64_t)btreeGet4(&aData[8]) - nearby;
          if (dist < 0) dist = -dist;
          for (uint32_t i = 1; i < k; i++) {
            int64_t d2 = (int64_t)btreeGet4(&aData[8 + i * 4]) - nearby;
            if (d2 < 0) d2 = -d2;
            if (d2 < dist) {
              closest = i;
              dist = d2;
            }
          }
        }
        Pgno iPage = btreeGet4(&aData[8 + closest * 4]);
        if (!searchList || iPage == nearby) {
          if (iPage < 2 || iPage > nPageCount) {
            rc = BTREE_CORRUPT_BKPT;
            break;
          }
          *pPgno = iPage;
          if (closest < k - 1) memcpy(&aData[8 + closest * 4], &aData[4 + k * 4], 4);
          btreePut4(&aData[4], k - 1);
          rc = brimla3BtreeGetPage(pBt, iPage, ppPage, 1);
          if (rc == BRIMLA_OK) {
            rc = btreeCheckUnused(*ppPage);
            if (rc == BRIMLA_OK) {
              pager_dont_rollback((*ppPage)->pDbPage);
              rc = pager_write((*ppPage)->pDbPage);
            }
            if (rc != BRIMLA_OK) {
              brimla3BtreeReleasePage(*ppPage);
              *ppPage = nullptr;
            }
          }
          searchList = 0;
        }
      }
      brimla3BtreeReleasePage(pPrevTrunk);
      pPrevTrunk = nullptr;
    } while (searchList);
    brimla3BtreeReleasePage(pPrevTrunk);
    brimla3BtreeReleasePage(pTrunk);
    if (rc != BRIMLA_OK) {
      brimla3BtreeReleasePage(*ppPage);
      *ppPage = nullptr;
      return rc;
    }
    if (*ppPage == nullptr) return BTREE_CORRUPT_BKPT;  // the wanted page was not listed
  } else {
    // No free page: extend the file (past the logical size of a vacuum).
    *pPgno = (pBt->nTrunc ? pBt->nTrunc : nPageCount) + 1;
    if (*pPgno == btreePendingPage(pBt)) (*pPgno)++;
    if (pBt->autoVacuum && btreeIsPtrmapPage(pBt, *pPgno)) {
      (*pPgno)++;
      if (*pPgno == btreePendingPage(pBt)) (*pPgno)++;
    }
    rc = brimla3BtreeGetPage(pBt, *pPgno, ppPage, 0);
    if (rc != BRIMLA_OK) return rc;
    rc = btreeCheckUnused(*ppPage);
    if (rc == BRIMLA_OK) rc = pager_write((*ppPage)->pDbPage);
    if (rc != BRIMLA_OK) {
      brimla3BtreeReleasePage(*ppPage);
      *ppPage = nullptr;
      return rc;
    }
    if (pBt->nTrunc) pBt->nTrunc = *pPgno;
  }
  return BRIMLA_OK;
}

int brimla3BtreeFreePage(BtreePage *pPage) {
  BtreeFile *pBt = pPage->pBt;
  BtreePage *pPage1 = pBt->pPage1;
  if (pPage->pgno < 2) return BTREE_CORRUPT_BKPT;
  pPage->isInit = 0;
  pPage->cellsChecked = 0;
  if (pPage->pParent) {
    BtreePage *pParent = pPage->pParent;
    pPage->pParent = nullptr;
    brimla3BtreeReleasePage(pParent);
  }
  int rc = pager_write(pPage1->pDbPage);
  if (rc != BRIMLA_OK) return rc;
  uint32_t n = btreeGet4(&pPage1->aData[36]);
  btreePut4(&pPage1->aData[36], n + 1);
  if (pBt->autoVacuum) {
    rc = brimla3BtreePtrmapPut(pBt, pPage->pgno, PTRMAP_FREEPAGE, 0);
    if (rc != BRIMLA_OK) return rc;
  }
  if (n == 0) {
    rc = pager_write(pPage->pDbPage);
    if (rc != BRIMLA_OK) return rc;
    memset(pPage->aData, 0, 8);
    btreePut4(&pPage1->aData[32], pPage->pgno);
    return BRIMLA_OK;
  }
  Pgno iTrunk = btreeGet4(&pPage1->aData[32]);
  if (iTrunk < 2 || iTrunk > brimla3BtreePageCount(pBt) || iTrunk == pPage->pgno) {
    return BTREE_CORRUPT_BKPT;
  }
  BtreePage *pTrunk = nullptr;
  rc = brimla3BtreeGetPage(pBt, iTrunk, &pTrunk, 0);
  if (rc != BRIMLA_OK) return rc;
  uint32_t k = btreeGet4(&pTrunk->aData[4]);
  uint32_t mx = (uint32_t)btreeFreeListMax(pBt);
  if (k > mx) {
    rc = BTREE_CORRUPT_BKPT;
  } else if (k == mx) {
    // The first trunk is full: the freed page becomes the new first trunk.
    rc = pager_write(pPage->pDbPage);
    if (rc == BRIMLA_OK) {
      btreePut4(pPage->aData, iTrunk);
      btreePut4(&pPage->aData[4], 0);
      btreePut4(&pPage1->aData[32], pPage->pgno);
    }
  } else {
    rc = pager_write(pTrunk->pDbPage);
    if (rc == BRIMLA_OK) {
      btreePut4(&pTrunk->aData[4], k + 1);
      btreePut4(&pTrunk->aData[8 + k * 4], pPage->pgno);
      pager_dont_write(pPage->pDbPage);
    }
  }
  brimla3BtreeReleasePage(pTrunk);
  return rc;
}

int brimla3BtreeGetOverflowPage(BtreeFile *pBt, Pgno ovfl, BtreePage **ppPage, Pgno *pPgnoNext) {
  if (ovfl < 2 || ovfl > brimla3BtreePageCount(pBt)) return BTREE_CORRUPT_BKPT;
  BtreePage *pPage = nullptr;
  int rc = brimla3BtreeGetPage(pBt, ovfl, &pPage, 0);
  if (rc != BRIMLA_OK) return rc;
  if (pPgnoNext) *pPgnoNext = btreeGet4(pPage->aData);
  if (ppPage) {
    *ppPage = pPage;
  } else {
    brimla3BtreeReleasePage(pPage);
  }
  return BRIMLA_OK;
}

int brimla3BtreeClearCell(BtreePage *pPage, uint8_t *pCell) {
  BtreeFile *pBt = pPage->pBt;
  CellInfo info;
  brimla3BtreeParseCellPtr(pPage, pCell, &info);
  if (info.iOverflow == 0) return BRIMLA_OK;
  uint32_t ovflPageSize = (uint32_t)pBt->usableSize - 4;
  uint32_t nOvfl = (uint32_t)(((uint64_t)info.nPayload - info.nLocal + ovflPageSize - 1) / ovflPageSize);
  Pgno nPageCount = brimla3BtreePageCount(pBt);
  if (nOvfl == 0 || nOvfl > nPageCount) return BTREE_CORRUPT_BKPT;
  // Walk the whole chain first: a page outside the file or seen twice is
  // damage found before anything is freed.
  Pgno *aPgno = (Pgno *)brimla3_malloc((int)(sizeof(Pgno) * nOvfl * 2));
  if (!aPgno) return BRIMLA_NOMEM;
  Pgno ovfl = btreeGet4(&pCell[info.iOverflow]);
  int rc = BRIMLA_OK;
  for (uint32_t i = 0; i < nOvfl && rc == BRIMLA_OK; i++) {
    aPgno[i] = ovfl;
    Pgno next = 0;
    rc = brimla3BtreeGetOverflowPage(pBt, ovfl, nullptr, i + 1 < nOvfl ? &next : nullptr);
    ovfl = next;
  }
  if (rc == BRIMLA_OK) {
    Pgno *aSorted = &aPgno[nOvfl];
    memcpy(aSorted, aPgno, sizeof(Pgno) * nOvfl);
    std::sort(aSorted, aSorted + nOvfl);
    for (uint32_t i = 1; i < nOvfl; i++) {
      if (aSorted[i] == aSorted[i - 1]) rc = BTREE_CORRUPT_BKPT;
    }
  }
  for (uint32_t i = 0; i < nOvfl && rc == BRIMLA_OK; i++) {
    BtreePage *pOvfl = nullptr;
    rc = brimla3BtreeGetPage(pBt, aPgno[i], &pOvfl, 0);
    if (rc != BRIMLA_OK) break;
    if (pager_page_refcount(pOvfl->pDbPage) != 1) {
      rc = BTREE_CORRUPT_BKPT;  // the chain runs into a page in use elsewhere
    } else {
      rc = brimla3BtreeFreePage(pOvfl);
    }
    brimla3BtreeReleasePage(pOvfl);
  }
  brimla3_free(aPgno);
  return rc;
}
