// The integrity check: walks the free list and every tree, counts the
// references to each page and checks page space, depth and the pointer map.
// Every problem becomes a message; the check itself never fails, and it
// reads a damaged page only within its bounds.
#include <cstdarg>
#include <cstdio>

#include "btree/btree_int.h"
#include "util/mem.h"

namespace {

// State shared by one run of the check, handed by pointer to each helper. mxErr doubles as the
// stop signal: checkAppendMsg counts it down, and the loops over pages and cells end once it is 0.
// anRef gathers what the free list and the trees refer to, for the final sweep over the pages.
struct IntegrityCk {
  BtreeFile *pBt;
  Pgno nPage;
  int *anRef;     // references seen per page, index 1..nPage
  int mxErr;      // messages that may still be produced
  // Goes up for each message produced, even when its text could not be stored.
  int nErr;
  char *zErr;     // messages joined by newlines
  int nErrAlloc;
  int nErrUsed;
  // Once set, checkAppend adds nothing more, while nErr goes on counting.
  int mallocFailed;
};

}  // namespace

// Appends n bytes, n not counting a terminator, and writes a fresh terminating zero, so zErr is a
// complete string after each append.
static void checkAppend(IntegrityCk *pCheck, const char *z, int n) {
  if (pCheck->mallocFailed) return;
  if (pCheck->nErrUsed + n + 1 > pCheck->nErrAlloc) {
    // Grows to more than double, so a long report needs few reallocations: with nothing allocated
    // and n = 40 the new size is 41 * 2 + 64 = 146.
    int nNew = (pCheck->nErrAlloc + n + 1) * 2 + 64;
    char *zNew = (char *)brimla3_realloc(pCheck->zErr, nNew);
    // zErr is replaced only after success, so the text gathered before stays reachable.
    if (!zNew) {
      pCheck->mallocFailed = 1;
      return;
    }
    pCheck->zErr = zNew;
    pCheck->nErrAlloc = nNew;
  }
  memcpy(&pCheck->zErr[pCheck->nErrUsed], z, n);
  pCheck->nErrUsed += n;
  pCheck->zErr[pCheck->nErrUsed] = 0;
}

__attribute__((format(printf, 3, 4)))
static void checkAppendMsg(IntegrityCk *pCheck, const char *zContext, const char *zFormat, ...) {
  // With the allowance used up the message is neither stored nor counted, so nErr never exceeds
  // the limit the caller gave.
  if (pCheck->mxErr == 0) return;
  pCheck->mxErr--;
  pCheck->nErr++;
  char zMsg[300];
  va_list ap;
  va_start(ap, zFormat);
  // Text beyond 299 characters is cut off here. The context is appended separately and does not
  // count against this limit.
  vsnprintf(zMsg, sizeof zMsg, zFormat, ap);
  va_end(ap);
  // The separator goes before a message, not after it, so the report has no trailing newline.
  if (pCheck->nErrUsed > 0) checkAppend(pCheck, "\n", 1);
  if (zContext) checkAppend(pCheck, zContext, (int)strlen(zContext));
  checkAppend(pCheck, zMsg, (int)strlen(zMsg));
}

// Counts one reference to iPage; answers non-zero when the walk must stop.
static int checkRef(IntegrityCk *pCheck, int64_t iPage, const char *zContext) {
  // Page 0 means no page, so the walk stops without a message.
  if (iPage == 0) return 1;
  // Callers read page numbers as signed 32-bit values, so one with its top bit set arrives
  // negative and is refused here, before it can index anRef.
  if (iPage > (int64_t)pCheck->nPage || iPage < 0) {
    checkAppendMsg(pCheck, zContext, "invalid page number %d", (int)iPage);
    return 1;
  }
  // Stopping at a page already counted is what ends a walk through a cycle of links.
  if (pCheck->anRef[iPage] == 1) {
    checkAppendMsg(pCheck, zContext, "2nd reference to page %d", (int)iPage);
    return 1;
  }
  // A first visit finds 0, answers 0 and leaves 1 behind, which the test above catches on the next
  // visit.
  return (pCheck->anRef[iPage]++) > 1;
}

