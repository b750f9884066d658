// The page cache: page records, the hash table that finds them, the free
// list of unreferenced pages, the dirty list, recycling when the cache is
// full, and the reference counting that decides when the pager unlocks.
//
// Lists kept on the Pager:
//   pAll                 every page record, singly linked
//   pFirst..pLast        the free list (nRef == 0), least recently released
//                        first; pFirstSynced is its first page with needSync
//                        clear, the cheapest page to recycle
//   pDirty               the dirty list (onDirtyList set)
//   aHash[pgno & mask]   doubly linked chains, newest first
#include <cstring>

#include "pager/pager_int.h"
#include "util/mem.h"

// ---- Hash table ------------------------------------------------------------

CachedPage *brimla3PagerHashFind(Pager *pPager, Pgno pgno) {
  if (pPager->aHash == nullptr) return nullptr;
  CachedPage *p = pPager->aHash[pgno & (pPager->nHash - 1)];
  while (p && p->pgno != pgno) p = p->pNextHash;
  return p;
}

void brimla3PagerHashInsert(Pager *pPager, CachedPage *pPg) {
  CachedPage **ppHead = &pPager->aHash[pPg->pgno & (pPager->nHash - 1)];
  pPg->pNextHash = *ppHead;
  pPg->pPrevHash = nullptr;
  if (*ppHead) (*ppHead)->pPrevHash = pPg;
  *ppHead = pPg;
}

void brimla3PagerHashRemove(Pager *pPager, CachedPage *pPg) {
  if (pPg->pgno == 0) return;  // not hashed
  if (pPg->pPrevHash) {
    pPg->pPrevHash->pNextHash = pPg->pNextHash;
  } else {
    CachedPage **ppHead = &pPager->aHash[pPg->pgno & (pPager->nHash - 1)];
    if (*ppHead == pPg) *ppHead = pPg->pNextHash;
  }
  if (pPg->pNextHash) pPg->pNextHash->pPrevHash = pPg->pPrevHash;
  pPg->pNextHash = pPg->pPrevHash = nullptr;
}

// Grows the table to 256 buckets or twice its size and rehashes every page.
// A failed allocation keeps the old table; without one it is BRIMLA_NOMEM.
static int pagerCacheGrowHash(Pager *pPager) {
  int nNew = pPager->nHash < 256 ? 256 : pPager->nHash * 2;
  if (pPager->aHash) brimla3FaultSimSuspend();
  CachedPage **aNew =
      (CachedPage **)brimla3MallocZero((int)(nNew * sizeof(CachedPage *)));
  if (pPager->aHash) brimla3FaultSimResume();
  if (aNew == nullptr) return pPager->aHash ? BRIMLA_OK : BRIMLA_NOMEM;
  brimla3_free(pPager->aHash);
  pPager->aHash = aNew;
  pPager->nHash = nNew;
  for (CachedPage *p = pPager->pAll; p; p = p->pNextAll) {
    p->pNextHash = p->pPrevHash = nullptr;
    if (p->pgno != 0) brimla3PagerHashInsert(pPager, p);
  }
  return BRIMLA_OK;
}

// ---- Free list ---------------------------------------------------------------

void brimla3PagerFreeListAppend(Pager *pPager, CachedPage *pPg) {
  pPg->pNextFree = nullptr;
  pPg->pPrevFree = pPager->pLast;
  if (pPager->pLast) {
    pPager->pLast->pNextFree = pPg;
  } else {
    pPager->pFirst = pPg;
  }
  pPager->pLast = pPg;
  if (pPager->pFirstSynced == nullptr && !pPg->needSync) pPager->pFirstSynced = pPg;
}

void brimla3PagerFreeListRemove(Pager *pPager, CachedPage *pPg) {
  if (pPg == pPager->pFirstSynced) {
    CachedPage *p = pPg->pNextFree;
    while (p && p->needSync) p = p->pNextFree;
    pPager->pFirstSynced = p;
  }
  if (pPg->pPrevFree) {
    pPg->pPrevFree->pNextFree = pPg->pNextFree;
  } else {
    pPager->pFirst = pPg->pNextFree;
  }
  if (pPg->pNextFree) {
    pPg->pNextFree->pPrevFree = pPg->pPrevFree;
  } else {
    pPager->pLast = pPg->pPrevFree;
  }
  pPg->pNextFree = pPg->pPrevFree = nullptr;
}

// ---- Dirty list -------------------------------------------------------------

void brimla3PagerMakeDirty(CachedPage *pPg) {
  pPg->dirty = 1;
  if (pPg->onDirtyList) return;
  Pager *pPager = pPg->pPager;
  pPg->pNextDirty = pPager->pDirty;
  pPg->pPrevDirty = nullptr;
  if (pPager->pDirty) pPager->pDirty->pPrevDirty = pPg;
  pPager->pDirty = pPg;
  pPg->onDirtyList = 1;
}

