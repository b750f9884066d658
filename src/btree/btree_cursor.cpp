// Cursors: opening and closing, saving and restoring positions around tree
// changes, moving (root, child, parent, first, last, next, previous),
// searching (btree_moveto) and payload access, including overflow chains.
//
// Between calls a valid cursor holds one reference: its current page. That
// page's parent links hold the path up to the root, so moving to the parent
// needs no fetch.
#include "btree/btree_int.h"
#include "util/mem.h"

// ---- saving positions ----------------------------------------------------

// The chain cache describes the entry under the cursor, so it goes whenever
// the cursor moves (an incremental-blob cursor normally never does) or the
// tree may change beneath it.
static void btreeInvalidateCursorCache(BtreeCursor *pCur) {
  if (!pCur->aOverflow) return;
  brimla3_free(pCur->aOverflow);
  pCur->aOverflow = nullptr;
}

// Serves changes that may affect any chain of the file, so it visits the cursors of all
// connections linked to pBt.
void brimla3BtreeInvalidateOverflowCache(BtreeFile *pBt) {
  for (BtreeCursor *p = pBt->pCursor; p; p = p->pNext) btreeInvalidateCursorCache(p);
}

// Turns a valid cursor into a saved one that holds no page. State and page change only after the
// key has been copied, so a failed save leaves the cursor valid where it was.
static int btreeSaveCursorPosition(BtreeCursor *pCur) {
  int64_t nKey = 0;
  int rc = btree_key_size(pCur, &nKey);
  if (rc != BRIMLA_OK) return rc;
  pCur->nKey = nKey;
  if (!pCur->pPage->intKey) {
    // An empty key still gets a buffer, because btree_moveto refuses a null key on a tree without
    // integer keys.
    void *pKey = brimla3_malloc((int)nKey > 0 ? (int)nKey : 1);
    if (!pKey) return BRIMLA_NOMEM;
    rc = btree_key(pCur, 0, (uint32_t)nKey, pKey);
    if (rc != BRIMLA_OK) {
      brimla3_free(pKey);
      return rc;
    }
    pCur->pKey = pKey;
  }
  brimla3BtreeReleasePage(pCur->pPage);
  pCur->pPage = nullptr;
  pCur->eState = CURSOR_REQUIRESEEK;
  btreeInvalidateCursorCache(pCur);
  return BRIMLA_OK;
}

// Must run before a tree changes under its cursors. iRoot 0 stands for all trees, and pExcept is
// the cursor making the change. After a failure the cursors handled so far stay saved, which is
// harmless since they seek again on next use.
int brimla3BtreeSaveAllCursors(BtreeFile *pBt, Pgno iRoot, BtreeCursor *pExcept) {
  for (BtreeCursor *p = pBt->pCursor; p; p = p->pNext) {
    if (p != pExcept && (iRoot == 0 || p->pgnoRoot == iRoot) && p->eState == CURSOR_VALID) {
      int rc = btreeSaveCursorPosition(p);
      if (rc != BRIMLA_OK) return rc;
    }
  }
  return BRIMLA_OK;
}

void brimla3BtreeClearCursorPosition(BtreeCursor *pCur) {
  brimla3_free(pCur->pKey);
  pCur->pKey = nullptr;
  // A saved state without its key could not be restored, so it becomes invalid; other states are
  // kept.
  if (pCur->eState == CURSOR_REQUIRESEEK) pCur->eState = CURSOR_INVALID;
}

// Brings a saved cursor back to its key, or near it if the entry is gone. The comparison result
// goes to skip: negative when the cursor now stands on a smaller entry, positive on a larger one.
// btree_next and btree_previous use it to avoid passing over an entry.
int brimla3BtreeRestoreCursor(BtreeCursor *pCur) {
  // In the fault state skip holds an error code instead of a comparison result.
  if (pCur->eState == CURSOR_FAULT) return pCur->skip;
  if (pCur->eState != CURSOR_REQUIRESEEK) return BRIMLA_OK;
  // A blob handle is tied to one entry and must not land silently on a neighbour.
  if (pCur->isIncrblobHandle) return BRIMLA_ABORT;
  pCur->eState = CURSOR_INVALID;
  // The saved key leaves the cursor before the seek: the seek starts at the
  // root, which clears (and frees) the cursor's saved position.
  void *pKey = pCur->pKey;
  pCur->pKey = nullptr;
  int rc = btree_moveto(pCur, pKey, pCur->nKey, 0, &pCur->skip);
  if (rc == BRIMLA_OK) {
    brimla3_free(pKey);
  } else {
    pCur->pKey = pKey;  // freed with the cursor's position later
  }
  return rc;
}

