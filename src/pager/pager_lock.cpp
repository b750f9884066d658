// Pager lifetime, configuration and the read side of locking: pager_open and
// pager_close, the lock waits with the busy handler, taking the SHARED lock
// (with hot-journal recovery and cache validation), unlocking, the sticky
// error, the page count and pager_get.
#include <cstring>

#include "pager/pager_int.h"
#include "util/endian.h"
#include "util/mem.h"

// ---- Sticky error and unlocking ----------------------------------------------

int brimla3PagerError(Pager *pPager, int rc) {
  // The low byte holds the primary code, so an extended I/O error matches BRIMLA_IOERR here while
  // errCode keeps the full value. Other results, such as BRIMLA_BUSY, pass through without
  // becoming sticky.
  int rc2 = rc & 0xff;
  if (rc2 == BRIMLA_FULL || rc2 == BRIMLA_IOERR || rc2 == BRIMLA_CORRUPT) {
    pPager->errCode = rc;
    // With no lock held and no page referenced, the unlock can drop the cache and clear the error
    // at once, unless the pager is in exclusive mode or in memory.
    if (pPager->state == PAGER_UNLOCKED && pPager->nRef == 0) brimla3PagerUnlock(pPager);
  }
  return rc;
}

// Closes both journals and frees the page bitmaps. The cleared flags and pointers make a second
// call harmless, which pager_close relies on after an unlock that already came through here. A
// null aInJournal also tells pager_get that no page is journaled.
static void pagerCloseJournals(Pager *pPager) {
  if (pPager->stmtOpen) {
    brimla3OsClose(pPager->stfd);
    pPager->stmtOpen = 0;
  }
  brimla3_free(pPager->aInStmt);
  pPager->aInStmt = nullptr;
  if (pPager->journalOpen) {
    // Closed, not deleted: after an error the journal may be hot.
    brimla3OsClose(pPager->jfd);
    pPager->journalOpen = 0;
  }
  brimla3_free(pPager->aInJournal);
  pPager->aInJournal = nullptr;
}

// Without an error the cache survives the unlock, and pagerSharedLock later compares version bytes
// to decide whether it is still good. With an error the cached pages may be half changed, so the
// cache, the journals and the transaction fields all go. An in-memory pager keeps its pages and
// its error, because there is no file to reload from.
void brimla3PagerUnlock(Pager *pPager) {
  // In exclusive mode the lock outlives the transaction, so nothing is released and a sticky error
  // stays. Callers that must really let go set exclusiveMode to 0 first.
  if (pPager->exclusiveMode) return;
  if (!pPager->memDb) {
    if (pager_file_open(pPager->fd)) brimla3OsUnlock(pPager->fd, LOCK_NONE);
    // Another process may resize the file once the lock is gone; -1 makes pager_page_count measure
    // it again.
    pPager->dbSize = -1;
    if (pPager->errCode) {
      pPager->errCode = BRIMLA_OK;
      brimla3PagerReset(pPager);
      pagerCloseJournals(pPager);
      pPager->stmtInUse = 0;
      pPager->journalOff = 0;
      pPager->journalStarted = 0;
      pPager->stmtAutoopen = 0;
      pPager->origDbSize = 0;
      pPager->needSync = 0;
      pPager->dirtyCache = 0;
      pPager->setMaster = 0;
    }
  }
  if (!pPager->memDb || pPager->errCode == BRIMLA_OK) {
    pPager->state = PAGER_UNLOCKED;
    pPager->changeCountDone = 0;
  }
}

// Rolls back an unfinished write transaction before letting go of the lock. An exclusive pager
// with journalOff 0 returns early; one with a journal offset still gets the rollback, although the
// unlock after it then does nothing. When errCode is set the rollback is skipped and the unlock's
// error path discards the cache instead.
void brimla3PagerUnlockIfUnused(Pager *pPager) {
  if (pPager->exclusiveMode && pPager->journalOff == 0) return;
  if (pPager->errCode == BRIMLA_OK && pPager->state >= PAGER_RESERVED) {
    brimla3FaultSimSuspend();
    pager_rollback(pPager);
    brimla3FaultSimResume();
  }
  brimla3PagerUnlock(pPager);
}

