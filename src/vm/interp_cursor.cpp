// Cursor instructions: opening and closing cursor slots, and every
// instruction that positions a cursor (rewind, last, step, seeks, existence
// tests and index range tests).
//
// A VmCursor wraps one BtreeCursor (or none: a pseudo table, or a tree that
// does not exist yet in an empty file). Positioning instructions leave the
// row-header cache stale (cacheStatus 0) and, for table cursors, record the
// rowid they landed on when it is known exactly.

#include "btree/btree.h"
#include "compile/schema.h"
#include "os/os.h"
#include "util/mem.h"
#include "vm/record.h"
#include "vm/vdbe_int.h"
#include "vtab/vtab.h"

// The page flag byte of a table tree (integer keys, data in leaves) and of an
// index tree (keys only), without the leaf bit.
static constexpr int kCursorTableFlags = 5;
static constexpr int kCursorIndexFlags = 2;

// ---- Slots --------------------------------------------------------------------

void brimla3VdbeFreeCursor(Statement *v, VmCursor *pCx) {
  if (!pCx) return;
  if (pCx->pVtabCursor) brimla3VdbeVtabCursorClose(v, pCx->pVtabCursor);
  if (pCx->pCursor) btree_cursor_close(pCx->pCursor);
  // pBt is set for an ephemeral table, which owns its database. A cursor from brimla3VdbeOpOpen
  // leaves it null, so the connection's Btree stays open. The cursor above is closed first because
  // it works inside this tree.
  if (pCx->pBt) btree_close(pCx->pBt);
  // aOffset points into the second half of this same block, so one free covers both arrays.
  // pKeyInfo is not freed here: the cursor borrows it from the instruction.
  brimla3_free(pCx->aType);
  brimla3_free(pCx->pData);
  brimla3_free(pCx);
}

// Empties slot iCur and puts a fresh zeroed cursor there. Null when memory
// runs out.
static VmCursor *cursorAllocate(Statement *v, int iCur, int iDb) {
  if (v->apCsr[iCur]) {
    brimla3VdbeFreeCursor(v, v->apCsr[iCur]);
    v->apCsr[iCur] = nullptr;
  }
  VmCursor *pCx = (VmCursor *)brimla3DbMallocZero(v->db, (int)sizeof(VmCursor));
  if (!pCx) return nullptr;
  pCx->iDb = iDb;
  // Until an instruction positions the cursor it is on no row, so Next falls through.
  pCx->nullRow = 1;
  // A cursor without a KeyInfo gets a flag of its own to point at, so the seek code can write
  // through pIncrKey without testing for null.
  pCx->pIncrKey = &pCx->bogusIncrKey;
  // From here the slot owns the cursor. An opener that fails later can simply return, and what it
  // had opened is released with the slot.
  v->apCsr[iCur] = pCx;
  return pCx;
}

// Attaches the KeyInfo of an index cursor: keys are compared in the
// connection's encoding and seeks steer through its increment-key flag.
static void cursorSetKeyInfo(Statement *v, VmCursor *pCx, KeyInfo *pKeyInfo) {
  pKeyInfo->encoding = v->db->enc;
  pCx->pKeyInfo = pKeyInfo;
  pCx->pIncrKey = &pKeyInfo->incrKey;
}

// Carries out the seek that brimla3VdbeOpMove put off. With rows 5 and 9 and target 7, a landing
// on 5 gives res < 0 and the cursor steps on to 9. A step past the end is not reported here, so
// readers of the row test btree_eof.
int brimla3VdbeCursorMoveto(VmCursor *pC) {
  if (!pC->deferredMoveto) return BRIMLA_OK;
  int res = 0;
  int rc = btree_moveto(pC->pCursor, nullptr, pC->movetoTarget, 0, &res);
  // deferredMoveto is still set on this path, so the next use of the cursor repeats the seek
  // instead of reading the old position.
  if (rc != BRIMLA_OK) return rc;
  *pC->pIncrKey = 0;
  pC->lastRowid = pC->movetoTarget;
  // Must be taken before btree_next reuses res as its end-of-table flag.
  pC->rowidIsValid = res == 0;
  if (res < 0) {
    rc = btree_next(pC->pCursor, &res);
    if (rc != BRIMLA_OK) return rc;
  }
  pC->deferredMoveto = 0;
  pC->cacheStatus = 0;
  return BRIMLA_OK;
}

