// Changing trees: btree_insert, btree_delete and the balance algorithm that
// keeps every page within its space (quick balance for appends, the
// three-sibling rebalance, deepening and shallowing the root). README.md
// explains the algorithm.
#include "btree/btree_int.h"
#include "util/mem.h"

// Gives the cached child pgno the parent pNewParent and index idx; in an
// auto-vacuum file also records the child's pointer-map entry.
static int btreeReparentPage(BtreeFile *pBt, Pgno pgno, BtreePage *pNewParent, int idx) {
  // Page number 0 names no page, so a zero child pointer is damage.
  if (pgno == 0) return BTREE_CORRUPT_BKPT;
  // A child that is not in the cache has no record to correct. Its parent is passed in when the
  // page is later loaded, as brimla3BtreeGetAndInitPage shows.
  CachedPage *pDbPage = pager_lookup(pBt->pPager, pgno);
  if (pDbPage) {
    BtreePage *pThis = (BtreePage *)pager_page_extra(pDbPage);
    if (pThis->isInit) {
      if (pThis->pParent != pNewParent) {
        BtreePage *pOld = pThis->pParent;
        pThis->pParent = pNewParent;
        // A child's record holds one reference on its parent. The new parent is referenced before
        // the old one is let go, so the counts match the pParent links.
        pager_ref(pNewParent->pDbPage);
        if (pOld) brimla3BtreeReleasePage(pOld);
      }
      pThis->idxParent = (uint16_t)idx;
    }
    pager_unref(pDbPage);
  }
  // The pointer map lives in the file, so its entry is due even when the child is not cached.
  if (pBt->autoVacuum) return brimla3BtreePtrmapPut(pBt, pgno, PTRMAP_BTREE, pNewParent->pgno);
  return BRIMLA_OK;
}

// Child i is named by the first four bytes of cell i, and the right-most child, kept in the
// header, gets index nCell. A page with 3 cells thus hands out indices 0 to 3. On failure the
// children already visited keep their new parent.
int brimla3BtreeReparentChildPages(BtreePage *pPage) {
  if (pPage->leaf) return BRIMLA_OK;
  BtreeFile *pBt = pPage->pBt;
  for (int i = 0; i < pPage->nCell; i++) {
    int rc = btreeReparentPage(pBt, btreeGet4(btreeFindCell(pPage, i)), pPage, i);
    if (rc != BRIMLA_OK) return rc;
  }
  // A zero idxShift tells btreeBalanceNonroot that it may trust idxParent instead of searching the
  // parent.
  pPage->idxShift = 0;
  return btreeReparentPage(pBt, btreeGet4(&pPage->aData[pPage->hdrOffset + 8]), pPage,
                           pPage->nCell);
}

// Appending to a table: the new right-most leaf takes the overflow cell
// alone and the old leaf keeps all its cells.
static int btreeBalanceQuick(BtreePage *pPage, BtreePage *pParent) {
  BtreeFile *pBt = pPage->pBt;
  uint8_t *pCell = pPage->aOvfl[0].pCell;
  int szCell = brimla3BtreeCellSizePtr(pPage, pCell);
  BtreePage *pNew = nullptr;
  Pgno pgnoNew;
  int rc = brimla3BtreeAllocatePage(pBt, &pNew, &pgnoNew, 0, 0);
  if (rc != BRIMLA_OK) return rc;
  brimla3BtreeZeroPage(pNew, pPage->aData[0]);
  brimla3BtreeAssemblePage(pNew, 1, &pCell, &szCell);
  // The cell now lives on the new page, so the old one must forget it and have its free space
  // worked out again.
  pPage->nOverflow = 0;
  brimla3BtreeComputeFree(pPage);
  pNew->pParent = pParent;
  pager_ref(pParent->pDbPage);

  // The separator: this page as child, keyed by its last row id.
  CellInfo info;
  brimla3BtreeParseCell(pPage, pPage->nCell - 1, &info);
  // The separator has a row id and no data, so a small buffer is enough. It must stay in scope
  // until the parent has been balanced at the end, because an overflowing cell is recorded by
  // pointer.
  uint8_t parentCell[64];
  int parentSize;
  rc = brimla3BtreeFillInCell(pParent, parentCell, nullptr, info.nKey, nullptr, 0, 0, &parentSize);
  if (rc == BRIMLA_OK) {
    int parentIdx = pParent->nCell;
    rc = brimla3BtreeInsertCell(pParent, parentIdx, parentCell, parentSize, nullptr, 4);
    if (rc == BRIMLA_OK) {
      // The parent used to reach this page through its right-most pointer. Now the separator names
      // it and the right-most pointer names the new leaf. With 3 cells in the parent, the
      // separator becomes cell 3, this page keeps index 3 and the new leaf gets index 4.
      btreePut4(brimla3BtreeFindOverflowCell(pParent, parentIdx), pPage->pgno);
      btreePut4(&pParent->aData[pParent->hdrOffset + 8], pgnoNew);
      pNew->idxParent = (uint16_t)(parentIdx + 1);
    }
  }
  if (rc == BRIMLA_OK && pBt->autoVacuum) {
    rc = brimla3BtreePtrmapPut(pBt, pgnoNew, PTRMAP_BTREE, pParent->pgno);
    if (rc == BRIMLA_OK) rc = brimla3BtreePtrmapPutOvfl(pNew, 0);
  }
  brimla3BtreeReleasePage(pNew);
  if (rc != BRIMLA_OK) return rc;
  // The extra separator may have overflowed the parent, so balancing goes on one level up.
  return brimla3BtreeBalance(pParent, 0);
}

