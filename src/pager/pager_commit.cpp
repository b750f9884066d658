// Write transactions: starting one (RESERVED lock, journal), making pages
// writable (journaling their original content), the hints that avoid
// journaling or writing pages, page moves and truncation, the two commit
// phases, rollback and the end of a transaction.
//
// Commit order on disk (file-backed, normal locking mode):
//   1 journal records written as pages are made writable
//   2 page 1's change counter journaled and bumped
//   3 master-journal record appended (multi-file commits)
//   4 journal synced; its header's record count patched in between
//   5 database truncated if asked
//   6 EXCLUSIVE lock; every dirty page written once, in page order
//   7 database synced
//   8 journal deleted (the commit point) and the lock lowered to SHARED
// A crash before 8 leaves a hot journal that restores the old content.
#include <cstring>

#include "pager/pager_int.h"
#include "util/endian.h"
#include "util/mem.h"

// ---- Journal open and sync -------------------------------------------------

int brimla3PagerOpenJournal(Pager *pPager) {
  pager_page_count(pPager);
  int nBitmap = (pPager->dbSize > 0 ? pPager->dbSize : 0) / 8 + 1;
  brimla3_free(pPager->aInJournal);
  pPager->aInJournal = (u8 *)brimla3MallocZero(nBitmap);
  if (pPager->aInJournal == nullptr) return BRIMLA_NOMEM;

  int flags = pPager->tempFile
                  ? (OPEN_TEMP_JOURNAL | OPEN_READWRITE | OPEN_CREATE | OPEN_DELETEONCLOSE |
                     OPEN_EXCLUSIVE)
                  : (OPEN_MAIN_JOURNAL | OPEN_READWRITE | OPEN_CREATE | OPEN_EXCLUSIVE);
  int rc = brimla3OsOpen(pPager->pVfs, pPager->zJournal, pPager->jfd, flags, nullptr);
  pPager->journalOff = 0;
  pPager->journalHdr = 0;
  pPager->setMaster = 0;
  if (rc != BRIMLA_OK) {
    if (rc == BRIMLA_NOMEM) brimla3OsDelete(pPager->pVfs, pPager->zJournal, 0);
    brimla3_free(pPager->aInJournal);
    pPager->aInJournal = nullptr;
    return rc;
  }
  pPager->journalOpen = 1;
  pPager->journalStarted = 0;
  pPager->needSync = 0;
  pPager->alwaysRollback = 0;
  pPager->nRec = 0;
  if (pPager->errCode) {
    rc = pPager->errCode;
  } else {
    pPager->origDbSize = pPager->dbSize > 0 ? pPager->dbSize : 0;
    rc = brimla3PagerWriteJournalHdr(pPager);
    if (rc == BRIMLA_OK && pPager->stmtAutoopen) rc = pager_stmt_begin(pPager);
  }
  if (rc != BRIMLA_OK && rc != BRIMLA_NOMEM && rc != BRIMLA_IOERR_NOMEM) {
    // No transaction can run without its journal header.
    int rc2 = brimla3PagerEndTransaction(pPager);
    if (rc2 != BRIMLA_OK) rc = rc2;
  }
  return rc;
}

int brimla3PagerSyncJournal(Pager *pPager) {
  if (!pPager->needSync) return BRIMLA_OK;
  int rc = BRIMLA_OK;
  if (!pPager->tempFile && pPager->journalOpen) {
    int iDc = brimla3OsDeviceFlags(pPager->fd);
    if (!(iDc & DEVICE_SAFE_APPEND)) {
      if (pPager->fullSync && !(iDc & DEVICE_SEQUENTIAL)) {
        // Records first, so that the count below never covers records
        // that are not on the disk yet.
        rc = brimla3OsSync(pPager->jfd, pPager->syncFlags);
        if (rc != BRIMLA_OK) return rc;
      }
      u8 ac[4];
      brimla3Put4byte(ac, (u32)pPager->nRec);
      rc = brimla3OsWrite(pPager->jfd, ac, 4, pPager->journalHdr + 8);
      if (rc != BRIMLA_OK) return rc;
    }
    if (!(iDc & DEVICE_SEQUENTIAL)) {
      int flags = pPager->syncFlags | (pPager->syncFlags == SYNC_FULL ? SYNC_DATAONLY : 0);
      rc = brimla3OsSync(pPager->jfd, flags);
      if (rc != BRIMLA_OK) return rc;
    }
    pPager->journalStarted = 1;
  }
  pPager->needSync = 0;
  for (CachedPage *p = pPager->pAll; p; p = p->pNextAll) p->needSync = 0;
  pPager->pFirstSynced = pPager->pFirst;
  return BRIMLA_OK;
}

