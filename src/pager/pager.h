// The pager: the door other modules (the B-tree above all) use to reach the
// pages of one database file.
//
// A Pager turns one file into an array of fixed-size pages numbered from 1,
// caches them, takes the file locks that let several connections and
// processes share the file, and protects every change with a rollback
// journal so that a transaction commits entirely or leaves no trace, also
// across a crash. The algorithm note is src/pager/README.md.
//
// Pages are lent out as referenced CachedPage records. Every page obtained
// with pager_get or pager_lookup (or pager_ref) must be released with exactly
// one pager_unref. While at least one page is referenced the pager keeps its
// file lock; when the last reference is dropped (and the pager is not in
// exclusive locking mode) an open write transaction is rolled back and the
// lock is released.
//
// A Pager is used by one thread at a time; callers serialise.
#pragma once

#include <cstdint>

#include "brimla3.h"

struct Vfs;
struct OsFile;
struct Pager;
struct CachedPage;

// A page number. 0 is never a valid page.
typedef std::uint32_t Pgno;

// Pager open flags (pager_open's pagerFlags argument).
#define PAGER_OMIT_JOURNAL 0x0001 // no rollback journal
#define PAGER_NO_READLOCK  0x0002 // a read-only file is read without a SHARED lock

// Pager states, as answered by pager_state.
#define PAGER_UNLOCKED  0 // no lock on the file; the cache may hold stale pages
#define PAGER_SHARED    1 // a SHARED lock; pages may be read
#define PAGER_RESERVED  2 // a RESERVED lock; a write transaction is open
#define PAGER_EXCLUSIVE 4 // an EXCLUSIVE lock; pages may be written to the file
#define PAGER_SYNCED    5 // commit phase one done: database file written and synced

// Locking modes for pager_locking_mode.
#define PAGER_LOCKINGMODE_QUERY     (-1)
#define PAGER_LOCKINGMODE_NORMAL    0
#define PAGER_LOCKINGMODE_EXCLUSIVE 1

#define PAGER_DEFAULT_PAGE_SIZE   1024
#define PAGER_MAX_DEFAULT_PAGE_SIZE 8192 // limit when raising to the sector size
#define PAGER_DEFAULT_CACHE_SIZE  100
#define PAGER_MIN_CACHE_SIZE      10
#define PAGER_MAX_PAGE_COUNT      0x3FFFFFFF
#define PAGER_MAX_PGNO            2147483647u

// The page that holds the lock bytes (offset 0x40000000): never read,
// written or handed out. On-disk format: do not change.
#define PAGER_LOCKING_BYTE 0x40000000
inline Pgno pager_locking_page_for(int pageSize) {
  return (Pgno)(PAGER_LOCKING_BYTE / pageSize) + 1;
}

// Callbacks installed by the B-tree. Both get the page and the page size.
//  - destructor: called when a page's reference count drops to zero;
//  - reinitialiser: called when rollback overwrote a cached page's data.
typedef void (*PagerPageCallback)(CachedPage *pPage, int pageSize);

// Busy handler: called with its argument while a lock is refused; a non-zero
// answer makes the pager try the lock again, zero gives up with BRIMLA_BUSY.
typedef int (*PagerBusyCallback)(void *pArg);

// ---- Open, close, configuration --------------------------------------------

// Creates a pager on zFilename and stores it in *ppPager (none on failure).
//   zFilename: nullptr or "" = private temporary file (opened on first write,
//   deleted on close); ":memory:" = in-memory database (no file); else a path.
//   nExtra: bytes of per-page extra area for the caller (rounded up to 8,
//   zeroed whenever a page is loaded).
//   pagerFlags: PAGER_OMIT_JOURNAL | PAGER_NO_READLOCK.
//   vfsFlags: OPEN_* flags passed to the Vfs open of the database file.
// Takes no lock. Errors: BRIMLA_NOMEM, BRIMLA_CANTOPEN (name too long, or the
// Vfs's error).
int pager_open(Vfs *pVfs, Pager **ppPager, const char *zFilename, int nExtra,
               int pagerFlags, int vfsFlags);

// Rolls back an open write transaction, releases the lock, closes all files
// and frees the pager. REQUIRES: no page is still referenced (pages still
// referenced become dangling). Always answers BRIMLA_OK.
int pager_close(Pager *pPager);

void pager_set_busy_handler(Pager *pPager, PagerBusyCallback xBusy, void *pArg);
void pager_set_destructor(Pager *pPager, PagerPageCallback xDestructor);
void pager_set_reinitialiser(Pager *pPager, PagerPageCallback xReinit);

// Changes the page size when *pPageSize is non-zero and differs, the database
// is not in memory and no page is referenced (the cache is discarded). Always
// stores the page size in use in *pPageSize. The value is not validated.
// Errors: BRIMLA_NOMEM (size unchanged).
int pager_set_page_size(Pager *pPager, std::uint16_t *pPageSize);

// Cache size limit in pages; 10 or fewer gives 10.
void pager_set_cache_size(Pager *pPager, int mxPage);

// Sets the largest page number that may be created (when mxPage > 0) and
// answers the limit in effect after refreshing the page count.
int pager_max_page_count(Pager *pPager, int mxPage);

// Fills pDest with the first N bytes of the file: zeros where the file is
// shorter or absent. Takes no lock.
int pager_read_file_header(Pager *pPager, int N, unsigned char *pDest);

// Number of pages in the database (0 on error; a sticky error answers 0).
// The locking page counts as present once the database reaches it.
int pager_page_count(Pager *pPager);

// ---- Page access ---------------------------------------------------------