// Redistributes the cells of pPage and up to two neighbours over as many
// pages as they need, then balances the parent.
static int btreeBalanceNonroot(BtreePage *pPage) {
  BtreeFile *pBt = pPage->pBt;
  BtreePage *pParent = pPage->pParent;
  int rc = pager_write(pParent->pDbPage);
  if (rc != BRIMLA_OK) return rc;

  // The shortcut needs a table leaf with a single overflow cell behind its last entry, and that
  // leaf must be the parent's right-most child. Only then can the new leaf be hung on the end
  // without touching a sibling.
  if (pPage->leaf && pPage->leafData && pPage->intKey && pPage->nOverflow == 1 &&
      pPage->aOvfl[0].idx == pPage->nCell && pParent->pgno != 1 &&
      btreeGet4(&pParent->aData[pParent->hdrOffset + 8]) == pPage->pgno) {
    return btreeBalanceQuick(pPage, pParent);
  }

  // apOld and apNew own page references that the cleanup releases. The variables stand up here
  // because C++ forbids a goto that enters the scope of an initialised variable past its
  // initialisation, which is also why later blocks have their own braces.
  BtreePage *apOld[BTREE_NB] = {};
  BtreePage *apCopy[BTREE_NB] = {};
  BtreePage *apNew[BTREE_NB + 2] = {};
  Pgno pgnoOld[BTREE_NB] = {};
  Pgno pgnoNew[BTREE_NB + 2] = {};
  uint8_t *apDiv[BTREE_NB] = {};
  int cntNew[BTREE_NB + 2] = {};
  int szNew[BTREE_NB + 2] = {};
  int nOld = 0, nNew = 0, nDiv = 0;
  int nMaxCells = 0;
  uint8_t **apCell = nullptr;
  int *szCell = nullptr;
  uint8_t *aCopyBase = nullptr;
  uint8_t *aSpace = nullptr;
  uint8_t *aFrom = nullptr;
  int iSpace = 0;
  int nCell = 0;
  int k = 0;
  int i, j;
  int idx, nxDiv;
  int leafCorrection, leafData, usableSpace, pageFlags;
  int usableSize = pBt->usableSize;
  int pageSize = pBt->pageSize;

  // This page's index in the parent.
  if (pParent->idxShift) {
    Pgno pgno = pPage->pgno;
    for (idx = 0; idx < pParent->nCell; idx++) {
      if (btreeGet4(btreeFindCell(pParent, idx)) == pgno) break;
    }
    if (idx == pParent->nCell && btreeGet4(&pParent->aData[pParent->hdrOffset + 8]) != pgno) {
      return BTREE_CORRUPT_BKPT;
    }
  } else {
    idx = pPage->idxParent;
  }
  if (idx > pParent->nCell) return BTREE_CORRUPT_BKPT;

  pager_ref(pParent->pDbPage);  // held until the end, whatever happens to pPage

  // Chooses the run of neighbouring children, with this page in the middle where possible. Taking
  // BTREE_NB as 3 and a parent with 5 cells (children 0 to 5): index 2 gives children 1 to 3,
  // index 0 gives 0 to 2, and index 5 is pulled back from 4 to 3, giving 3 to 5. A parent with one
  // cell gives children 0 and 1, and the loop stops early.
  nxDiv = idx - 1;
  if (nxDiv + BTREE_NB > pParent->nCell) nxDiv = pParent->nCell - BTREE_NB + 1;
  if (nxDiv < 0) nxDiv = 0;
  for (i = 0, k = nxDiv; i < BTREE_NB; i++, k++) {
    if (k < pParent->nCell) {
      apDiv[i] = btreeFindCell(pParent, k);
      nDiv++;
      pgnoOld[i] = btreeGet4(apDiv[i]);
    } else if (k == pParent->nCell) {
      pgnoOld[i] = btreeGet4(&pParent->aData[pParent->hdrOffset + 8]);
    } else {
      break;
    }
    // Two children naming one page, or a child naming its parent, is damage.
    for (j = 0; j < i; j++) {
      if (pgnoOld[j] == pgnoOld[i]) {
        rc = BTREE_CORRUPT_BKPT;
        goto balance_cleanup;
      }
    }
    if (pgnoOld[i] == pParent->pgno || pgnoOld[i] == 1) {
      rc = BTREE_CORRUPT_BKPT;
      goto balance_cleanup;
    }
    if (pBt->autoVacuum) {
      // The pointer map names every child's parent: a free page or a page
      // of another tree is refused before it is rewritten.
      uint8_t eType = 0;
      Pgno iOwner = 0;
      rc = brimla3BtreePtrmapGet(pBt, pgnoOld[i], &eType, &iOwner);
      if (rc == BRIMLA_OK && (eType != PTRMAP_BTREE || iOwner != pParent->pgno)) {
        rc = BTREE_CORRUPT_BKPT;
      }
      if (rc != BRIMLA_OK) goto balance_cleanup;
    }
    rc = brimla3BtreeGetAndInitPage(pBt, pgnoOld[i], &apOld[i], pParent);
    if (rc != BRIMLA_OK) goto balance_cleanup;
    apOld[i]->idxParent = (uint16_t)k;
    nOld++;
    // Room for the page's cells, its overflow cells and one separator from the parent.
    nMaxCells += 1 + apOld[i]->nCell + apOld[i]->nOverflow;
  }
  if (nOld == 0) {
    rc = BTREE_CORRUPT_BKPT;
    goto balance_cleanup;
  }
  // Siblings must be of one kind with the page being balanced.
  pageFlags = pPage->aData[0];
  // The new pages are all built with this one flag byte, so a sibling of another kind would have
  // its cells misread.
  for (i = 0; i < nOld; i++) {
    if (apOld[i]->aData[0] != pageFlags) {
      rc = BTREE_CORRUPT_BKPT;
      goto balance_cleanup;
    }
  }

  // Rounding up to a multiple of four, for example 13 to 16, keeps the page copies behind the two
  // arrays well aligned.
  nMaxCells = (nMaxCells + 3) & ~3;
  {
    // One allocation holds, in order, the cell pointers, the cell sizes, BTREE_NB page copies,
    // five pages of room for separators and one origin byte per cell.
    int64_t nBytes = (int64_t)nMaxCells * (int64_t)(sizeof(uint8_t *) + sizeof(int) + 1) +
                     (int64_t)pageSize * (5 + BTREE_NB) + 64;
    apCell = (uint8_t **)brimla3_malloc((int)nBytes);
    if (!apCell) {
      rc = BRIMLA_NOMEM;
      goto balance_cleanup;
    }
    szCell = (int *)&apCell[nMaxCells];
    aCopyBase = (uint8_t *)&szCell[nMaxCells];
    aSpace = &aCopyBase[pageSize * BTREE_NB];
    aFrom = &aSpace[5 * pageSize];
  }
  // Copies of the old pages: their cells are read from here while the
  // originals are rebuilt.
  for (i = 0; i < nOld; i++) {
    BtreePage *pCopy = (BtreePage *)brimla3_malloc(sizeof(BtreePage));
    if (!pCopy) {
      rc = BRIMLA_NOMEM;
      goto balance_cleanup;
    }
    // The copied record is pointed at the copied image, so cells looked up through it stay
    // readable once the original is wiped. It takes no page references, so a plain free disposes
    // of it.
    memcpy(pCopy, apOld[i], sizeof(BtreePage));
    pCopy->aData = &aCopyBase[pageSize * i];
    memcpy(pCopy->aData, apOld[i]->aData, pageSize);
    apCopy[i] = pCopy;
  }

  // Gather every cell, with the separators of the parent between them.
  leafCorrection = pPage->leaf * 4;
  leafData = pPage->leafData && pPage->leaf;
  for (i = 0; i < nOld; i++) {
    BtreePage *pOld = apCopy[i];
    int limit = pOld->nCell + pOld->nOverflow;
    for (j = 0; j < limit; j++) {
      apCell[nCell] = brimla3BtreeFindOverflowCell(pOld, j);
      szCell[nCell] = brimla3BtreeCellSizePtr(pOld, apCell[nCell]);
      aFrom[nCell] = (uint8_t)i;
      for (int a = 0; a < pOld->nOverflow; a++) {
        if (pOld->aOvfl[a].pCell == apCell[nCell]) {
          // 0xFF marks a cell that came from none of the old page images, so its pointer-map entry
          // is written wherever it lands.
          aFrom[nCell] = 0xFF;
          break;
        }
      }
      nCell++;
    }
    if (i < nOld - 1) {
      int sz = brimla3BtreeCellSizePtr(pParent, apDiv[i]);
      if (leafData) {
        // The slot is nxDiv on each round, because dropping one separator moves the next into its
        // place.
        rc = brimla3BtreeDropCell(pParent, nxDiv, sz);
        if (rc != BRIMLA_OK) goto balance_cleanup;
      } else {
        szCell[nCell] = sz;
        uint8_t *pTemp = &aSpace[iSpace];
        iSpace += sz;
        // The separator is copied out before the drop gives up its bytes in the parent.
        memcpy(pTemp, apDiv[i], sz);
        // Going down to a leaf, the separator loses its child pointer: 20 bytes in the parent
        // count as 16 here. On interior pages all 20 stay.
        apCell[nCell] = pTemp + leafCorrection;
        aFrom[nCell] = 0xFF;
        rc = brimla3BtreeDropCell(pParent, nxDiv, sz);
        if (rc != BRIMLA_OK) goto balance_cleanup;
        szCell[nCell] -= leafCorrection;
        if (!pOld->leaf) {
          // The separator goes down with the left page's right-most child.
          memcpy(apCell[nCell], &pOld->aData[8], 4);
        } else if (szCell[nCell] < 4) {
          // Cells are counted as at least four bytes long. A 6-byte separator would leave 2 on a
          // leaf and is recorded as 4.
          szCell[nCell] = 4;
        }
        nCell++;
      }
    }
  }

  // Distribute: fill pages from the left, then even out each boundary.
  usableSpace = usableSize - 12 + leafCorrection;
  {
    int subtotal = 0;
    for (i = 0, k = 0; i < nCell; i++) {
      subtotal += szCell[i] + 2;
      if (subtotal > usableSpace) {
        // BTREE_NB + 1 is the last slot of the arrays. The limit also ends the loop when a table
        // cell is larger than a whole page, since that cell would otherwise be retried for ever.
        if (k >= BTREE_NB + 1) {
          rc = BTREE_CORRUPT_BKPT;
          goto balance_cleanup;
        }
        szNew[k] = subtotal - szCell[i];
        // cntNew[k] is the index just past page k's last cell. If cell 2 is the first that does
        // not fit, cntNew[0] is 2. In an index tree or on interior pages cell 2 then goes up as
        // separator and the next page starts at 3. On table leaves nothing goes up, so i steps
        // back and the next page starts at 2.
        cntNew[k] = i;
        if (leafData) i--;
        subtotal = 0;
        k++;
      }
    }
    szNew[k] = subtotal;
    cntNew[k] = nCell;
    k++;
  }
  // Filling from the left can leave the last page nearly empty, so cells move right across each
  // boundary while the right page stays no fuller than the left. Cell r leaves the left page and
  // cell d enters the right one. On table leaves they are the same cell; elsewhere d is the old
  // separator and r becomes the new one. With 800 bytes left, 100 right and cells costing 200, one
  // move gives 600 and 300; a second would give 400 and 500 and is refused.
  for (i = k - 1; i > 0; i--) {
    int szRight = szNew[i];
    int szLeft = szNew[i - 1];
    int r = cntNew[i - 1] - 1;
    int d = r + 1 - leafData;
    while (r >= 0 && (szRight == 0 || szRight + szCell[d] + 2 <= szLeft - (szCell[r] + 2))) {
      szRight += szCell[d] + 2;
      szLeft -= szCell[r] + 2;
      cntNew[i - 1]--;
      r = cntNew[i - 1] - 1;
      d = r + 1 - leafData;
    }
    // Each page must keep at least one cell, so the boundaries have to rise strictly.
    if (r < 0 || (i > 1 && cntNew[i - 1] <= cntNew[i - 2])) {
      rc = BTREE_CORRUPT_BKPT;
      goto balance_cleanup;
    }
    szNew[i] = szRight;
    szNew[i - 1] = szLeft;
  }

  // Reuse the old pages, allocate the others.
  for (i = 0; i < k; i++) {
    BtreePage *pNew;
    if (i < nOld) {
      pNew = apNew[i] = apOld[i];
      pgnoNew[i] = pgnoOld[i];
      // Ownership passes to apNew. Clearing the old entry keeps the cleanup from releasing the
      // reference twice, and nNew is raised before the result is tested so that a failed write
      // still gets its release.
      apOld[i] = nullptr;
      rc = pager_write(pNew->pDbPage);
      nNew++;
      if (rc != BRIMLA_OK) goto balance_cleanup;
    } else {
      rc = brimla3BtreeAllocatePage(pBt, &pNew, &pgnoNew[i], pgnoNew[i - 1], 0);
      if (rc != BRIMLA_OK) goto balance_cleanup;
      apNew[i] = pNew;
      nNew++;
    }
    // This wipes the original page; from here on its cells exist only in the copies.
    brimla3BtreeZeroPage(pNew, pageFlags);
  }
  while (i < nOld) {
    rc = brimla3BtreeFreePage(apOld[i]);
    if (rc != BRIMLA_OK) goto balance_cleanup;
    brimla3BtreeReleasePage(apOld[i]);
    apOld[i] = nullptr;
    i++;
  }
  // New siblings in ascending page order.
  for (i = 0; i < k - 1; i++) {
    int minI = i;
    for (j = i + 1; j < k; j++) {
      if (pgnoNew[j] < pgnoNew[minI]) minI = j;
    }
    if (minI > i) {
      Pgno t = pgnoNew[i];
      pgnoNew[i] = pgnoNew[minI];
      pgnoNew[minI] = t;
      BtreePage *pT = apNew[i];
      apNew[i] = apNew[minI];
      apNew[minI] = pT;
    }
  }

  // Place the cells and put the new separators into the parent.
  j = 0;
  for (i = 0; i < nNew; i++) {
    BtreePage *pNew = apNew[i];
    // j is the first cell of page i, which receives cells j up to but not including cntNew[i].
    brimla3BtreeAssemblePage(pNew, cntNew[i] - j, &apCell[j], &szCell[j]);
    if (pBt->autoVacuum) {
      for (int c = j; c < cntNew[i]; c++) {
        // A cell that stays on the same page number keeps its pointer-map entry. Page numbers are
        // compared, not positions, because the sort may have reordered the pages.
        if (aFrom[c] == 0xFF || apCopy[aFrom[c]]->pgno != pNew->pgno) {
          rc = brimla3BtreePtrmapPutOvfl(pNew, c - j);
          if (rc != BRIMLA_OK) goto balance_cleanup;
        }
      }
    }
    j = cntNew[i];
    if (i < nNew - 1 && j < nCell) {
      uint8_t *pCell = apCell[j];
      uint8_t *pTemp;
      int sz = szCell[j] + leafCorrection;
      if (!pNew->leaf) {
        // The cell going up leaves its child behind as the right-most child of the left page. Its
        // own pointer is replaced below by the number of that left page.
        memcpy(&pNew->aData[8], pCell, 4);
        pTemp = nullptr;
      } else if (leafData) {
        // Table leaves: the separator is the row id of the left page's last cell.
        CellInfo info;
        // Steps back to the last cell placed, which stays on its leaf while its row id is copied
        // into a fresh separator. The increment at the end of the block undoes this step.
        j--;
        brimla3BtreeParseCellPtr(pNew, apCell[j], &info);
        pCell = &aSpace[iSpace];
        rc = brimla3BtreeFillInCell(pParent, pCell, nullptr, info.nKey, nullptr, 0, 0, &sz);
        if (rc != BRIMLA_OK) goto balance_cleanup;
        iSpace += sz;
        pTemp = nullptr;
      } else {
        // sz already counts the child pointer an index leaf cell lacks, so the start moves back
        // four bytes to match. The real page number is stored after the insertion.
        pCell -= 4;
        pTemp = &aSpace[iSpace];
        iSpace += sz;
        // A leaf cell recorded as the 4-byte minimum may be shorter in
        // fact: measure it again as an interior cell.
        if (szCell[j] == 4) sz = brimla3BtreeCellSizePtr(pParent, pCell);
      }
      if (iSpace > 5 * pageSize) {
        rc = BTREE_CORRUPT_BKPT;
        goto balance_cleanup;
      }
      rc = brimla3BtreeInsertCell(pParent, nxDiv, pCell, sz, pTemp, 4);
      if (rc != BRIMLA_OK) goto balance_cleanup;
      btreePut4(brimla3BtreeFindOverflowCell(pParent, nxDiv), pNew->pgno);
      // An index separator may own an overflow chain, which now belongs to the parent. A table
      // separator has no data and needs no entry.
      if (pBt->autoVacuum && !leafData) {
        rc = brimla3BtreePtrmapPutOvfl(pParent, nxDiv);
        if (rc != BRIMLA_OK) goto balance_cleanup;
      }
      j++;
      nxDiv++;
    }
  }
  if ((pageFlags & PTF_LEAF) == 0) {
    // The right-most child of the whole group is no cell and was not gathered. It comes from the
    // copy because the original has been wiped.
    memcpy(&apNew[nNew - 1]->aData[8], &apCopy[nOld - 1]->aData[8], 4);
  }
  // The pointer behind the last new separator still names the last old sibling. It is the parent's
  // right-most pointer when no cell follows, otherwise the child pointer of the cell at nxDiv.
  if (nxDiv == pParent->nCell + pParent->nOverflow) {
    btreePut4(&pParent->aData[pParent->hdrOffset + 8], pgnoNew[nNew - 1]);
  } else {
    btreePut4(brimla3BtreeFindOverflowCell(pParent, nxDiv), pgnoNew[nNew - 1]);
  }

  // Children of the new pages and of the parent learn their parents.
  for (i = 0; i < nNew; i++) {
    rc = brimla3BtreeReparentChildPages(apNew[i]);
    if (rc != BRIMLA_OK) goto balance_cleanup;
  }
  rc = brimla3BtreeReparentChildPages(pParent);
  if (rc != BRIMLA_OK) goto balance_cleanup;

  // The parent may now be overfull, too empty or, as a root, without cells. This must run before
  // apCell is freed, since overflow cells of the parent may point into that memory.
  rc = brimla3BtreeBalance(pParent, 0);

balance_cleanup:
  for (i = 0; i < BTREE_NB; i++) brimla3_free(apCopy[i]);
  brimla3_free(apCell);
  // Entries handed over to apNew are null by now, so each page reference is dropped once.
  for (i = 0; i < nOld; i++) brimla3BtreeReleasePage(apOld[i]);
  for (i = 0; i < nNew; i++) brimla3BtreeReleasePage(apNew[i]);
  brimla3BtreeReleasePage(pParent);
  return rc;
}

