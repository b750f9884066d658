// Incremental blob input and output: one text or blob value of one row,
// read and overwritten in place in byte ranges.
//
// A handle rides on an ordinary Statement. A fixed 11-instruction program
// begins the transaction, checks the schema cookie, opens cursor 0 on the
// table, seeks the row and decodes the row header, then stops on its
// ResultRow. From then on the handle borrows that cursor's B-tree cursor:
// the value's body lies at a known offset of the row's data, and reads and
// writes go straight to the B-tree. While the handle is open its program is
// a running statement of the connection, so the transaction stays open
// until the handle is closed; finalising the program ends it through the
// usual halt.
//
// The value's size never changes through a handle. When another statement
// changes or deletes the row, the B-tree invalidates the borrowed cursor and
// answers BRIMLA_ABORT; the handle then gives up its program and every
// later read or write answers BRIMLA_ABORT as well.
#include <cstring>

#include "api/api.h"
#include "api/btree_guard.h"
#include "btree/btree.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/mutex.h"
#include "util/printf.h"
#include "vm/record.h"
#include "vm/vdbe.h"
#include "vm/vdbe_int.h"

struct BlobHandle {
  uint8_t writable;       // opened for writing
  int size;               // bytes of the value (body length of its serial type)
  int offset;             // where the value's body starts in the row's record
  BtreeCursor *cursor;    // borrowed from the program's cursor 0
  Btree *pBtree;          // the B-tree the cursor belongs to (entered around access)
  Statement *statement;   // owns the cursor; null once the handle was aborted
  Connection *connection;
};

// Size of the area error texts are formatted into.
static constexpr int kBlobErrBytes = 128;
// Opening retries while the schema keeps changing underneath.
static constexpr int kBlobOpenAttempts = 5;

// The opening program. Operands that depend on the table are patched in by
// blobBuildProgram; a negative P2 of a jump addresses inside the list (-11:
// the Halt).
static constexpr int kAddrOpenRead = 2;
static constexpr int kAddrOpenWrite = 3;
static constexpr VdbeOpList kOpenBlobProgram[] = {
    {OP_Transaction, 0, 0, 0},    // 0: P1 database, P2 1 when writable
    {OP_VerifyCookie, 0, 0, 0},   // 1: P1 database, P2 the schema cookie
    {OP_OpenRead, 0, 0, 0},       // 2: P2 root page, P3 database; Noop when writable
    {OP_OpenWrite, 0, 0, 0},      // 3: same operands; Noop when read-only
    {OP_SetNumColumns, 0, 0, 0},  // 4: P2 column count + 1
    {OP_Variable, 1, 1, 0},       // 5: parameter 1 is the rowid
    {OP_NotExists, 0, -11, 1},    // 6: a missing row jumps to the Halt
    {OP_Column, 0, 0, 1},         // 7: fills cursor 0's header cache for every column
    {OP_ResultRow, 1, 0, 0},      // 8
    {OP_Close, 0, 0, 0},          // 9
    {OP_Halt, 0, 0, 0},           // 10
};
static constexpr int kOpenBlobProgramSize =
    (int)(sizeof(kOpenBlobProgram) / sizeof(kOpenBlobProgram[0]));

// What one opening attempt found.
struct BlobTarget {
  int iDb;
  int iCol;
  int root;
  int nCol;
  int schemaCookie;
};

// Finds table and column and checks that the value may be opened. Answers
// BRIMLA_OK, or BRIMLA_ERROR with the message in zErr.
static int blobFindTarget(Connection *db, const char *zDb, const char *zTable,
                          const char *zColumn, int writable, BlobTarget *pTarget, char *zErr) {
  BtreeMutexGuard guard(db, kAllButTempDatabases);
  ParseContext sParse;
  memset(&sParse, 0, sizeof(sParse));
  sParse.db = db;
  TableDef *pTab = brimla3TableLocate(&sParse, 0, zTable, zDb);
  if (!pTab) {
    brimla3_snprintf(kBlobErrBytes, zErr, "%s", sParse.zErrMsg ? sParse.zErrMsg : "");
    brimla3_free(sParse.zErrMsg);
    return db->mallocFailed ? BRIMLA_NOMEM : BRIMLA_ERROR;
  }
  brimla3_free(sParse.zErrMsg);
  // A view has no rows of its own and a virtual table none in this file:
  // neither has a value that could be addressed in place.
  if (pTab->pSelect) {
    brimla3_snprintf(kBlobErrBytes, zErr, "cannot open view: %s", pTab->zName);
    return BRIMLA_ERROR;
  }
  if (pTab->isVirtual) {
    brimla3_snprintf(kBlobErrBytes, zErr, "cannot open virtual table: %s", pTab->zName);
    return BRIMLA_ERROR;
  }
  int iCol = 0;
  while (iCol < pTab->nCol && brimla3StrICmp(pTab->aCol[iCol].zName, zColumn) != 0) iCol++;
  if (iCol == pTab->nCol) {
    brimla3_snprintf(kBlobErrBytes, zErr, "no such column: \"%s\"", zColumn);
    return BRIMLA_ERROR;
  }
  // An index entry holds a copy of the value, which an in-place write would
  // leave stale.
  if (writable) {
    for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) {
      for (int j = 0; j < pIdx->nColumn; j++) {
        if (pIdx->aiColumn[j] == iCol) {
          brimla3_snprintf(kBlobErrBytes, zErr, "cannot open indexed column for writing");
          return BRIMLA_ERROR;
        }
      }
    }
  }
  pTarget->iDb = brimla3SchemaDbIndex(db, pTab->pSchema);
  pTarget->iCol = iCol;
  pTarget->root = pTab->tnum;
  pTarget->nCol = pTab->nCol;
  pTarget->schemaCookie = pTab->pSchema->schemaCookie;
  return BRIMLA_OK;
}