// Answers page pgno, referenced, in *ppPage. Takes the SHARED lock first if
// the pager holds none (recovering a hot journal and validating the cache).
// A page beyond the end of the file reads as zeros. noContent = the caller
// will overwrite the whole page, so its content need not be read.
// Errors: BRIMLA_CORRUPT (pgno 0, > 2147483647 or the locking page),
// BRIMLA_BUSY (SHARED lock refused), BRIMLA_FULL (beyond the maximum page
// count), BRIMLA_NOMEM, the sticky error, I/O errors. On error *ppPage is
// none and no reference is held.
int pager_get(Pager *pPager, Pgno pgno, CachedPage **ppPage, int noContent = 0);

// The cached page pgno, referenced, or none. Never reads the file or locks.
CachedPage *pager_lookup(Pager *pPager, Pgno pgno);

// Adds one reference to a page already referenced or cached.
void pager_ref(CachedPage *pPage);

// Drops one reference. Dropping the pager's last reference may roll back an
// open write transaction and release the lock (not in exclusive mode).
int pager_unref(CachedPage *pPage);

void *pager_page_data(CachedPage *pPage);
void *pager_page_extra(CachedPage *pPage);
Pgno pager_page_number(CachedPage *pPage);
Pager *pager_page_pager(CachedPage *pPage);
int pager_page_refcount(CachedPage *pPage);
// True when the page has been made writable in the current transaction.
int pager_page_is_writable(CachedPage *pPage);

// ---- Accessors -------------------------------------------------------------

const char *pager_filename(Pager *pPager);
const char *pager_dirname(Pager *pPager);
const char *pager_journalname(Pager *pPager);
OsFile *pager_file(Pager *pPager);   // the database file (may not be open)
Vfs *pager_vfs(Pager *pPager);
int pager_is_readonly(Pager *pPager);
int pager_is_memdb(Pager *pPager);
int pager_nosync(Pager *pPager);
int pager_refcount(Pager *pPager);    // number of referenced pages
void *pager_temp_space(Pager *pPager); // one page of scratch space
int pager_get_page_size(Pager *pPager);
int pager_state(Pager *pPager);       // one of PAGER_UNLOCKED .. PAGER_SYNCED
int pager_error_code(Pager *pPager);  // the sticky error, 0 when healthy
Pgno pager_locking_page(Pager *pPager);

// ---- Write transactions ----------------------------------------------------

// Starts a write transaction. pPage is any referenced page (page 1). From
// PAGER_SHARED: takes RESERVED once (BRIMLA_BUSY is answered, not retried)
// and, with exFlag, waits for EXCLUSIVE through the busy handler; then opens
// the journal. Does nothing when a write transaction is already open.
int pager_begin(CachedPage *pPage, int exFlag);

// Makes a referenced page writable: journals its original content (and that
// of its sector group) and starts a write transaction if none is open.
// Errors: BRIMLA_PERM (read-only), BRIMLA_BUSY, the sticky error, I/O errors.
int pager_write(CachedPage *pPage);

// The page's content is not needed: it may stay unwritten.
void pager_dont_write(CachedPage *pPage);

// The page need not be journaled: its old content is garbage.
void pager_dont_rollback(CachedPage *pPage);

// Fetches page pgno, makes it writable, copies one page of pData over it and
// releases it. REQUIRES: a write transaction.
int pager_overwrite(Pager *pPager, Pgno pgno, const void *pData);

// Renumbers a referenced page to pgno within the current write transaction
// (auto-vacuum). A cached page already at pgno is dropped from the dirty list.
int pager_move_page(Pager *pPager, CachedPage *pPage, Pgno pgno);

// Shrinks the database to nPage pages. REQUIRES: a write transaction.
int pager_truncate(Pager *pPager, Pgno nPage);

// Commit phase one: journals and updates page 1's change counter, appends
// the master-journal record when zMaster is given, syncs the journal,
// truncates to nTrunc pages when nTrunc > 0, writes every dirty page once in
// page order and syncs the database file. Afterwards the state is
// PAGER_SYNCED; the journal still exists, so a crash now rolls back.
// BRIMLA_BUSY when the EXCLUSIVE lock stays refused (retry later).
int pager_commit_phase_one(Pager *pPager, const char *zMaster, Pgno nTrunc);

// Commit phase two: deletes (exclusive mode: truncates) the journal, which is
// the commit point, and drops to SHARED. BRIMLA_ERROR outside a write
// transaction.
int pager_commit_phase_two(Pager *pPager);

// Undoes the write transaction from the journal and drops to SHARED.
int pager_rollback(Pager *pPager);

// Statement sub-transactions inside a write transaction.
int pager_stmt_begin(Pager *pPager);
int pager_stmt_commit(Pager *pPager);
int pager_stmt_rollback(Pager *pPager);

// Safety level: 1 = off (no sync), 2 = normal, 3 = full.
void pager_set_safety_level(Pager *pPager, int level, int fullFsync);

// Sets the locking mode (PAGER_LOCKINGMODE_NORMAL / _EXCLUSIVE) or, with
// PAGER_LOCKINGMODE_QUERY, only asks; answers the mode in effect.
int pager_locking_mode(Pager *pPager, int mode);

// ---- Statistics ------------------------------------------------------------

// Page-cache statistics, for tests and benchmarks.
struct PagerStats {
  int nHit;   // pager_get answered from the cache
  int nMiss;  // pager_get had to create or recycle a page
  int nRead;  // pages read from the database file
  int nWrite; // pages written to the database file
};
void pager_stats(Pager *pPager, PagerStats *pStats);