// ---- Opening and closing -------------------------------------------------------

// The file format records written through this program must respect: the
// schema's when it is loaded, else the file's own meta value (1 when unset).
static int cursorFileFormat(Connection *db, int iDb) {
  SchemaCatalog *pSchema = db->dbSlots[iDb].pSchema;
  if (pSchema && (pSchema->flags & SCHEMA_LOADED)) return pSchema->fileFormat;
  uint32_t iMeta = 0;
  if (db->dbSlots[iDb].pBt) btree_get_meta(db->dbSlots[iDb].pBt, BTREE_META_FILE_FORMAT, &iMeta);
  return iMeta == 0 ? 1 : (int)iMeta;
}

int brimla3VdbeOpOpen(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  const int iDb = pOp->p3;
  const int wrFlag = pOp->opcode == OP_OpenWrite;
  int iRoot = pOp->p2;
  // With P5 set, P2 names a register that holds the root page number, not the page itself.
  if (pOp->p5) {
    Value *pRoot = &v->aMem[iRoot];
    if (brimla3ValueIntegerify(pRoot)) return BRIMLA_NOMEM;
    iRoot = (int)pRoot->integer;
  }
  if (iDb < 0 || iDb >= db->dbCount) return BRIMLA_INTERNAL;
  Btree *pX = db->dbSlots[iDb].pBt;
  if (wrFlag) {
    int fileFormat = cursorFileFormat(db, iDb);
    // The statement keeps the lowest format among the databases it opens for writing, and
    // MakeRecord builds its records for that one. Opening formats 4 and then 1 leaves at most 1.
    if (fileFormat < v->minWriteFileFormat) v->minWriteFileFormat = (uint8_t)fileFormat;
  }
  KeyInfo *pKeyInfo = pOp->p4type == P4_KEYINFO ? pOp->p4.pKeyInfo : nullptr;
  VmCursor *pC = cursorAllocate(v, pOp->p1, iDb);
  if (!pC) return BRIMLA_NOMEM;
  if (pKeyInfo) {
    cursorSetKeyInfo(v, pC, pKeyInfo);
    // One more than the columns in the KeyInfo, for the rowid that ends each index entry: an index
    // on two columns gives 3.
    pC->nField = pKeyInfo->nField + 1;
  } else if (pOp->p4type == P4_INT32) {
    pC->nField = pOp->p4.i;
  }
  int rc = pX ? btree_cursor_open(pX, iRoot, wrFlag, pKeyInfo ? brimla3VdbeRecordCompare : nullptr,
                                  pKeyInfo, &pC->pCursor)
              : BRIMLA_EMPTY;
  if (rc == BRIMLA_EMPTY) {
    // No such tree in the file yet: the cursor reads as an empty table.
    pC->pCursor = nullptr;
    // The kind is still recorded although there is no tree. Later instructions recognise the state
    // by the null pCursor: Rewind jumps as for an empty table and Column yields NULL.
    pC->isTable = pKeyInfo == nullptr;
    pC->isIndex = !pC->isTable;
    return BRIMLA_OK;
  }
  if (rc != BRIMLA_OK) return rc;
  const int flags = btree_flags(pC->pCursor);
  if (flags & 0xf0) return BRIMLA_CORRUPT;
  // The mask drops the leaf bit (8), so a root that is a leaf and one that is an interior page
  // give the same kind: 13 and 5 both become 5. The kind must also agree with the presence of a
  // KeyInfo, since that decides how keys are compared.
  switch (flags & 0x07) {
    case kCursorTableFlags:
      if (pKeyInfo) return BRIMLA_CORRUPT;
      pC->isTable = 1;
      break;
    case kCursorIndexFlags:
      if (!pKeyInfo) return BRIMLA_CORRUPT;
      pC->isIndex = 1;
      break;
    default:
      return BRIMLA_CORRUPT;
  }
  return BRIMLA_OK;
}

