// The rollback journal: its on-disk format (segment headers, page records,
// the master-journal record), playing a journal back into the database and
// the cache, deleting a finished master journal, and recovering from a hot
// journal left by a crashed writer.
//
// On-disk format: do not change. All integers are 32-bit big-endian.
//   segment header, at a multiple of the sector size S, S bytes long:
//     0  magic D9 D5 05 F9 20 A1 63 D7
//     8  record count (0xFFFFFFFF: every record to the end of the file)
//     12 checksum initialiser (random, fresh for every header)
//     16 database size in pages when the transaction began
//     20 sector size S; the last byte of the sector is written as 0
//   page record: page number, page content, checksum (pageSize + 8 bytes)
//   master record: locking page number, name, name length, name checksum,
//     magic (read backwards from the end of the file)
#include <cstring>

#include "pager/pager_int.h"
#include "util/endian.h"
#include "util/mem.h"
#include "util/random.h"

static const u8 pagerJournalMagic[8] = {0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7};

// Statement-journal records carry no checksum: pageSize + 4 bytes.
#define PAGER_JOURNAL_RECORD(p) ((p)->pageSize + 8)
#define PAGER_STMT_RECORD(p) ((p)->pageSize + 4)

static i64 pagerRoundToSector(const Pager *pPager, i64 off) {
  i64 s = pPager->sectorSize;
  return off == 0 ? 0 : ((off - 1) / s + 1) * s;
}

// The checksum samples one byte in 200, from the end of the page backwards.
u32 brimla3PagerCksum(const Pager *pPager, const u8 *aData) {
  u32 cksum = pPager->cksumInit;
  for (int i = pPager->pageSize - 200; i > 0; i -= 200) cksum += aData[i];
  return cksum;
}

static int pagerWrite32(OsFile *pFile, i64 offset, u32 v) {
  u8 ac[4];
  brimla3Put4byte(ac, v);
  return brimla3OsWrite(pFile, ac, 4, offset);
}

static int pagerRead32(OsFile *pFile, i64 offset, u32 *pV) {
  u8 ac[4];
  int rc = brimla3OsRead(pFile, ac, 4, offset);
  if (rc == BRIMLA_OK) *pV = brimla3Get4byte(ac);
  return rc;
}

// ---- Writing ---------------------------------------------------------------

int brimla3PagerWriteJournalHdr(Pager *pPager) {
  if (pPager->stmtHdrOff == 0) pPager->stmtHdrOff = pPager->journalOff;
  pPager->journalOff = pagerRoundToSector(pPager, pPager->journalOff);
  pPager->journalHdr = pPager->journalOff;

  u8 aHdr[24];
  std::memcpy(aHdr, pagerJournalMagic, 8);
  int iDc = pager_file_open(pPager->fd) ? brimla3OsDeviceFlags(pPager->fd) : 0;
  u32 nRec = (pPager->noSync || (iDc & DEVICE_SAFE_APPEND)) ? 0xFFFFFFFFu : 0;
  brimla3Put4byte(&aHdr[8], nRec);
  brimla3Randomness(4, &pPager->cksumInit);
  brimla3Put4byte(&aHdr[12], pPager->cksumInit);
  brimla3Put4byte(&aHdr[16], (u32)pPager->origDbSize);
  brimla3Put4byte(&aHdr[20], (u32)pPager->sectorSize);
  int rc = brimla3OsWrite(pPager->jfd, aHdr, sizeof aHdr, pPager->journalOff);
  if (rc == BRIMLA_OK) {
    pPager->journalOff += pPager->sectorSize;
    // The zero byte makes the file cover the whole header sector.
    rc = brimla3OsWrite(pPager->jfd, "", 1, pPager->journalOff - 1);
  }
  return rc;
}

int brimla3PagerWriteMasterRecord(Pager *pPager, const char *zMaster) {
  if (zMaster == nullptr || pPager->setMaster) return BRIMLA_OK;
  pPager->setMaster = 1;
  int len = (int)std::strlen(zMaster);
  u32 cksum = 0;
  for (int i = 0; i < len; i++) cksum += (u32)(int)(signed char)zMaster[i];
  if (pPager->fullSync) pPager->journalOff = pagerRoundToSector(pPager, pPager->journalOff);
  i64 off = pPager->journalOff;
  int rc = pagerWrite32(pPager->jfd, off, pager_lock_pgno(pPager));
  if (rc == BRIMLA_OK) rc = brimla3OsWrite(pPager->jfd, zMaster, len, off + 4);
  if (rc == BRIMLA_OK) rc = pagerWrite32(pPager->jfd, off + 4 + len, (u32)len);
  if (rc == BRIMLA_OK) rc = pagerWrite32(pPager->jfd, off + 8 + len, cksum);
  if (rc == BRIMLA_OK) rc = brimla3OsWrite(pPager->jfd, pagerJournalMagic, 8, off + 12 + len);
  if (rc != BRIMLA_OK) return rc;
  pPager->journalOff += len + 20;
  pPager->needSync = !pPager->noSync;
  return BRIMLA_OK;
}