// Compares the pager state directly with a lock level, so the PAGER_ and LOCK_ constants must keep
// the same order and values. The state changes only after the lock is granted. A busy lock is
// retried for as long as the handler returns nonzero; with no handler BRIMLA_BUSY goes straight
// back to the caller.
int brimla3PagerWaitOnLock(Pager *pPager, int level) {
  if (pPager->state >= level) return BRIMLA_OK;
  int rc;
  do {
    rc = brimla3OsLock(pPager->fd, level);
  } while (rc == BRIMLA_BUSY && pPager->xBusy && pPager->xBusy(pPager->pBusyArg));
  if (rc == BRIMLA_OK) pPager->state = (u8)level;
  return rc;
}

// ---- Open and close ----------------------------------------------------------

int pager_open(Vfs *pVfs, Pager **ppPager, const char *zFilename, int nExtra,
               int pagerFlags, int vfsFlags) {
  *ppPager = nullptr;
  // Rounds up to a multiple of 8: 20 becomes 27 & ~7 = 24.
  nExtra = (nExtra + 7) & ~7;
  int mxPath = pVfs->mxPathname;
  BrimlaBuffer nameBuf(brimla3MallocZero(mxPath + 1));
  if (!nameBuf) return BRIMLA_NOMEM;
  char *zPathname = nameBuf.str();

  int tempFile = 0, memDb = 0, rc = BRIMLA_OK;
  if (zFilename == nullptr || zFilename[0] == 0) {
    tempFile = 1;
    rc = brimla3OsTempName(pVfs, mxPath + 1, zPathname);
  } else if (std::strcmp(zFilename, ":memory:") == 0) {
    memDb = 1;
    zPathname[0] = 0;
  } else {
    rc = brimla3OsFullPath(pVfs, zFilename, mxPath + 1, zPathname);
  }
  if (rc != BRIMLA_OK) return rc;
  int nPathname = (int)std::strlen(zPathname);
  // The longest suffix, "-stmtjrnl", has 9 characters, so this limit keeps the derived journal
  // names within mxPathname as well.
  if (!memDb && !tempFile && nPathname > mxPath - 9) return BRIMLA_CANTOPEN;

  // Pager, three file records and the four names in one allocation.
  int szFile = (pVfs->szOsFile + 7) & ~7;
  // Each part is rounded up to 8 bytes so that the file records placed behind the Pager stay
  // aligned.
  int szPager = (int)((sizeof(Pager) + 7) & ~(size_t)7);
  // With n the path length, the names need (n+1) + (n+1) + (n+9) + (n+10) = 4n + 21 bytes
  // including terminators, and 4n + 29 are reserved. A longer suffix must be counted here too.
  int szNames = 4 * (nPathname + 1) + 8 + 9 + 8;
  Pager *pPager = (Pager *)brimla3MallocZero(szPager + 3 * szFile + szNames);
  if (pPager == nullptr) return BRIMLA_NOMEM;
  u8 *pSpace = (u8 *)pPager + szPager;
  pPager->fd = (OsFile *)pSpace;
  pPager->jfd = (OsFile *)(pSpace + szFile);
  pPager->stfd = (OsFile *)(pSpace + 2 * szFile);
  char *z = (char *)(pSpace + 3 * szFile);
  pPager->zFilename = z;
  std::memcpy(z, zPathname, nPathname + 1);
  z += nPathname + 1;
  pPager->zDirectory = z;
  std::memcpy(z, zPathname, nPathname + 1);
  if (char *zSlash = std::strrchr(z, '/'); zSlash) *zSlash = 0;
  z += nPathname + 1;
  pPager->zJournal = z;
  std::memcpy(z, zPathname, nPathname);
  std::memcpy(z + nPathname, "-journal", 9);
  z += nPathname + 9;
  pPager->zStmtJrnl = z;
  std::memcpy(z, zPathname, nPathname);
  std::memcpy(z + nPathname, "-stmtjrnl", 10);

  pPager->pVfs = pVfs;
  pPager->vfsFlags = vfsFlags;
  pPager->pageSize = PAGER_DEFAULT_PAGE_SIZE;
  // A temporary file gets its name above but is not opened here. Until fd is open, reads through
  // this pager yield zeros and the page count is 0.
  if (!memDb && !tempFile) {
    int fout = 0;
    rc = brimla3OsOpen(pVfs, pPager->zFilename, pPager->fd, vfsFlags, &fout);
    if (rc == BRIMLA_OK) {
      pPager->readOnly = (fout & OPEN_READONLY) != 0;
      if (!pPager->readOnly) {
        int iSector = brimla3OsSectorSize(pPager->fd);
        // A writable file starts with pages at least as large as a sector, up to the cap. A
        // read-only file keeps the default size.
        if (iSector > pPager->pageSize) {
          pPager->pageSize =
              iSector > PAGER_MAX_DEFAULT_PAGE_SIZE ? PAGER_MAX_DEFAULT_PAGE_SIZE : iSector;
        }
      }
    }
  }
  if (rc == BRIMLA_OK) {
    pPager->pTmpSpace = (u8 *)brimla3_malloc(pPager->pageSize);
    // Playback reads a whole main-journal record into this buffer: page number, page and checksum,
    // so 4096-byte pages need 4104 bytes.
    pPager->nJrnlBuf = pPager->pageSize + 8 > mxPath + 1 ? pPager->pageSize + 8 : mxPath + 1;
    pPager->pJrnlBuf = (u8 *)brimla3_malloc(pPager->nJrnlBuf);
    pPager->zMasterBuf = (char *)brimla3_malloc(mxPath + 1);
    if (!pPager->pTmpSpace || !pPager->pJrnlBuf || !pPager->zMasterBuf) rc = BRIMLA_NOMEM;
  }
  // The zeroed allocation leaves buffers that were never obtained as null, so one exit serves a
  // failed open and a failed allocation alike.
  if (rc != BRIMLA_OK) {
    brimla3OsClose(pPager->fd);
    brimla3_free(pPager->pTmpSpace);
    brimla3_free(pPager->pJrnlBuf);
    brimla3_free(pPager->zMasterBuf);
    brimla3_free(pPager);
    return rc;
  }

  // A temporary file belongs to this pager alone, so it starts as if EXCLUSIVE were already held
  // and exclusiveMode below keeps it there.
  pPager->state = tempFile ? PAGER_EXCLUSIVE : PAGER_UNLOCKED;
  pPager->tempFile = (u8)tempFile;
  pPager->memDb = (u8)memDb;
  pPager->useJournal = !(pagerFlags & PAGER_OMIT_JOURNAL) && !memDb;
  pPager->noReadlock = (pagerFlags & PAGER_NO_READLOCK) && pPager->readOnly;
  pPager->noSync = tempFile || (pagerFlags & PAGER_OMIT_JOURNAL) || !pPager->useJournal;
  pPager->fullSync = !pPager->noSync;
  pPager->syncFlags = SYNC_NORMAL;
  pPager->exclusiveMode = (u8)tempFile;
  // An in-memory database really has 0 pages; for a file -1 means not measured yet.
  pPager->dbSize = memDb ? 0 : -1;
  pPager->mxPage = PAGER_DEFAULT_CACHE_SIZE;
  pPager->mxPgno = PAGER_MAX_PAGE_COUNT;
  pPager->nExtra = nExtra;
  pPager->sectorSize = tempFile || memDb ? 0 : brimla3OsSectorSize(pPager->fd);
  // sectorSize never stays below pageSize. Setting a new page size and finishing a playback
  // restore the same rule.
  if (pPager->sectorSize < pPager->pageSize) pPager->sectorSize = pPager->pageSize;
  *ppPager = pPager;
  return BRIMLA_OK;
}

