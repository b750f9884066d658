// Private records and helpers of the B-tree module, shared by its files.
//
// File format summary (all integers big-endian; see README.md):
//   page 1 bytes 0..99: the file header; every B-tree page: an 8-byte (leaf)
//   or 12-byte (interior) page header at hdrOffset (100 on page 1, else 0),
//   the cell pointer array, unallocated space, then the cell content area
//   that extends to the usable size U.
// On-disk format: do not change any constant in this file.
#pragma once

#include <cstdint>
#include <cstring>

#include "btree/btree.h"
#include "pager/pager.h"
#include "util/endian.h"
#include "util/varint.h"

// Page flag bits (byte 0 of a page header).
#define PTF_INTKEY 0x01
#define PTF_ZERODATA 0x02
#define PTF_LEAFDATA 0x04
#define PTF_LEAF 0x08

// Pointer-map entry types.
#define PTRMAP_ROOTPAGE 1
#define PTRMAP_FREEPAGE 2
#define PTRMAP_OVERFLOW1 3
#define PTRMAP_OVERFLOW2 4
#define PTRMAP_BTREE 5

// Cursor states.
#define CURSOR_INVALID 0
#define CURSOR_VALID 1
#define CURSOR_REQUIRESEEK 2
#define CURSOR_FAULT 3

// Fragments below 4 bytes are tolerated until there are this many.
#define BTREE_MAX_FRAGMENTS 60
// No tree is deeper than this (every interior page has two children at
// least); a deeper walk is a loop or damage.
#define BTREE_MAX_DEPTH 64
// Number of sibling pages a rebalance works on.
#define BTREE_NB 3

// Every structural impossibility found in a file goes through this one
// function, so that a debugger can stop where damage is first noticed.
int brimla3BtreeCorruptError(const char *zFile, int lineno);
extern volatile int brimla3BtreeCorruptLine;
#define BTREE_CORRUPT_BKPT brimla3BtreeCorruptError(__FILE__, __LINE__)

// The 16 bytes every database file starts with. On-disk format: do not change.
extern const char brimla3BtreeMagic[16];

// The parsed form of one cell.
struct CellInfo {
  uint8_t *pCell;     // the cell bytes
  int64_t nKey;       // row id (integer-key pages) or key length
  uint32_t nData;     // data length
  uint32_t nPayload;  // bytes of payload in total
  uint16_t nHeader;   // bytes before the payload (child pointer, sizes)
  uint16_t nLocal;    // payload bytes stored in the cell
  uint16_t iOverflow; // offset of the overflow page number, 0 if none
  uint16_t nSize;     // bytes of the cell in the page (at least 4)
};

// A cell that did not fit, waiting for the balance that follows an insert.
struct BtreeOverflowCell {
  uint8_t *pCell;
  uint16_t idx;  // index of the cell among the page's cells
};

// The B-tree's record of one page, living in the page's pager extra area.
// It is zeroed when the page is loaded; isInit and the parent link are
// dropped when the last reference goes away. cellsChecked survives that: it
// says the cell pointers and sizes were validated since the content was
// loaded, and is cleared whenever the content may change behind the B-tree.
struct BtreePage {
  uint8_t isInit;
  uint8_t idxShift;     // cells shifted since the children learned their index
  uint8_t nOverflow;
  uint8_t intKey;
  uint8_t leaf;
  uint8_t zeroData;
  uint8_t leafData;
  uint8_t hasData;
  uint8_t hdrOffset;    // 100 on page 1, else 0
  uint8_t childPtrSize; // 0 on leaves, 4 on interior pages
  uint8_t cellsChecked;
  uint16_t maxLocal;
  uint16_t minLocal;
  uint16_t cellOffset;  // offset of the cell pointer array
  uint16_t idxParent;   // index of this page in its parent
  uint16_t nCell;
  int nFree;            // free bytes, fragments and free blocks included
  BtreeOverflowCell aOvfl[5];
  uint8_t *aData;
  BtreeFile *pBt;
  CachedPage *pDbPage;
  Pgno pgno;
  BtreePage *pParent;   // referenced while set
};

// Table lock types (shared cache only).
#define BTREE_READ_LOCK 1
#define BTREE_WRITE_LOCK 2

// One table lock of a Btree on a shared file.
struct BtreeLock {
  Btree *pBtree;
  Pgno iTable;
  uint8_t eLock;  // BTREE_READ_LOCK or BTREE_WRITE_LOCK
  BtreeLock *pNext;
};

struct Mutex;