// ---- Writing pages to the database file ---------------------------------

static CachedPage *pagerMergeLists(CachedPage *pA, CachedPage *pB) {
  CachedPage head;
  CachedPage *pTail = &head;
  while (pA && pB) {
    if (pA->pgno < pB->pgno) {
      pTail->pSortNext = pA;
      pA = pA->pSortNext;
    } else {
      pTail->pSortNext = pB;
      pB = pB->pSortNext;
    }
    pTail = pTail->pSortNext;
  }
  pTail->pSortNext = pA ? pA : pB;
  return head.pSortNext;
}

// Bottom-up merge sort: bin i holds a sorted list of 2^i pages, the last
// bin takes whatever overflows.
static CachedPage *pagerSortList(CachedPage *pIn) {
  constexpr int N_SORT_BUCKET = 25;
  CachedPage *a[N_SORT_BUCKET] = {};
  while (pIn) {
    CachedPage *p = pIn;
    pIn = p->pSortNext;
    p->pSortNext = nullptr;
    int i = 0;
    for (; i < N_SORT_BUCKET - 1 && a[i]; i++) {
      p = pagerMergeLists(a[i], p);
      a[i] = nullptr;
    }
    a[i] = (i == N_SORT_BUCKET - 1) ? pagerMergeLists(a[i], p) : p;
  }
  CachedPage *p = nullptr;
  for (int i = 0; i < N_SORT_BUCKET; i++) p = pagerMergeLists(p, a[i]);
  return p;
}

// Writes the pages of pList (linked through pSortNext) in page order. Each
// page becomes clean once written; the first error ends the write.
int brimla3PagerWritePageList(Pager *pPager, CachedPage *pList) {
  if (pList == nullptr) return BRIMLA_OK;
  int rc = brimla3PagerWaitOnLock(pPager, LOCK_EXCLUSIVE);
  if (rc != BRIMLA_OK) return rc;
  pList = pagerSortList(pList);
  int dbSize = pPager->dbSize >= 0 ? pPager->dbSize : pager_page_count(pPager);
  for (CachedPage *p = pList; p; p = p->pSortNext) {
    if (!pager_file_open(pPager->fd)) {
      // A temporary database gets its file on the first write.
      rc = brimla3OsOpen(pPager->pVfs, pPager->zFilename, pPager->fd,
                         pPager->vfsFlags | OPEN_READWRITE | OPEN_CREATE | OPEN_DELETEONCLOSE |
                             OPEN_EXCLUSIVE,
                         nullptr);
      if (rc != BRIMLA_OK) return rc;
    }
    if ((int)p->pgno <= dbSize) {
      rc = brimla3OsWrite(pPager->fd, p->pData, pPager->pageSize,
                          (i64)(p->pgno - 1) * pPager->pageSize);
      if (rc != BRIMLA_OK) return rc;
      pPager->stats.nWrite++;
      if (p->pgno == 1) std::memcpy(pPager->dbFileVers, p->pData + 24, sizeof pPager->dbFileVers);
    }
    p->dirty = 0;
  }
  return BRIMLA_OK;
}

// ---- Starting a transaction --------------------------------------------------

int pager_begin(CachedPage *pPg, int exFlag) {
  Pager *pPager = pPg->pPager;
  int rc = BRIMLA_OK;
  if (pPager->state == PAGER_SHARED) {
    if (pPager->memDb) {
      pPager->state = PAGER_EXCLUSIVE;
      pPager->origDbSize = pPager->dbSize;
    } else {
      rc = brimla3OsLock(pPager->fd, LOCK_RESERVED);
      if (rc != BRIMLA_OK) return rc;
      pPager->state = PAGER_RESERVED;
      pPager->dirtyCache = 0;
      // A refused EXCLUSIVE leaves RESERVED held; the caller's retry comes
      // back through the last branch below.
      if (exFlag) rc = brimla3PagerWaitOnLock(pPager, LOCK_EXCLUSIVE);
      if (rc != BRIMLA_OK) return rc;
      if (pPager->useJournal && !pPager->tempFile) rc = brimla3PagerOpenJournal(pPager);
    }
  } else if (pPager->journalOpen && pPager->journalOff == 0) {
    // Exclusive mode keeps the emptied journal open between transactions.
    pager_page_count(pPager);
    int nBitmap = (pPager->dbSize > 0 ? pPager->dbSize : 0) / 8 + 1;
    brimla3_free(pPager->aInJournal);
    pPager->aInJournal = (u8 *)brimla3MallocZero(nBitmap);
    if (pPager->aInJournal == nullptr) return BRIMLA_NOMEM;
    pPager->origDbSize = pPager->dbSize > 0 ? pPager->dbSize : 0;
    pPager->nRec = 0;
    pPager->journalHdr = 0;
    pPager->setMaster = 0;
    rc = brimla3PagerWriteJournalHdr(pPager);
    if (rc == BRIMLA_OK && pPager->stmtAutoopen) rc = pager_stmt_begin(pPager);
    if (rc != BRIMLA_OK) rc = brimla3PagerError(pPager, rc);
  } else if (!pPager->memDb && !pPager->tempFile && pPager->state >= PAGER_RESERVED &&
             !pPager->journalOpen) {
    // A transaction whose start did not complete: EXCLUSIVE was busy, or
    // the journal could not be opened.
    if (exFlag) rc = brimla3PagerWaitOnLock(pPager, LOCK_EXCLUSIVE);
    if (rc == BRIMLA_OK && pPager->useJournal) rc = brimla3PagerOpenJournal(pPager);
  }
  return rc;
}

