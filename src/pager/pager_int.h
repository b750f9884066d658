// The pager's private records: the Pager, the CachedPage and the helpers
// that the pager's files share. Nothing outside src/pager includes this.
//
// Files of the module:
//   pager_cache.cpp   page records, hash table, free list, recycling, reset
//   pager_lock.cpp    open/close, configuration, lock states, pager_get
//   pager_journal.cpp journal format: headers, records, master record,
//                     playback and hot-journal recovery
//   pager_commit.cpp  write transactions: begin, write, commit, rollback
//   pager_stmt.cpp    statement sub-transactions
#pragma once

#include <cstdint>

#include "os/os.h"
#include "pager/pager.h"

typedef std::uint8_t u8;
typedef std::uint16_t u16;
typedef std::uint32_t u32;
typedef std::int64_t i64;

// Copies of an in-memory database's page, taken before its first change in
// the transaction and in the current statement.
struct PgHistory {
  u8 *pOrig;               // content at the start of the transaction, or null
  u8 *pStmt;               // content at the start of the statement, or null
  CachedPage *pNextStmt;   // statement list (pages with a pStmt copy)
  CachedPage *pPrevStmt;
  u8 inStmt;               // pStmt is valid for the current statement
};

// One cached page. Header, the caller's extra area, the history record (in-
// memory databases only) and the page data are one allocation, in that order.
// Invariant: pgno != 0 exactly when the page is linked in the hash table.
struct CachedPage {
  Pager *pPager;
  Pgno pgno;                 // 0 while being recycled or after a failed load
  CachedPage *pNextHash, *pPrevHash;
  CachedPage *pNextFree, *pPrevFree;  // free list (only when nRef == 0)
  CachedPage *pNextAll;               // list of every page of the pager
  CachedPage *pNextDirty, *pPrevDirty;
  CachedPage *pSortNext;              // scratch link for writing a page list
  u8 inJournal;      // the original content is in the journal (or need not be)
  u8 dirty;          // changed since it was last written to the file
  u8 needSync;       // the journal must be synced before this page is written
  u8 alwaysRollback; // pager_dont_write was called on it
  u8 needRead;       // content not loaded yet (fetched with no-content)
  u8 onDirtyList;
  int nRef;
  u8 *pData;
  // Followed by: extra area (nExtra bytes), PgHistory (in-memory only), data.
};

static_assert(sizeof(CachedPage) % 8 == 0, "extra area must stay 8-aligned");

inline void *pager_page_extra_int(CachedPage *p) { return (void *)&p[1]; }

struct Pager {
  Vfs *pVfs;
  int vfsFlags;

  char *zFilename;     // full path, generated temporary name, or "" in memory
  char *zDirectory;
  char *zJournal;      // zFilename + "-journal"
  char *zStmtJrnl;     // zFilename + "-stmtjrnl"
  OsFile *fd;          // database file (open when fd->pMethods is set)
  OsFile *jfd;         // rollback journal
  OsFile *stfd;        // statement journal

  // Configuration.
  u8 useJournal;
  u8 noReadlock;
  u8 noSync;
  u8 fullSync;
  u8 syncFlags;        // SYNC_NORMAL or SYNC_FULL
  u8 tempFile;
  u8 readOnly;
  u8 memDb;
  u8 exclusiveMode;

  u8 state;            // PAGER_UNLOCKED .. PAGER_SYNCED

  // Transaction flags.
  u8 journalOpen;
  u8 journalStarted;   // the journal header has been synced
  u8 stmtOpen;         // the statement journal file is open
  u8 stmtInUse;        // a statement is active
  u8 stmtAutoopen;     // begin the statement when the journal opens
  u8 needSync;         // the journal must be synced before pages are written
  u8 dirtyCache;       // some page was made writable in this transaction
  u8 alwaysRollback;   // a page with alwaysRollback has been recycled
  u8 setMaster;        // the master-journal record has been written
  u8 doNotSync;        // recycling may not sync the journal right now
  u8 changeCountDone;  // page 1's change counter was bumped this transaction

  int errCode;         // the sticky error, 0 when healthy

  int dbSize;          // pages; -1 when not known
  int origDbSize;      // size when the write transaction began
  int stmtSize;        // size when the statement began

  // Journal bookkeeping.
  int nRec;            // records in the current journal segment
  u32 cksumInit;       // checksum initialiser of the current segment
  int stmtNRec;        // records in the statement journal
  i64 journalOff;      // where the next journal write goes
  i64 journalHdr;      // offset of the current segment header
  i64 stmtHdrOff;      // first header written after the statement began
  i64 stmtJSize;       // journal offset when the statement began
  u32 stmtCksum;       // checksum initialiser when the statement began
  int sectorSize;

  int pageSize;
  int nExtra;          // caller's extra bytes per page (multiple of 8)
  int nPage;           // pages in the cache
  int nRef;            // referenced pages
  int mxPage;          // cache size limit
  Pgno mxPgno;         // largest page number that may be created

