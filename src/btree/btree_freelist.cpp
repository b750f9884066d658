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

// Takes the leaf at slot iSlot of trunk pTrunk (already writable): the page
// is checked before the trunk changes, so a damaged leaf number leaves the
// list as it was.
static int btreeTakeLeaf(BtreeFile *pBt, BtreePage *pTrunk, uint32_t k, uint32_t iSlot,
                         Pgno nPageCount, BtreePage **ppPage, Pgno *pPgno) {
  uint8_t *aData = pTrunk->aData;
  Pgno iPage = btreeGet4(&aData[8 + iSlot * 4]);
  if (iPage < 2 || iPage > nPageCount || iPage == pTrunk->pgno ||
      (pBt->autoVacuum && btreeIsPtrmapPage(pBt, iPage))) {
    return BTREE_CORRUPT_BKPT;
  }
  int rc = brimla3BtreeGetPage(pBt, iPage, ppPage, 1);
  if (rc != BRIMLA_OK) return rc;
  rc = btreeCheckUnused(*ppPage);
  if (rc == BRIMLA_OK) {
    *pPgno = iPage;
    pTrunk->cellsChecked = 0;
    if (iSlot < k - 1) memcpy(&aData[8 + iSlot * 4], &aData[4 + k * 4], 4);
    btreePut4(&aData[4], k - 1);
    pager_dont_rollback((*ppPage)->pDbPage);
    rc = pager_write((*ppPage)->pDbPage);
  }
  if (rc != BRIMLA_OK) {
    brimla3BtreeReleasePage(*ppPage);
    *ppPage = nullptr;
  }
  return rc;
}

// The slot of the leaf closest to nearby (the first on ties; slot 0 without
// a hint).
static uint32_t btreeClosestLeaf(const uint8_t *aData, uint32_t k, Pgno nearby) {
  uint32_t closest = 0;
  if (nearby == 0) return 0;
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
  return closest;
}

