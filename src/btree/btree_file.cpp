// Opening and closing files, the file header and page 1, transactions and
// statements, meta values, configuration and the accessors of a Btree.
//
// File header (page 1 bytes 0..99), on-disk format, do not change:
//   0 magic (16)  16 page size (2)  18 write version  19 read version
//   20 reserved bytes per page  21..23 payload fractions (64, 32, 32)
//   24 change counter (4)  32 first free-list trunk (4)  36 + 4*i meta i
#include "api/connection.h"
#include "btree/btree_int.h"
#include "os/os.h"
#include "util/mem.h"
#include "util/mutex.h"

// The pager gets the BtreeFile as its argument, so one registration serves several connections:
// pBusyBtree names the one whose handler is asked. With no current connection or no handler the
// answer is 0, which ends the retry loop in btree_begin.
int brimla3BtreeInvokeBusy(void *pArg) {
  BtreeFile *pBt = (BtreeFile *)pArg;
  Btree *p = pBt->pBusyBtree;
  if (!p || !p->xBusy) return 0;
  return p->xBusy(p->pBusyArg);
}

// A power of two shares no bit with the number below it: 1024 & 1023 is 0 and passes, while 1000 &
// 999 is 992 and fails. A zero size field fails the lower bound.
static int btreeValidPageSize(int pageSize) {
  return pageSize >= 512 && pageSize <= 32768 && ((pageSize - 1) & pageSize) == 0;
}

// The four local payload limits from the fractions.
static void btreeComputeLimits(BtreeFile *pBt) {
  // With 1024 usable bytes and fractions 64, 32, 32: maxLocal is 1012 * 64 / 255 - 23 = 230,
  // minLocal and minLeaf are 103, maxLeaf is 989. The results go stale whenever usableSize or a
  // fraction changes, so each place that sets those calls this again.
  int u = pBt->usableSize;
  pBt->maxLocal = (u - 12) * pBt->maxEmbedFrac / 255 - 23;
  pBt->minLocal = (u - 12) * pBt->minEmbedFrac / 255 - 23;
  pBt->maxLeaf = u - 35;
  pBt->minLeaf = (u - 12) * pBt->minLeafFrac / 255 - 23;
}

