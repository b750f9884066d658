// Statement sub-transactions: undoing one failed statement inside a longer
// write transaction.
//
// A page changed by the statement for the first time in the transaction has
// its statement-start content in the main journal (written after the
// statement began); a page already changed earlier in the transaction has it
// in the private statement journal. On-disk format of the statement journal
// (a delete-on-close temporary file): record i at i * (pageSize + 4) holds a
// 4-byte big-endian page number and the page content; no header, no
// checksum.
#include <cstring>

#include "pager/pager_int.h"
#include "util/mem.h"

int pager_stmt_begin(Pager *pPager) {
  if (pPager->memDb) {
    pPager->stmtInUse = 1;
    pPager->stmtSize = pPager->dbSize;
    return BRIMLA_OK;
  }
  if (!pPager->journalOpen) {
    // The statement begins when the journal opens.
    pPager->stmtAutoopen = 1;
    return BRIMLA_OK;
  }
  pager_page_count(pPager);
  if (pPager->errCode) return pPager->errCode;
  int dbSize = pPager->dbSize > 0 ? pPager->dbSize : 0;
  brimla3_free(pPager->aInStmt);
  pPager->aInStmt = (u8 *)brimla3MallocZero(dbSize / 8 + 1);
  if (pPager->aInStmt == nullptr) return BRIMLA_NOMEM;
  pPager->stmtJSize = pPager->journalOff;
  pPager->stmtSize = dbSize;
  pPager->stmtHdrOff = 0;
  pPager->stmtCksum = pPager->cksumInit;
  if (!pPager->stmtOpen) {
    int rc = brimla3OsOpen(pPager->pVfs, pPager->zStmtJrnl, pPager->stfd,
                           OPEN_SUBJOURNAL | OPEN_READWRITE | OPEN_CREATE | OPEN_DELETEONCLOSE |
                               OPEN_EXCLUSIVE,
                           nullptr);
    if (rc != BRIMLA_OK) {
      brimla3_free(pPager->aInStmt);
      pPager->aInStmt = nullptr;
      return rc;
    }
    pPager->stmtOpen = 1;
  }
  pPager->stmtNRec = 0;
  pPager->stmtInUse = 1;
  return BRIMLA_OK;
}

int pager_stmt_commit(Pager *pPager) {
  if (pPager->stmtInUse) {
    if (pPager->memDb) {
      CachedPage *pNext;
      for (CachedPage *p = pPager->pStmt; p; p = pNext) {
        PgHistory *pHist = pager_history(p);
        pNext = pHist->pNextStmt;
        pHist->inStmt = 0;
        pHist->pNextStmt = pHist->pPrevStmt = nullptr;
        brimla3_free(pHist->pStmt);
        pHist->pStmt = nullptr;
      }
      // Pages without a statement copy may still carry the flag.
      for (CachedPage *p = pPager->pAll; p; p = p->pNextAll) pager_history(p)->inStmt = 0;
      pPager->pStmt = nullptr;
    }
    brimla3_free(pPager->aInStmt);
    pPager->aInStmt = nullptr;
    pPager->stmtNRec = 0;
    pPager->stmtInUse = 0;
  }
  pPager->stmtAutoopen = 0;
  return BRIMLA_OK;
}

static int pagerStmtRollbackFile(Pager *pPager) {
  i64 szJ = pPager->journalOff;
  i64 hdrOff = pPager->stmtHdrOff ? pPager->stmtHdrOff : szJ;

  // Pages created by the statement go away first.
  int rc = brimla3PagerTruncateTo(pPager, pPager->stmtSize);
  if (rc != BRIMLA_OK) return rc;

  // Pages changed before the statement: their statement-start content.
  i64 off = 0;
  for (int i = 0; i < pPager->stmtNRec; i++) {
    rc = brimla3PagerPlaybackOne(pPager, pPager->stfd, &off, 0);
    if (rc != BRIMLA_OK) return rc == BRIMLA_DONE ? BRIMLA_CORRUPT : rc;
  }

  // Pages first changed by the statement: the main-journal records written
  // since it began, in the segment that was current then...
  pPager->journalOff = pPager->stmtJSize;
  pPager->cksumInit = pPager->stmtCksum;
  while (pPager->journalOff < hdrOff) {
    rc = brimla3PagerPlaybackOne(pPager, pPager->jfd, &pPager->journalOff, 1);
    if (rc != BRIMLA_OK) return rc == BRIMLA_DONE ? BRIMLA_CORRUPT : rc;
  }
  // ...and in every segment started since.
  while (pPager->journalOff < szJ) {
    u32 nJRec = 0, dummy = 0;
    rc = brimla3PagerReadJournalHdr(pPager, szJ, &nJRec, &dummy);
    if (rc == BRIMLA_DONE) break;
    if (rc != BRIMLA_OK) return rc;
    if (nJRec == 0) nJRec = (u32)((szJ - pPager->journalOff) / (pPager->pageSize + 8));
    for (u32 i = 0; i < nJRec && pPager->journalOff < szJ; i++) {
      rc = brimla3PagerPlaybackOne(pPager, pPager->jfd, &pPager->journalOff, 1);
      if (rc != BRIMLA_OK) return rc == BRIMLA_DONE ? BRIMLA_CORRUPT : rc;
    }
  }
  return BRIMLA_OK;
}

int pager_stmt_rollback(Pager *pPager) {
  if (!pPager->stmtInUse) return BRIMLA_OK;
  int rc = BRIMLA_OK;
  if (pPager->memDb) {
    for (CachedPage *p = pPager->pStmt; p; p = pager_history(p)->pNextStmt) {
      PgHistory *pHist = pager_history(p);
      if (pHist->pStmt) {
        std::memcpy(p->pData, pHist->pStmt, pPager->pageSize);
        if (pPager->xReiniter) pPager->xReiniter(p, pPager->pageSize);
      }
    }
    pPager->dbSize = pPager->stmtSize;
    brimla3PagerTruncateCache(pPager);
  } else {
    i64 szJ = pPager->journalOff;
    rc = pagerStmtRollbackFile(pPager);
    pPager->journalOff = szJ;
    if (rc != BRIMLA_OK) rc = brimla3PagerError(pPager, rc);
  }
  pager_stmt_commit(pPager);
  return rc;
}
