// The B-tree layer: tables and indices stored as B-trees in the pages of one
// database file, reached through the pager.
//
// This is the module's door: everything other modules may call. A table is a
// tree keyed by a 64-bit row id whose entries carry the row record as data;
// an index is a tree whose entries are keys only, ordered by a comparison
// function the caller supplies (the record comparison under a KeyInfo).
//
// Conventions for every function below:
// - Every operation answers a result code (BRIMLA_OK on success) unless its
//   comment says otherwise.
// - Any structural impossibility found in the file answers BRIMLA_CORRUPT and
//   changes nothing that the caller's rollback would not undo.
// - Changing operations need a write transaction on the file (btree_begin
//   with 1 or 2): BRIMLA_READONLY on a read-only file, BRIMLA_ERROR otherwise.
// - Page references: between calls a cursor holds exactly one page reference
//   (its current page, whose ancestors it holds through the page records'
//   parent links); page 1 is held while any transaction or cursor exists.
#pragma once

#include <cstdint>

#include "brimla3.h"

struct Connection;
struct Pager;
struct Btree;        // one per connection and database file
struct BtreeFile;    // one per open database file
struct BtreePage;    // the decoded record of one page (in the page's extra area)
struct BtreeCursor;  // a position in one tree

// Key comparison: (argument, length of the cell key, cell key bytes, length of
// the search key, search key bytes) -> negative, zero or positive as the cell
// key sorts before, equal to or after the search key.
typedef int (*BtreeCompare)(void *pArg, int nCellKey, const void *pCellKey, int nKey,
                            const void *pKey);

// Flags of btree_open, handed to the pager as its own flags 1 and 2.
#define BTREE_OMIT_JOURNAL 1  // no rollback journal (ephemeral tables)
#define BTREE_NO_READLOCK 2   // read a read-only file without a SHARED lock

// Flags of btree_create_table (the page flag byte without the leaf bit).
#define BTREE_INTKEY 1    // integer (row id) keys
#define BTREE_ZERODATA 2  // entries have no data part (indices)
#define BTREE_LEAFDATA 4  // data on leaves only (tables)
#define BTREE_TABLE (BTREE_INTKEY | BTREE_LEAFDATA)  // 5: a table tree
#define BTREE_INDEX BTREE_ZERODATA                   // 2: an index tree

// Answers of btree_get_auto_vacuum.
#define BTREE_AUTOVACUUM_NONE 0
#define BTREE_AUTOVACUUM_FULL 1
#define BTREE_AUTOVACUUM_INCR 2

// Transaction states of a Btree and a BtreeFile.
#define TRANS_NONE 0
#define TRANS_READ 1
#define TRANS_WRITE 2

// Meta value indices (btree_get_meta / btree_update_meta): meta i lives at
// offset 36 + 4 * i of page 1.
#define BTREE_META_FREE_COUNT 0
#define BTREE_META_SCHEMA_COOKIE 1
#define BTREE_META_FILE_FORMAT 2
#define BTREE_META_DEFAULT_CACHE 3
#define BTREE_META_LARGEST_ROOT 4
#define BTREE_META_TEXT_ENCODING 5
#define BTREE_META_USER_VERSION 6
#define BTREE_META_INCR_VACUUM 7

// ---- files and transactions -------------------------------------------

// Opens the database file zFilename (nullptr or "": a temporary file;
// ":memory:": in memory) for connection db (may be null: then the default
// Vfs is used and no busy handler is called). *ppBtree receives the handle,
// owned by the caller until btree_close. flags: BTREE_OMIT_JOURNAL,
// BTREE_NO_READLOCK. vfsFlags: the OS open flags.
int btree_open(const char *zFilename, Connection *db, Btree **ppBtree, int flags, int vfsFlags);

// Closes every cursor of this Btree, rolls back an open transaction and
// releases the file (freed with its last Btree).
int btree_close(Btree *p);