// Builds the per-connection Btree and either attaches it to a BtreeFile already open in this
// process or opens a new one. The output pointer stays null on every error, and each error path
// frees what was allocated so far.
int btree_open(const char *zFilename, Connection *db, Btree **ppBtree, int flags, int vfsFlags) {
  *ppBtree = nullptr;
  Vfs *pVfs = db && db->pVfs ? db->pVfs : brimla3_vfs_find(nullptr);
  if (!pVfs) return BRIMLA_ERROR;
  int isMemdb = zFilename && strcmp(zFilename, ":memory:") == 0;
  Btree *p = (Btree *)brimla3MallocZero(sizeof(Btree));
  if (!p) return BRIMLA_NOMEM;
  p->db = db;
  if (brimla3BtreeMayShare(zFilename, db)) {
    // Another connection of this process may have the file open already.
    char *zFull = (char *)brimla3_malloc(pVfs->mxPathname + 1);
    if (!zFull) {
      brimla3_free(p);
      return BRIMLA_NOMEM;
    }
    int rc = brimla3OsFullPath(pVfs, zFilename, pVfs->mxPathname + 1, zFull);
    BtreeFile *pShared = rc == BRIMLA_OK ? brimla3BtreeFindShared(zFull, pVfs) : nullptr;
    brimla3_free(zFull);
    if (rc != BRIMLA_OK) {
      brimla3_free(p);
      return rc;
    }
    // Set even when no open file was found: the new BtreeFile then gets a mutex and is registered
    // at the end, so that later opens can find it.
    p->sharable = 1;
    if (pShared) {
      p->pBt = pShared;
      *ppBtree = p;
      return BRIMLA_OK;
    }
  }
  BtreeFile *pBt = (BtreeFile *)brimla3MallocZero(sizeof(BtreeFile));
  if (!pBt) {
    brimla3_free(p);
    return BRIMLA_NOMEM;
  }
  if (p->sharable) {
    pBt->mutex = brimla3MutexAlloc(MUTEX_FAST);
    if (!pBt->mutex) {
      brimla3_free(pBt);
      brimla3_free(p);
      return BRIMLA_NOMEM;
    }
  }
  int pagerFlags = flags & (BTREE_OMIT_JOURNAL | BTREE_NO_READLOCK);
  int rc = pager_open(pVfs, &pBt->pPager, zFilename, (int)sizeof(BtreePage), pagerFlags, vfsFlags);
  uint8_t zDbHeader[100];
  if (rc == BRIMLA_OK) rc = pager_read_file_header(pBt->pPager, (int)sizeof zDbHeader, zDbHeader);
  if (rc != BRIMLA_OK) {
    // A failed open may leave no pager, while a failed header read leaves one that must be closed
    // here.
    if (pBt->pPager) pager_close(pBt->pPager);
    brimla3MutexFree(pBt->mutex);
    brimla3_free(pBt);
    brimla3_free(p);
    return rc;
  }
  pager_set_busy_handler(pBt->pPager, brimla3BtreeInvokeBusy, pBt);
  pager_set_destructor(pBt->pPager, brimla3BtreePageDestructor);
  pager_set_reinitialiser(pBt->pPager, brimla3BtreePageReinit);
  p->pBt = pBt;
  pBt->db = db;
  pBt->nRef = 1;
  pBt->readOnly = pager_is_readonly(pBt->pPager) ? 1 : 0;
  // These header values are provisional, read before any transaction. brimla3BtreeLockBtree reads
  // them again from page 1 and corrects them if the file has changed.
  int pageSize = (int)btreeGet2(&zDbHeader[16]);
  int nReserve;
  // Without a usable size in the header the pager's size and default fractions apply.
  // pageSizeFixed stays 0, so btree_set_page_size can still choose another size.
  if (!btreeValidPageSize(pageSize)) {
    pageSize = pager_get_page_size(pBt->pPager);
    pBt->maxEmbedFrac = 64;
    pBt->minEmbedFrac = 32;
    pBt->minLeafFrac = 32;
    nReserve = 0;
    if (zFilename && !isMemdb) {
      pBt->autoVacuum = 0;
      pBt->incrVacuum = 0;
    }
  } else {
    nReserve = zDbHeader[20];
    pBt->maxEmbedFrac = zDbHeader[21];
    pBt->minEmbedFrac = zDbHeader[22];
    pBt->minLeafFrac = zDbHeader[23];
    pBt->autoVacuum = btreeGet4(&zDbHeader[36 + 4 * 4]) ? 1 : 0;
    pBt->incrVacuum = btreeGet4(&zDbHeader[36 + 7 * 4]) ? 1 : 0;
    pBt->pageSizeFixed = 1;
  }
  // A 512-byte page may reserve 12 bytes, leaving 500; with 13 reserved only 499 remain and the
  // reserve is dropped for now.
  if (pageSize - nReserve < 500) nReserve = 0;  // checked again when page 1 is read
  pBt->pageSize = pageSize;
  pBt->usableSize = pageSize - nReserve;
  uint16_t ps = (uint16_t)(pageSize == 65536 ? 0 : pageSize);
  pager_set_page_size(pBt->pPager, &ps);
  // The pager can leave another size in ps, so both sizes are derived again from the result before
  // the limits are computed.
  pBt->pageSize = ps ? ps : pageSize;
  pBt->usableSize = pBt->pageSize - nReserve;
  btreeComputeLimits(pBt);
  // Registered last, so that other connections find only a completely set up file.
  if (p->sharable) brimla3BtreeAddShared(pBt);
  *ppBtree = p;
  return BRIMLA_OK;
}