// Frees the Pager, so the pointer is dead afterwards. The result is BRIMLA_OK even if the rollback
// fails; in that case the journal is closed but left on disk for a later recovery.
int pager_close(Pager *pPager) {
  pPager->errCode = BRIMLA_OK;
  // brimla3PagerUnlock returns at once in exclusive mode, which would leave the file locked.
  pPager->exclusiveMode = 0;
  brimla3PagerReset(pPager);
  if (pPager->state > PAGER_SHARED && !pPager->memDb) {
    brimla3FaultSimSuspend();
    pager_rollback(pPager);
    brimla3FaultSimResume();
  }
  brimla3PagerUnlock(pPager);
  // A rollback that failed leaves a sticky error; the cache must go anyway.
  pPager->errCode = BRIMLA_OK;
  brimla3PagerReset(pPager);
  // The unlock closes journals only on its error path, so those still open after a clean end are
  // closed here.
  pagerCloseJournals(pPager);
  brimla3OsClose(pPager->fd);
  brimla3_free(pPager->aHash);
  brimla3_free(pPager->pTmpSpace);
  brimla3_free(pPager->pJrnlBuf);
  brimla3_free(pPager->zMasterBuf);
  brimla3_free(pPager);
  return BRIMLA_OK;
}

// ---- Configuration ---------------------------------------------------------