// ---- Making pages writable -------------------------------------------------

static bool pagerPageInStmt(Pager *pPager, CachedPage *pPg) {
  if (pPager->memDb) return pager_history(pPg)->inStmt;
  return pPager->aInStmt && (int)pPg->pgno <= pPager->stmtSize &&
         pager_bit_test(pPager->aInStmt, pPg->pgno);
}

static u8 *pagerCopyPage(Pager *pPager, const u8 *aData) {
  u8 *p = (u8 *)brimla3_malloc(pPager->pageSize);
  if (p) std::memcpy(p, aData, pPager->pageSize);
  return p;
}

// Journals one page (no sector grouping) and marks it dirty.
static int pagerWriteOne(CachedPage *pPg) {
  Pager *pPager = pPg->pPager;
  if (pPager->errCode) return pPager->errCode;
  if (pPager->readOnly) return BRIMLA_PERM;
  int rc;
  if (pPg->needRead) {
    rc = brimla3PagerReadDbPage(pPager, pPg);
    if (rc != BRIMLA_OK && rc != BRIMLA_IOERR_SHORT_READ) return brimla3PagerError(pPager, rc);
    pPg->needRead = 0;
  }
  brimla3PagerMakeDirty(pPg);

  if (pPg->inJournal && (!pPager->stmtInUse || pagerPageInStmt(pPager, pPg))) {
    pPager->dirtyCache = 1;
  } else {
    rc = pager_begin(pPg, 0);
    if (rc != BRIMLA_OK) return rc;
    if (!pPager->journalOpen && pPager->useJournal) {
      rc = brimla3PagerOpenJournal(pPager);
      if (rc != BRIMLA_OK) return rc;
    }
    pPager->dirtyCache = 1;

    if (!pPg->inJournal && (pPager->useJournal || pPager->memDb)) {
      if ((int)pPg->pgno <= pPager->origDbSize) {
        if (pPager->memDb) {
          PgHistory *pHist = pager_history(pPg);
          if (pHist->pOrig == nullptr) {
            pHist->pOrig = pagerCopyPage(pPager, pPg->pData);
            if (pHist->pOrig == nullptr) return BRIMLA_NOMEM;
          }
        } else {
          u8 *aRec = pPager->pJrnlBuf;
          brimla3Put4byte(aRec, pPg->pgno);
          std::memcpy(aRec + 4, pPg->pData, pPager->pageSize);
          brimla3Put4byte(aRec + 4 + pPager->pageSize, brimla3PagerCksum(pPager, pPg->pData));
          rc = brimla3OsWrite(pPager->jfd, aRec, pPager->pageSize + 8, pPager->journalOff);
          if (rc != BRIMLA_OK) return brimla3PagerError(pPager, rc);
          pPager->journalOff += pPager->pageSize + 8;
          pPager->nRec++;
          pager_bit_set(pPager->aInJournal, pPg->pgno);
          if (pPager->stmtInUse && pPager->aInStmt && (int)pPg->pgno <= pPager->stmtSize) {
            pager_bit_set(pPager->aInStmt, pPg->pgno);
          }
        }
        pPg->needSync = !pPager->noSync;
      } else {
        // A page the transaction created has no old content to save; it
        // only waits for the journal header to be synced.
        pPg->needSync = !pPager->journalStarted && !pPager->noSync;
      }
      if (pPg->needSync) pPager->needSync = 1;
      pPg->inJournal = 1;
    }

    if (pPager->stmtInUse && !pagerPageInStmt(pPager, pPg) &&
        (int)pPg->pgno <= pPager->stmtSize) {
      if (pPager->memDb) {
        PgHistory *pHist = pager_history(pPg);
        if (pHist->pStmt == nullptr) {
          pHist->pStmt = pagerCopyPage(pPager, pPg->pData);
          if (pHist->pStmt == nullptr) return BRIMLA_NOMEM;
          pHist->pPrevStmt = nullptr;
          pHist->pNextStmt = pPager->pStmt;
          if (pPager->pStmt) pager_history(pPager->pStmt)->pPrevStmt = pPg;
          pPager->pStmt = pPg;
        }
        pHist->inStmt = 1;
      } else {
        u8 *aRec = pPager->pJrnlBuf;
        brimla3Put4byte(aRec, pPg->pgno);
        std::memcpy(aRec + 4, pPg->pData, pPager->pageSize);
        rc = brimla3OsWrite(pPager->stfd, aRec, pPager->pageSize + 4,
                            (i64)pPager->stmtNRec * (pPager->pageSize + 4));
        if (rc != BRIMLA_OK) return brimla3PagerError(pPager, rc);
        pPager->stmtNRec++;
        pager_bit_set(pPager->aInStmt, pPg->pgno);
      }
    }
  }

  if (pPager->dbSize < (int)pPg->pgno) {
    pPager->dbSize = (int)pPg->pgno;
    if (!pPager->memDb && pPager->dbSize == PAGER_LOCKING_BYTE / pPager->pageSize) {
      pPager->dbSize++;
    }
  }
  return BRIMLA_OK;
}