// Closes this connection's cursors, rolls back its transaction and detaches it. The BtreeFile goes
// only with its last user. A null Btree is accepted.
int btree_close(Btree *p) {
  if (!p) return BRIMLA_OK;
  BtreeFile *pBt = p->pBt;
  brimla3BtreeEnter(p);
  BtreeCursor *pCur = pBt->pCursor;
  while (pCur) {
    BtreeCursor *pTmp = pCur;
    // The next pointer is fetched before the close, which may unlink and free the cursor. Cursors
    // of other connections on a shared file stay open.
    pCur = pCur->pNext;
    if (pTmp->pBtree == p) btree_cursor_close(pTmp);
  }
  btree_rollback(p);
  // The Btree is freed below, and the shared file must not keep a pointer to it for the next busy
  // call.
  if (pBt->pBusyBtree == p) pBt->pBusyBtree = nullptr;
  // A close from inside a step (DETACH) may hold the mutex several times
  // over: all of it goes back before the Btree does.
  if (p->wantToLock > 0) {
    p->wantToLock = 0;
    brimla3MutexLeave(pBt->mutex);
  }
  // The mutex had to be left first, because the last user frees it below. A private file just
  // counts down nRef.
  int isLast = p->sharable ? brimla3BtreeReleaseShared(pBt) : --pBt->nRef <= 0;
  if (isLast) {
    // The reference to page 1 goes back while the pager still exists.
    if (pBt->pPage1) {
      BtreePage *pPage1 = pBt->pPage1;
      pBt->pPage1 = nullptr;
      brimla3BtreeReleasePage(pPage1);
    }
    pager_close(pBt->pPager);
    // xFreeSchema releases only what the schema block refers to; the block itself is freed on the
    // next line.
    if (pBt->xFreeSchema && pBt->pSchema) pBt->xFreeSchema(pBt->pSchema);
    brimla3_free(pBt->pSchema);
    brimla3MutexFree(pBt->mutex);
    brimla3_free(pBt);
  }
  brimla3_free(p);
  return BRIMLA_OK;
}

// ---- page 1 ----------------------------------------------------------------

int brimla3BtreeLockBtree(BtreeFile *pBt) {
  if (pBt->pPage1) return BRIMLA_OK;
  BtreePage *pPage1 = nullptr;
  int rc = brimla3BtreeGetPage(pBt, 1, &pPage1, 0);
  if (rc != BRIMLA_OK) return rc;
  // An empty file has no header to check; btreeNewDatabase writes one when the first write
  // transaction starts.
  if (brimla3BtreePageCount(pBt) > 0) {
    const uint8_t *page1 = pPage1->aData;
    // Set in advance for all the header checks below that jump to the failure label.
    rc = BRIMLA_NOTADB;
    if (memcmp(page1, brimla3BtreeMagic, 16) != 0) goto page1_init_failed;
    // A newer write version still allows reading, so the file only becomes read-only. A newer read
    // version is refused altogether.
    if (page1[18] > 1) pBt->readOnly = 1;
    if (page1[19] > 1) goto page1_init_failed;
    {
      int pageSize = (int)btreeGet2(&page1[16]);
      if (!btreeValidPageSize(pageSize)) goto page1_init_failed;
      int usableSize = pageSize - page1[20];
      if (usableSize < 500) goto page1_init_failed;
      if (pageSize != pBt->pageSize) {
        // The header changed since open: switch to its page size and read
        // page 1 again.
        brimla3BtreeReleasePage(pPage1);
        uint16_t ps = (uint16_t)pageSize;
        rc = pager_set_page_size(pBt->pPager, &ps);
        if (rc != BRIMLA_OK) return rc;
        // The pager kept a different size, so pages of the size in the header cannot be read.
        if (ps != pageSize) return BRIMLA_NOTADB;
        pBt->pageSize = pageSize;
        pBt->usableSize = usableSize;
        // pPage1 is still null, so the call fetches page 1 afresh at the new size and repeats all
        // the checks.
        return brimla3BtreeLockBtree(pBt);
      }
      pBt->usableSize = usableSize;
      pBt->maxEmbedFrac = page1[21];
      pBt->minEmbedFrac = page1[22];
      pBt->minLeafFrac = page1[23];
      pBt->autoVacuum = btreeGet4(&page1[36 + 4 * 4]) ? 1 : 0;
      pBt->incrVacuum = btreeGet4(&page1[36 + 7 * 4]) ? 1 : 0;
      pBt->pageSizeFixed = 1;
    }
  }
  btreeComputeLimits(pBt);
  // Impossible fractions would give local sizes that no page can hold.
  if (pBt->maxLocal < pBt->minLocal || pBt->maxLocal < 0 || pBt->minLocal < 0 ||
      pBt->minLeaf < 0 || pBt->minLeaf > pBt->maxLeaf) {
    rc = BRIMLA_NOTADB;
    goto page1_init_failed;
  }
  pBt->pPage1 = pPage1;
  return BRIMLA_OK;

page1_init_failed:
  brimla3BtreeReleasePage(pPage1);
  return rc;
}