int btree_set_cache_size(Btree *p, int mxPage);
int btree_set_safety_level(Btree *p, int level, int fullSync);
// Answers the maximum page count after applying mxPage (ignored unless > 0).
int btree_max_page_count(Btree *p, int mxPage);
// BRIMLA_READONLY once the page size is fixed. A size that is not a power of
// two from 512 to 32768 leaves the size as it is; nReserve (-1 keeps the
// current reserve) applies anyway.
int btree_set_page_size(Btree *p, int pageSize, int nReserve);
int btree_get_page_size(Btree *p);  // the page size P
int btree_get_reserve(Btree *p);    // reserved bytes per page, P - U
// autoVacuum: 0 off, 1 on. BRIMLA_READONLY when the page size is fixed and
// the value would change.
int btree_set_auto_vacuum(Btree *p, int autoVacuum);
int btree_get_auto_vacuum(Btree *p);  // BTREE_AUTOVACUUM_*

// wrflag: 0 read, 1 write, 2 exclusive write. A write transaction on an
// empty file writes the header of a new database.
int btree_begin(Btree *p, int wrflag);
// Commit-time auto-vacuum, then the pager's commit phase one (zMaster: the
// master journal name, or nullptr).
int btree_commit_phase_one(Btree *p, const char *zMaster);
int btree_commit_phase_two(Btree *p);
int btree_commit(Btree *p);  // both phases
int btree_rollback(Btree *p);
int btree_stmt_begin(Btree *p);
int btree_stmt_commit(Btree *p);
int btree_stmt_rollback(Btree *p);

int btree_get_meta(Btree *p, int idx, uint32_t *pMeta);
int btree_update_meta(Btree *p, int idx, uint32_t value);

// The schema object of the file: allocated zeroed (nBytes) on first request,
// freed through xFree when the file closes. Null on allocation failure.
void *btree_schema(Btree *p, int nBytes, void (*xFree)(void *));
// Non-zero when a READ lock on the schema table (root 1) could not be taken
// now (shared cache only).
int btree_schema_locked(Btree *p);
// Takes a READ or WRITE lock on the table rooted at iTable until the end of
// the transaction (shared cache only; BRIMLA_OK otherwise). BRIMLA_LOCKED
// when another connection's lock conflicts.
int btree_lock_table(Btree *p, int iTable, int isWriteLock);

const char *btree_get_filename(Btree *p);
const char *btree_get_dirname(Btree *p);
const char *btree_get_journalname(Btree *p);
Pager *btree_pager(Btree *p);
int btree_is_in_trans(Btree *p);       // write transaction open
int btree_is_in_read_trans(Btree *p);  // any transaction open
int btree_is_in_stmt(Btree *p);

// The busy handler called while a lock is refused (a non-zero answer
// retries); the connection installs its own.
void btree_set_busy_handler(Btree *p, int (*xBusy)(void *), void *pArg);

// Process-wide shared-cache switch (off by default; the shell never sets it).
// While it is on, connections that open the same file by a name (not
// ":memory:", not a temporary file) share one cache and coordinate with
// table locks (btree_lock_table); a connection with flag 0x100000 never
// shares.
int btree_enable_shared_cache(int enable);

// The mutex of a shared file, held across several calls (a step of a
// program). Counted: every enter needs its leave. No-ops without sharing.
void brimla3BtreeEnter(Btree *p);
void brimla3BtreeLeave(Btree *p);
// All of apBt[0..n) (null entries skipped), in the one order that cannot
// deadlock against another thread doing the same.
void brimla3BtreeEnterAll(Btree **apBt, int n);
void brimla3BtreeLeaveAll(Btree **apBt, int n);

// ---- cursors ----------------------------------------------------------

// Opens a cursor on the tree rooted at iTable. wrFlag non-zero: a write
// cursor. xCmp/pArg: the key comparison of an index tree (nullptr: byte
// comparison of the common length, length difference as tie-break).
// BRIMLA_EMPTY for root 1 of an empty database. *ppCur owned by the caller.
int btree_cursor_open(Btree *p, int iTable, int wrFlag, BtreeCompare xCmp, void *pArg,
                      BtreeCursor **ppCur);
int btree_cursor_close(BtreeCursor *pCur);