// ---- open and close ------------------------------------------------------

static int btreeDefaultCompare(void *, int n1, const void *p1, int n2, const void *p2) {
  // Compares the common prefix bytewise and lets the length decide a tie, so "ab" sorts before
  // "abc".
  int n = n1 < n2 ? n1 : n2;
  int c = n > 0 ? memcmp(p1, p2, n) : 0;
  if (c == 0) c = n1 - n2;
  return c;
}

int btree_cursor_open(Btree *p, int iTable, int wrFlag, BtreeCompare xCmp, void *pArg,
                      BtreeCursor **ppCur) {
  BtreeFile *pBt = p->pBt;
  *ppCur = nullptr;
  if (wrFlag && pBt->readOnly) return BRIMLA_READONLY;
  int rc;
  if (wrFlag) {
    // A reader of another connection on a shared file keeps writers out.
    rc = brimla3BtreeCheckReadLocks(p, (Pgno)iTable, nullptr);
    if (rc != BRIMLA_OK) return rc;
  }
  // Set before the retry loop, whose busy call is given pBt alone and not the connection.
  pBt->pBusyBtree = p;
  if (pBt->pPage1 == nullptr) {
    // A temporary read transaction, held until no cursor or transaction remains.
    do {
      rc = brimla3BtreeLockBtree(pBt);
    } while (rc == BRIMLA_BUSY && brimla3BtreeInvokeBusy(pBt));
    if (rc != BRIMLA_OK) return rc;
  }
  // The first test ran before page 1 was locked, so the flag is looked at again.
  if (wrFlag && pBt->readOnly) {
    rc = BRIMLA_READONLY;
    goto fail;
  }
  if (iTable == 1 && brimla3BtreePageCount(pBt) == 0) {
    rc = BRIMLA_EMPTY;
    goto fail;
  }
  if (iTable <= 0) {
    rc = BTREE_CORRUPT_BKPT;
    goto fail;
  }
  {
    // The enclosing block gives pCur its own scope; C++ does not allow the earlier jumps to fail
    // to pass its initialization.
    BtreeCursor *pCur = (BtreeCursor *)brimla3MallocZero(sizeof(BtreeCursor));
    if (!pCur) {
      rc = BRIMLA_NOMEM;
      goto fail;
    }
    pCur->pgnoRoot = (Pgno)iTable;
    // The root page is held from the start. The cursor is linked into the list only after this
    // succeeds, so the failure path has nothing to unlink.
    rc = brimla3BtreeGetAndInitPage(pBt, pCur->pgnoRoot, &pCur->pPage, nullptr);
    if (rc != BRIMLA_OK) {
      brimla3_free(pCur);
      goto fail;
    }
    pCur->xCompare = xCmp ? xCmp : btreeDefaultCompare;
    pCur->pArg = pArg;
    pCur->pBtree = p;
    pCur->pBt = pBt;
    pCur->wrFlag = (uint8_t)(wrFlag ? 1 : 0);
    pCur->pNext = pBt->pCursor;
    if (pCur->pNext) pCur->pNext->pPrev = pCur;
    pBt->pCursor = pCur;
    // The cursor stands on no entry until a move or a search places it.
    pCur->eState = CURSOR_INVALID;
    *ppCur = pCur;
    return BRIMLA_OK;
  }
fail:
  // Gives up the lock taken above unless another cursor or a transaction still needs it.
  brimla3BtreeUnlockIfUnused(pBt);
  return rc;
}

int btree_cursor_close(BtreeCursor *pCur) {
  if (!pCur) return BRIMLA_OK;
  BtreeFile *pBt = pCur->pBt;
  brimla3BtreeClearCursorPosition(pCur);
  if (pCur->pPrev) {
    pCur->pPrev->pNext = pCur->pNext;
  } else {
    pBt->pCursor = pCur->pNext;
  }
  if (pCur->pNext) pCur->pNext->pPrev = pCur->pPrev;
  // The cursor has left the list and gives back its page before the unlock, which depends on no
  // cursor remaining.
  brimla3BtreeReleasePage(pCur->pPage);
  brimla3BtreeUnlockIfUnused(pBt);
  btreeInvalidateCursorCache(pCur);
  brimla3_free(pCur);
  return BRIMLA_OK;
}

// ---- moving --------------------------------------------------------------