int brimla3VdbeOpOpenEphemeral(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  VmCursor *pC = cursorAllocate(v, pOp->p1, -1);
  if (!pC) return BRIMLA_NOMEM;
  pC->nField = pOp->p2;
  constexpr int kFlags = OPEN_READWRITE | OPEN_CREATE | OPEN_EXCLUSIVE | OPEN_DELETEONCLOSE |
                         OPEN_TRANSIENT_DB;
  constexpr int kEphemeralCache = 500;
  int rc;
  if (open_btree_for_slot) {
    rc = open_btree_for_slot(db, nullptr, BTREE_OMIT_JOURNAL, kEphemeralCache, kFlags, &pC->pBt);
  } else {
    rc = btree_open(nullptr, db, &pC->pBt, BTREE_OMIT_JOURNAL, kFlags);
    if (rc == BRIMLA_OK) btree_set_cache_size(pC->pBt, kEphemeralCache);
  }
  // The write transaction is started at once because creating the index tree below and filling the
  // table both need one.
  if (rc == BRIMLA_OK) rc = btree_begin(pC->pBt, 1);
  if (rc != BRIMLA_OK) return rc;
  if (pOp->p4type == P4_KEYINFO && pOp->p4.pKeyInfo) {
    int iRoot = 0;
    // Page 1 of a new database is already the root of a table tree, so an index needs a root of
    // its own, while the table case below uses page 1 directly.
    rc = btree_create_table(pC->pBt, &iRoot, BTREE_INDEX);
    if (rc != BRIMLA_OK) return rc;
    cursorSetKeyInfo(v, pC, pOp->p4.pKeyInfo);
    rc = btree_cursor_open(pC->pBt, iRoot, 1, brimla3VdbeRecordCompare, pC->pKeyInfo,
                           &pC->pCursor);
    pC->isIndex = 1;
  } else {
    rc = btree_cursor_open(pC->pBt, 1, 1, nullptr, nullptr, &pC->pCursor);
    pC->isTable = 1;
  }
  return rc;
}

// A pseudo table has no B-tree. Its single row lives in pData, put there by Insert, and until then
// the cursor is on no row.
int brimla3VdbeOpOpenPseudo(Statement *v, Instruction *pOp) {
  VmCursor *pC = cursorAllocate(v, pOp->p1, -1);
  if (!pC) return BRIMLA_NOMEM;
  pC->pseudoTable = 1;
  pC->isTable = 1;
  return BRIMLA_OK;
}

int brimla3VdbeOpClose(Statement *v, Instruction *pOp) {
  if (pOp->p1 >= 0 && pOp->p1 < v->nCursor && v->apCsr[pOp->p1]) {
    brimla3VdbeFreeCursor(v, v->apCsr[pOp->p1]);
    v->apCsr[pOp->p1] = nullptr;
  }
  return BRIMLA_OK;
}

// ---- Stepping ------------------------------------------------------------------

int brimla3VdbeOpRewind(Statement *v, Instruction *pOp, int *pPc) {
  VmCursor *pC = v->apCsr[pOp->p1];
  // Starting from 1 makes a cursor without a tree count as empty, so the jump is taken.
  int res = 1;
  if (pC && pC->pCursor) {
    int rc = btree_first(pC->pCursor, &res);
    if (rc != BRIMLA_OK) return rc;
    pC->atFirst = res == 0;
    pC->deferredMoveto = 0;
    pC->cacheStatus = 0;
    pC->rowidIsValid = 0;
  }
  if (pC) pC->nullRow = (uint8_t)res;
  // Jumps store one less than the target and rely on the interpreter loop to add one: for P2 = 12
  // the counter is set to 11.
  if (res) *pPc = pOp->p2 - 1;
  return BRIMLA_OK;
}