int pager_write(CachedPage *pPg) {
  Pager *pPager = pPg->pPager;
  int nPagePerSector = pPager->sectorSize / pPager->pageSize;
  if (pPager->memDb || nPagePerSector < 2) return pagerWriteOne(pPg);

  // A sector holds several pages: a torn sector write could damage any of
  // them, so the whole aligned group goes into the journal together.
  pPager->doNotSync = 1;
  Pgno pg1 = ((pPg->pgno - 1) & ~(Pgno)(nPagePerSector - 1)) + 1;
  Pgno nPageCount = (Pgno)pager_page_count(pPager);
  int nPage;
  if (pPg->pgno > nPageCount) {
    nPage = (int)(pPg->pgno - pg1) + 1;
  } else if (pg1 + nPagePerSector - 1 > nPageCount) {
    nPage = (int)(nPageCount + 1 - pg1);
  } else {
    nPage = nPagePerSector;
  }
  int rc = BRIMLA_OK;
  int needSync = 0;
  for (int ii = 0; ii < nPage && rc == BRIMLA_OK; ii++) {
    Pgno pg = pg1 + ii;
    bool inJournal = pPager->aInJournal && (int)pg <= pPager->origDbSize &&
                     pager_bit_test(pPager->aInJournal, pg);
    if (pg == pPg->pgno || !inJournal) {
      if (pg != pager_lock_pgno(pPager)) {
        CachedPage *pPage = nullptr;
        rc = pager_get(pPager, pg, &pPage, 0);
        if (rc == BRIMLA_OK) {
          rc = pagerWriteOne(pPage);
          if (pPage->needSync) needSync = 1;
          pager_unref(pPage);
        }
      }
    } else if (CachedPage *pPage = pager_lookup(pPager, pg)) {
      if (pPage->needSync) needSync = 1;
      pager_unref(pPage);
    }
  }
  if (rc == BRIMLA_OK && needSync) {
    for (int ii = 0; ii < nPage; ii++) {
      if (CachedPage *pPage = pager_lookup(pPager, pg1 + ii)) {
        pPage->needSync = 1;
        pager_unref(pPage);
      }
    }
  }
  pPager->doNotSync = 0;
  return rc;
}

void pager_dont_write(CachedPage *pPg) {
  Pager *pPager = pPg->pPager;
  pPg->alwaysRollback = 1;
  if (pPg->dirty && !pPager->stmtInUse) {
    if (pPager->dbSize == (int)pPg->pgno && pPager->origDbSize < pPager->dbSize) {
      // The last page of a grown database is written all the same, so that
      // the file reaches its new size.
    } else {
      brimla3PagerMakeClean(pPg);
    }
  }
}

void pager_dont_rollback(CachedPage *pPg) {
  Pager *pPager = pPg->pPager;
  if (!pPager->journalOpen || pPg->alwaysRollback || pPager->alwaysRollback) return;
  if (pPager->aInJournal && (int)pPg->pgno <= pPager->origDbSize) {
    pager_bit_set(pPager->aInJournal, pPg->pgno);
  }
  if (pPager->stmtInUse && pPager->aInStmt && (int)pPg->pgno <= pPager->stmtSize) {
    pager_bit_set(pPager->aInStmt, pPg->pgno);
  }
  pPg->inJournal = 1;
  pPg->needRead = 0;
}