static void btreeGetCellInfo(BtreeCursor *pCur) {
  // nSize 0 marks info as out of date. Code that changes pPage or idx must reset it, or sizes and
  // pointers of the previous cell would be used.
  if (pCur->info.nSize == 0) brimla3BtreeParseCell(pCur->pPage, pCur->idx, &pCur->info);
}

static int btreeIsRootPage(BtreePage *pPage) {
  BtreePage *pParent = pPage->pParent;
  if (pParent == nullptr) return 1;
  // When page 1 is an interior page without cells, its single child acts as the root, and climbing
  // further would find no entry.
  if (pParent->pgno == 1 && pParent->nCell == 0) return 1;
  return 0;
}

// Moves the cursor's one reference from a page to its child. It can fail after pPage has changed,
// so callers mark the cursor invalid on an error.
static int btreeMoveToChild(BtreeCursor *pCur, Pgno newPgno) {
  BtreePage *pNewPage = nullptr;
  BtreePage *pOldPage = pCur->pPage;
  int rc = brimla3BtreeGetAndInitPage(pCur->pBt, newPgno, &pNewPage, pOldPage);
  if (rc != BRIMLA_OK) return rc;
  // Remembers which slot led here, which is how btreeMoveToParent finds its way back. For the
  // right-most child this is nCell.
  pNewPage->idxParent = (uint16_t)pCur->idx;
  pOldPage->idxShift = 0;
  brimla3BtreeReleasePage(pOldPage);
  pCur->pPage = pNewPage;
  pCur->idx = 0;
  pCur->info.nSize = 0;
  // Only a root may be empty; a child without cells would leave idx pointing at nothing.
  if (pNewPage->nCell < 1) return BTREE_CORRUPT_BKPT;
  return BRIMLA_OK;
}

// The page must have a parent, so callers ask btreeIsRootPage first. Afterwards idx is the slot of
// the child just left, and equals nCell after the right-most child.
static void btreeMoveToParent(BtreeCursor *pCur) {
  BtreePage *pPage = pCur->pPage;
  BtreePage *pParent = pPage->pParent;
  // The parent is referenced before the child is released, because the child's link may be all
  // that keeps it in memory.
  pager_ref(pParent->pDbPage);
  int idxParent = pPage->idxParent;
  brimla3BtreeReleasePage(pPage);
  pCur->pPage = pParent;
  pCur->info.nSize = 0;
  pCur->idx = idxParent;
}

// The start of each search and edge move. It drops a saved key and the chain cache, and leaves the
// state invalid when the tree is empty, which callers test.
int brimla3BtreeMoveToRoot(BtreeCursor *pCur) {
  BtreeFile *pBt = pCur->pBt;
  if (pCur->eState == CURSOR_FAULT) return pCur->skip;
  brimla3BtreeClearCursorPosition(pCur);
  btreeInvalidateCursorCache(pCur);
  BtreePage *pRoot = pCur->pPage;
  if (pRoot && pRoot->pgno == pCur->pgnoRoot) {
    // already there
  } else {
    // The root is fetched before the old page is released, so a failed fetch still leaves pPage a
    // page that the cursor owns.
    int rc = brimla3BtreeGetAndInitPage(pBt, pCur->pgnoRoot, &pRoot, nullptr);
    if (rc != BRIMLA_OK) {
      pCur->eState = CURSOR_INVALID;
      return rc;
    }
    brimla3BtreeReleasePage(pCur->pPage);
    pCur->pPage = pRoot;
  }
  pCur->idx = 0;
  pCur->info.nSize = 0;
  if (pRoot->nCell == 0 && !pRoot->leaf) {
    // Only page 1 may be an interior page without cells (its content moved
    // to one child that did not fit back).
    if (pRoot->pgno != 1) {
      pCur->eState = CURSOR_INVALID;
      return BTREE_CORRUPT_BKPT;
    }
    Pgno subpage = btreeGet4(&pRoot->aData[pRoot->hdrOffset + 8]);
    pCur->eState = CURSOR_VALID;
    int rc = btreeMoveToChild(pCur, subpage);
    if (rc != BRIMLA_OK) {
      pCur->eState = CURSOR_INVALID;
      return rc;
    }
  }
  pCur->eState = pCur->pPage->nCell > 0 ? CURSOR_VALID : CURSOR_INVALID;
  return BRIMLA_OK;
}