// Page 1 is held as long as a transaction or a cursor needs it. Callers must update inTransaction
// first, or the page stays held.
void brimla3BtreeUnlockIfUnused(BtreeFile *pBt) {
  if (pBt->inTransaction == TRANS_NONE && pBt->pCursor == nullptr && pBt->pPage1) {
    BtreePage *pPage1 = pBt->pPage1;
    pBt->pPage1 = nullptr;
    pBt->inStmt = 0;
    brimla3BtreeReleasePage(pPage1);
  }
}

// Writes the header and the empty schema root of a new database.
static int btreeNewDatabase(BtreeFile *pBt) {
  // Every write transaction passes through here, but only a file without pages gets a header.
  if (brimla3BtreePageCount(pBt) > 0) return BRIMLA_OK;
  BtreePage *pP1 = pBt->pPage1;
  // The pager must be told before the first byte changes, so that it can journal the page.
  int rc = pager_write(pP1->pDbPage);
  if (rc != BRIMLA_OK) return rc;
  uint8_t *data = pP1->aData;
  memcpy(data, brimla3BtreeMagic, 16);
  btreePut2(&data[16], (uint32_t)pBt->pageSize);
  data[18] = 1;
  data[19] = 1;
  data[20] = (uint8_t)(pBt->pageSize - pBt->usableSize);
  data[21] = pBt->maxEmbedFrac;
  data[22] = pBt->minEmbedFrac;
  data[23] = pBt->minLeafFrac;
  // Clears bytes 24 to 99: the change counter, the free-list fields and all 16 meta values. The
  // vacuum flags are therefore stored after it.
  memset(&data[24], 0, 100 - 24);
  pP1->cellsChecked = 0;
  // The old decoded state is dropped before page 1 is set up as an empty table leaf, the root of
  // the schema table.
  pP1->isInit = 0;
  brimla3BtreeZeroPage(pP1, PTF_INTKEY | PTF_LEAF | PTF_LEAFDATA);
  pBt->pageSizeFixed = 1;
  btreePut4(&data[36 + 4 * 4], pBt->autoVacuum);
  btreePut4(&data[36 + 7 * 4], pBt->incrVacuum);
  return BRIMLA_OK;
}

// ---- transactions ------------------------------------------------------------

int btree_begin(Btree *p, int wrflag) {
  BtreeFile *pBt = p->pBt;
  if (p->inTrans == TRANS_WRITE || (p->inTrans == TRANS_READ && !wrflag)) return BRIMLA_OK;
  if (pBt->readOnly && wrflag) return BRIMLA_READONLY;
  // Another connection on a shared file writes, or holds table locks that
  // an exclusive transaction would override.
  if (pBt->inTransaction == TRANS_WRITE && wrflag) return BRIMLA_BUSY;
  if (wrflag > 1 && brimla3BtreeOtherHoldsLocks(p)) return BRIMLA_BUSY;
  pBt->pBusyBtree = p;
  int rc;
  // Each failed round lets go of page 1 if nothing uses it, so a retry reads the header again. The
  // handler is asked only while the file has no transaction: a reader that wants to become a
  // writer gets BRIMLA_BUSY immediately.
  do {
    rc = BRIMLA_OK;
    if (pBt->pPage1 == nullptr) rc = brimla3BtreeLockBtree(pBt);
    if (rc == BRIMLA_OK && wrflag) {
      // Tested again because loading page 1 can make the file read-only through its write version.
      if (pBt->readOnly) {
        rc = BRIMLA_READONLY;
      } else {
        rc = pager_begin(pBt->pPage1->pDbPage, wrflag > 1);
        if (rc == BRIMLA_OK) rc = btreeNewDatabase(pBt);
      }
    }
    if (rc != BRIMLA_OK) brimla3BtreeUnlockIfUnused(pBt);
  } while (rc == BRIMLA_BUSY && pBt->inTransaction == TRANS_NONE && brimla3BtreeInvokeBusy(pBt));
  if (rc == BRIMLA_OK) {
    // Counts connections with a transaction, so an upgrade from read to write is not counted
    // twice.
    if (p->inTrans == TRANS_NONE) pBt->nTransaction++;
    p->inTrans = wrflag ? TRANS_WRITE : TRANS_READ;
    // The file takes the strongest state among its connections; this relies on TRANS_NONE <
    // TRANS_READ < TRANS_WRITE.
    if (p->inTrans > pBt->inTransaction) pBt->inTransaction = p->inTrans;
    if (wrflag > 1 && p->sharable) pBt->pExclusive = p;
  }
  return rc;
}