struct BtreeFile {
  Pager *pPager;
  Connection *db;
  BtreeCursor *pCursor;   // list of open cursors
  BtreePage *pPage1;      // referenced while set
  uint8_t readOnly;
  uint8_t maxEmbedFrac;
  uint8_t minEmbedFrac;
  uint8_t minLeafFrac;
  uint8_t pageSizeFixed;
  uint8_t autoVacuum;
  uint8_t incrVacuum;
  uint8_t inTransaction;  // TRANS_*
  uint8_t inStmt;
  int pageSize;
  int usableSize;
  int maxLocal, minLocal, maxLeaf, minLeaf;
  int nTransaction;
  Pgno nTrunc;            // logical size set by vacuum steps, 0 if none
  Pgno nTruncStmt;        // nTrunc when the open statement began
  void *pSchema;
  void (*xFreeSchema)(void *);
  Btree *pBusyBtree;      // the Btree whose busy handler a refused lock calls
  int nRef;               // Btree objects using this file
  // Shared cache (see btree_shared.cpp).
  Mutex *mutex;           // null unless sharable
  BtreeLock *pLock;       // table locks of every Btree on the file
  Btree *pExclusive;      // Btree of an exclusive write transaction, or null
  BtreeFile *pNextShared; // process-wide list of sharable files
};

struct Btree {
  Connection *db;
  BtreeFile *pBt;
  uint8_t inTrans;  // TRANS_*
  uint8_t sharable; // may share its BtreeFile with other connections
  int wantToLock;   // holds of the file's mutex (brimla3BtreeEnter)
  int (*xBusy)(void *);
  void *pBusyArg;
};

struct BtreeCursor {
  Btree *pBtree;
  BtreeFile *pBt;
  BtreeCursor *pNext, *pPrev;
  BtreeCompare xCompare;
  void *pArg;
  Pgno pgnoRoot;
  BtreePage *pPage;   // referenced while set
  int idx;
  CellInfo info;      // valid when info.nSize != 0
  uint8_t wrFlag;
  uint8_t isIncrblobHandle;
  uint8_t eState;     // CURSOR_*
  void *pKey;         // saved key (requires-seek state), owned
  int64_t nKey;
  int skip;           // comparison left by a restore, or the fault code
  Pgno *aOverflow;    // overflow chain cache of incremental-blob cursors
};

// ---- small helpers -------------------------------------------------------

inline uint32_t btreeGet2(const uint8_t *p) { return brimla3Get2byte(p); }
inline void btreePut2(uint8_t *p, uint32_t v) { brimla3Put2byte(p, v); }
inline uint32_t btreeGet4(const uint8_t *p) { return brimla3Get4byte(p); }
inline void btreePut4(uint8_t *p, uint32_t v) { brimla3Put4byte(p, v); }

// Most cells a page of this file may hold.
inline int btreeMxCell(const BtreeFile *pBt) { return (pBt->pageSize - 8) / 3; }
// Largest cell that can be built (buffer size for one cell).
inline int btreeMxCellSize(const BtreeFile *pBt) { return pBt->pageSize - 8; }
inline Pgno btreePendingPage(const BtreeFile *pBt) {
  return pager_locking_page_for(pBt->pageSize);
}

// Pointer map geometry: map pages recur every U / 5 + 1 pages from page 2.
Pgno brimla3BtreePtrmapPageno(const BtreeFile *pBt, Pgno pgno);
inline int btreeIsPtrmapPage(const BtreeFile *pBt, Pgno pgno) {
  return pgno >= 2 && brimla3BtreePtrmapPageno(pBt, pgno) == pgno;
}

inline uint8_t *btreeFindCell(BtreePage *pPage, int i) {
  return pPage->aData + btreeGet2(&pPage->aData[pPage->cellOffset + 2 * i]);
}

// ---- pages and cells (btree_page.cpp) ------------------------------------