// Starts from the cell at idx rather than from the first one, so btree_next can use it in the
// middle of a page. Each child is entered at idx 0.
static int btreeMoveToLeftmost(BtreeCursor *pCur) {
  BtreePage *pPage;
  int rc = BRIMLA_OK;
  while (rc == BRIMLA_OK && !(pPage = pCur->pPage)->leaf) {
    Pgno pgno = btreeGet4(btreeFindCell(pPage, pCur->idx));
    rc = btreeMoveToChild(pCur, pgno);
  }
  return rc;
}

static int btreeMoveToRightmost(BtreeCursor *pCur) {
  BtreePage *pPage;
  int rc = BRIMLA_OK;
  while (rc == BRIMLA_OK && !(pPage = pCur->pPage)->leaf) {
    Pgno pgno = btreeGet4(&pPage->aData[pPage->hdrOffset + 8]);
    // Set before descending, so that idxParent of the child records the right-most slot.
    pCur->idx = pPage->nCell;
    rc = btreeMoveToChild(pCur, pgno);
  }
  if (rc == BRIMLA_OK) {
    pCur->idx = pCur->pPage->nCell - 1;
    pCur->info.nSize = 0;
  }
  return rc;
}

// To the root, then down one edge of the tree; *pRes = 1 for an empty tree.
static int btreeMoveToEdge(BtreeCursor *pCur, int *pRes, int (*xDescend)(BtreeCursor *)) {
  int rc = brimla3BtreeMoveToRoot(pCur);
  if (rc != BRIMLA_OK) return rc;
  if (pCur->eState == CURSOR_INVALID) {
    *pRes = 1;
    return BRIMLA_OK;
  }
  *pRes = 0;
  rc = xDescend(pCur);
  if (rc != BRIMLA_OK) pCur->eState = CURSOR_INVALID;
  return rc;
}

int btree_first(BtreeCursor *pCur, int *pRes) {
  return btreeMoveToEdge(pCur, pRes, btreeMoveToLeftmost);
}

int btree_last(BtreeCursor *pCur, int *pRes) {
  return btreeMoveToEdge(pCur, pRes, btreeMoveToRightmost);
}

int btree_next(BtreeCursor *pCur, int *pRes) {
  int rc = brimla3BtreeRestoreCursor(pCur);
  if (rc != BRIMLA_OK) return rc;
  if (pCur->eState == CURSOR_INVALID) {
    *pRes = 1;
    return BRIMLA_OK;
  }
  // The restore already landed on a larger entry, which is the next one. With keys 1, 5 and 9, a
  // cursor saved on 5 before its deletion may come back on 9 and must not step past it.
  if (pCur->skip > 0) {
    pCur->skip = 0;
    *pRes = 0;
    return BRIMLA_OK;
  }
  pCur->skip = 0;
  btreeInvalidateCursorCache(pCur);
  for (;;) {
    BtreePage *pPage = pCur->pPage;
    // On an interior page the left child of the following cell holds what comes right after the
    // current entry, so the step is followed by a descent.
    pCur->idx++;
    pCur->info.nSize = 0;
    if (pCur->idx >= pPage->nCell) {
      if (!pPage->leaf) {
        // Past the last cell the remaining entries lie under the right-most child. idx equals
        // nCell here, which makes the later climb pass this page.
        rc = btreeMoveToChild(pCur, btreeGet4(&pPage->aData[pPage->hdrOffset + 8]));
        if (rc == BRIMLA_OK) rc = btreeMoveToLeftmost(pCur);
        if (rc != BRIMLA_OK) pCur->eState = CURSOR_INVALID;
        *pRes = 0;
        return rc;
      }
      do {
        // The leaf is used up. Climbing goes on while the slot left behind is the right-most one;
        // reaching the root that way means the end of the tree.
        if (btreeIsRootPage(pPage)) {
          *pRes = 1;
          pCur->eState = CURSOR_INVALID;
          return BRIMLA_OK;
        }
        btreeMoveToParent(pCur);
        pPage = pCur->pPage;
      } while (pCur->idx >= pPage->nCell);
      *pRes = 0;
      // In a table tree an interior position is only a separator.
      if (pPage->leafData) continue;
      return BRIMLA_OK;
    }
    *pRes = 0;
    // On an interior page the new cell's left subtree comes before the cell itself, so the move
    // goes down to its first entry.
    if (pPage->leaf) return BRIMLA_OK;
    rc = btreeMoveToLeftmost(pCur);
    if (rc != BRIMLA_OK) pCur->eState = CURSOR_INVALID;
    return rc;
  }
}