void brimla3PagerMakeClean(CachedPage *pPg) {
  pPg->dirty = 0;
  if (!pPg->onDirtyList) return;
  Pager *pPager = pPg->pPager;
  if (pPg->pPrevDirty) {
    pPg->pPrevDirty->pNextDirty = pPg->pNextDirty;
  } else {
    pPager->pDirty = pPg->pNextDirty;
  }
  if (pPg->pNextDirty) pPg->pNextDirty->pPrevDirty = pPg->pPrevDirty;
  pPg->pNextDirty = pPg->pPrevDirty = nullptr;
  pPg->onDirtyList = 0;
}

// ---- Page records -----------------------------------------------------------

static int pagerPageAllocSize(const Pager *pPager) {
  return (int)sizeof(CachedPage) + pPager->nExtra +
         (pPager->memDb ? (int)sizeof(PgHistory) : 0) + pPager->pageSize;
}

void brimla3PagerFreeHistory(CachedPage *pPg) {
  if (!pPg->pPager->memDb) return;
  PgHistory *pHist = pager_history(pPg);
  brimla3_free(pHist->pOrig);
  brimla3_free(pHist->pStmt);
  pHist->pOrig = pHist->pStmt = nullptr;
  pHist->inStmt = 0;
}

// Recycles the best unreferenced page: the first one that needs no journal
// sync, or else (after syncing the journal) the oldest. A dirty victim is
// written to the database file first, which needs the EXCLUSIVE lock.
static int pagerRecyclePage(Pager *pPager, CachedPage **ppPg) {
  CachedPage *pPg = pPager->pFirstSynced;
  if (pPg == nullptr) {
    int rc = brimla3PagerSyncJournal(pPager);
    if (rc != BRIMLA_OK) return brimla3PagerError(pPager, rc);
    if (pPager->fullSync && pPager->journalOpen &&
        !(brimla3OsDeviceFlags(pPager->fd) & DEVICE_SAFE_APPEND)) {
      // Start a new segment, so that the header just synced (which covers
      // records whose pages may now reach the file) is never rewritten.
      pPager->nRec = 0;
      rc = brimla3PagerWriteJournalHdr(pPager);
      if (rc != BRIMLA_OK) return brimla3PagerError(pPager, rc);
    }
    pPg = pPager->pFirst;
  }
  if (pPg->dirty) {
    // Write this page alone. It stays dirty until the write succeeds, so a
    // failure loses nothing.
    pPg->pSortNext = nullptr;
    int rc = brimla3PagerWritePageList(pPager, pPg);
    if (rc != BRIMLA_OK) {
      pPg->dirty = 1;
      if (rc == BRIMLA_BUSY) return BRIMLA_IOERR_BLOCKED;
      return brimla3PagerError(pPager, rc);
    }
    brimla3PagerMakeClean(pPg);
  }
  if (pPg->alwaysRollback) pPager->alwaysRollback = 1;
  brimla3PagerFreeListRemove(pPager, pPg);
  brimla3PagerHashRemove(pPager, pPg);
  pPg->pgno = 0;
  *ppPg = pPg;
  return BRIMLA_OK;
}

int brimla3PagerAllocatePage(Pager *pPager, CachedPage **ppPg) {
  *ppPg = nullptr;
  if (pPager->nPage >= pPager->mxPage && pPager->pFirst && !pPager->memDb &&
      (pPager->pFirstSynced || !pPager->doNotSync)) {
    int rc = pagerRecyclePage(pPager, ppPg);
    if (rc == BRIMLA_OK) pPager->stats.nMiss++;
    return rc;
  }
  if (pPager->nPage >= pPager->nHash) {
    int rc = pagerCacheGrowHash(pPager);
    if (rc != BRIMLA_OK) return rc;
  }
  CachedPage *pPg = (CachedPage *)brimla3_malloc(pagerPageAllocSize(pPager));
  if (pPg == nullptr) return BRIMLA_NOMEM;
  int nHeader = (int)sizeof(CachedPage) + pPager->nExtra +
                (pPager->memDb ? (int)sizeof(PgHistory) : 0);
  std::memset(pPg, 0, nHeader);
  pPg->pPager = pPager;
  pPg->pData = (u8 *)pPg + nHeader;
  pPg->pNextAll = pPager->pAll;
  pPager->pAll = pPg;
  pPager->nPage++;
  pPager->stats.nMiss++;
  *ppPg = pPg;
  return BRIMLA_OK;
}

void brimla3PagerReset(Pager *pPager) {
  if (pPager->errCode) return;
  CachedPage *pNext;
  for (CachedPage *p = pPager->pAll; p; p = pNext) {
    pNext = p->pNextAll;
    brimla3PagerFreeHistory(p);
    brimla3_free(p);
  }
  pPager->pAll = pPager->pFirst = pPager->pLast = pPager->pFirstSynced = nullptr;
  pPager->pDirty = pPager->pStmt = nullptr;
  if (pPager->aHash) std::memset(pPager->aHash, 0, pPager->nHash * sizeof(CachedPage *));
  pPager->nPage = 0;
  pPager->nRef = 0;
}