// ---- Reading ---------------------------------------------------------------

// Reads the master-journal name recorded at the end of pJrnl into zMaster
// (nMaster bytes). A journal without a valid master record yields "".
static int pagerReadMasterName(OsFile *pJrnl, char *zMaster, u32 nMaster) {
  zMaster[0] = 0;
  i64 szJ = 0;
  int rc = brimla3OsFileSize(pJrnl, &szJ);
  if (rc != BRIMLA_OK || szJ < 16) return rc;
  u32 len, cksum;
  rc = pagerRead32(pJrnl, szJ - 16, &len);
  if (rc != BRIMLA_OK) return rc;
  if (len >= nMaster || (i64)len > szJ - 16) return BRIMLA_OK;
  rc = pagerRead32(pJrnl, szJ - 12, &cksum);
  if (rc != BRIMLA_OK) return rc;
  u8 aMagic[8];
  rc = brimla3OsRead(pJrnl, aMagic, 8, szJ - 8);
  if (rc != BRIMLA_OK) return rc;
  if (std::memcmp(aMagic, pagerJournalMagic, 8) != 0) return BRIMLA_OK;
  rc = brimla3OsRead(pJrnl, zMaster, (int)len, szJ - 16 - len);
  if (rc != BRIMLA_OK) {
    zMaster[0] = 0;
    return rc;
  }
  zMaster[len] = 0;
  for (u32 u = 0; u < len; u++) cksum -= (u32)(int)(signed char)zMaster[u];
  if (cksum != 0) zMaster[0] = 0;
  return BRIMLA_OK;
}

// Reads the segment header at the current offset (rounded up to the sector
// size). BRIMLA_DONE when the journal ends there.
int brimla3PagerReadJournalHdr(Pager *pPager, i64 szJ, u32 *pNRec, u32 *pDbSize) {
  pPager->journalOff = pagerRoundToSector(pPager, pPager->journalOff);
  if (pPager->journalOff + pPager->sectorSize > szJ) return BRIMLA_DONE;
  u8 aHdr[24];
  int rc = brimla3OsRead(pPager->jfd, aHdr, sizeof aHdr, pPager->journalOff);
  if (rc == BRIMLA_IOERR_SHORT_READ) return BRIMLA_DONE;
  if (rc != BRIMLA_OK) return rc;
  if (std::memcmp(aHdr, pagerJournalMagic, 8) != 0) return BRIMLA_DONE;
  u32 sector = brimla3Get4byte(&aHdr[20]);
  // A sector size that this pager could not have written ends the journal
  // rather than sending the offset arithmetic astray.
  if (sector < 512 || sector > 65536 || (sector & (sector - 1)) != 0) return BRIMLA_DONE;
  *pNRec = brimla3Get4byte(&aHdr[8]);
  pPager->cksumInit = brimla3Get4byte(&aHdr[12]);
  *pDbSize = brimla3Get4byte(&aHdr[16]);
  pPager->sectorSize = (int)sector;
  pPager->journalOff += pPager->sectorSize;
  return BRIMLA_OK;
}

int brimla3PagerTruncateTo(Pager *pPager, int nPage) {
  int rc = BRIMLA_OK;
  if (pPager->state >= PAGER_EXCLUSIVE && pager_file_open(pPager->fd)) {
    i64 currentSize = 0;
    i64 newSize = (i64)pPager->pageSize * nPage;
    rc = brimla3OsFileSize(pPager->fd, &currentSize);
    if (rc == BRIMLA_OK && currentSize > newSize) rc = brimla3OsTruncate(pPager->fd, newSize);
  }
  if (rc == BRIMLA_OK) {
    pPager->dbSize = nPage;
    brimla3PagerTruncateCache(pPager);
  }
  return rc;
}