void pager_set_busy_handler(Pager *pPager, PagerBusyCallback xBusy, void *pArg) {
  pPager->xBusy = xBusy;
  pPager->pBusyArg = pArg;
}
void pager_set_destructor(Pager *pPager, PagerPageCallback x) { pPager->xDestructor = x; }
void pager_set_reinitialiser(Pager *pPager, PagerPageCallback x) { pPager->xReiniter = x; }

// Asks for a new page size and reports the one in effect through pPageSize. The request is ignored
// for 0, for an in-memory database and while pages are referenced, since their buffers have the
// old size; a caller must therefore check the value written back, not just the result.
int pager_set_page_size(Pager *pPager, std::uint16_t *pPageSize) {
  int rc = BRIMLA_OK;
  int pageSize = *pPageSize;
  if (pageSize && pageSize != pPager->pageSize && !pPager->memDb && pPager->nRef == 0) {
    int nJrnl = pageSize + 8 > pPager->pVfs->mxPathname + 1 ? pageSize + 8
                                                             : pPager->pVfs->mxPathname + 1;
    u8 *pNewTmp = (u8 *)brimla3_malloc(pageSize);
    u8 *pNewJrnl = (u8 *)brimla3_malloc(nJrnl);
    // Both buffers are obtained before anything changes, so running out of memory leaves the old
    // size and the cache intact.
    if (!pNewTmp || !pNewJrnl) {
      brimla3_free(pNewTmp);
      brimla3_free(pNewJrnl);
      rc = BRIMLA_NOMEM;
    } else {
      brimla3PagerReset(pPager);
      brimla3_free(pPager->pTmpSpace);
      brimla3_free(pPager->pJrnlBuf);
      pPager->pTmpSpace = pNewTmp;
      pPager->pJrnlBuf = pNewJrnl;
      pPager->nJrnlBuf = nJrnl;
      pPager->pageSize = pageSize;
      if (!pPager->tempFile && pager_file_open(pPager->fd)) {
        // The stored value may have been raised to the old page size. With 512-byte sectors, going
        // from 4096 to 1024 reads 512 again and the next line lifts it to 1024.
        pPager->sectorSize = brimla3OsSectorSize(pPager->fd);
      }
      if (pPager->sectorSize < pageSize) pPager->sectorSize = pageSize;
    }
  }
  *pPageSize = (std::uint16_t)pPager->pageSize;
  return rc;
}

void pager_set_cache_size(Pager *pPager, int mxPage) {
  pPager->mxPage = mxPage > PAGER_MIN_CACHE_SIZE ? mxPage : PAGER_MIN_CACHE_SIZE;
}

int pager_max_page_count(Pager *pPager, int mxPage) {
  if (mxPage > 0) pPager->mxPgno = (Pgno)mxPage;
  // Called for its side effect: it raises mxPgno to the current size, so the limit cannot end up
  // below the pages that already exist.
  pager_page_count(pPager);
  return (int)pPager->mxPgno;
}

// Reads the file directly, without taking a lock or using the cache. A file that is missing or
// shorter than N still gives BRIMLA_OK, with the buffer zeroed beforehand.
int pager_read_file_header(Pager *pPager, int N, unsigned char *pDest) {
  std::memset(pDest, 0, N);
  if (pager_file_open(pPager->fd)) {
    int rc = brimla3OsRead(pPager->fd, pDest, N, 0);
    if (rc == BRIMLA_IOERR_SHORT_READ) rc = BRIMLA_OK;
    return rc;
  }
  return BRIMLA_OK;
}

// ---- Page count ------------------------------------------------------------

int pager_page_count(Pager *pPager) {
  // A result of 0 may mean an error as well as an empty file, so callers that care test errCode
  // afterwards.
  if (pPager->errCode) return 0;
  i64 n;
  if (pPager->dbSize >= 0) {
    n = pPager->dbSize;
  } else {
    if (!pager_file_open(pPager->fd)) {
      n = 0;
    } else {
      i64 sz = 0;
      int rc = brimla3OsFileSize(pPager->fd, &sz);
      if (rc != BRIMLA_OK) {
        brimla3PagerError(pPager, rc);
        return 0;
      }
      if (sz == 0) {
        n = 0;
      } else if (sz < pPager->pageSize) {
        // A file shorter than one page still counts as page 1. Beyond that a partial last page is
        // dropped: 2500 bytes in 1024-byte pages make 2.
        n = 1;
      } else {
        n = sz / pPager->pageSize;
      }
      if (n > PAGER_MAX_PGNO) n = PAGER_MAX_PGNO;
    }
    // The size is remembered only while a lock is held; without one it could change at any moment.
    if (pPager->state != PAGER_UNLOCKED) pPager->dbSize = (int)n;
  }
  // The file ends just before the page that holds the locking byte. That page is never used for
  // data, so it is counted as present and the next page appended lands behind it. dbSize keeps the
  // uncorrected number.
  if (n == PAGER_LOCKING_BYTE / pPager->pageSize) n++;
  if (pPager->mxPgno < (Pgno)n) pPager->mxPgno = (Pgno)n;
  return (int)n;
}