int pager_overwrite(Pager *pPager, Pgno pgno, const void *pData) {
  CachedPage *pPg = nullptr;
  int rc = pager_get(pPager, pgno, &pPg, 0);
  if (rc != BRIMLA_OK) return rc;
  rc = pager_write(pPg);
  if (rc == BRIMLA_OK) std::memcpy(pPg->pData, pData, pPager->pageSize);
  pager_unref(pPg);
  return rc;
}

// A dirty page about to leave its number while a statement runs: when the
// statement has not saved it yet, its content (the statement-start content,
// found nowhere else) goes into the statement journal under the old number,
// so that a statement rollback can bring the page back.
static int pagerStmtSaveMoved(Pager *pPager, CachedPage *pPg) {
  if (!pPager->stmtInUse || !pPg->dirty || pPager->memDb || pPager->aInStmt == nullptr ||
      (int)pPg->pgno > pPager->stmtSize || pagerPageInStmt(pPager, pPg)) {
    return BRIMLA_OK;
  }
  u8 *aRec = pPager->pJrnlBuf;
  brimla3Put4byte(aRec, pPg->pgno);
  std::memcpy(aRec + 4, pPg->pData, pPager->pageSize);
  int rc = brimla3OsWrite(pPager->stfd, aRec, pPager->pageSize + 4,
                          (i64)pPager->stmtNRec * (pPager->pageSize + 4));
  if (rc != BRIMLA_OK) return brimla3PagerError(pPager, rc);
  pPager->stmtNRec++;
  pager_bit_set(pPager->aInStmt, pPg->pgno);
  return BRIMLA_OK;
}

// Moves the saved copies of pFrom's page number (and its place on the
// statement list) to pTo, whose record holds none.
static void pagerMemdbTakeHistory(Pager *pPager, CachedPage *pTo, CachedPage *pFrom) {
  PgHistory *pFromHist = pager_history(pFrom);
  PgHistory *pToHist = pager_history(pTo);
  *pToHist = *pFromHist;
  if (pToHist->pStmt) {
    if (pToHist->pPrevStmt) {
      pager_history(pToHist->pPrevStmt)->pNextStmt = pTo;
    } else {
      pPager->pStmt = pTo;
    }
    if (pToHist->pNextStmt) pager_history(pToHist->pNextStmt)->pPrevStmt = pTo;
  }
  std::memset(pFromHist, 0, sizeof *pFromHist);
}

// In memory a page record is the only copy of its page and carries the
// copies saved at the start of the transaction and of the statement, which
// belong to the page number, not to the content. So both numbers save their
// copies first; the old number keeps them in a new record (holding the
// content it had), the moved record takes over those of the record it
// replaces, and rollbacks restore both numbers.
static int pagerMemdbMovePage(Pager *pPager, CachedPage *pPg, Pgno pgno) {
  Pgno from = pPg->pgno;
  int rc = pagerWriteOne(pPg);
  CachedPage *pOld = nullptr;
  if (rc == BRIMLA_OK && (int)pgno <= pPager->dbSize) {
    rc = pager_get(pPager, pgno, &pOld, 0);
    if (rc == BRIMLA_OK) {
      rc = pagerWriteOne(pOld);
      pager_unref(pOld);
    }
  }
  if (rc != BRIMLA_OK) return rc;
  // Unhashed records carry number 0 (a growing hash table rehashes the rest).
  brimla3PagerHashRemove(pPager, pPg);
  pPg->pgno = 0;
  CachedPage *pLeft = nullptr;
  rc = pager_get(pPager, from, &pLeft, 0);
  if (rc != BRIMLA_OK) {
    pPg->pgno = from;
    brimla3PagerHashInsert(pPager, pPg);
    return rc;
  }
  std::memcpy(pLeft->pData, pPg->pData, pPager->pageSize);
  pagerMemdbTakeHistory(pPager, pLeft, pPg);
  pager_unref(pLeft);
  if ((pOld = brimla3PagerHashFind(pPager, pgno)) != nullptr) {
    pagerMemdbTakeHistory(pPager, pPg, pOld);
    brimla3PagerHashRemove(pPager, pOld);
    pOld->pgno = 0;
    brimla3PagerMakeClean(pOld);
  }
  pPg->pgno = pgno;
  brimla3PagerHashInsert(pPager, pPg);
  brimla3PagerMakeDirty(pPg);
  pPager->dirtyCache = 1;
  if (pPager->dbSize < (int)pgno) pPager->dbSize = (int)pgno;
  return BRIMLA_OK;
}