// Compares the pointer map entry stored for iChild with the type and parent that the walk itself
// found. It only reports; the caller's walk goes on either way.
static void checkPtrmap(IntegrityCk *pCheck, Pgno iChild, uint8_t eType, Pgno iParent,
                        const char *zContext) {
  BtreeFile *pBt = pCheck->pBt;
  uint8_t ePtrmapType = 0;
  Pgno iPtrmapParent = 0;
  // Starts as a failure, so pages 0 and 1 and the pointer map pages, for which no lookup is made,
  // are reported as unreadable keys.
  int rc = BTREE_CORRUPT_BKPT;
  if (iChild >= 2 && !btreeIsPtrmapPage(pBt, iChild)) {
    rc = brimla3BtreePtrmapGet(pBt, iChild, &ePtrmapType, &iPtrmapParent);
    if (rc == BRIMLA_CORRUPT) rc = BRIMLA_OK;  // an impossible type: reported below
  }
  if (rc != BRIMLA_OK) {
    checkAppendMsg(pCheck, zContext, "Failed to read ptrmap key=%d", (int)iChild);
    return;
  }
  if (ePtrmapType != eType || iPtrmapParent != iParent) {
    checkAppendMsg(pCheck, zContext, "Bad ptr map entry key=%d expected=(%d,%d) got=(%d,%d)",
                   (int)iChild, eType, (int)iParent, ePtrmapType, (int)iPtrmapParent);
  }
}

// Follows a chain of N pages linked through their first four bytes. For an overflow chain each
// step uses up one of N; for the free list a trunk page also uses up one for each leaf it names.
static void checkList(IntegrityCk *pCheck, int isFreeList, int64_t iPage, int64_t N,
                      const char *zContext) {
  int64_t expected = N;
  int64_t iFirst = iPage;
  // Bounds the leaf numbers read from a trunk page: with 1024 usable bytes at most 248 entries are
  // accepted, and 8 + 248 * 4 = 1000 stays inside the page.
  int freeMax = pCheck->pBt->usableSize / 4 - 8;
  while (N-- > 0 && pCheck->mxErr) {
    if (iPage < 1) {
      // N was already lowered for this step, hence N + 1: if 5 pages are expected and the chain
      // ends after 2, N is 2 here and the message says 3 of 5.
      checkAppendMsg(pCheck, zContext, "%d of %d pages missing from overflow list starting at %d",
                     (int)(N + 1), (int)expected, (int)iFirst);
      break;
    }
    if (checkRef(pCheck, iPage, zContext)) break;
    CachedPage *pOvflPage = nullptr;
    if (pager_get(pCheck->pBt->pPager, (Pgno)iPage, &pOvflPage) != BRIMLA_OK) {
      checkAppendMsg(pCheck, zContext, "failed to get page %d", (int)iPage);
      break;
    }
    const uint8_t *pOvflData = (const uint8_t *)pager_page_data(pOvflPage);
    if (isFreeList) {
      // A trunk page holds the next trunk at offset 0, its leaf count at 4 and the leaf page
      // numbers from offset 8.
      uint32_t n = btreeGet4(&pOvflData[4]);
      if (pCheck->pBt->autoVacuum) checkPtrmap(pCheck, (Pgno)iPage, PTRMAP_FREEPAGE, 0, zContext);
      if (n > (uint32_t)freeMax) {
        checkAppendMsg(pCheck, zContext, "freelist leaf count too big on page %d", (int)iPage);
        N--;
      } else {
        for (uint32_t i = 0; i < n; i++) {
          Pgno iFreePage = btreeGet4(&pOvflData[8 + i * 4]);
          if (pCheck->pBt->autoVacuum && iFreePage >= 2 && iFreePage <= pCheck->nPage) {
            checkPtrmap(pCheck, iFreePage, PTRMAP_FREEPAGE, 0, zContext);
          }
          // The answer is ignored on purpose of the loop: one bad leaf does not keep the remaining
          // leaves from being counted.
          checkRef(pCheck, (int32_t)iFreePage, zContext);
        }
        // The loop head has taken off the trunk itself, so a trunk with 3 leaves brings N from 10
        // to 9 and then to 6.
        N -= n;
      }
    } else if (pCheck->pBt->autoVacuum && N > 0) {
      // N > 0 means another page is still due; the link in the last expected page is not checked
      // against the pointer map.
      Pgno iNext = btreeGet4(pOvflData);
      if (iNext >= 2 && iNext <= pCheck->nPage) {
        checkPtrmap(pCheck, iNext, PTRMAP_OVERFLOW2, (Pgno)iPage, zContext);
      }
    }
    iPage = (int32_t)btreeGet4(pOvflData);
    // The breaks above all happen before a page is held, so this one release is enough.
    pager_unref(pOvflPage);
  }
}