// The root holds no cells: its only child takes its place.
static int btreeBalanceShallower(BtreePage *pPage) {
  if (pPage->leaf) return BRIMLA_OK;  // an empty tree
  BtreeFile *pBt = pPage->pBt;
  Pgno pgnoChild = btreeGet4(&pPage->aData[pPage->hdrOffset + 8]);
  BtreePage *pChild = nullptr;
  int rc;
  if (pgnoChild == pPage->pgno) return BTREE_CORRUPT_BKPT;
  if (pPage->pgno == 1) {
    rc = brimla3BtreeGetAndInitPage(pBt, pgnoChild, &pChild, pPage);
    if (rc != BRIMLA_OK) return rc;
    // Page 1 has 100 bytes less room than its child. The cells are placed anew instead of copying
    // the image, because the header starts at a different offset there.
    if (pChild->nFree >= 100) {
      // The child fits into page 1 behind the file header.
      int n = pChild->nCell;
      uint8_t **apCell = (uint8_t **)brimla3_malloc(n * (int)(sizeof(uint8_t *) + sizeof(int)) + 8);
      if (!apCell) {
        brimla3BtreeReleasePage(pChild);
        return BRIMLA_NOMEM;
      }
      int *szCell = (int *)&apCell[n];
      for (int i = 0; i < n; i++) {
        apCell[i] = btreeFindCell(pChild, i);
        szCell[i] = brimla3BtreeCellSizePtr(pChild, apCell[i]);
      }
      brimla3BtreeZeroPage(pPage, pChild->aData[0]);
      brimla3BtreeAssemblePage(pPage, n, apCell, szCell);
      // The right-most child pointer lies in the header, not in a cell, so it is carried over
      // separately.
      if (!pPage->leaf) {
        btreePut4(&pPage->aData[pPage->hdrOffset + 8], btreeGet4(&pChild->aData[8]));
      }
      brimla3_free(apCell);
      rc = brimla3BtreeFreePage(pChild);
      if (rc != BRIMLA_OK) {
        brimla3BtreeReleasePage(pChild);
        return rc;
      }
    }
    // Otherwise page 1 keeps the child as its only, right-most child.
  } else {
    rc = brimla3BtreeGetAndInitPage(pBt, pgnoChild, &pChild, pPage);
    if (rc != BRIMLA_OK) return rc;
    // The child's content moves into the root page, not the other way round, so the tree keeps its
    // root page number. The record still describes the old image and must be decoded again.
    memcpy(pPage->aData, pChild->aData, pBt->usableSize);
    pPage->isInit = 0;
    pPage->cellsChecked = 0;
    rc = brimla3BtreeInitChecked(pPage, nullptr);
    if (rc == BRIMLA_OK) rc = brimla3BtreeFreePage(pChild);
    if (rc != BRIMLA_OK) {
      brimla3BtreeReleasePage(pChild);
      return rc;
    }
  }
  // The former grandchildren are now direct children of the root, and overflow chains of the moved
  // cells now belong to the root page.
  rc = brimla3BtreeReparentChildPages(pPage);
  if (rc == BRIMLA_OK && pBt->autoVacuum) {
    for (int i = 0; i < pPage->nCell && rc == BRIMLA_OK; i++) {
      rc = brimla3BtreePtrmapPutOvfl(pPage, i);
    }
  }
  brimla3BtreeReleasePage(pChild);
  return rc;
}