// Ends the transaction of one connection. The file returns to TRANS_NONE only when the count
// reaches zero, so other readers of a shared file keep page 1 and their state.
static void btreeEndTransaction(Btree *p) {
  BtreeFile *pBt = p->pBt;
  if (p->inTrans != TRANS_NONE) {
    pBt->nTransaction--;
    if (pBt->nTransaction == 0) pBt->inTransaction = TRANS_NONE;
  }
  p->inTrans = TRANS_NONE;
  brimla3BtreeClearTableLocks(p);
  brimla3BtreeUnlockIfUnused(pBt);
}

// Prepares the commit but leaves the transaction open, to be finished by phase two or undone by
// btree_rollback. Without a write transaction there is nothing to do.
int btree_commit_phase_one(Btree *p, const char *zMaster) {
  BtreeFile *pBt = p->pBt;
  if (p->inTrans != TRANS_WRITE) return BRIMLA_OK;
  pBt->pBusyBtree = p;  // the wait for EXCLUSIVE asks this connection's handler
  Pgno nTrunc = 0;
  int rc = BRIMLA_OK;
  // With auto-vacuum the final size is worked out now; otherwise the size recorded by earlier
  // vacuum steps is used once and cleared.
  if (pBt->autoVacuum) {
    rc = brimla3BtreeAutoVacuumCommit(pBt, &nTrunc);
    if (rc != BRIMLA_OK) return rc;
  } else {
    nTrunc = pBt->nTrunc;
    pBt->nTrunc = 0;
  }
  return pager_commit_phase_one(pBt->pPager, zMaster, nTrunc);
}

int btree_commit_phase_two(Btree *p) {
  BtreeFile *pBt = p->pBt;
  if (p->inTrans == TRANS_WRITE) {
    int rc = pager_commit_phase_two(pBt->pPager);
    // The connection stays in its write transaction on failure, so the caller can still roll back.
    if (rc != BRIMLA_OK) return rc;
    // Other connections may still be reading, so the file drops to read first; btreeEndTransaction
    // lowers it further if this was the last one.
    pBt->inTransaction = TRANS_READ;
    pBt->inStmt = 0;
  }
  btreeEndTransaction(p);
  return BRIMLA_OK;
}

int btree_commit(Btree *p) {
  int rc = btree_commit_phase_one(p, nullptr);
  if (rc == BRIMLA_OK) rc = btree_commit_phase_two(p);
  return rc;
}

// Cursors give up their pages before the pager restores the old contents. The transaction ends
// even when a step fails, and a pager error takes precedence over one from saving cursors.
int btree_rollback(Btree *p) {
  BtreeFile *pBt = p->pBt;
  int rc = brimla3BtreeSaveAllCursors(pBt, 0, nullptr);
  if (rc != BRIMLA_OK) {
    // Positions could not be saved: every cursor answers the error from now on.
    for (BtreeCursor *pCur = pBt->pCursor; pCur; pCur = pCur->pNext) {
      brimla3BtreeClearCursorPosition(pCur);
      brimla3BtreeReleasePage(pCur->pPage);
      pCur->pPage = nullptr;
      pCur->eState = CURSOR_FAULT;
      pCur->skip = rc;
    }
  }
  if (p->inTrans == TRANS_WRITE) {
    pBt->nTrunc = 0;
    int rc2 = pager_rollback(pBt->pPager);
    if (rc2 != BRIMLA_OK) rc = rc2;
    // Fetch page 1 once so that its record is decoded again.
    BtreePage *pPage1 = nullptr;
    if (brimla3BtreeGetPage(pBt, 1, &pPage1, 0) == BRIMLA_OK) {
      // The decoded fields still describe the page as it was before the rollback; clearing isInit
      // forces them to be rebuilt from the restored bytes.
      if (pPage1->isInit) {
        pPage1->isInit = 0;
        pPage1->cellsChecked = 0;
        brimla3BtreeInitPage(pPage1, nullptr);
      }
      brimla3BtreeReleasePage(pPage1);
    }
    pBt->inTransaction = TRANS_READ;
    pBt->inStmt = 0;
  }
  btreeEndTransaction(p);
  return rc;
}