int brimla3BtreeGetPage(BtreeFile *pBt, Pgno pgno, BtreePage **ppPage, int noContent);
void brimla3BtreeReleasePage(BtreePage *pPage);
// Gets, initialises and validates a page of a tree; pgno 0 or beyond the
// page count is BRIMLA_CORRUPT.
int brimla3BtreeGetAndInitPage(BtreeFile *pBt, Pgno pgno, BtreePage **ppPage, BtreePage *pParent);
// brimla3BtreeInitPage followed by the cell validation (pointers inside the
// content area, every cell inside the page, no overlaps).
int brimla3BtreeInitChecked(BtreePage *pPage, BtreePage *pParent);
int brimla3BtreeCheckCells(BtreePage *pPage);
void brimla3BtreePageDestructor(CachedPage *pDbPage, int pageSize);
void brimla3BtreePageReinit(CachedPage *pDbPage, int pageSize);
void brimla3BtreeParseCellPtr(BtreePage *pPage, uint8_t *pCell, CellInfo *pInfo);
void brimla3BtreeParseCell(BtreePage *pPage, int iCell, CellInfo *pInfo);
int brimla3BtreeCellSizePtr(BtreePage *pPage, uint8_t *pCell);
uint8_t *brimla3BtreeFindOverflowCell(BtreePage *pPage, int iCell);
void brimla3BtreeZeroPage(BtreePage *pPage, int flags);
int brimla3BtreeInsertCell(BtreePage *pPage, int i, uint8_t *pCell, int sz, uint8_t *pTemp, int nSkip);
int brimla3BtreeDropCell(BtreePage *pPage, int idx, int sz);
void brimla3BtreeAssemblePage(BtreePage *pPage, int nCell, uint8_t **apCell, int *aSize);
int brimla3BtreeFillInCell(BtreePage *pPage, uint8_t *pCell, const void *pKey, int64_t nKey,
                           const void *pData, int nData, int nZero, int *pnSize);
void brimla3BtreeComputeFree(BtreePage *pPage);

// ---- free list and overflow (btree_freelist.cpp) -------------------------

int brimla3BtreeAllocatePage(BtreeFile *pBt, BtreePage **ppPage, Pgno *pPgno, Pgno nearby, int exact);
int brimla3BtreeFreePage(BtreePage *pPage);
// Frees the overflow chain of a cell (the whole chain is validated first).
int brimla3BtreeClearCell(BtreePage *pPage, uint8_t *pCell);
int brimla3BtreeGetOverflowPage(BtreeFile *pBt, Pgno ovfl, BtreePage **ppPage, Pgno *pPgnoNext);
Pgno brimla3BtreePageCount(BtreeFile *pBt);

// ---- cursors (btree_cursor.cpp) ------------------------------------------

int brimla3BtreeSaveAllCursors(BtreeFile *pBt, Pgno iRoot, BtreeCursor *pExcept);
void brimla3BtreeClearCursorPosition(BtreeCursor *pCur);
int brimla3BtreeRestoreCursor(BtreeCursor *pCur);
int brimla3BtreeMoveToRoot(BtreeCursor *pCur);
void brimla3BtreeInvalidateOverflowCache(BtreeFile *pBt);

// ---- balance (btree_balance.cpp) -----------------------------------------

int brimla3BtreeBalance(BtreePage *pPage, int insert);
int brimla3BtreeReparentChildPages(BtreePage *pPage);

// ---- pointer map (btree_vacuum.cpp) --------------------------------------

int brimla3BtreePtrmapPut(BtreeFile *pBt, Pgno key, uint8_t eType, Pgno parent);
int brimla3BtreePtrmapGet(BtreeFile *pBt, Pgno key, uint8_t *pEType, Pgno *pPgno);
int brimla3BtreePtrmapPutOvfl(BtreePage *pPage, int iCell);
int brimla3BtreeAutoVacuumCommit(BtreeFile *pBt, Pgno *pnTrunc);

// ---- shared cache (btree_shared.cpp) -------------------------------------

int brimla3BtreeMayShare(const char *zFilename, Connection *db);
// The sharable file with this full path and Vfs, its reference count raised.
BtreeFile *brimla3BtreeFindShared(const char *zFullPath, Vfs *pVfs);
void brimla3BtreeAddShared(BtreeFile *pBt);
// Drops one reference; answers 1 when it was the last (the file is then
// out of the list and must be freed).
int brimla3BtreeReleaseShared(BtreeFile *pBt);
int brimla3BtreeQueryTableLock(Btree *p, Pgno iTab, uint8_t eLock);
int brimla3BtreeSetTableLock(Btree *p, Pgno iTab, uint8_t eLock);
void brimla3BtreeClearTableLocks(Btree *p);
int brimla3BtreeOtherHoldsLocks(Btree *p);
// BRIMLA_LOCKED when another connection has a positioned read cursor on
// the table rooted at iRoot (pExcept aside).
int brimla3BtreeCheckReadLocks(Btree *p, Pgno iRoot, BtreeCursor *pExcept);

// ---- file (btree_file.cpp) -----------------------------------------------

int brimla3BtreeLockBtree(BtreeFile *pBt);
void brimla3BtreeUnlockIfUnused(BtreeFile *pBt);
int brimla3BtreeInvokeBusy(void *pArg);