int btree_previous(BtreeCursor *pCur, int *pRes) {
  int rc = brimla3BtreeRestoreCursor(pCur);
  if (rc != BRIMLA_OK) return rc;
  if (pCur->eState == CURSOR_INVALID) {
    *pRes = 1;
    return BRIMLA_OK;
  }
  // The mirror of btree_next: the restore landed on a smaller entry, which already is the previous
  // one.
  if (pCur->skip < 0) {
    pCur->skip = 0;
    *pRes = 0;
    return BRIMLA_OK;
  }
  pCur->skip = 0;
  btreeInvalidateCursorCache(pCur);
  for (;;) {
    BtreePage *pPage = pCur->pPage;
    // Entries just before an interior cell are in its left child, so the previous one is the
    // right-most there.
    if (!pPage->leaf) {
      Pgno pgno = btreeGet4(btreeFindCell(pPage, pCur->idx));
      rc = btreeMoveToChild(pCur, pgno);
      if (rc == BRIMLA_OK) rc = btreeMoveToRightmost(pCur);
      if (rc != BRIMLA_OK) pCur->eState = CURSOR_INVALID;
      *pRes = 0;
      return rc;
    }
    // Slot 0 has nothing to its left on this page. After the climb, idx is the slot of the subtree
    // just left, and the cell before it is next in line.
    while (pCur->idx == 0) {
      if (btreeIsRootPage(pPage)) {
        pCur->eState = CURSOR_INVALID;
        *pRes = 1;
        return BRIMLA_OK;
      }
      btreeMoveToParent(pCur);
      pPage = pCur->pPage;
    }
    pCur->idx--;
    pCur->info.nSize = 0;
    *pRes = 0;
    if (pPage->leafData && !pPage->leaf) {
      // A separator: continue into the left neighbour's right-most entry.
      Pgno pgno = btreeGet4(btreeFindCell(pPage, pCur->idx));
      rc = btreeMoveToChild(pCur, pgno);
      if (rc == BRIMLA_OK) rc = btreeMoveToRightmost(pCur);
      if (rc != BRIMLA_OK) pCur->eState = CURSOR_INVALID;
      return rc;
    }
    return BRIMLA_OK;
  }
}

// Binary search from the root to a leaf. *pRes compares the entry reached with the key: negative
// if it is smaller, 0 if equal, positive if larger, and -1 for an empty tree. An inexact search
// ends on the last cell compared, which may lie on either side of the key.
int btree_moveto(BtreeCursor *pCur, const void *pKey, int64_t nKey, int biasRight, int *pRes) {
  int rc = brimla3BtreeMoveToRoot(pCur);
  if (rc != BRIMLA_OK) return rc;
  if (pCur->eState == CURSOR_INVALID) {
    *pRes = -1;
    return BRIMLA_OK;
  }
  BtreeFile *pBt = pCur->pBt;
  for (;;) {
    BtreePage *pPage = pCur->pPage;
    int c = -1;
    int lwr = 0;
    int upr = pPage->nCell - 1;
    if (!pPage->intKey && pKey == nullptr) return BTREE_CORRUPT_BKPT;
    // With biasRight the first probe is the last cell, so a key beyond the end of the page is
    // settled by one comparison.
    pCur->idx = biasRight ? upr : (upr + lwr) / 2;
    if (lwr <= upr) {
      for (;;) {
        // idx has just changed, so the parsed cell must not be reused.
        pCur->info.nSize = 0;
        uint8_t *pCell = btreeFindCell(pPage, pCur->idx) + pPage->childPtrSize;
        if (pPage->intKey) {
          uint64_t nCellKey;
          // Where entries carry data, its size is stored ahead of the integer key and has to be
          // stepped over.
          if (pPage->hasData) {
            uint32_t dummy;
            pCell += brimla3GetVarint32(pCell, &dummy);
          }
          brimla3GetVarint(pCell, &nCellKey);
          int64_t cellKey = (int64_t)nCellKey;
          c = cellKey < nKey ? -1 : (cellKey > nKey ? 1 : 0);
        } else {
          btreeGetCellInfo(pCur);
          int64_t nCellKey = pCur->info.nKey;
          // The whole key lies on this page and is compared in place; otherwise it is first
          // gathered from its overflow pages.
          if (nCellKey <= pCur->info.nLocal) {
            c = pCur->xCompare(pCur->pArg, (int)nCellKey, pCur->info.pCell + pCur->info.nHeader,
                               (int)nKey, pKey);
          } else {
            // Key larger than a page can plausibly hold is damage.
            if (nCellKey > (int64_t)brimla3BtreePageCount(pBt) * pBt->usableSize) {
              return BTREE_CORRUPT_BKPT;
            }
            uint8_t *pCellKey = (uint8_t *)brimla3_malloc((int)nCellKey);
            if (!pCellKey) return BRIMLA_NOMEM;
            rc = btree_key(pCur, 0, (uint32_t)nCellKey, pCellKey);
            if (rc != BRIMLA_OK) {
              brimla3_free(pCellKey);
              return rc;
            }
            c = pCur->xCompare(pCur->pArg, (int)nCellKey, pCellKey, (int)nKey, pKey);
            brimla3_free(pCellKey);
          }
        }
        if (c == 0) {
          pCur->info.nKey = nKey;
          // In a table tree the match is only a separator and the entry itself is in the left
          // child. Setting lwr to this cell makes the code below descend there.
          if (pPage->leafData && !pPage->leaf) {
            lwr = pCur->idx;
            upr = lwr - 1;
            break;
          }
          pCur->info.nSize = 0;
          *pRes = 0;
          return BRIMLA_OK;
        }
        if (c < 0) {
          // Seeking 25 among 10, 20 and 30: 20 is smaller, so lwr becomes 2; 30 is larger, so upr
          // becomes 1 and the loop ends. A leaf then answers 1 on 30, an interior page descends
          // left of 30.
          lwr = pCur->idx + 1;
        } else {
          upr = pCur->idx - 1;
        }
        if (lwr > upr) break;
        pCur->idx = (lwr + upr) / 2;
      }
    }
    pCur->info.nSize = 0;
    Pgno chldPg;
    if (pPage->leaf) {
      chldPg = 0;
    } else if (lwr >= pPage->nCell) {
      chldPg = btreeGet4(&pPage->aData[pPage->hdrOffset + 8]);
    } else {
      chldPg = btreeGet4(btreeFindCell(pPage, lwr));
    }
    if (chldPg == 0) {
      *pRes = c;
      return BRIMLA_OK;
    }
    // lwr is the slot of the child chosen, and btreeMoveToChild stores it as the way back.
    pCur->idx = lwr;
    rc = btreeMoveToChild(pCur, chldPg);
    if (rc != BRIMLA_OK) {
      pCur->eState = CURSOR_INVALID;
      return rc;
    }
  }
}