// Needs a write transaction and no statement already open, since inStmt is a single flag and
// statements do not nest.
int btree_stmt_begin(Btree *p) {
  BtreeFile *pBt = p->pBt;
  if (p->inTrans != TRANS_WRITE || pBt->inStmt) {
    return pBt->readOnly ? BRIMLA_READONLY : BRIMLA_ERROR;
  }
  int rc = pBt->readOnly ? BRIMLA_OK : pager_stmt_begin(pBt->pPager);
  if (rc == BRIMLA_OK) {
    pBt->inStmt = 1;
    // Remembered so that btree_stmt_rollback can restore the logical size of this moment.
    pBt->nTruncStmt = pBt->nTrunc;
  }
  return rc;
}

int btree_stmt_commit(Btree *p) {
  BtreeFile *pBt = p->pBt;
  int rc = BRIMLA_OK;
  if (pBt->inStmt && !pBt->readOnly) rc = pager_stmt_commit(pBt->pPager);
  pBt->inStmt = 0;
  return rc;
}

int btree_stmt_rollback(Btree *p) {
  BtreeFile *pBt = p->pBt;
  int rc = BRIMLA_OK;
  if (pBt->inStmt && !pBt->readOnly) {
    // Positions are saved before the pages under the cursors change back; if that fails the pager
    // is not asked to roll back.
    rc = brimla3BtreeSaveAllCursors(pBt, 0, nullptr);
    if (rc == BRIMLA_OK) rc = pager_stmt_rollback(pBt->pPager);
    // Vacuum steps of the statement are undone with its pages: the pages
    // they cut off are back in use (or on the free list), so the logical
    // size they set must go too, or commit would cut live pages off.
    if (rc == BRIMLA_OK) {
      brimla3BtreeInvalidateOverflowCache(pBt);
      pBt->nTrunc = pBt->nTruncStmt;
    }
  }
  pBt->inStmt = 0;
  return rc;
}

// ---- meta values --------------------------------------------------------------

int btree_get_meta(Btree *p, int idx, uint32_t *pMeta) {
  if (idx < 0 || idx > 15) return BRIMLA_ERROR;
  int rc = brimla3BtreeQueryTableLock(p, 1, BTREE_READ_LOCK);
  if (rc != BRIMLA_OK) return rc;
  CachedPage *pDbPage = nullptr;
  rc = pager_get(p->pBt->pPager, 1, &pDbPage);
  if (rc != BRIMLA_OK) return rc;
  const uint8_t *pP1 = (const uint8_t *)pager_page_data(pDbPage);
  *pMeta = btreeGet4(&pP1[36 + idx * 4]);
  pager_unref(pDbPage);
  // Readers of the schema cookie keep the schema table from changing under
  // them until their transaction ends.
  return p->inTrans != TRANS_NONE ? brimla3BtreeSetTableLock(p, 1, BTREE_READ_LOCK) : BRIMLA_OK;
}

int btree_update_meta(Btree *p, int idx, uint32_t value) {
  BtreeFile *pBt = p->pBt;
  // Index 0 can be read through btree_get_meta but not set here.
  if (idx < 1 || idx > 15) return BRIMLA_ERROR;
  if (p->inTrans != TRANS_WRITE) return pBt->readOnly ? BRIMLA_READONLY : BRIMLA_ERROR;
  int rc = pager_write(pBt->pPage1->pDbPage);
  if (rc != BRIMLA_OK) return rc;
  btreePut4(&pBt->pPage1->aData[36 + idx * 4], value);
  // The flag in memory must follow the stored value, as btree_get_auto_vacuum answers from it.
  if (idx == BTREE_META_INCR_VACUUM) pBt->incrVacuum = value ? 1 : 0;
  return BRIMLA_OK;
}

// ---- configuration --------------------------------------------------------------

int btree_set_cache_size(Btree *p, int mxPage) {
  pager_set_cache_size(p->pBt->pPager, mxPage);
  return BRIMLA_OK;
}