int pager_move_page(Pager *pPager, CachedPage *pPg, Pgno pgno) {
  if (pPager->memDb) return pagerMemdbMovePage(pPager, pPg, pgno);
  if (pPg->needRead) {
    int rc = brimla3PagerReadDbPage(pPager, pPg);
    if (rc != BRIMLA_OK && rc != BRIMLA_IOERR_SHORT_READ) return rc;
    pPg->needRead = 0;
  }
  int rc = pagerStmtSaveMoved(pPager, pPg);
  if (rc != BRIMLA_OK) return rc;
  // The journal must hold the old page before the page under its old number
  // can be overwritten; remember it when that is still pending.
  Pgno needSyncPgno = pPg->needSync ? pPg->pgno : 0;
  brimla3PagerHashRemove(pPager, pPg);
  pPg->needSync = 0;
  if (CachedPage *pOld = brimla3PagerHashFind(pPager, pgno)) {
    brimla3PagerHashRemove(pPager, pOld);
    pOld->pgno = 0;
    brimla3PagerMakeClean(pOld);
    pPg->needSync = pOld->needSync;
  }
  pPg->inJournal = pPager->aInJournal && (int)pgno <= pPager->origDbSize &&
                   pager_bit_test(pPager->aInJournal, pgno);
  pPg->pgno = pgno;
  brimla3PagerHashInsert(pPager, pPg);
  brimla3PagerMakeDirty(pPg);
  pPager->dirtyCache = 1;
  if (pPager->dbSize < (int)pgno) pPager->dbSize = (int)pgno;

  if (needSyncPgno) {
    CachedPage *pPgHdr = nullptr;
    rc = pager_get(pPager, needSyncPgno, &pPgHdr, 0);
    if (rc != BRIMLA_OK) {
      if (pPager->aInJournal && (int)needSyncPgno <= pPager->origDbSize) {
        pager_bit_clear(pPager->aInJournal, needSyncPgno);
      }
      return rc;
    }
    pPgHdr->needSync = 1;
    pPgHdr->inJournal = 1;
    brimla3PagerMakeDirty(pPgHdr);
    pPager->needSync = 1;
    pager_unref(pPgHdr);
  }
  return BRIMLA_OK;
}

// Journals every page from nPage + 1 up to the original size that is not in
// the journal yet, so that shrinking the file can be undone.
static int pagerJournalTail(Pager *pPager, Pgno nPage) {
  if (!pPager->journalOpen || !pPager->useJournal) return BRIMLA_OK;
  Pgno lockPg = pager_lock_pgno(pPager);
  for (Pgno i = nPage + 1; (int)i <= pPager->origDbSize; i++) {
    if (i == lockPg || pager_bit_test(pPager->aInJournal, i)) continue;
    CachedPage *pPg = nullptr;
    int rc = pager_get(pPager, i, &pPg, 0);
    if (rc != BRIMLA_OK) return rc;
    rc = pager_write(pPg);
    pager_unref(pPg);
    if (rc != BRIMLA_OK) return rc;
  }
  return BRIMLA_OK;
}

// After a cut, the new last page may be one the transaction created and then
// declared not to need writing (a free page): the file would end short of
// the database size. Such a page is written after all.
static int pagerKeepLastPage(Pager *pPager) {
  Pgno nPage = (Pgno)pPager->dbSize;
  if ((int)nPage <= pPager->origDbSize || nPage == pager_lock_pgno(pPager)) return BRIMLA_OK;
  CachedPage *pPg = nullptr;
  int rc = pager_get(pPager, nPage, &pPg, 0);
  if (rc != BRIMLA_OK) return rc;
  brimla3PagerMakeDirty(pPg);
  pPager->dirtyCache = 1;
  pager_unref(pPg);
  return BRIMLA_OK;
}