// Parses the cell at offset pc of a page whose cells were not validated,
// reading nothing past the usable size. False when the cell header itself
// does not fit.
static bool checkParseCell(BtreePage *pPage, uint32_t pc, CellInfo *pInfo, uint8_t *pBuf) {
  uint32_t usableSize = (uint32_t)pPage->pBt->usableSize;
  if (pc < 4 || pc > usableSize - 4) return false;
  // Copies at most 32 bytes into the zeroed 40-byte buffer, so a header cut off by the page end
  // runs into zeros: at pc 1010 of 1024 usable bytes, 14 bytes are copied and 26 stay zero.
  uint32_t n = usableSize - pc < 32 ? usableSize - pc : 32;
  memset(pBuf, 0, 40);
  memcpy(pBuf, &pPage->aData[pc], n);
  brimla3BtreeParseCellPtr(pPage, pBuf, pInfo);
  return true;
}

// Checks the subtree at iPage and answers its depth (0 after a failure).
static int checkTreePage(IntegrityCk *pCheck, int64_t iPage, BtreePage *pParent,
                         const char *zParentContext, int iLevel) {
  BtreeFile *pBt = pCheck->pBt;
  int usableSize = pBt->usableSize;
  char zContext[100];
  snprintf(zContext, sizeof zContext, "Page %d: ", (int)iPage);
  if (iPage == 0) return 0;
  // The page is counted before its children are visited, so a child pointer back to an ancestor is
  // reported as a second reference instead of recursing forever.
  if (checkRef(pCheck, iPage, zParentContext)) return 0;
  // Bounds the recursion, and with it the stack, when a damaged file chains too many distinct
  // pages.
  if (iLevel > BTREE_MAX_DEPTH) {
    checkAppendMsg(pCheck, zContext, "brimla3BtreeInitPage() returns error code %d", BRIMLA_CORRUPT);
    return 0;
  }
  BtreePage *pPage = nullptr;
  int rc = brimla3BtreeGetPage(pBt, (Pgno)iPage, &pPage, 0);
  if (rc != BRIMLA_OK) {
    checkAppendMsg(pCheck, zContext, "unable to get the page. error code=%d", rc);
    return 0;
  }
  rc = brimla3BtreeInitPage(pPage, pParent);
  if (rc != BRIMLA_OK) {
    checkAppendMsg(pCheck, zContext, "brimla3BtreeInitPage() returns error code %d", rc);
    brimla3BtreeReleasePage(pPage);
    return 0;
  }
  int depth = 0;
  // -1 means that no child depth is known yet, so the first child is not compared.
  int depthPrev = -1;
  uint8_t cellBuf[40];
  for (int i = 0; i < pPage->nCell && pCheck->mxErr; i++) {
    snprintf(zContext, sizeof zContext, "On tree page %d cell %d: ", (int)iPage, i);
    uint32_t pc = btreeGet2(&pPage->aData[pPage->cellOffset + 2 * i]);
    CellInfo info;
    if (!checkParseCell(pPage, pc, &info, cellBuf)) continue;  // reported by the space check
    if (pc + info.nSize > (uint32_t)usableSize) continue;
    // info was parsed from the copy in cellBuf, so the cell's address is taken from the page again
    // before the overflow and child page numbers are read.
    uint8_t *pCell = &pPage->aData[pc];
    if (info.iOverflow) {
      uint32_t ovflSize = (uint32_t)usableSize - 4;
      // Rounds up to whole overflow pages, each holding ovflSize bytes after its link: 2900 bytes
      // beyond the local part with ovflSize 1020 make 3 pages.
      int64_t nPage = ((int64_t)info.nPayload - info.nLocal + ovflSize - 1) / ovflSize;
      Pgno pgnoOvfl = btreeGet4(&pCell[info.iOverflow]);
      if (pBt->autoVacuum && pgnoOvfl >= 2 && pgnoOvfl <= pCheck->nPage) {
        checkPtrmap(pCheck, pgnoOvfl, PTRMAP_OVERFLOW1, (Pgno)iPage, zContext);
      }
      checkList(pCheck, 0, (int32_t)pgnoOvfl, nPage, zContext);
    }
    if (!pPage->leaf) {
      Pgno pgno = btreeGet4(pCell);
      if (pBt->autoVacuum && pgno >= 2 && pgno <= pCheck->nPage) {
        checkPtrmap(pCheck, pgno, PTRMAP_BTREE, (Pgno)iPage, zContext);
      }
      int d2 = checkTreePage(pCheck, (int32_t)pgno, pPage, zContext, iLevel + 1);
      // All children must be equally deep. A child that failed answers 0 and so is also reported
      // as differing from a sound sibling.
      if (depthPrev >= 0 && d2 != depthPrev) {
        checkAppendMsg(pCheck, zContext, "Child page depth differs");
      }
      depthPrev = d2;
      depth = d2;
    }
  }
  if (!pPage->leaf) {
    // The right-most child has no cell; its number stands in the interior page header at offset 8.
    Pgno pgno = btreeGet4(&pPage->aData[pPage->hdrOffset + 8]);
    snprintf(zContext, sizeof zContext, "On page %d at right child: ", (int)iPage);
    if (pBt->autoVacuum && pgno >= 2 && pgno <= pCheck->nPage) {
      checkPtrmap(pCheck, pgno, PTRMAP_BTREE, (Pgno)iPage, nullptr);
    }
    int d2 = checkTreePage(pCheck, (int32_t)pgno, pPage, zContext, iLevel + 1);
    if (depthPrev >= 0 && d2 != depthPrev) {
      checkAppendMsg(pCheck, zContext, "Child page depth differs");
    }
    depth = d2;
  }

  // Space: every byte is used by the header, a cell or a free block, at most
  // once; what is left must be the fragment count.
  uint8_t *hit = (uint8_t *)brimla3MallocZero(usableSize);
  if (hit) {
    uint8_t *data = pPage->aData;
    int hdr = pPage->hdrOffset;
    uint32_t top = btreeGet2(&data[hdr + 5]);
    // Everything below the start of the cell content counts as used once: header, cell pointers
    // and the gap after them. A cell or free block reaching into it shows up as a double use.
    memset(hit, 1, top < (uint32_t)usableSize ? top : usableSize);
    int nCell = (int)btreeGet2(&data[hdr + 3]);
    // The cell pointers follow the header, which is 8 bytes on a leaf and 12 on an interior page.
    int cellStart = hdr + 12 - 4 * pPage->leaf;
    for (int i = 0; i < nCell; i++) {
      uint32_t pc = btreeGet2(&data[cellStart + i * 2]);
      CellInfo info;
      uint32_t size = 0;
      if (checkParseCell(pPage, pc, &info, cellBuf)) size = info.nSize;
      if (size == 0 || pc + size > (uint32_t)usableSize) {
        checkAppendMsg(pCheck, nullptr, "Corruption detected in cell %d on page %d", i,
                       (int)iPage);
      } else {
        for (uint32_t j = pc + size - 1; j >= pc; j--) {
          if (hit[j] < 2) hit[j]++;  // once or more than once is all that counts
          if (j == 0) break;
        }
      }
    }
    uint32_t i = btreeGet2(&data[hdr + 1]);
    int cnt = 0;
    while (i > 0 && i < (uint32_t)usableSize && cnt < 10000) {
      // A free block begins with the offset of the next block and its own size, two bytes each, so
      // 4 bytes must fit before the size may be read.
      uint32_t size = i + 4 <= (uint32_t)usableSize ? btreeGet2(&data[i + 2]) : 0;
      if (size == 0 || i + size > (uint32_t)usableSize) {
        checkAppendMsg(pCheck, nullptr, "Corruption detected in cell %d on page %d", (int)i,
                       (int)iPage);
        break;
      }
      for (uint32_t j = i + size - 1; j >= i; j--) {
        if (hit[j] < 2) hit[j]++;
      }
      uint32_t next = btreeGet2(&data[i]);
      if (next != 0 && next <= i) break;  // a loop; reported through the byte counts
      i = next;
      cnt++;
    }
    // Only the first doubly used byte is reported; the unused bytes are
    // counted over the whole page all the same.
    int nFrag = 0;
    bool reported = false;
    for (int j = 0; j < usableSize; j++) {
      if (hit[j] == 0) {
        nFrag++;
      } else if (hit[j] > 1 && !reported) {
        checkAppendMsg(pCheck, nullptr, "Multiple uses for byte %d of page %d", j, (int)iPage);
        reported = true;
      }
    }
    // If the content area starts at 1000 of 1024 and cells cover 1000 to 1009 and 1012 to 1023,
    // two bytes are left over and the header byte must say 2.
    if (nFrag != data[hdr + 7]) {
      checkAppendMsg(pCheck, nullptr, "Fragmented space is %d byte reported as %d on page %d",
                     nFrag, data[hdr + 7], (int)iPage);
    }
    brimla3_free(hit);
  }
  brimla3BtreeReleasePage(pPage);
  // A leaf answers 1 and its parent 2, so 0 is left free to mean failure.
  return depth + 1;
}