int btree_set_safety_level(Btree *p, int level, int fullSync) {
  pager_set_safety_level(p->pBt->pPager, level, fullSync);
  return BRIMLA_OK;
}

int btree_max_page_count(Btree *p, int mxPage) { return pager_max_page_count(p->pBt->pPager, mxPage); }

// Works only until the size is fixed by an existing header or a new database. An invalid size, or
// a held page 1, leaves the page size alone but still applies the reserve.
int btree_set_page_size(Btree *p, int pageSize, int nReserve) {
  BtreeFile *pBt = p->pBt;
  if (pBt->pageSizeFixed) return BRIMLA_READONLY;
  // A negative reserve keeps the current one, computed before pageSize changes.
  if (nReserve < 0) nReserve = pBt->pageSize - pBt->usableSize;
  if (btreeValidPageSize(pageSize) && !pBt->pPage1) {
    uint16_t ps = (uint16_t)pageSize;
    int rc = pager_set_page_size(pBt->pPager, &ps);
    if (rc != BRIMLA_OK) return rc;
    pBt->pageSize = ps;
  }
  // The reserve is stored in one header byte, so 255 is its maximum, and at least 500 bytes must
  // remain usable; otherwise it becomes 0.
  if (pBt->pageSize - nReserve < 500 || nReserve > 255) nReserve = 0;
  pBt->usableSize = pBt->pageSize - nReserve;
  btreeComputeLimits(pBt);
  return BRIMLA_OK;
}

int btree_get_page_size(Btree *p) { return p->pBt->pageSize; }
int btree_get_reserve(Btree *p) { return p->pBt->pageSize - p->pBt->usableSize; }

int btree_set_auto_vacuum(Btree *p, int autoVacuum) {
  BtreeFile *pBt = p->pBt;
  uint8_t av = autoVacuum ? 1 : 0;
  // Once the file has its format, auto-vacuum cannot be turned on or off, but switching between
  // full (1) and incremental (2) passes. Only the flags in memory change here.
  if (pBt->pageSizeFixed && av != pBt->autoVacuum) return BRIMLA_READONLY;
  pBt->autoVacuum = av;
  pBt->incrVacuum = autoVacuum == 2 ? 1 : 0;
  return BRIMLA_OK;
}

int btree_get_auto_vacuum(Btree *p) {
  BtreeFile *pBt = p->pBt;
  if (!pBt->autoVacuum) return BTREE_AUTOVACUUM_NONE;
  return pBt->incrVacuum ? BTREE_AUTOVACUUM_INCR : BTREE_AUTOVACUUM_FULL;
}

void btree_set_busy_handler(Btree *p, int (*xBusy)(void *), void *pArg) {
  p->xBusy = xBusy;
  p->pBusyArg = pArg;
  // An existing choice is kept; btree_begin and the first commit phase switch to their own
  // connection anyway.
  if (!p->pBt->pBusyBtree) p->pBt->pBusyBtree = p;
}

// All connections on a shared file get the same block. The first call with a positive size
// allocates it zeroed and sets its destructor; later sizes and destructors are ignored. Calling
// with 0 only asks for the current block, which may be null.
void *btree_schema(Btree *p, int nBytes, void (*xFree)(void *)) {
  BtreeFile *pBt = p->pBt;
  if (!pBt->pSchema && nBytes > 0) {
    pBt->pSchema = brimla3MallocZero(nBytes);
    pBt->xFreeSchema = xFree;
  }
  return pBt->pSchema;
}

const char *btree_get_filename(Btree *p) { return pager_filename(p->pBt->pPager); }
const char *btree_get_dirname(Btree *p) { return pager_dirname(p->pBt->pPager); }
const char *btree_get_journalname(Btree *p) { return pager_journalname(p->pBt->pPager); }
Pager *btree_pager(Btree *p) { return p->pBt->pPager; }
int btree_is_in_trans(Btree *p) { return p && p->inTrans == TRANS_WRITE; }
int btree_is_in_read_trans(Btree *p) { return p && p->inTrans != TRANS_NONE; }
// The statement flag belongs to the file, so connections sharing it see the same answer.
int btree_is_in_stmt(Btree *p) { return p && p->pBt->inStmt; }