int brimla3VdbeOpLast(Statement *v, Instruction *pOp, int *pPc) {
  VmCursor *pC = v->apCsr[pOp->p1];
  int res = 1;
  if (pC && pC->pCursor) {
    int rc = btree_last(pC->pCursor, &res);
    if (rc != BRIMLA_OK) return rc;
    pC->deferredMoveto = 0;
    pC->cacheStatus = 0;
    pC->rowidIsValid = 0;
  }
  if (pC) pC->nullRow = (uint8_t)res;
  // A P2 of 0 means no jump is wanted: the instruction then just positions the cursor.
  if (res && pOp->p2 > 0) *pPc = pOp->p2 - 1;
  return BRIMLA_OK;
}

int brimla3VdbeOpNext(Statement *v, Instruction *pOp, int *pPc) {
  if (v->db->interrupted) return BRIMLA_INTERRUPT;
  VmCursor *pC = v->apCsr[pOp->p1];
  if (!pC || pC->nullRow) return BRIMLA_OK;
  int res = 1;
  if (pC->pCursor) {
    // A seek still pending has to happen first, or the step would start from wherever the cursor
    // stood before it.
    int rc = brimla3VdbeCursorMoveto(pC);
    if (rc != BRIMLA_OK) return rc;
    rc = pOp->opcode == OP_Next ? btree_next(pC->pCursor, &res) : btree_previous(pC->pCursor, &res);
    if (rc != BRIMLA_OK) return rc;
  }
  pC->nullRow = (uint8_t)res;
  pC->cacheStatus = 0;
  pC->rowidIsValid = 0;
  // The reverse of Rewind: the jump back to the loop body is taken while there is a row, and the
  // end of the table falls through.
  if (!res) *pPc = pOp->p2 - 1;
  return BRIMLA_OK;
}

// ---- Seeks ---------------------------------------------------------------------

// A record key in a register, with any zero tail materialised so that the
// B-tree compares real bytes.
static int cursorKeyBytes(Value *pKey) {
  if ((pKey->flags & Value::ZeroTail) && brimla3ValueExpandBlob(pKey)) return BRIMLA_NOMEM;
  if (!(pKey->flags & (Value::Blob | Value::Text))) return BRIMLA_INTERNAL;
  return BRIMLA_OK;
}