// The root overflowed: its content moves to a new child, which is then
// rebalanced; the root becomes an interior page with that one child.
static int btreeBalanceDeeper(BtreePage *pPage) {
  BtreeFile *pBt = pPage->pBt;
  BtreePage *pChild = nullptr;
  Pgno pgnoChild;
  int rc = brimla3BtreeAllocatePage(pBt, &pChild, &pgnoChild, pPage->pgno, 0);
  if (rc != BRIMLA_OK) return rc;
  int usableSize = pBt->usableSize;
  uint8_t *data = pPage->aData;
  int hdr = pPage->hdrOffset;
  int brk = (int)btreeGet2(&data[hdr + 5]);
  uint8_t *cdata = pChild->aData;
  // The header and cell pointers move to offset 0 of the child while the cell content keeps its
  // offsets, so the pointers stay right. For a leaf on page 1 with 5 cells, 108 + 10 - 100 = 18
  // bytes are copied: 8 of header and 10 of pointers.
  memcpy(cdata, &data[hdr], pPage->cellOffset + 2 * pPage->nCell - hdr);
  memcpy(&cdata[brk], &data[brk], usableSize - brk);
  // A newly allocated page that is already decoded is in use elsewhere, which means the file is
  // damaged.
  if (pChild->isInit) {
    brimla3BtreeReleasePage(pChild);
    return BTREE_CORRUPT_BKPT;
  }
  pChild->cellsChecked = 0;
  rc = brimla3BtreeInitChecked(pChild, pPage);
  if (rc == BRIMLA_OK) {
    int nCopy = pPage->nOverflow;
    // Overflow cells are not part of the page image, so their records are handed over separately,
    // before the root is wiped.
    memcpy(pChild->aOvfl, pPage->aOvfl, nCopy * sizeof(pPage->aOvfl[0]));
    pChild->nOverflow = pPage->nOverflow;
    if (pChild->nOverflow) pChild->nFree = 0;
    pChild->idxParent = 0;
    brimla3BtreeZeroPage(pPage, pChild->aData[0] & ~PTF_LEAF);
    btreePut4(&pPage->aData[hdr + 8], pgnoChild);
    if (pBt->autoVacuum) {
      // Every cell, the overflow cells among them: the indices count both,
      // and a cell that stays on the child keeps the entry written here.
      rc = brimla3BtreePtrmapPut(pBt, pChild->pgno, PTRMAP_BTREE, pPage->pgno);
      for (int i = 0; rc == BRIMLA_OK && i < pChild->nCell + pChild->nOverflow; i++) {
        rc = brimla3BtreePtrmapPutOvfl(pChild, i);
      }
      if (rc == BRIMLA_OK) rc = brimla3BtreeReparentChildPages(pChild);
    }
  }
  // The root now has no cells and one right-most child, so the child is balanced with no siblings
  // and split over as many pages as it needs.
  if (rc == BRIMLA_OK) rc = btreeBalanceNonroot(pChild);
  brimla3BtreeReleasePage(pChild);
  return rc;
}