// *pRes = 1 when the tree is empty (the cursor is then invalid).
int btree_first(BtreeCursor *pCur, int *pRes);
int btree_last(BtreeCursor *pCur, int *pRes);
// *pRes = 1 when there is no further entry (the cursor becomes invalid).
int btree_next(BtreeCursor *pCur, int *pRes);
int btree_previous(BtreeCursor *pCur, int *pRes);

// Positions near a key: pKey/nKey for index trees, nKey the row id (pKey
// null) for table trees. *pRes < 0: the cursor is on the last entry smaller
// than the key (or the tree is empty); 0: on the entry; > 0: on the first
// entry larger. biasRight: the key is expected at the end (appends).
int btree_moveto(BtreeCursor *pCur, const void *pKey, int64_t nKey, int biasRight, int *pRes);

int btree_eof(BtreeCursor *pCur);  // true unless positioned on an entry
int btree_key_size(BtreeCursor *pCur, int64_t *pSize);   // row id or key length
int btree_data_size(BtreeCursor *pCur, uint32_t *pSize); // data length
// Copies amt payload bytes from offset into pBuf: the key of an index entry
// (BRIMLA_CORRUPT on a table cursor), the data of a table entry.
// BRIMLA_ERROR when offset + amt passes the end.
int btree_key(BtreeCursor *pCur, uint32_t offset, uint32_t amt, void *pBuf);
int btree_data(BtreeCursor *pCur, uint32_t offset, uint32_t amt, void *pBuf);
// Pointer into the page at the local key / data bytes, their count in *pAmt;
// nullptr when the cursor is not valid. Valid until the cursor moves or the
// tree changes.
const void *btree_key_fetch(BtreeCursor *pCur, int *pAmt);
const void *btree_data_fetch(BtreeCursor *pCur, int *pAmt);
int btree_flags(BtreeCursor *pCur);  // flag byte of the current page (0 if none)
void btree_cache_overflow(BtreeCursor *pCur);  // incremental-blob cursor
// Overwrites data bytes in place (incremental-blob write on a table cursor).
int btree_put_data(BtreeCursor *pCur, uint32_t offset, uint32_t amt, const void *z);

// ---- changing trees ---------------------------------------------------

// Inserts or replaces the entry with this key: pKey/nKey for an index
// (pData unused), nKey the row id for a table. nZero zero bytes follow the
// data. The cursor ends on the root.
int btree_insert(BtreeCursor *pCur, const void *pKey, int64_t nKey, const void *pData,
                 int nData, int nZero, int appendBias);
// Deletes the entry under the cursor; the cursor ends on the root.
int btree_delete(BtreeCursor *pCur);

// flags: BTREE_TABLE (5) or BTREE_INDEX (2). *piTable: the new root page.
int btree_create_table(Btree *p, int *piTable, int flags);
// Removes every entry and keeps the root. *pnChange (optional) receives the
// number of entries removed (the leaf cells of a table, every entry of an
// index), for the change count of a whole-table DELETE. The tree is walked
// and validated completely before the first page is freed.
int btree_clear_table(Btree *p, int iTable, int *pnChange = nullptr);
// The same as btree_clear_table with a count.
int btree_clear_table_count(Btree *p, int iTable, int *pnChange);
// *piMoved: in an auto-vacuum file the root page that was moved into the
// freed slot (0 if none). BRIMLA_LOCKED while any cursor is open.
int btree_drop_table(Btree *p, int iTable, int *piMoved);
// One incremental-vacuum step; BRIMLA_DONE when nothing is left to do.
int btree_incr_vacuum(Btree *p);
// Copies every page of pFrom over pTo (VACUUM); both in write transactions.
int btree_copy_file(Btree *pTo, Btree *pFrom);

// Checks the trees rooted at aRoot[0..nRoot) (0 entries skipped), the free
// list and the page usage. Answers the messages joined by newlines (caller
// frees with brimla3_free), or nullptr when no problem was found; *pnErr
// receives the number of problems. At most mxErr messages are produced.
char *btree_integrity_check(Btree *p, int *aRoot, int nRoot, int mxErr, int *pnErr);

// Decodes the header of a page into its record; pParent is its parent page
// (nullptr for a root). BRIMLA_CORRUPT for an impossible header.
int brimla3BtreeInitPage(BtreePage *pPage, BtreePage *pParent);