// ---- reading entries -----------------------------------------------------

int btree_eof(BtreeCursor *pCur) { return pCur->eState != CURSOR_VALID; }

// A cursor on no entry reports size 0 with success. For integer keys the value is the key itself,
// not a length.
int btree_key_size(BtreeCursor *pCur, int64_t *pSize) {
  int rc = brimla3BtreeRestoreCursor(pCur);
  if (rc != BRIMLA_OK) return rc;
  if (pCur->eState == CURSOR_INVALID) {
    *pSize = 0;
  } else {
    btreeGetCellInfo(pCur);
    *pSize = pCur->info.nKey;
  }
  return BRIMLA_OK;
}

int btree_data_size(BtreeCursor *pCur, uint32_t *pSize) {
  int rc = brimla3BtreeRestoreCursor(pCur);
  if (rc != BRIMLA_OK) return rc;
  if (pCur->eState == CURSOR_INVALID) {
    *pSize = 0;
  } else {
    btreeGetCellInfo(pCur);
    *pSize = pCur->info.nData;
  }
  return BRIMLA_OK;
}

// Copies (eOp 0) or writes (eOp 1) amt bytes of the entry's payload, at
// offset into the key, or into the data when skipKey is set.
static int btreeAccessPayload(BtreeCursor *pCur, uint32_t offset, uint32_t amt, uint8_t *pBuf,
                              int skipKey, int eOp) {
  BtreePage *pPage = pCur->pPage;
  BtreeFile *pBt = pCur->pBt;
  int rc;
  btreeGetCellInfo(pCur);
  uint8_t *aPayload = pCur->info.pCell + pCur->info.nHeader;
  // An integer key is stored in the cell header, so it takes no room in the payload.
  uint64_t nKey = pPage->intKey ? 0 : (uint64_t)pCur->info.nKey;
  // Kept in 64 bits, so that adding the key size and amt cannot wrap around the range check below.
  uint64_t off = offset;
  if (skipKey) off += nKey;
  if (off + amt > nKey + pCur->info.nData) return BRIMLA_ERROR;
  uint32_t nLocal = pCur->info.nLocal;
  if (off < nLocal) {
    uint32_t a = amt;
    // Splits a request at the end of the local part: with nLocal 100, offset 90 and amt 50, 10
    // bytes come from the page and 40 from the start of the first overflow page.
    if (a + off > nLocal) a = nLocal - (uint32_t)off;
    if (eOp) {
      // The pager must be told before the page image changes, so that the change belongs to the
      // transaction.
      rc = pager_write(pPage->pDbPage);
      if (rc != BRIMLA_OK) return rc;
      memcpy(&aPayload[off], pBuf, a);
    } else {
      memcpy(pBuf, &aPayload[off], a);
    }
    off = 0;
    pBuf += a;
    amt -= a;
  } else {
    // From here on off counts from the start of the overflow chain.
    off -= nLocal;
  }
  if (amt > 0) {
    uint32_t ovflSize = (uint32_t)pBt->usableSize - 4;
    // The number of the first overflow page follows the local payload directly.
    Pgno nextPage = btreeGet4(&aPayload[nLocal]);
    uint32_t nOvfl = (uint32_t)(((uint64_t)pCur->info.nPayload - nLocal + ovflSize - 1) / ovflSize);
    uint32_t iIdx = 0;
    // Only blob handles pay for the cache. Its zeroed entries mean not yet known, as 0 is never a
    // page of a chain.
    if (pCur->isIncrblobHandle && !pCur->aOverflow && nOvfl > 0) {
      pCur->aOverflow = (Pgno *)brimla3MallocZero((int)(sizeof(Pgno) * nOvfl));
      if (!pCur->aOverflow) return BRIMLA_NOMEM;
    }
    // Start at the cached page for this offset, when known.
    if (pCur->aOverflow && pCur->aOverflow[off / ovflSize]) {
      // With 1020 bytes per page, offset 2500 starts at index 2 with 460 bytes to skip, without
      // visiting the pages before it.
      iIdx = (uint32_t)(off / ovflSize);
      nextPage = pCur->aOverflow[iIdx];
      off = off % ovflSize;
    }
    // The first pages of the walk are remembered, so that a chain running
    // back into itself is noticed; longer loops end at the page count bound.
    Pgno aSeen[32];
    int nSeen = 0;
    for (; amt > 0 && nextPage; iIdx++) {
      if (iIdx >= nOvfl) return BTREE_CORRUPT_BKPT;  // chain longer than the payload
      for (int s = 0; s < nSeen; s++) {
        if (aSeen[s] == nextPage) return BTREE_CORRUPT_BKPT;
      }
      if (nSeen < (int)(sizeof aSeen / sizeof aSeen[0])) aSeen[nSeen++] = nextPage;
      if (pCur->aOverflow) pCur->aOverflow[iIdx] = nextPage;
      // The wanted bytes lie further on, so only the link of this page is asked for.
      if (off >= ovflSize) {
        rc = brimla3BtreeGetOverflowPage(pBt, nextPage, nullptr, &nextPage);
        if (rc != BRIMLA_OK) return rc;
        off -= ovflSize;
      } else {
        BtreePage *pOvfl = nullptr;
        if (nextPage < 2 || nextPage > brimla3BtreePageCount(pBt)) return BTREE_CORRUPT_BKPT;
        rc = brimla3BtreeGetPage(pBt, nextPage, &pOvfl, 0);
        if (rc != BRIMLA_OK) return rc;
        uint8_t *aData = pOvfl->aData;
        // The next link is read before the page is released. The payload starts after these four
        // bytes, hence off + 4 below.
        nextPage = btreeGet4(aData);
        uint32_t a = amt;
        if (a + off > ovflSize) a = ovflSize - (uint32_t)off;
        if (eOp) {
          // Never write into a page that someone else is using as a tree page.
          rc = pager_page_refcount(pOvfl->pDbPage) == 1 ? pager_write(pOvfl->pDbPage)
                                                         : BTREE_CORRUPT_BKPT;
          if (rc == BRIMLA_OK) {
            pOvfl->cellsChecked = 0;
            memcpy(&aData[off + 4], pBuf, a);
          }
        } else {
          memcpy(pBuf, &aData[off + 4], a);
        }
        // Released before rc is tested, so a refused write does not leave the page referenced.
        brimla3BtreeReleasePage(pOvfl);
        if (rc != BRIMLA_OK) return rc;
        off = 0;
        amt -= a;
        pBuf += a;
      }
    }
  }
  // The chain ended before the requested bytes were reached.
  if (amt > 0) return BTREE_CORRUPT_BKPT;
  return BRIMLA_OK;
}