// Brings page pgno back into the cache, dirty, with the content aData. The
// content is copied first: fetching may recycle a page, and a recycled page
// may need the journal buffer that aData lives in.
int brimla3PagerRestoreStmtPage(Pager *pPager, Pgno pgno, const u8 *aData) {
  u8 *aCopy = (u8 *)brimla3_malloc(pPager->pageSize);
  if (aCopy == nullptr) return BRIMLA_NOMEM;
  std::memcpy(aCopy, aData, pPager->pageSize);
  CachedPage *pPg = nullptr;
  int rc = pager_get(pPager, pgno, &pPg, 1);
  if (rc == BRIMLA_OK) std::memcpy(pPg->pData, aCopy, pPager->pageSize);
  brimla3_free(aCopy);
  if (rc != BRIMLA_OK) return rc;
  pPg->needRead = 0;
  brimla3PagerMakeDirty(pPg);
  pPager->dirtyCache = 1;
  if (pPager->xReiniter) pPager->xReiniter(pPg, pPager->pageSize);
  pager_unref(pPg);
  return BRIMLA_OK;
}

// Plays back one record at *pOffset from the main journal (useCksum) or the
// statement journal. BRIMLA_DONE marks the end of the usable journal: page
// number 0 or the locking page, a bad checksum, or a record cut short.
int brimla3PagerPlaybackOne(Pager *pPager, OsFile *jfd, i64 *pOffset, int useCksum) {
  int nRecord = useCksum ? PAGER_JOURNAL_RECORD(pPager) : PAGER_STMT_RECORD(pPager);
  u8 *aBuf = pPager->pJrnlBuf;
  int rc = brimla3OsRead(jfd, aBuf, nRecord, *pOffset);
  if (rc == BRIMLA_IOERR_SHORT_READ) return BRIMLA_DONE;
  if (rc != BRIMLA_OK) return rc;
  *pOffset += nRecord;
  Pgno pgno = brimla3Get4byte(aBuf);
  u8 *aData = aBuf + 4;
  if (pgno == 0 || pgno == pager_lock_pgno(pPager)) return BRIMLA_DONE;
  if (pPager->dbSize >= 0 && pgno > (Pgno)pPager->dbSize) return BRIMLA_OK;
  if (useCksum && brimla3Get4byte(aData + pPager->pageSize) != brimla3PagerCksum(pPager, aData)) {
    return BRIMLA_DONE;
  }
  CachedPage *pPg = brimla3PagerHashFind(pPager, pgno);
  bool written = false;
  if (pPager->state >= PAGER_EXCLUSIVE && (pPg == nullptr || !pPg->needSync) &&
      pager_file_open(pPager->fd)) {
    rc = brimla3OsWrite(pPager->fd, aData, pPager->pageSize, (i64)(pgno - 1) * pPager->pageSize);
    if (rc != BRIMLA_OK) return rc;
    pPager->stats.nWrite++;
    written = true;
    if (pPg) brimla3PagerMakeClean(pPg);
  }
  if (pPg == nullptr && !written && !useCksum) {
    // A statement record holds content that was never in the file (the
    // page was changed before the statement); with the page no longer
    // cached (moved to another number meanwhile) it comes back as a dirty
    // page, or the next read would bring back the older file content.
    rc = brimla3PagerRestoreStmtPage(pPager, pgno, aData);
    if (rc != BRIMLA_OK) return rc;
  }
  if (pPg) {
    std::memcpy(pPg->pData, aData, pPager->pageSize);
    pPg->needRead = 0;
    if (pPager->xReiniter) pPager->xReiniter(pPg, pPager->pageSize);
    // Only a cached page 1 refreshes the version bytes: they vouch for the
    // cache, which without page 1 may still hold pages of another version.
    if (pgno == 1) std::memcpy(pPager->dbFileVers, aData + 24, sizeof pPager->dbFileVers);
  }
  return BRIMLA_OK;
}