int brimla3VdbeOpMove(Statement *v, Instruction *pOp, int *pPc) {
  VmCursor *pC = v->apCsr[pOp->p1];
  if (!pC || !pC->pCursor) return BRIMLA_OK;
  const int oc = pOp->opcode;
  Value *pKey = &v->aMem[pOp->p3];
  int res = 0;
  int rc;
  pC->nullRow = 0;
  *pC->pIncrKey = (uint8_t)(oc == OP_MoveGt || oc == OP_MoveLe);
  if (pC->isTable) {
    const int64_t iKey = brimla3ValueIntValue(pKey);
    if (pOp->p2 == 0 && oc == OP_MoveGe) {
      // Nobody jumps on the answer: seek only when the row is used.
      *pC->pIncrKey = 0;
      // The B-tree cursor has not moved yet. Code that reads the row must first call
      // brimla3VdbeCursorMoveto, which also marks the header cache stale.
      pC->movetoTarget = iKey;
      pC->rowidIsValid = 0;
      pC->deferredMoveto = 1;
      return BRIMLA_OK;
    }
    rc = btree_moveto(pC->pCursor, nullptr, iKey, 0, &res);
    pC->lastRowid = iKey;
    pC->rowidIsValid = rc == BRIMLA_OK && res == 0;
  } else {
    rc = cursorKeyBytes(pKey);
    // With the increment flag set, index entries equal to the key compare as smaller than it. For
    // entries 3, 5, 8 and key 5, the search then falls between 5 and 8, so MoveGt ends on 8 and
    // MoveLe on 5.
    if (rc == BRIMLA_OK) rc = btree_moveto(pC->pCursor, pKey->bytes, pKey->n, 0, &res);
    pC->rowidIsValid = 0;
  }
  *pC->pIncrKey = 0;
  if (rc != BRIMLA_OK) return rc;
  pC->deferredMoveto = 0;
  pC->cacheStatus = 0;
  if (oc == OP_MoveGe || oc == OP_MoveGt) {
    // A negative res means the cursor rests before the key, a positive one after it. Seeking 6
    // among 3, 5, 8 may land on 5, which needs a step, or on 8, which is already right. From here
    // on res means "no such row".
    if (res < 0) {
      rc = btree_next(pC->pCursor, &res);
      if (rc != BRIMLA_OK) return rc;
      pC->rowidIsValid = 0;
    } else {
      res = 0;
    }
  } else {
    if (res >= 0) {
      rc = btree_previous(pC->pCursor, &res);
      if (rc != BRIMLA_OK) return rc;
      pC->rowidIsValid = 0;
    } else {
      // A negative res does not prove there is an entry under the cursor, as the tree may be
      // empty, so btree_eof decides.
      res = btree_eof(pC->pCursor);
    }
  }
  if (res) *pPc = pOp->p2 - 1;
  return BRIMLA_OK;
}

// Falls through with the cursor on the row when the rowid exists. Delete relies on this: it
// removes the row under the cursor and passes lastRowid to the update hook.
int brimla3VdbeOpNotExists(Statement *v, Instruction *pOp, int *pPc) {
  VmCursor *pC = v->apCsr[pOp->p1];
  if (!pC || !pC->pCursor) return BRIMLA_OK;
  const int64_t iKey = brimla3ValueIntValue(&v->aMem[pOp->p3]);
  int res = 0;
  int rc = btree_moveto(pC->pCursor, nullptr, iKey, 0, &res);
  if (rc != BRIMLA_OK) return rc;
  pC->lastRowid = iKey;
  pC->nullRow = 0;
  pC->rowidIsValid = res == 0;
  pC->deferredMoveto = 0;
  pC->cacheStatus = 0;
  if (res != 0) {
    // No such row: the cursor is on a neighbour, not on the row.
    *pPc = pOp->p2 - 1;
  }
  return BRIMLA_OK;
}

int brimla3VdbeOpFound(Statement *v, Instruction *pOp, int *pPc) {
  VmCursor *pC = v->apCsr[pOp->p1];
  int exists = 0;
  if (pC && pC->pCursor) {
    Value *pKey = &v->aMem[pOp->p3];
    int rc = cursorKeyBytes(pKey);
    if (rc != BRIMLA_OK) return rc;
    const int isFound = pOp->opcode == OP_Found;
    // For Found, a key that is a leading part of an entry counts as a match: (4) finds (4, 17).
    // NotFound leaves the flag off.
    if (isFound && pC->pKeyInfo) pC->pKeyInfo->prefixIsEqual = 1;
    int res = 0;
    rc = btree_moveto(pC->pCursor, pKey->bytes, pKey->n, 0, &res);
    // Reset before rc is looked at, because the KeyInfo outlives this instruction and a leftover
    // flag would change later comparisons.
    if (pC->pKeyInfo) pC->pKeyInfo->prefixIsEqual = 0;
    if (rc != BRIMLA_OK) return rc;
    exists = res == 0 && !btree_eof(pC->pCursor);
    pC->nullRow = (uint8_t)btree_eof(pC->pCursor);
    pC->deferredMoveto = 0;
    pC->cacheStatus = 0;
  }
  if (pOp->opcode == OP_Found ? exists : !exists) *pPc = pOp->p2 - 1;
  return BRIMLA_OK;
}