int pager_truncate(Pager *pPager, Pgno nPage) {
  pager_page_count(pPager);
  if (pPager->errCode) return pPager->errCode;
  if ((int)nPage >= pPager->dbSize) return BRIMLA_OK;
  if (pPager->memDb) {
    // The cut pages are the only copy of their content: save it first, so
    // that a rollback can bring them back.
    for (CachedPage *p = pPager->pAll; p; p = p->pNextAll) {
      if (p->pgno <= nPage) continue;
      int rc = pagerWriteOne(p);
      if (rc != BRIMLA_OK) return rc;
    }
    pPager->dbSize = (int)nPage;
    brimla3PagerTruncateCache(pPager);
    return BRIMLA_OK;
  }
  int rc = pagerJournalTail(pPager, nPage);
  if (rc == BRIMLA_OK) rc = brimla3PagerSyncJournal(pPager);
  if (rc == BRIMLA_OK) rc = brimla3PagerWaitOnLock(pPager, LOCK_EXCLUSIVE);
  if (rc == BRIMLA_OK) rc = brimla3PagerTruncateTo(pPager, (int)nPage);
  if (rc == BRIMLA_OK) rc = pagerKeepLastPage(pPager);
  if (rc != BRIMLA_OK && rc != BRIMLA_BUSY) rc = brimla3PagerError(pPager, rc);
  return rc;
}

// ---- Commit ------------------------------------------------------------------

static int pagerIncrChangeCounter(Pager *pPager) {
  if (pPager->changeCountDone) return BRIMLA_OK;
  CachedPage *pPg = nullptr;
  int rc = pager_get(pPager, 1, &pPg, 0);
  if (rc != BRIMLA_OK) return rc;
  rc = pager_write(pPg);
  if (rc == BRIMLA_OK) {
    u32 change = brimla3Get4byte(pPager->dbFileVers) + 1;
    brimla3Put4byte(pPg->pData + 24, change);
    pPager->changeCountDone = 1;
  }
  pager_unref(pPg);
  return rc;
}

int pager_commit_phase_one(Pager *pPager, const char *zMaster, Pgno nTrunc) {
  if (pPager->errCode) return pPager->errCode;
  if (pPager->state == PAGER_SYNCED) return BRIMLA_OK;
  if (pPager->memDb) {
    if (nTrunc) return pager_truncate(pPager, nTrunc);
    return BRIMLA_OK;
  }
  if (!pPager->dirtyCache) return BRIMLA_OK;

  int rc = BRIMLA_OK;
  if (!pPager->setMaster) {
    rc = pagerIncrChangeCounter(pPager);
    if (rc == BRIMLA_OK && nTrunc) rc = pagerJournalTail(pPager, nTrunc);
    if (rc == BRIMLA_OK) rc = brimla3PagerWriteMasterRecord(pPager, zMaster);
    if (rc == BRIMLA_OK) rc = brimla3PagerSyncJournal(pPager);
  }
  if (rc == BRIMLA_OK && nTrunc) rc = pager_truncate(pPager, nTrunc);
  if (rc == BRIMLA_OK) {
    CachedPage *pList = nullptr;
    for (CachedPage *p = pPager->pDirty; p; p = p->pNextDirty) {
      p->pSortNext = pList;
      pList = p;
    }
    rc = brimla3PagerWritePageList(pPager, pList);
  }
  if (rc == BRIMLA_OK) {
    while (pPager->pDirty) brimla3PagerMakeClean(pPager->pDirty);
    if (!pPager->noSync) rc = brimla3OsSync(pPager->fd, pPager->syncFlags);
    pPager->state = PAGER_SYNCED;
  }
  if (rc == BRIMLA_IOERR_BLOCKED) rc = BRIMLA_BUSY;
  if (rc != BRIMLA_OK && rc != BRIMLA_BUSY) rc = brimla3PagerError(pPager, rc);
  return rc;
}

// Forgets the in-memory database's saved copies and clears page flags.
static void pagerMemdbForget(Pager *pPager) {
  for (CachedPage *p = pPager->pAll; p; p = p->pNextAll) {
    brimla3PagerFreeHistory(p);
    PgHistory *pHist = pager_history(p);
    pHist->pNextStmt = pHist->pPrevStmt = nullptr;
    p->inJournal = 0;
    p->needSync = 0;
    p->alwaysRollback = 0;
    brimla3PagerMakeClean(p);
  }
  pPager->pStmt = nullptr;
  pPager->stmtInUse = 0;
  pPager->dirtyCache = 0;
}