// A ready program that opens the target row, or null (out of memory).
static Statement *blobBuildProgram(Connection *db, const BlobTarget &t, int writable) {
  Statement *v = brimla3VdbeCreate(db);
  if (!v) return nullptr;
  brimla3VdbeAddOpList(v, kOpenBlobProgramSize, kOpenBlobProgram);
  brimla3VdbeChangeP1(v, 0, t.iDb);
  brimla3VdbeChangeP2(v, 0, writable ? 1 : 0);
  brimla3VdbeChangeP1(v, 1, t.iDb);
  brimla3VdbeChangeP2(v, 1, t.schemaCookie);
  for (int addr = kAddrOpenRead; addr <= kAddrOpenWrite; addr++) {
    brimla3VdbeChangeP2(v, addr, t.root);
    brimla3VdbeChangeP3(v, addr, t.iDb);
  }
  brimla3VdbeChangeToNoop(v, writable ? kAddrOpenRead : kAddrOpenWrite, 1);
  brimla3VdbeChangeP2(v, 4, t.nCol + 1);
  brimla3VdbeUsesBtree(v, t.iDb);
  if (db->mallocFailed) {
    brimla3VdbeFinalize(v);
    return nullptr;
  }
  brimla3VdbeMakeReady(v, 1, 1, 1, 0);
  return v;
}

// The name of a serial type that has no body to open.
static const char *blobTypeName(uint32_t serialType) {
  if (serialType == 0) return "null";
  if (serialType == 7) return "real";
  return "integer";
}

// After the program stopped on its row: checks the column's serial type and
// makes the handle. Answers BRIMLA_OK, or an error with the message in zErr.
static int blobMakeHandle(Connection *db, Statement *v, const BlobTarget &t, int writable,
                          BlobHandle **ppBlob, char *zErr) {
  VmCursor *pC = v->nCursor > 0 ? v->apCsr[0] : nullptr;
  if (!pC || !pC->pCursor) return BRIMLA_INTERNAL;
  // The header cache was filled by the program's Column instruction on this
  // row (ResultRow then moved the cache counter on, which only matters to
  // later instructions). A column the row predates has no header entry: it
  // reads as its default and has no body in the row.
  uint32_t type = 0;
  uint32_t offset = 0;
  if (pC->cacheStatus != 0 && t.iCol < pC->nField && pC->aType) {
    type = pC->aType[t.iCol];
    offset = pC->aOffset[t.iCol];
  }
  if (type < 12 || offset == 0) {
    brimla3_snprintf(kBlobErrBytes, zErr, "cannot open value of type %s", blobTypeName(type));
    return BRIMLA_ERROR;
  }
  BlobHandle *p = (BlobHandle *)brimla3DbMallocZero(db, (int)sizeof(BlobHandle));
  if (!p) return BRIMLA_NOMEM;
  p->writable = writable ? 1 : 0;
  p->size = (int)brimla3VdbeSerialTypeLen(type);
  p->offset = (int)offset;
  p->cursor = pC->pCursor;
  p->pBtree = db->dbSlots[t.iDb].pBt;
  p->statement = v;
  p->connection = db;
  btree_cache_overflow(p->cursor);
  *ppBlob = p;
  return BRIMLA_OK;
}