// Deletes master journal zMaster unless another journal still names it.
static int pagerDeleteMaster(Pager *pPager, const char *zMaster) {
  Vfs *pVfs = pPager->pVfs;
  OsFile *pMaster = nullptr;
  int rc = brimla3OsOpenMalloc(pVfs, zMaster, &pMaster, OPEN_MASTER_JOURNAL | OPEN_READONLY,
                               nullptr);
  if (rc != BRIMLA_OK) return rc;
  i64 nMaster = 0;
  rc = brimla3OsFileSize(pMaster, &nMaster);
  char *zBuf = nullptr;
  if (rc == BRIMLA_OK && nMaster > 0) {
    int nName = pVfs->mxPathname + 1;
    if (nMaster > 0x7fff0000 - nName) rc = BRIMLA_NOMEM;
    if (rc == BRIMLA_OK) {
      zBuf = (char *)brimla3_malloc((int)nMaster + 1 + nName);
      if (zBuf == nullptr) rc = BRIMLA_NOMEM;
    }
    if (rc == BRIMLA_OK) rc = brimla3OsRead(pMaster, zBuf, (int)nMaster, 0);
    if (rc == BRIMLA_OK) {
      zBuf[nMaster] = 0;
      char *zChildMaster = zBuf + nMaster + 1;
      for (char *zJournal = zBuf; rc == BRIMLA_OK && zJournal < zBuf + nMaster;
           zJournal += std::strlen(zJournal) + 1) {
        if (zJournal[0] == 0 || !brimla3OsAccess(pVfs, zJournal, ACCESS_EXISTS)) continue;
        OsFile *pChild = nullptr;
        rc = brimla3OsOpenMalloc(pVfs, zJournal, &pChild, OPEN_MAIN_JOURNAL | OPEN_READONLY,
                                 nullptr);
        if (rc != BRIMLA_OK) break;
        rc = pagerReadMasterName(pChild, zChildMaster, (u32)nName);
        brimla3OsCloseFree(pChild);
        if (rc != BRIMLA_OK) break;
        if (std::strcmp(zChildMaster, zMaster) == 0) {
          // Some other database still needs this master journal.
          brimla3_free(zBuf);
          brimla3OsCloseFree(pMaster);
          return BRIMLA_OK;
        }
      }
    }
  }
  brimla3OsCloseFree(pMaster);
  brimla3_free(zBuf);
  if (rc == BRIMLA_OK) rc = brimla3OsDelete(pVfs, zMaster, 0);
  return rc;
}

// The transaction may have cut the file below its starting size and then
// died: pages cut off without being journaled (free pages, whose content
// does not matter) must exist again, or the restored free list would point
// past the end of the file. Grows the file back to nPage pages.
static int pagerRestoreLength(Pager *pPager, u32 nPage) {
  if (pPager->state < PAGER_EXCLUSIVE || !pager_file_open(pPager->fd)) return BRIMLA_OK;
  i64 currentSize = 0;
  i64 newSize = (i64)pPager->pageSize * nPage;
  int rc = brimla3OsFileSize(pPager->fd, &currentSize);
  if (rc == BRIMLA_OK && currentSize < newSize) rc = brimla3OsTruncate(pPager->fd, newSize);
  return rc;
}