// Takes a page from the free list (n > 0 free pages). With searchList set,
// only the page nearby is wanted. Page 1 is writable; the free count is
// lowered by the caller once a page was obtained, so a damaged list found
// on the way changes nothing.
static int btreeAllocateFromList(BtreeFile *pBt, uint32_t n, Pgno nPageCount, int searchList,
                                 Pgno nearby, BtreePage **ppPage, Pgno *pPgno) {
  BtreePage *pPage1 = pBt->pPage1;
  BtreePage *pTrunk = nullptr;
  BtreePage *pPrevTrunk = nullptr;
  uint32_t nTrunkSeen = 0;
  int rc = BRIMLA_OK;
  do {
    brimla3BtreeReleasePage(pPrevTrunk);
    pPrevTrunk = pTrunk;
    pTrunk = nullptr;
    Pgno iTrunk = pPrevTrunk ? btreeGet4(&pPrevTrunk->aData[0]) : btreeGet4(&pPage1->aData[32]);
    // A trunk outside the file, or more trunks than free pages, is damage.
    if (iTrunk < 2 || iTrunk > nPageCount || ++nTrunkSeen > n ||
        (pBt->autoVacuum && btreeIsPtrmapPage(pBt, iTrunk))) {
      rc = BTREE_CORRUPT_BKPT;
      break;
    }
    rc = brimla3BtreeGetPage(pBt, iTrunk, &pTrunk, 0);
    if (rc != BRIMLA_OK) {
      pTrunk = nullptr;
      break;
    }
    uint32_t k = btreeGet4(&pTrunk->aData[4]);
    Pgno iNext = btreeGet4(&pTrunk->aData[0]);
    if (k > (uint32_t)btreeFreeListMax(pBt) || iNext > nPageCount || iNext == iTrunk) {
      rc = BTREE_CORRUPT_BKPT;
      break;
    }
    if (k == 0 && !searchList) {
      // The trunk itself is taken; the next trunk becomes the first. The
      // count says whether a next trunk must exist.
      if ((iNext == 0) != (n == 1)) rc = BTREE_CORRUPT_BKPT;
      if (rc == BRIMLA_OK) rc = btreeCheckUnused(pTrunk);
      if (rc == BRIMLA_OK) rc = pager_write(pTrunk->pDbPage);
      if (rc != BRIMLA_OK) break;
      *pPgno = iTrunk;
      memcpy(&pPage1->aData[32], &pTrunk->aData[0], 4);
      *ppPage = pTrunk;
      pTrunk = nullptr;
      break;
    }
    if (searchList && nearby == iTrunk) {
      // The wanted page is this trunk: its first leaf takes its place.
      rc = btreeCheckUnused(pTrunk);
      if (rc != BRIMLA_OK) break;
      uint8_t *pLink = pPrevTrunk ? pPrevTrunk->aData : &pPage1->aData[32];
      if (pPrevTrunk) rc = pager_write(pPrevTrunk->pDbPage);
      if (rc == BRIMLA_OK) rc = pager_write(pTrunk->pDbPage);
      if (rc != BRIMLA_OK) break;
      if (pPrevTrunk) pPrevTrunk->cellsChecked = 0;
      if (k == 0) {
        memcpy(pLink, &pTrunk->aData[0], 4);
      } else {
        Pgno iNewTrunk = btreeGet4(&pTrunk->aData[8]);
        if (iNewTrunk < 2 || iNewTrunk > nPageCount || iNewTrunk == iTrunk) {
          rc = BTREE_CORRUPT_BKPT;
          break;
        }
        BtreePage *pNewTrunk = nullptr;
        rc = brimla3BtreeGetPage(pBt, iNewTrunk, &pNewTrunk, 0);
        if (rc == BRIMLA_OK) rc = btreeCheckUnused(pNewTrunk);
        if (rc == BRIMLA_OK) rc = pager_write(pNewTrunk->pDbPage);
        if (rc != BRIMLA_OK) {
          brimla3BtreeReleasePage(pNewTrunk);
          break;
        }
        pNewTrunk->cellsChecked = 0;
        memcpy(&pNewTrunk->aData[0], &pTrunk->aData[0], 4);
        btreePut4(&pNewTrunk->aData[4], k - 1);
        memcpy(&pNewTrunk->aData[8], &pTrunk->aData[12], (k - 1) * 4);
        brimla3BtreeReleasePage(pNewTrunk);
        btreePut4(pLink, iNewTrunk);
      }
      *pPgno = iTrunk;
      *ppPage = pTrunk;
      pTrunk = nullptr;
      break;
    }
    if (k > 0) {
      // Take a leaf: the one closest to the hint, else the first.
      uint32_t iSlot = btreeClosestLeaf(pTrunk->aData, k, nearby);
      if (!searchList || btreeGet4(&pTrunk->aData[8 + iSlot * 4]) == nearby) {
        rc = pager_write(pTrunk->pDbPage);
        if (rc == BRIMLA_OK) rc = btreeTakeLeaf(pBt, pTrunk, k, iSlot, nPageCount, ppPage, pPgno);
        break;
      }
    }
  } while (searchList);
  brimla3BtreeReleasePage(pPrevTrunk);
  brimla3BtreeReleasePage(pTrunk);
  if (rc == BRIMLA_OK && *ppPage == nullptr) rc = BTREE_CORRUPT_BKPT;  // not listed
  return rc;
}