extern "C" {

int brimla3_blob_open(brimla3 *db, const char *zDb, const char *zTable, const char *zColumn,
                      brimla3_int64 iRow, int writable, brimla3_blob **ppBlob) {
  if (ppBlob) *ppBlob = nullptr;
  if (!brimla3SafetyCheckOk(db) || !ppBlob || !zTable || !zColumn) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  char zErr[kBlobErrBytes];
  zErr[0] = 0;
  int rc = BRIMLA_SCHEMA;
  Statement *v = nullptr;
  bool haveRow = false;
  BlobTarget target = {};
  for (int attempt = 0; attempt < kBlobOpenAttempts && rc == BRIMLA_SCHEMA; attempt++) {
    zErr[0] = 0;
    rc = blobFindTarget(db, zDb, zTable, zColumn, writable, &target, zErr);
    if (rc != BRIMLA_OK) break;
    v = blobBuildProgram(db, target, writable);
    if (!v) {
      rc = BRIMLA_NOMEM;
      break;
    }
    brimla3_bind_int64(v, 1, iRow);
    if (brimla3_step(v) == BRIMLA_ROW) {
      haveRow = true;
      break;
    }
    // No row: the finalise answers why (BRIMLA_SCHEMA tries again).
    rc = brimla3VdbeFinalize(v);
    v = nullptr;
    brimla3_snprintf(kBlobErrBytes, zErr, "%s", brimla3_errmsg(db));
  }
  if (haveRow) {
    rc = blobMakeHandle(db, v, target, writable, ppBlob, zErr);
  } else if (rc == BRIMLA_OK) {
    brimla3_snprintf(kBlobErrBytes, zErr, "no such rowid: %lld", (long long)iRow);
    rc = BRIMLA_ERROR;
  }
  if (rc != BRIMLA_OK) {
    if (v) brimla3VdbeFinalize(v);
    if (db->mallocFailed) rc = BRIMLA_NOMEM;
    if (zErr[0]) {
      record_error(db, rc, "%s", zErr);
    } else {
      record_error(db, rc, nullptr);
    }
  } else {
    record_error(db, BRIMLA_OK, nullptr);
  }
  return api_exit(db, rc);
}

int brimla3_blob_close(brimla3_blob *pBlob) {
  if (!pBlob) return BRIMLA_OK;
  Connection *db = pBlob->connection;
  MutexGuard guard(db->mutex);
  Statement *v = pBlob->statement;
  brimla3_free(pBlob);
  const int rc = v ? brimla3VdbeFinalize(v) : BRIMLA_OK;
  return api_exit(db, rc);
}

int brimla3_blob_bytes(brimla3_blob *pBlob) { return pBlob ? pBlob->size : 0; }

// Moves n bytes between z and the value at iOffset: the common part of read
// and write. REQUIRES: the connection's mutex is held.
static int blobAccess(BlobHandle *p, void *z, int n, int iOffset, bool isWrite) {
  Connection *db = p->connection;
  if (n < 0 || iOffset < 0 || (int64_t)iOffset + n > p->size) return BRIMLA_ERROR;
  Statement *v = p->statement;
  if (!v) return BRIMLA_ABORT;
  int rc;
  if (isWrite && v->expired) {
    // The schema changed since the handle was opened (CREATE INDEX among
    // others): the column may be indexed now, and an index entry would keep
    // the old value. The handle is given up as if its row had changed.
    rc = BRIMLA_ABORT;
  } else {
    brimla3BtreeEnter(p->pBtree);
    const uint32_t at = (uint32_t)(p->offset + iOffset);
    rc = isWrite ? btree_put_data(p->cursor, at, (uint32_t)n, z)
                 : btree_data(p->cursor, at, (uint32_t)n, z);
    brimla3BtreeLeave(p->pBtree);
  }
  if (rc == BRIMLA_ABORT) {
    brimla3VdbeFinalize(v);
    p->statement = nullptr;
  } else {
    // The code (with its standard message) becomes the connection's error
    // and the program's result: closing the handle reports the last access's
    // failure, and its halt ends the run as a failed one.
    record_error(db, rc, nullptr);
    v->rc = rc;
  }
  return rc;
}

int brimla3_blob_read(brimla3_blob *pBlob, void *z, int n, int iOffset) {
  if (!pBlob || (!z && n > 0)) return BRIMLA_MISUSE;
  Connection *db = pBlob->connection;
  MutexGuard guard(db->mutex);
  return api_exit(db, blobAccess(pBlob, z, n, iOffset, false));
}

int brimla3_blob_write(brimla3_blob *pBlob, const void *z, int n, int iOffset) {
  if (!pBlob || (!z && n > 0)) return BRIMLA_MISUSE;
  Connection *db = pBlob->connection;
  MutexGuard guard(db->mutex);
  return api_exit(db, blobAccess(pBlob, const_cast<void *>(z), n, iOffset, true));
}

}  // extern "C"