void brimla3PagerTruncateCache(Pager *pPager) {
  Pgno dbSize = pPager->dbSize < 0 ? 0 : (Pgno)pPager->dbSize;
  CachedPage **pp = &pPager->pAll;
  while (CachedPage *p = *pp) {
    if (p->pgno <= dbSize) {
      pp = &p->pNextAll;
      continue;
    }
    // An in-memory page with a saved copy stays (zero-filled) until the
    // transaction ends: the copy is all a rollback has.
    bool keep = pPager->memDb && pager_history(p)->pOrig != nullptr;
    if (p->nRef == 0 && !keep) {
      *pp = p->pNextAll;
      brimla3PagerHashRemove(pPager, p);
      brimla3PagerFreeListRemove(pPager, p);
      brimla3PagerMakeClean(p);
      if (pPager->memDb) {
        PgHistory *pHist = pager_history(p);
        if (pHist->inStmt || pHist->pStmt) {
          // unlink from the statement list
          if (pHist->pPrevStmt) {
            pager_history(pHist->pPrevStmt)->pNextStmt = pHist->pNextStmt;
          } else if (pPager->pStmt == p) {
            pPager->pStmt = pHist->pNextStmt;
          }
          if (pHist->pNextStmt) pager_history(pHist->pNextStmt)->pPrevStmt = pHist->pPrevStmt;
        }
      }
      brimla3PagerFreeHistory(p);
      brimla3_free(p);
      pPager->nPage--;
    } else {
      std::memset(p->pData, 0, pPager->pageSize);
      pp = &p->pNextAll;
    }
  }
}

// ---- Lookup and references ---------------------------------------------------

CachedPage *pager_lookup(Pager *pPager, Pgno pgno) {
  if (pPager->state == PAGER_UNLOCKED) return nullptr;
  if (pPager->errCode && pPager->errCode != BRIMLA_FULL) return nullptr;
  CachedPage *pPg = brimla3PagerHashFind(pPager, pgno);
  if (pPg) pager_ref(pPg);
  return pPg;
}

void pager_ref(CachedPage *pPg) {
  Pager *pPager = pPg->pPager;
  if (pPg->nRef == 0) {
    brimla3PagerFreeListRemove(pPager, pPg);
    pPager->nRef++;
  }
  pPg->nRef++;
}

int pager_unref(CachedPage *pPg) {
  Pager *pPager = pPg->pPager;
  pPg->nRef--;
  if (pPg->nRef > 0) return BRIMLA_OK;
  brimla3PagerFreeListAppend(pPager, pPg);
  if (pPager->xDestructor) pPager->xDestructor(pPg, pPager->pageSize);
  pPager->nRef--;
  if (pPager->nRef == 0) brimla3PagerUnlockIfUnused(pPager);
  return BRIMLA_OK;
}

// ---- Accessors ---------------------------------------------------------------

void *pager_page_data(CachedPage *pPg) { return pPg->pData; }
void *pager_page_extra(CachedPage *pPg) {
  return pPg->pPager ? pager_page_extra_int(pPg) : nullptr;
}
Pgno pager_page_number(CachedPage *pPg) { return pPg->pgno; }
Pager *pager_page_pager(CachedPage *pPg) { return pPg->pPager; }
int pager_page_refcount(CachedPage *pPg) { return pPg->nRef; }
int pager_page_is_writable(CachedPage *pPg) { return pPg->dirty; }

const char *pager_filename(Pager *pPager) { return pPager->zFilename; }
const char *pager_dirname(Pager *pPager) { return pPager->zDirectory; }
const char *pager_journalname(Pager *pPager) { return pPager->zJournal; }
OsFile *pager_file(Pager *pPager) { return pPager->fd; }
Vfs *pager_vfs(Pager *pPager) { return pPager->pVfs; }
int pager_is_readonly(Pager *pPager) { return pPager->readOnly; }
int pager_is_memdb(Pager *pPager) { return pPager->memDb; }
int pager_nosync(Pager *pPager) { return pPager->noSync; }
int pager_refcount(Pager *pPager) { return pPager->nRef; }
void *pager_temp_space(Pager *pPager) { return pPager->pTmpSpace; }
int pager_get_page_size(Pager *pPager) { return pPager->pageSize; }
int pager_state(Pager *pPager) { return pPager->state; }
int pager_error_code(Pager *pPager) { return pPager->errCode; }
Pgno pager_locking_page(Pager *pPager) { return pager_lock_pgno(pPager); }

void pager_stats(Pager *pPager, PagerStats *pStats) { *pStats = pPager->stats; }