// ---- The SHARED lock -------------------------------------------------------

// Drops every lock and the cache after a failure while taking the SHARED
// lock, so that the next pager_get starts again from scratch.
static int pagerSharedLockFailed(Pager *pPager, int rc) {
  // Referenced pages must stay valid, so nothing is dropped while any are held. Otherwise the
  // unlock also clears errCode again, and the error reaches this caller without becoming sticky.
  if (pPager->nRef == 0) {
    pPager->errCode = rc;  // makes the unlock below drop the cache and journals
    int exclusive = pPager->exclusiveMode;
    pPager->exclusiveMode = 0;
    brimla3PagerUnlock(pPager);
    pPager->exclusiveMode = (u8)exclusive;
  }
  return rc;
}

// Makes the cache fit to read: takes the lock, rolls back a hot journal, then checks the cached
// pages against the file. Recovery has to come before the check because it rewrites the file.
static int pagerSharedLock(Pager *pPager) {
  int isErrorReset = 0;
  // An exclusive pager never passes through the unlock that clears an error, so the error is
  // cleared here once no page is in use. If its journal is still open, the interrupted transaction
  // must be played back even though the lock is already held.
  if (pPager->exclusiveMode && !pPager->memDb && pPager->nRef == 0 && pPager->errCode) {
    isErrorReset = pPager->journalOpen;
    pPager->errCode = BRIMLA_OK;
    brimla3PagerReset(pPager);
  }
  // A full disk does not stop reading, so BRIMLA_FULL lets the call go on.
  if (pPager->errCode && pPager->errCode != BRIMLA_FULL) return pPager->errCode;
  if (pPager->state >= PAGER_SHARED && !isErrorReset) return BRIMLA_OK;

  if (!pPager->memDb) {
    int rc;
    if (!pPager->noReadlock) {
      rc = brimla3PagerWaitOnLock(pPager, LOCK_SHARED);
      if (rc != BRIMLA_OK) return rc;  // still PAGER_UNLOCKED
    }
    int isHot = 0;
    rc = brimla3PagerHasHotJournal(pPager, &isHot);
    if (rc != BRIMLA_OK) return pagerSharedLockFailed(pPager, rc);
    if (isHot || isErrorReset) {
      rc = brimla3PagerRecover(pPager, isErrorReset);
      if (rc != BRIMLA_OK) return pagerSharedLockFailed(pPager, rc);
    }
    if (pPager->nPage > 0) {
      // Another connection may have committed while we held no lock: the
      // file's change counter and version bytes tell.
      int nPage = pager_page_count(pPager);
      if (pPager->errCode) return pagerSharedLockFailed(pPager, pPager->errCode);
      u8 aVers[16];
      // An empty file is compared as 16 zero bytes, so a cache filled from an earlier, non-empty
      // version is dropped.
      std::memset(aVers, 0, sizeof aVers);
      if (nPage > 0) {
        rc = brimla3OsRead(pPager->fd, aVers, sizeof aVers, 24);
        if (rc != BRIMLA_OK && rc != BRIMLA_IOERR_SHORT_READ) {
          return pagerSharedLockFailed(pPager, rc);
        }
      }
      if (std::memcmp(aVers, pPager->dbFileVers, sizeof aVers) != 0) brimla3PagerReset(pPager);
    }
  }
  // In-memory and noReadlock pagers took no lock above, so their state moves on here.
  if (pPager->state == PAGER_UNLOCKED) pPager->state = PAGER_SHARED;
  return BRIMLA_OK;
}

// ---- Page acquisition --------------------------------------------------------