int btree_key(BtreeCursor *pCur, uint32_t offset, uint32_t amt, void *pBuf) {
  int rc = brimla3BtreeRestoreCursor(pCur);
  if (rc != BRIMLA_OK) return rc;
  if (pCur->eState != CURSOR_VALID) return BRIMLA_ERROR;
  // An integer key has no bytes to copy; btree_key_size delivers it.
  if (pCur->pPage->intKey) return BTREE_CORRUPT_BKPT;
  return btreeAccessPayload(pCur, offset, amt, (uint8_t *)pBuf, 0, 0);
}

int btree_data(BtreeCursor *pCur, uint32_t offset, uint32_t amt, void *pBuf) {
  int rc = brimla3BtreeRestoreCursor(pCur);
  if (rc != BRIMLA_OK) return rc;
  if (pCur->eState != CURSOR_VALID) return BRIMLA_ERROR;
  return btreeAccessPayload(pCur, offset, amt, (uint8_t *)pBuf, 1, 0);
}

// Answers a pointer into the page itself, covering just the part stored locally. With nLocal 100,
// a key of 80 bytes gives 80 for the key and 20 for the data; a key of 300 gives 100 and 0.
// Callers must compare *pAmt with the full size and stop using the pointer once the cursor moves
// or the page changes.
static const void *btreeFetchPayload(BtreeCursor *pCur, int *pAmt, int skipKey) {
  BtreePage *pPage = pCur->pPage;
  btreeGetCellInfo(pCur);
  uint8_t *aPayload = pCur->info.pCell + pCur->info.nHeader;
  uint32_t nKey = pPage->intKey ? 0 : (uint32_t)pCur->info.nKey;
  int nLocal;
  if (skipKey) {
    aPayload += nKey;
    nLocal = (int)pCur->info.nLocal - (int)nKey;
    if (nLocal < 0) nLocal = 0;
  } else {
    nLocal = pCur->info.nLocal;
    if ((uint32_t)nLocal > nKey) nLocal = (int)nKey;
  }
  *pAmt = nLocal;
  return aPayload;
}