int brimla3PagerPlayback(Pager *pPager, int isHot) {
  Vfs *pVfs = pPager->pVfs;
  int nName = pVfs->mxPathname + 1;
  // Preallocated: a playback that failed for lack of memory would leave
  // the cache half restored.
  char *zMaster = pPager->zMasterBuf;
  zMaster[0] = 0;
  int wroteDb = 0;

  i64 szJ = 0;
  int rc = brimla3OsFileSize(pPager->jfd, &szJ);
  if (rc == BRIMLA_OK && szJ > 0) {
    rc = pagerReadMasterName(pPager->jfd, zMaster, (u32)nName);
    if (rc == BRIMLA_OK && zMaster[0] && !brimla3OsAccess(pVfs, zMaster, ACCESS_EXISTS)) {
      // The master journal is gone: the multi-file transaction committed.
      zMaster[0] = 0;
    } else if (rc == BRIMLA_OK) {
      pPager->journalOff = 0;
      for (;;) {
        u32 nRec = 0, mxPg = 0;
        rc = brimla3PagerReadJournalHdr(pPager, szJ, &nRec, &mxPg);
        if (rc != BRIMLA_OK) {
          if (rc == BRIMLA_DONE) rc = BRIMLA_OK;
          break;
        }
        if (nRec == 0xFFFFFFFFu) {
          nRec = (u32)((szJ - pPager->sectorSize) / PAGER_JOURNAL_RECORD(pPager));
        }
        // A header this pager wrote and never synced still has a count of
        // 0; every record after it belongs to it.
        if (nRec == 0 && !isHot && pPager->journalHdr + pPager->sectorSize == pPager->journalOff) {
          nRec = (u32)((szJ - pPager->journalOff) / PAGER_JOURNAL_RECORD(pPager));
        }
        if (pPager->journalOff == pPager->sectorSize) {
          // The first segment: the database goes back to its original size.
          rc = brimla3PagerTruncateTo(pPager, (int)mxPg);
          if (rc == BRIMLA_OK) rc = pagerRestoreLength(pPager, mxPg);
          if (rc != BRIMLA_OK) break;
          wroteDb = 1;
        }
        for (u32 u = 0; u < nRec; u++) {
          rc = brimla3PagerPlaybackOne(pPager, pPager->jfd, &pPager->journalOff, 1);
          if (rc != BRIMLA_OK) break;
          wroteDb = 1;
        }
        if (rc == BRIMLA_DONE) {
          rc = BRIMLA_OK;
          pPager->journalOff = szJ;
        }
        if (rc != BRIMLA_OK) break;
      }
    }
  }

  if (rc == BRIMLA_OK) rc = pagerReadMasterName(pPager->jfd, zMaster, (u32)nName);
  if (rc == BRIMLA_OK && wroteDb && pPager->state >= PAGER_EXCLUSIVE && !pPager->noSync &&
      pager_file_open(pPager->fd)) {
    // The restored pages must be durable before the journal disappears.
    rc = brimla3OsSync(pPager->fd, pPager->syncFlags);
  }
  if (rc == BRIMLA_OK) rc = brimla3PagerEndTransaction(pPager);
  if (rc == BRIMLA_OK && zMaster[0] && brimla3OsAccess(pVfs, zMaster, ACCESS_EXISTS)) {
    rc = pagerDeleteMaster(pPager, zMaster);
  }
  if (!pPager->tempFile && pager_file_open(pPager->fd)) {
    pPager->sectorSize = brimla3OsSectorSize(pPager->fd);
  }
  if (pPager->sectorSize < pPager->pageSize) pPager->sectorSize = pPager->pageSize;
  return rc;
}

// ---- Hot journals --------------------------------------------------------

int brimla3PagerHasHotJournal(Pager *pPager, int *pExists) {
  *pExists = 0;
  if (!pPager->useJournal || !pager_file_open(pPager->fd)) return BRIMLA_OK;
  if (!brimla3OsAccess(pPager->pVfs, pPager->zJournal, ACCESS_EXISTS)) return BRIMLA_OK;
  if (brimla3OsCheckReservedLock(pPager->fd)) return BRIMLA_OK;
  int nPage = pager_page_count(pPager);
  if (pPager->errCode) return pPager->errCode;
  if (nPage == 0) {
    // Nothing to restore into; the journal is left over from the creation
    // of a database whose first commit never wrote a page.
    brimla3OsDelete(pPager->pVfs, pPager->zJournal, 0);
    return BRIMLA_OK;
  }
  *pExists = 1;
  return BRIMLA_OK;
}

int brimla3PagerRecover(Pager *pPager, int isErrorReset) {
  int rc;
  if (pPager->state < PAGER_EXCLUSIVE) {
    // Straight from SHARED: a second process that found the same journal
    // hot cannot get EXCLUSIVE while we hold SHARED.
    rc = brimla3OsLock(pPager->fd, LOCK_EXCLUSIVE);
    if (rc != BRIMLA_OK) return rc;
    pPager->state = PAGER_EXCLUSIVE;
  }
  if (!isErrorReset) {
    rc = BRIMLA_BUSY;
    if (brimla3OsAccess(pPager->pVfs, pPager->zJournal, ACCESS_EXISTS)) {
      int fout = 0;
      rc = brimla3OsOpen(pPager->pVfs, pPager->zJournal, pPager->jfd,
                         OPEN_MAIN_JOURNAL | OPEN_READWRITE, &fout);
      if (rc == BRIMLA_OK && (fout & OPEN_READONLY)) {
        brimla3OsClose(pPager->jfd);
        rc = BRIMLA_BUSY;
      }
    }
    if (rc != BRIMLA_OK) {
      if (rc != BRIMLA_NOMEM && rc != BRIMLA_IOERR_NOMEM) rc = BRIMLA_BUSY;
      return rc;
    }
  }
  pPager->journalOpen = 1;
  pPager->journalStarted = 0;
  pPager->journalOff = 0;
  pPager->journalHdr = 0;
  pPager->setMaster = 0;
  return brimla3PagerPlayback(pPager, 1);
}