// Chooses the repair for one page; btreeBalanceNonroot calls back here for the parent, so changes
// climb towards the root. Pages below the root are also merged when more than two thirds empty
// (over 682 free of 1024 bytes), unless insert is set. A root is not judged by its free space: it
// is deepened on overflow and made shallower once it has no cells.
int brimla3BtreeBalance(BtreePage *pPage, int insert) {
  int rc = BRIMLA_OK;
  if (pPage->pParent == nullptr) {
    rc = pager_write(pPage->pDbPage);
    if (rc == BRIMLA_OK && pPage->nOverflow > 0) rc = btreeBalanceDeeper(pPage);
    if (rc == BRIMLA_OK && pPage->nCell == 0) rc = btreeBalanceShallower(pPage);
  } else if (pPage->nOverflow > 0 ||
             (!insert && pPage->nFree > pPage->pBt->usableSize * 2 / 3)) {
    rc = btreeBalanceNonroot(pPage);
  }
  return rc;
}

// ---- insert and delete ---------------------------------------------------

static int btreeCheckWritable(BtreeCursor *pCur) {
  BtreeFile *pBt = pCur->pBt;
  // A faulted cursor carries its error code in skip.
  if (pCur->eState == CURSOR_FAULT) return pCur->skip;
  // Both states are tested because a shared file may be in a write transaction that belongs to
  // another connection.
  if (pBt->inTransaction != TRANS_WRITE || pCur->pBtree->inTrans != TRANS_WRITE) {
    return pBt->readOnly ? BRIMLA_READONLY : BRIMLA_ERROR;
  }
  if (!pCur->wrFlag) return BRIMLA_PERM;
  return brimla3BtreeCheckReadLocks(pCur->pBtree, pCur->pgnoRoot, pCur);
}