const void *btree_key_fetch(BtreeCursor *pCur, int *pAmt) {
  // A saved cursor is not restored here but answers null, so a caller has to restore it first, for
  // example through btree_key_size.
  if (pCur->eState != CURSOR_VALID) {
    *pAmt = 0;
    return nullptr;
  }
  return btreeFetchPayload(pCur, pAmt, 0);
}

const void *btree_data_fetch(BtreeCursor *pCur, int *pAmt) {
  if (pCur->eState != CURSOR_VALID) {
    *pAmt = 0;
    return nullptr;
  }
  return btreeFetchPayload(pCur, pAmt, 1);
}

int btree_flags(BtreeCursor *pCur) {
  if (brimla3BtreeRestoreCursor(pCur) != BRIMLA_OK) return 0;
  BtreePage *pPage = pCur->pPage;
  // Answers the first byte of the page header, or 0 when the cursor has no page or could not be
  // restored.
  return pPage ? pPage->aData[pPage->hdrOffset] : 0;
}

// Makes the cursor a blob handle. Besides enabling the chain cache, this gives up seeking again:
// once its position is saved, later use answers BRIMLA_ABORT.
void btree_cache_overflow(BtreeCursor *pCur) {
  btreeInvalidateCursorCache(pCur);
  pCur->isIncrblobHandle = 1;
}

// Overwrites data bytes in place. The size of the entry cannot change, since btreeAccessPayload
// refuses a range beyond its end.
int btree_put_data(BtreeCursor *pCur, uint32_t offset, uint32_t amt, const void *z) {
  if (pCur->eState == CURSOR_FAULT) return pCur->skip;
  // Tested directly instead of restoring, as the write must go to the entry the handle was opened
  // on.
  if (pCur->eState == CURSOR_REQUIRESEEK) return BRIMLA_ABORT;
  if (!pCur->wrFlag) return BRIMLA_READONLY;
  if (pCur->pBt->inTransaction != TRANS_WRITE) {
    return pCur->pBt->readOnly ? BRIMLA_READONLY : BRIMLA_ERROR;
  }
  int rc = brimla3BtreeCheckReadLocks(pCur->pBtree, pCur->pgnoRoot, pCur);
  if (rc != BRIMLA_OK) return rc;
  // Only entries with integer keys may be changed this way; altering bytes of an index entry could
  // break the order of its tree.
  if (pCur->eState != CURSOR_VALID || !pCur->pPage->intKey) return BRIMLA_ERROR;
  return btreeAccessPayload(pCur, offset, amt, (uint8_t *)z, 1, 1);
}