  u8 *aInJournal;      // one bit per page up to origDbSize: page is journaled
  u8 *aInStmt;         // one bit per page up to stmtSize: page in statement

  PagerBusyCallback xBusy;
  void *pBusyArg;
  PagerPageCallback xDestructor;
  PagerPageCallback xReiniter;

  // Cache structures.
  CachedPage *pFirst, *pLast;   // free list, least recently released first
  CachedPage *pFirstSynced;     // first free page that needs no journal sync
  CachedPage *pAll;             // every page
  CachedPage *pDirty;           // dirty list (doubly linked through pNextDirty)
  CachedPage *pStmt;            // statement list (in-memory databases)
  int nHash;                    // bucket count, a power of two (0: no table)
  CachedPage **aHash;

  u8 *pTmpSpace;       // one page of scratch lent to the caller
  u8 *pJrnlBuf;        // pager's own buffer for journal I/O
  int nJrnlBuf;
  char *zMasterBuf;    // mxPathname + 1 bytes: master-journal names

  u8 dbFileVers[16];   // bytes 24..39 of page 1 as last read or written

  PagerStats stats;
};

// Bits of the journal bitmaps.
inline bool pager_bit_test(const u8 *a, Pgno pgno) {
  return (a[pgno / 8] & (1 << (pgno & 7))) != 0;
}
inline void pager_bit_set(u8 *a, Pgno pgno) { a[pgno / 8] |= (u8)(1 << (pgno & 7)); }
inline void pager_bit_clear(u8 *a, Pgno pgno) { a[pgno / 8] &= (u8) ~(1 << (pgno & 7)); }

inline bool pager_file_open(const OsFile *p) { return p->pMethods != nullptr; }
inline PgHistory *pager_history(CachedPage *p) {
  return (PgHistory *)((u8 *)&p[1] + p->pPager->nExtra);
}
inline Pgno pager_lock_pgno(const Pager *p) { return pager_locking_page_for(p->pageSize); }

// ---- pager_cache.cpp ---------------------------------------------------------
// Hash table.
CachedPage *brimla3PagerHashFind(Pager *pPager, Pgno pgno);
void brimla3PagerHashInsert(Pager *pPager, CachedPage *pPg);
void brimla3PagerHashRemove(Pager *pPager, CachedPage *pPg);
// Free list.
void brimla3PagerFreeListAppend(Pager *pPager, CachedPage *pPg);
void brimla3PagerFreeListRemove(Pager *pPager, CachedPage *pPg);
// Dirty list.
void brimla3PagerMakeDirty(CachedPage *pPg);
void brimla3PagerMakeClean(CachedPage *pPg);
// Obtains an unhashed page record with nRef == 0, off every list but pAll.
int brimla3PagerAllocatePage(Pager *pPager, CachedPage **ppPg);
// Frees every page (nothing while a sticky error is set).
void brimla3PagerReset(Pager *pPager);
// Removes pages above dbSize (referenced ones are zero-filled instead).
void brimla3PagerTruncateCache(Pager *pPager);
void brimla3PagerFreeHistory(CachedPage *pPg);

// ---- pager_lock.cpp ----------------------------------------------------------
int brimla3PagerWaitOnLock(Pager *pPager, int level);
void brimla3PagerUnlock(Pager *pPager);
// Called when the last reference is dropped.
void brimla3PagerUnlockIfUnused(Pager *pPager);
int brimla3PagerError(Pager *pPager, int rc);
// Reads page content (pgno) into pPg; a short read gives zeros.
int brimla3PagerReadDbPage(Pager *pPager, CachedPage *pPg);

// ---- pager_journal.cpp -------------------------------------------------------
u32 brimla3PagerCksum(const Pager *pPager, const u8 *aData);
int brimla3PagerWriteJournalHdr(Pager *pPager);
int brimla3PagerWriteMasterRecord(Pager *pPager, const char *zMaster);
int brimla3PagerReadJournalHdr(Pager *pPager, i64 szJ, u32 *pNRec, u32 *pDbSize);
int brimla3PagerPlaybackOne(Pager *pPager, OsFile *jfd, i64 *pOffset, int useCksum);
int brimla3PagerRestoreStmtPage(Pager *pPager, Pgno pgno, const u8 *aData);
int brimla3PagerPlayback(Pager *pPager, int isHot);
int brimla3PagerHasHotJournal(Pager *pPager, int *pExists);
int brimla3PagerRecover(Pager *pPager, int isErrorReset);
// Shrinks the file to nPage pages (when EXCLUSIVE), sets dbSize, trims cache.
int brimla3PagerTruncateTo(Pager *pPager, int nPage);

// ---- pager_commit.cpp --------------------------------------------------------
int brimla3PagerSyncJournal(Pager *pPager);
int brimla3PagerWritePageList(Pager *pPager, CachedPage *pList);
int brimla3PagerEndTransaction(Pager *pPager);
int brimla3PagerOpenJournal(Pager *pPager);