int brimla3BtreeAllocatePage(BtreeFile *pBt, BtreePage **ppPage, Pgno *pPgno, Pgno nearby,
                             int exact) {
  BtreePage *pPage1 = pBt->pPage1;
  Pgno nPageCount = brimla3BtreePageCount(pBt);
  uint32_t n = btreeGet4(&pPage1->aData[36]);
  int rc;
  *ppPage = nullptr;
  if (n > 0) {
    if (n >= nPageCount) return BTREE_CORRUPT_BKPT;  // page 1 is never free
    int searchList = 0;
    if (exact && nearby >= 2 && nearby <= nPageCount) {
      uint8_t eType = 0;
      rc = brimla3BtreePtrmapGet(pBt, nearby, &eType, nullptr);
      if (rc != BRIMLA_OK) return rc;
      if (eType == PTRMAP_FREEPAGE) searchList = 1;
    }
    rc = pager_write(pPage1->pDbPage);
    if (rc != BRIMLA_OK) return rc;
    rc = btreeAllocateFromList(pBt, n, nPageCount, searchList, nearby, ppPage, pPgno);
    if (rc != BRIMLA_OK) {
      brimla3BtreeReleasePage(*ppPage);
      *ppPage = nullptr;
      return rc;
    }
    btreePut4(&pPage1->aData[36], n - 1);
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
  Pgno nPageCount = brimla3BtreePageCount(pBt);
  if (pPage->pgno < 2 || pPage->pgno > nPageCount) return BTREE_CORRUPT_BKPT;
  pPage->isInit = 0;
  pPage->cellsChecked = 0;
  if (pPage->pParent) {
    BtreePage *pParent = pPage->pParent;
    pPage->pParent = nullptr;
    brimla3BtreeReleasePage(pParent);
  }
  // Check the list before anything changes: a count that cannot be, a first
  // trunk outside the file or the page itself, an impossible leaf count.
  uint32_t n = btreeGet4(&pPage1->aData[36]);
  if ((uint64_t)n + 2 > nPageCount) return BTREE_CORRUPT_BKPT;
  int rc;
  if (pBt->autoVacuum) {
    // The pointer map knows the pages that are free already.
    if (btreeIsPtrmapPage(pBt, pPage->pgno)) return BTREE_CORRUPT_BKPT;
    uint8_t eType = 0;
    rc = brimla3BtreePtrmapGet(pBt, pPage->pgno, &eType, nullptr);
    if (rc == BRIMLA_OK && eType == PTRMAP_FREEPAGE) rc = BTREE_CORRUPT_BKPT;
    if (rc == BRIMLA_CORRUPT && eType == 0) rc = BRIMLA_OK;  // never recorded: a new page
    if (rc != BRIMLA_OK) return rc;
  }
  BtreePage *pTrunk = nullptr;
  Pgno iTrunk = btreeGet4(&pPage1->aData[32]);
  uint32_t k = 0;
  uint32_t mx = (uint32_t)btreeFreeListMax(pBt);
  if (n > 0) {
    if (iTrunk < 2 || iTrunk > nPageCount || iTrunk == pPage->pgno ||
        (pBt->autoVacuum && btreeIsPtrmapPage(pBt, iTrunk))) {
      return BTREE_CORRUPT_BKPT;
    }
    rc = brimla3BtreeGetPage(pBt, iTrunk, &pTrunk, 0);
    if (rc != BRIMLA_OK) return rc;
    k = btreeGet4(&pTrunk->aData[4]);
    if (k > mx || k >= n) {
      brimla3BtreeReleasePage(pTrunk);
      return BTREE_CORRUPT_BKPT;
    }
  }
  rc = pager_write(pPage1->pDbPage);
  if (rc == BRIMLA_OK && pBt->autoVacuum) {
    rc = brimla3BtreePtrmapPut(pBt, pPage->pgno, PTRMAP_FREEPAGE, 0);
  }
  if (rc != BRIMLA_OK) {
    brimla3BtreeReleasePage(pTrunk);
    return rc;
  }
  if (n == 0 || k == mx) {
    // The freed page becomes the first trunk: the only one, or in front of
    // a full one.
    rc = pager_write(pPage->pDbPage);
    if (rc == BRIMLA_OK) {
      btreePut4(pPage->aData, n == 0 ? 0 : iTrunk);
      btreePut4(&pPage->aData[4], 0);
      btreePut4(&pPage1->aData[32], pPage->pgno);
    }
  } else {
    rc = pager_write(pTrunk->pDbPage);
    if (rc == BRIMLA_OK) {
      pTrunk->cellsChecked = 0;
      btreePut4(&pTrunk->aData[4], k + 1);
      btreePut4(&pTrunk->aData[8 + k * 4], pPage->pgno);
      pager_dont_write(pPage->pDbPage);
    }
  }
  if (rc == BRIMLA_OK) btreePut4(&pPage1->aData[36], n + 1);
  brimla3BtreeReleasePage(pTrunk);
  return rc;
}

// In an auto-vacuum file the page after ovfl (map pages and the locking page
// skipped) is usually the next page of the chain; the pointer map confirms
// it without reading ovfl itself. 0 when the guess does not hold. Pages
// beyond the logical size left by vacuum steps are out: a page moved away
// keeps its old map entry there until the file is truncated.
static Pgno btreeGuessNextOverflow(BtreeFile *pBt, Pgno ovfl, Pgno nPageCount) {
  Pgno iGuess = ovfl + 1;
  while (btreeIsPtrmapPage(pBt, iGuess) || iGuess == btreePendingPage(pBt)) iGuess++;
  if (iGuess > nPageCount || (pBt->nTrunc && iGuess > pBt->nTrunc)) return 0;
  uint8_t eType = 0;
  Pgno iParent = 0;
  if (brimla3BtreePtrmapGet(pBt, iGuess, &eType, &iParent) != BRIMLA_OK) return 0;
  return eType == PTRMAP_OVERFLOW2 && iParent == ovfl ? iGuess : 0;
}

int brimla3BtreeGetOverflowPage(BtreeFile *pBt, Pgno ovfl, BtreePage **ppPage, Pgno *pPgnoNext) {
  Pgno nPageCount = brimla3BtreePageCount(pBt);
  if (ovfl < 2 || ovfl > nPageCount) return BTREE_CORRUPT_BKPT;
  if (pBt->autoVacuum && btreeIsPtrmapPage(pBt, ovfl)) return BTREE_CORRUPT_BKPT;
  Pgno next = 0;
  if (pBt->autoVacuum && pPgnoNext) next = btreeGuessNextOverflow(pBt, ovfl, nPageCount);
  if (ppPage || next == 0) {
    BtreePage *pPage = nullptr;
    int rc = brimla3BtreeGetPage(pBt, ovfl, &pPage, 0);
    if (rc != BRIMLA_OK) return rc;
    if (next == 0) next = btreeGet4(pPage->aData);
    if (ppPage) {
      *ppPage = pPage;
    } else {
      brimla3BtreeReleasePage(pPage);
    }
  }
  if (pPgnoNext) *pPgnoNext = next;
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
    if (rc == BRIMLA_OK) {
      // A chain page that someone else holds is a live page of a tree.
      CachedPage *pCached = pager_lookup(pBt->pPager, ovfl);
      if (pCached) {
        if (pager_page_refcount(pCached) != 1) rc = BTREE_CORRUPT_BKPT;
        pager_unref(pCached);
      }
    }
    if (rc == BRIMLA_OK && pBt->autoVacuum) {
      // The pointer map names the owner of every chain page: a chain that
      // runs into a page owned by anyone else is refused.
      uint8_t eType = 0;
      Pgno iParent = 0;
      rc = brimla3BtreePtrmapGet(pBt, ovfl, &eType, &iParent);
      uint8_t eWant = i == 0 ? PTRMAP_OVERFLOW1 : PTRMAP_OVERFLOW2;
      Pgno iWant = i == 0 ? pPage->pgno : aPgno[i - 1];
      if (rc == BRIMLA_OK && (eType != eWant || iParent != iWant)) rc = BTREE_CORRUPT_BKPT;
    }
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
  // The pages' content is not needed to free them: a page that becomes a
  // free-list leaf is never read (one that becomes a trunk is read when it
  // is journaled).
  for (uint32_t i = 0; i < nOvfl && rc == BRIMLA_OK; i++) {
    BtreePage *pOvfl = nullptr;
    rc = brimla3BtreeGetPage(pBt, aPgno[i], &pOvfl, 1);
    if (rc != BRIMLA_OK) break;
    rc = brimla3BtreeFreePage(pOvfl);
    brimla3BtreeReleasePage(pOvfl);
  }
  brimla3_free(aPgno);
  return rc;
}