int brimla3PagerReadDbPage(Pager *pPager, CachedPage *pPg) {
  if (!pager_file_open(pPager->fd)) {
    std::memset(pPg->pData, 0, pPager->pageSize);
    return BRIMLA_IOERR_SHORT_READ;
  }
  // The cast comes before the multiplication so that offsets beyond 2 GB do not overflow. Page 3
  // of 1024-byte pages starts at 2048.
  i64 offset = (i64)(pPg->pgno - 1) * pPager->pageSize;
  int rc = brimla3OsRead(pPager->fd, pPg->pData, pPager->pageSize, offset);
  pPager->stats.nRead++;
  // Reading page 1 records the version bytes that pagerSharedLock later compares with the file.
  if (pPg->pgno == 1 && (rc == BRIMLA_OK || rc == BRIMLA_IOERR_SHORT_READ)) {
    std::memcpy(pPager->dbFileVers, pPg->pData + 24, sizeof pPager->dbFileVers);
  }
  return rc;
}

// Releases a page that never made it into the hash table.
static void pagerDropNewPage(Pager *pPager, CachedPage *pPg) {
  // The caller must already have counted its reference on the page and on the pager, since
  // pager_unref takes it back.
  pPg->pgno = 0;
  pPg->pSortNext = nullptr;
  (void)pPager;
  pager_unref(pPg);
}

// Returns page pgno with one more reference, which the caller gives back with pager_unref. With
// noContent the caller promises to overwrite the page, so the read is put off and needRead marks
// the content as missing.
int pager_get(Pager *pPager, Pgno pgno, CachedPage **ppPage, int noContent) {
  *ppPage = nullptr;
  if (pgno == 0 || pgno > PAGER_MAX_PGNO || pgno == pager_lock_pgno(pPager)) {
    return BRIMLA_CORRUPT;
  }
  // Must come before the lookup, because taking the lock can empty the cache.
  int rc = pagerSharedLock(pPager);
  if (rc != BRIMLA_OK) return rc;

  CachedPage *pPg = brimla3PagerHashFind(pPager, pgno);
  if (pPg) {
    pPager->stats.nHit++;
    // An earlier noContent fetch left this page unread, and now the content is wanted. The
    // reference is added after the read, so a failure has nothing to undo.
    if (pPg->needRead && !noContent) {
      rc = brimla3PagerReadDbPage(pPager, pPg);
      if (rc != BRIMLA_OK && rc != BRIMLA_IOERR_SHORT_READ) return rc;
      pPg->needRead = 0;
    }
    pager_ref(pPg);
    *ppPage = pPg;
    return BRIMLA_OK;
  }

  rc = brimla3PagerAllocatePage(pPager, &pPg);
  if (rc != BRIMLA_OK) return rc;
  pPg->pgno = pgno;
  // A page can leave the cache and return within one transaction; the bitmap remembers that its
  // original is already journaled. Pages beyond origDbSize are not looked up in it.
  pPg->inJournal = pPager->aInJournal && (int)pgno <= pPager->origDbSize &&
                   pager_bit_test(pPager->aInJournal, pgno);
  pPg->needSync = 0;
  pPg->dirty = 0;
  pPg->alwaysRollback = 0;
  pPg->needRead = 0;
  pPg->nRef = 1;
  pPager->nRef++;
  if (pPager->nExtra > 0) std::memset(pager_page_extra_int(pPg), 0, pPager->nExtra);
  int nMax = pager_page_count(pPager);
  if (pPager->errCode) {
    // Saved before the release, which may change errCode.
    rc = pPager->errCode;
    pagerDropNewPage(pPager, pPg);
    return rc;
  }
  // Nothing is read for a page past the end, in memory, or about to be overwritten; alwaysRollback
  // overrides that last case. The mxPgno test sits only in this branch because pager_page_count
  // has already raised the limit to cover existing pages.
  if (nMax < (int)pgno || pPager->memDb || (noContent && !pPager->alwaysRollback)) {
    if (pgno > pPager->mxPgno) {
      pagerDropNewPage(pPager, pPg);
      return BRIMLA_FULL;
    }
    std::memset(pPg->pData, 0, pPager->pageSize);
    // For a page past the end that was asked for with content, zeros are the content and needRead
    // stays 0.
    pPg->needRead = noContent && !pPager->alwaysRollback && !pPager->memDb;
  } else {
    rc = brimla3PagerReadDbPage(pPager, pPg);
    if (rc != BRIMLA_OK && rc != BRIMLA_IOERR_SHORT_READ) {
      pagerDropNewPage(pPager, pPg);
      return rc;
    }
  }
  // Inserted last, so that no failed read leaves a page with bad content where a later lookup
  // would find it.
  brimla3PagerHashInsert(pPager, pPg);
  *ppPage = pPg;
  return BRIMLA_OK;
}