int btree_insert(BtreeCursor *pCur, const void *pKey, int64_t nKey, const void *pData,
                 int nData, int nZero, int appendBias) {
  BtreeFile *pBt = pCur->pBt;
  int rc = btreeCheckWritable(pCur);
  if (rc != BRIMLA_OK) return rc;
  if (nData < 0 || nZero < 0) return BRIMLA_ERROR;
  brimla3BtreeClearCursorPosition(pCur);
  // Other cursors on this tree must save their positions before cells and pages move under them.
  rc = brimla3BtreeSaveAllCursors(pBt, pCur->pgnoRoot, pCur);
  if (rc != BRIMLA_OK) return rc;
  int loc = 0;
  rc = btree_moveto(pCur, pKey, nKey, appendBias, &loc);
  if (rc != BRIMLA_OK) return rc;
  BtreePage *pPage = pCur->pPage;
  // An index key's length must fit a positive 32-bit int, while a row id may be any 64-bit value.
  // The kind of tree is known once the cursor has a page.
  if (!pPage->intKey && (nKey < 0 || nKey > 0x7fffffff)) return BRIMLA_ERROR;
  uint8_t *newCell = (uint8_t *)brimla3_malloc(btreeMxCellSize(pBt));
  if (!newCell) return BRIMLA_NOMEM;
  int szNew = 0;
  rc = brimla3BtreeFillInCell(pPage, newCell, pKey, nKey, pData, nData, nZero, &szNew);
  if (rc != BRIMLA_OK) goto end_insert;
  {
    int idx = pCur->idx;
    pCur->info.nSize = 0;
    // Replacing an entry: on an interior page the new cell inherits the old child pointer, and the
    // old cell's overflow pages are given up before the cell itself is dropped.
    if (loc == 0 && pCur->eState == CURSOR_VALID) {
      rc = pager_write(pPage->pDbPage);
      if (rc != BRIMLA_OK) goto end_insert;
      uint8_t *oldCell = btreeFindCell(pPage, idx);
      if (!pPage->leaf) memcpy(newCell, oldCell, 4);
      int szOld = brimla3BtreeCellSizePtr(pPage, oldCell);
      rc = brimla3BtreeClearCell(pPage, oldCell);
      if (rc != BRIMLA_OK) goto end_insert;
      rc = brimla3BtreeDropCell(pPage, idx, szOld);
      if (rc != BRIMLA_OK) goto end_insert;
    } else if (loc < 0 && pPage->nCell > 0) {
      // The cursor may stop on either side of the gap. Inserting 25 among 10, 20, 30, it is on 20
      // and steps from index 1 to 2, or on 30, already at index 2.
      idx = ++pCur->idx;
    }
    rc = brimla3BtreeInsertCell(pPage, idx, newCell, szNew, nullptr, 0);
    if (rc == BRIMLA_OK) rc = brimla3BtreeBalance(pPage, 1);
    if (rc == BRIMLA_OK) rc = brimla3BtreeMoveToRoot(pCur);
  }
end_insert:
  // Freed after balancing, because an overflow cell is kept by pointer until it is placed on a
  // page.
  brimla3_free(newCell);
  return rc;
}