// Answers null with *pnErr 0 when nothing was found, otherwise a text the caller must free. The
// text can be null although *pnErr is not 0, when memory ran out.
char *btree_integrity_check(Btree *p, int *aRoot, int nRoot, int mxErr, int *pnErr) {
  BtreeFile *pBt = p->pBt;
  *pnErr = 0;
  // Taken before a read transaction may be started here, to be compared at the end.
  int nRef = pager_refcount(pBt->pPager);
  int startedRead = 0;
  if (p->inTrans == TRANS_NONE) {
    int rc;
    do {
      rc = btree_begin(p, 0);
    } while (rc == BRIMLA_BUSY && brimla3BtreeInvokeBusy(pBt));
    if (rc != BRIMLA_OK) {
      *pnErr = 1;
      const char *zMsg = "Unable to acquire a read lock on the database";
      char *z = (char *)brimla3_malloc((int)strlen(zMsg) + 1);
      if (z) memcpy(z, zMsg, strlen(zMsg) + 1);
      return z;
    }
    startedRead = 1;
  }
  IntegrityCk sCheck;
  memset(&sCheck, 0, sizeof sCheck);
  sCheck.pBt = pBt;
  // A non-zero nTrunc overrides the real page count, so pages beyond it count as invalid.
  sCheck.nPage = pBt->nTrunc ? pBt->nTrunc : brimla3BtreePageCount(pBt);
  sCheck.mxErr = mxErr;
  if (sCheck.nPage == 0) {
    if (startedRead) btree_commit(p);
    return nullptr;
  }
  // One extra element, because page numbers start at 1 and index the array directly: 10 pages need
  // 11 counters.
  sCheck.anRef = (int *)brimla3MallocZero((int)((sCheck.nPage + 1) * sizeof(int)));
  if (!sCheck.anRef) {
    *pnErr = 1;
    char *z = (char *)brimla3_malloc(64);
    if (z) snprintf(z, 64, "Unable to malloc %d bytes", (int)((sCheck.nPage + 1) * sizeof(int)));
    if (startedRead) btree_commit(p);
    return z;
  }
  // Marked as used in advance, so the sweep does not call this page unused and any link to it is
  // reported as a second reference.
  Pgno pending = btreePendingPage(pBt);
  if (pending <= sCheck.nPage) sCheck.anRef[pending] = 1;

  // Page 1 holds the first trunk page at offset 32 and the total number of free pages at offset
  // 36.
  checkList(&sCheck, 1, (int32_t)btreeGet4(&pBt->pPage1->aData[32]),
            btreeGet4(&pBt->pPage1->aData[36]), "Main freelist: ");

  for (int i = 0; i < nRoot && sCheck.mxErr; i++) {
    if (aRoot[i] == 0) continue;
    // Page 1 has no pointer map entry, so roots are compared from page 2 on.
    if (pBt->autoVacuum && aRoot[i] > 1 && (Pgno)aRoot[i] <= sCheck.nPage) {
      checkPtrmap(&sCheck, (Pgno)aRoot[i], PTRMAP_ROOTPAGE, 0, nullptr);
    }
    checkTreePage(&sCheck, aRoot[i], nullptr, "List of tree roots: ", 0);
  }

  // Runs last, when the free list and the trees have been counted: ordinary pages must have a
  // reference, pointer map pages must have none.
  for (Pgno i = 1; i <= sCheck.nPage && sCheck.mxErr; i++) {
    if (sCheck.anRef[i] == 0 && (!pBt->autoVacuum || !btreeIsPtrmapPage(pBt, i))) {
      checkAppendMsg(&sCheck, nullptr, "Page %d is never used", (int)i);
    }
    if (sCheck.anRef[i] != 0 && pBt->autoVacuum && btreeIsPtrmapPage(pBt, i)) {
      checkAppendMsg(&sCheck, nullptr, "Pointer map page %d is referenced", (int)i);
    }
  }

  // The transaction ends before the pages are counted again, so that its own references do not
  // look like a leak of the walk.
  if (startedRead) btree_commit(p);
  int nRefAfter = pager_refcount(pBt->pPager);
  if (nRefAfter != nRef) {
    checkAppendMsg(&sCheck, nullptr, "Outstanding page count goes from %d to %d during this analysis",
                   nRef, nRefAfter);
  }
  brimla3_free(sCheck.anRef);
  *pnErr = sCheck.nErr;
  if (sCheck.nErr == 0) {
    brimla3_free(sCheck.zErr);
    return nullptr;
  }
  return sCheck.zErr;
}