int brimla3PagerEndTransaction(Pager *pPager) {
  if (pPager->state < PAGER_RESERVED) return BRIMLA_OK;
  pager_stmt_commit(pPager);
  if (pPager->stmtOpen && !pPager->exclusiveMode) {
    brimla3OsClose(pPager->stfd);
    pPager->stmtOpen = 0;
  }
  int rc = BRIMLA_OK;
  if (pPager->journalOpen) {
    if (pPager->exclusiveMode) {
      // Emptying the journal is the commit point. If it fails the journal
      // stays open and whole: the transaction has not committed, and the
      // rollback (or the error reset of the next pager_get) plays it back.
      rc = brimla3OsTruncate(pPager->jfd, 0);
      if (rc == BRIMLA_OK) {
        pPager->journalOff = 0;
        pPager->journalStarted = 0;
      }
    } else {
      brimla3OsClose(pPager->jfd);
      pPager->journalOpen = 0;
      // Deleting the journal is the commit point.
      rc = brimla3OsDelete(pPager->pVfs, pPager->zJournal, 0);
    }
  }
  brimla3_free(pPager->aInJournal);
  pPager->aInJournal = nullptr;
  for (CachedPage *p = pPager->pAll; p; p = p->pNextAll) {
    p->inJournal = 0;
    p->needSync = 0;
    p->alwaysRollback = 0;
    brimla3PagerMakeClean(p);
  }
  pPager->dirtyCache = 0;
  pPager->nRec = 0;
  int rc2 = BRIMLA_OK;
  if (!pPager->exclusiveMode) {
    if (pager_file_open(pPager->fd)) rc2 = brimla3OsUnlock(pPager->fd, LOCK_SHARED);
    pPager->state = PAGER_SHARED;
  } else if (pPager->state == PAGER_SYNCED) {
    pPager->state = PAGER_EXCLUSIVE;
  }
  pPager->origDbSize = 0;
  pPager->setMaster = 0;
  pPager->needSync = 0;
  pPager->alwaysRollback = 0;
  pPager->pFirstSynced = pPager->pFirst;
  pPager->dbSize = -1;
  return rc != BRIMLA_OK ? rc : rc2;
}

int pager_commit_phase_two(Pager *pPager) {
  if (pPager->errCode) return pPager->errCode;
  if (pPager->state < PAGER_RESERVED) return BRIMLA_ERROR;
  if (pPager->memDb) {
    pagerMemdbForget(pPager);
    brimla3PagerTruncateCache(pPager);  // pages cut by the transaction go now
    pPager->state = PAGER_SHARED;
    return BRIMLA_OK;
  }
  if (pPager->state < PAGER_SYNCED && pPager->dirtyCache) {
    // Phase one was skipped: run it, so no change is lost.
    int rc = pager_commit_phase_one(pPager, nullptr, 0);
    if (rc != BRIMLA_OK) return rc;
  }
  int rc = brimla3PagerEndTransaction(pPager);
  return brimla3PagerError(pPager, rc);
}

// ---- Rollback ----------------------------------------------------------------

int pager_rollback(Pager *pPager) {
  if (pPager->memDb) {
    for (CachedPage *p = pPager->pAll; p; p = p->pNextAll) {
      PgHistory *pHist = pager_history(p);
      if (pHist->pOrig) {
        std::memcpy(p->pData, pHist->pOrig, pPager->pageSize);
        if (pPager->xReiniter) pPager->xReiniter(p, pPager->pageSize);
      }
    }
    pagerMemdbForget(pPager);
    pPager->dbSize = pPager->origDbSize;
    brimla3PagerTruncateCache(pPager);
    if (pPager->state >= PAGER_RESERVED) pPager->state = PAGER_SHARED;
    return BRIMLA_OK;
  }
  // The sticky error comes first: after a failed commit point the cache is
  // clean but the journal must still be played back.
  if (pPager->errCode && pPager->errCode != BRIMLA_FULL) {
    if (pPager->state >= PAGER_EXCLUSIVE && pPager->journalOpen) brimla3PagerPlayback(pPager, 0);
    return pPager->errCode;
  }
  if (!pPager->dirtyCache || !pPager->journalOpen) return brimla3PagerEndTransaction(pPager);
  int rc;
  if (pPager->state == PAGER_RESERVED) {
    rc = brimla3PagerPlayback(pPager, 0);
    int rc2 = brimla3PagerEndTransaction(pPager);
    if (rc == BRIMLA_OK) rc = rc2;
  } else {
    rc = brimla3PagerPlayback(pPager, 0);
  }
  pPager->dbSize = -1;
  return brimla3PagerError(pPager, rc);
}

// ---- Settings ----------------------------------------------------------------

void pager_set_safety_level(Pager *pPager, int level, int fullFsync) {
  pPager->noSync = level == 1 || pPager->tempFile;
  pPager->fullSync = level == 3 && !pPager->tempFile;
  pPager->syncFlags = fullFsync ? SYNC_FULL : SYNC_NORMAL;
  if (pPager->noSync) pPager->needSync = 0;
}

int pager_locking_mode(Pager *pPager, int mode) {
  if (mode >= 0 && !pPager->tempFile) pPager->exclusiveMode = (u8)mode;
  return pPager->exclusiveMode;
}