int btree_delete(BtreeCursor *pCur) {
  BtreeFile *pBt = pCur->pBt;
  int rc = btreeCheckWritable(pCur);
  if (rc != BRIMLA_OK) return rc;
  // The position may have been saved when another cursor changed the tree, so it is looked up
  // again before use.
  rc = brimla3BtreeRestoreCursor(pCur);
  if (rc != BRIMLA_OK) return rc;
  BtreePage *pPage = pCur->pPage;
  if (pCur->eState != CURSOR_VALID || pCur->idx >= pPage->nCell) return BRIMLA_ERROR;
  rc = brimla3BtreeSaveAllCursors(pBt, pCur->pgnoRoot, pCur);
  if (rc != BRIMLA_OK) return rc;
  rc = pager_write(pPage->pDbPage);
  if (rc != BRIMLA_OK) return rc;
  uint8_t *pCell = btreeFindCell(pPage, pCur->idx);
  Pgno pgnoChild = 0;
  // The subtree to the left of the entry outlives it, so its page number is kept for the
  // successor.
  if (!pPage->leaf) pgnoChild = btreeGet4(pCell);
  rc = brimla3BtreeClearCell(pPage, pCell);
  if (rc != BRIMLA_OK) return rc;
  if (!pPage->leaf) {
    // An index entry on an interior page: its in-order successor (always on
    // a leaf) moves up into its place.
    BtreeCursor leafCur = *pCur;
    // The structure copy shares pKey and aOverflow with pCur, so they are cleared here. The extra
    // page reference lets the copy move on without using up the one pCur holds.
    leafCur.pKey = nullptr;
    leafCur.aOverflow = nullptr;
    pager_ref(leafCur.pPage->pDbPage);
    int notUsed;
    rc = btree_next(&leafCur, &notUsed);
    if (rc == BRIMLA_OK && (leafCur.eState != CURSOR_VALID || !leafCur.pPage->leaf)) {
      rc = BTREE_CORRUPT_BKPT;
    }
    uint8_t *tempCell = nullptr;
    if (rc == BRIMLA_OK) rc = pager_write(leafCur.pPage->pDbPage);
    if (rc == BRIMLA_OK) {
      rc = brimla3BtreeDropCell(pPage, pCur->idx, brimla3BtreeCellSizePtr(pPage, pCell));
    }
    if (rc == BRIMLA_OK) {
      uint8_t *pNext = btreeFindCell(leafCur.pPage, leafCur.idx);
      int szNext = brimla3BtreeCellSizePtr(leafCur.pPage, pNext);
      tempCell = (uint8_t *)brimla3_malloc(btreeMxCellSize(pBt) + 8);
      if (!tempCell) rc = BRIMLA_NOMEM;
      if (rc == BRIMLA_OK) {
        // A leaf cell lacks the child pointer, so four bytes are added in front and filled with
        // pgnoChild below. A 16-byte successor takes 20 bytes here.
        rc = brimla3BtreeInsertCell(pPage, pCur->idx, pNext - 4, szNext + 4, tempCell, 0);
      }
      if (rc == BRIMLA_OK) {
        btreePut4(brimla3BtreeFindOverflowCell(pPage, pCur->idx), pgnoChild);
        rc = brimla3BtreeBalance(pPage, 0);
      }
      brimla3_free(tempCell);
      if (rc == BRIMLA_OK) {
        // The successor leaves its leaf only after its copy is in place above, and the leaf is
        // then balanced in its own right.
        rc = brimla3BtreeDropCell(leafCur.pPage, leafCur.idx, szNext);
        if (rc == BRIMLA_OK) rc = brimla3BtreeBalance(leafCur.pPage, 0);
      }
    }
    brimla3BtreeReleasePage(leafCur.pPage);
  } else {
    rc = brimla3BtreeDropCell(pPage, pCur->idx, brimla3BtreeCellSizePtr(pPage, pCell));
    if (rc == BRIMLA_OK) rc = brimla3BtreeBalance(pPage, 0);
  }
  // Balancing may have moved or freed the cursor's page, so the cursor ends on the root.
  if (rc == BRIMLA_OK) rc = brimla3BtreeMoveToRoot(pCur);
  return rc;
}