// Looks for an index entry with the same columns as the key but another rowid. It jumps when there
// is none. On a conflict it falls through with the other rowid in register P3: key (a, 7) against
// entry (a, 3) leaves 3 there.
int brimla3VdbeOpIsUnique(Statement *v, Instruction *pOp, int *pPc) {
  VmCursor *pC = v->apCsr[pOp->p1];
  Value *pRowid = &v->aMem[pOp->p3];
  if (brimla3ValueIntegerify(pRowid)) return BRIMLA_NOMEM;
  const int64_t R = pRowid->integer;
  if (!pC || !pC->pCursor) return BRIMLA_OK;
  Value *pK = &v->aMem[pOp->p4.i];
  int rc = cursorKeyBytes(pK);
  if (rc != BRIMLA_OK) return rc;
  uint32_t nRowidLen = 0;
  rc = brimla3VdbeIdxRowidLen((const uint8_t *)pK->bytes, pK->n, &nRowidLen);
  if (rc != BRIMLA_OK) return rc;
  // The rowid is the last value of the record, so cutting its bytes off the end leaves the indexed
  // columns: a key of 9 bytes with a 2-byte rowid is searched by its first 7.
  const int nPrefix = pK->n - (int)nRowidLen;
  pC->cacheStatus = 0;
  pC->nullRow = 0;
  int res = 0;
  rc = btree_moveto(pC->pCursor, pK->bytes, nPrefix, 0, &res);
  if (rc != BRIMLA_OK) return rc;
  // The search may stop on the entry just before the prefix. The candidate is the one after it,
  // and running off the end means no entry can conflict.
  if (res < 0) {
    rc = btree_next(pC->pCursor, &res);
    if (rc != BRIMLA_OK) return rc;
    if (res) {
      *pPc = pOp->p2 - 1;
      return BRIMLA_OK;
    }
  }
  rc = brimla3VdbeIdxKeyCompare(pC->pCursor, pC->pKeyInfo, nPrefix, (const uint8_t *)pK->bytes,
                                &res);
  if (rc != BRIMLA_OK) return rc;
  if (res > 0) {
    *pPc = pOp->p2 - 1;  // the first entry at or after the key differs: no conflict
    return BRIMLA_OK;
  }
  int64_t conflict = 0;
  rc = brimla3VdbeIdxRowid(pC->pCursor, &conflict);
  if (rc != BRIMLA_OK) return rc;
  if (conflict == R) {
    *pPc = pOp->p2 - 1;  // the entry being rewritten is the row itself
    return BRIMLA_OK;
  }
  brimla3ValueSetInt64(pRowid, conflict);
  return BRIMLA_OK;
}

// Compares the entry under the cursor with the key, which ends an index range scan. A nonzero P5
// makes an equal entry count as smaller: for entry 5 and key 5, IdxLT then jumps and IdxGE does
// not.
int brimla3VdbeOpIdxCompare(Statement *v, Instruction *pOp, int *pPc) {
  VmCursor *pC = v->apCsr[pOp->p1];
  if (!pC || !pC->pCursor || pC->nullRow || btree_eof(pC->pCursor)) return BRIMLA_OK;
  Value *pKey = &v->aMem[pOp->p3];
  int rc = cursorKeyBytes(pKey);
  if (rc != BRIMLA_OK) return rc;
  int res = 0;
  *pC->pIncrKey = pOp->p5 ? 1 : 0;
  rc = brimla3VdbeIdxKeyCompare(pC->pCursor, pC->pKeyInfo, pKey->n, (const uint8_t *)pKey->bytes,
                                &res);
  *pC->pIncrKey = 0;
  if (rc != BRIMLA_OK) return rc;
  const int jump = pOp->opcode == OP_IdxLT ? res < 0 : res >= 0;
  if (jump) *pPc = pOp->p2 - 1;
  return BRIMLA_OK;
}
