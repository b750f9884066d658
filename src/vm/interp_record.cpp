// Record instructions: reading columns and keys of the row under a cursor,
// building records, choosing new rowids, and inserting and deleting rows and
// index entries.
//
// Column keeps a per-cursor decode of the row header (serial type and body
// offset of every column) while the row stays put, so that reading several
// columns of one row walks the header once. Rows that lie whole on their
// page are read in place; for a row that overflows, only the header and the
// wanted body are fetched.

#include <cstring>

#include "btree/btree.h"
#include "util/mem.h"
#include "util/random.h"
#include "vm/record.h"
#include "vm/vdbe_int.h"

static constexpr int64_t kLargestRowid = INT64_MAX;
// Update-hook operation codes (the authorizer's action numbers).
static constexpr int kHookDelete = 9;
static constexpr int kHookInsert = 18;
static constexpr int kHookUpdate = 23;
// P5 bits of Insert.
static constexpr int kInsertCountChange = 0x01;
static constexpr int kInsertLastRowid = 0x02;
static constexpr int kInsertIsUpdate = 0x04;
static constexpr int kInsertAppend = 0x08;

// ---- Column ---------------------------------------------------------------------

// Payload bytes of the cursor's current row (0 on no row), and the row bytes
// themselves when the cursor is a pseudo table.
static int recordPayloadSize(Statement *v, VmCursor *pC, int64_t *pnPayload,
                             const uint8_t **pzPseudo) {
  *pzPseudo = nullptr;
  *pnPayload = 0;
  if (pC->pCursor) {
    int rc = brimla3VdbeCursorMoveto(pC);
    if (rc != BRIMLA_OK) return rc;
    if (pC->nullRow || btree_eof(pC->pCursor)) return BRIMLA_OK;
    if (pC->cacheStatus == v->cacheCtr) {
      *pnPayload = pC->payloadSize;
    } else if (pC->isIndex) {
      rc = btree_key_size(pC->pCursor, pnPayload);
    } else {
      uint32_t n = 0;
      rc = btree_data_size(pC->pCursor, &n);
      *pnPayload = n;
    }
    return rc;
  }
  if (pC->pseudoTable && !pC->nullRow) {
    // The row may be replaced between reads: never trust the cache.
    *pnPayload = pC->nData;
    *pzPseudo = (const uint8_t *)pC->pData;
    pC->cacheStatus = 0;
  }
  return BRIMLA_OK;
}

// Decodes the header of the current row into the cursor's cache.
static int recordFillHeaderCache(Statement *v, VmCursor *pC, int nPayload,
                                 const uint8_t *zPseudo) {
  if (pC->nFieldAlloc < pC->nField) {
    brimla3_free(pC->aType);
    pC->aType = (uint32_t *)brimla3DbMallocRaw(v->db, pC->nField * 2 * (int)sizeof(uint32_t));
    if (!pC->aType) {
      pC->nFieldAlloc = 0;
      pC->aOffset = nullptr;
      return BRIMLA_NOMEM;
    }
    pC->aOffset = pC->aType + pC->nField;
    pC->nFieldAlloc = pC->nField;
  }
  const uint8_t *zData;
  int nAvail = 0;
  if (zPseudo) {
    zData = zPseudo;
    nAvail = nPayload;
  } else {
    zData = (const uint8_t *)(pC->isIndex ? btree_key_fetch(pC->pCursor, &nAvail)
                                          : btree_data_fetch(pC->pCursor, &nAvail));
    if (!zData) nAvail = 0;
  }
  // Valid only until the page changes; Column reads bodies afresh.
  pC->aRow = nAvail >= nPayload ? zData : nullptr;
  uint32_t nHdr = 0;
  int rc = brimla3VdbeRecordHeaderSize(zData, nAvail, nPayload, &nHdr);
  if (rc != BRIMLA_OK) return rc;
  Value hdr;
  brimla3ValueInit(&hdr, v->db);
  const uint8_t *zHdr = zData;
  if ((int64_t)nHdr > nAvail) {
    // The header itself overflows the page: fetch it whole.
    rc = brimla3ValueFromBtree(pC->pCursor, 0, (int)nHdr, pC->isIndex, &hdr);
    if (rc != BRIMLA_OK) return rc;
    zHdr = (const uint8_t *)hdr.bytes;
  }
  rc = brimla3VdbeRecordParseHeader(zHdr, nHdr, nPayload, pC->nField, pC->aType, pC->aOffset);
  brimla3ValueRelease(&hdr);
  if (rc != BRIMLA_OK) return rc;
  pC->payloadSize = nPayload;
  pC->cacheStatus = v->cacheCtr;
  return BRIMLA_OK;
}

// Decodes column iCol (present in the cache) into pDest. The body is taken
// from the page afresh each time (in place when it lies there): a page
// pointer kept from an earlier instruction could be stale after a write
// through another cursor.
static int recordDecodeColumn(Statement *v, VmCursor *pC, int iCol, const uint8_t *zPseudo,
                              Value *pDest) {
  const uint32_t type = pC->aType[iCol];
  const uint32_t offset = pC->aOffset[iCol];
  if (zPseudo) {
    brimla3VdbeSerialGet(zPseudo + offset, type, pDest);
  } else {
    Value body;
    brimla3ValueInit(&body, v->db);
    int rc = brimla3ValueFromBtree(pC->pCursor, (int)offset, (int)brimla3VdbeSerialTypeLen(type),
                                   pC->isIndex, &body);
    if (rc != BRIMLA_OK) return rc;
    brimla3VdbeSerialGet((const uint8_t *)body.bytes, type, pDest);
    // pDest may point into body or the page: give it bytes of its own.
    rc = (pDest->flags & Value::Ephemeral) ? brimla3ValueMakeWriteable(pDest) : BRIMLA_OK;
    brimla3ValueRelease(&body);
    if (rc != BRIMLA_OK) return rc;
  }
  pDest->encoding = v->db->enc;
  return BRIMLA_OK;
}

int brimla3VdbeOpColumn(Statement *v, Instruction *pOp) {
  const int iCol = pOp->p2;
  Value *pDest = &v->aMem[pOp->p3];
  brimla3ValueSetNull(pDest);
  VmCursor *pC = v->apCsr[pOp->p1];
  if (!pC || iCol < 0) return BRIMLA_OK;
  int64_t nPayload = 0;
  const uint8_t *zPseudo = nullptr;
  int rc = recordPayloadSize(v, pC, &nPayload, &zPseudo);
  if (rc != BRIMLA_OK) return rc;
  if (nPayload == 0) return BRIMLA_OK;
  if (nPayload > MAX_LENGTH) return BRIMLA_TOOBIG;
  if (iCol >= pC->nField) {
    // Wider than announced (or no count given): decode at least this far.
    pC->nField = iCol + 1;
    pC->cacheStatus = 0;
  }
  if (pC->cacheStatus != v->cacheCtr || zPseudo) {
    rc = recordFillHeaderCache(v, pC, (int)nPayload, zPseudo);
    if (rc != BRIMLA_OK) {
      pC->cacheStatus = 0;
      return rc;
    }
  }
  if (pC->aOffset[iCol] != 0) {
    rc = recordDecodeColumn(v, pC, iCol, zPseudo, pDest);
    if (rc != BRIMLA_OK) return rc;
  } else if (pOp->p4type == P4_MEM && pOp->p4.pMem) {
    // A column the row predates (added later): its declared default.
    brimla3ValueShallowCopy(pDest, pOp->p4.pMem, Value::Static);
  }
  // Page bytes are borrowed: the register must survive the cursor moving.
  if ((pDest->flags & Value::Ephemeral) && brimla3ValueMakeWriteable(pDest)) return BRIMLA_NOMEM;
  return BRIMLA_OK;
}

// ---- Keys and rowids --------------------------------------------------------------

int brimla3VdbeOpRowid(Statement *v, Instruction *pOp) {
  Value *pOut = &v->aMem[pOp->p2];
  VmCursor *pC = v->apCsr[pOp->p1];
  if (!pC) return BRIMLA_OK;
  if (pC->pCursor) {
    int rc = brimla3VdbeCursorMoveto(pC);
    if (rc != BRIMLA_OK) return rc;
  }
  int64_t iRowid;
  if (pC->rowidIsValid) {
    iRowid = pC->lastRowid;
  } else if (pC->nullRow || !pC->pCursor) {
    // On no row (a pseudo table after NullRow included): NULL.
    if (!pC->pseudoTable || pC->nullRow) return BRIMLA_OK;
    iRowid = pC->iKey;
  } else {
    if (btree_eof(pC->pCursor)) return BRIMLA_OK;
    int rc = btree_key_size(pC->pCursor, &iRowid);
    if (rc != BRIMLA_OK) return rc;
  }
  brimla3ValueSetInt64(pOut, iRowid);
  return BRIMLA_OK;
}

int brimla3VdbeOpRowData(Statement *v, Instruction *pOp) {
  Value *pOut = &v->aMem[pOp->p2];
  VmCursor *pC = v->apCsr[pOp->p1];
  if (!pC || pC->nullRow) return BRIMLA_OK;
  int rc;
  if (pC->pseudoTable) {
    rc = brimla3ValueSetStr(pOut, pC->nData, pC->pData ? pC->pData : "", 0, BRIMLA_TRANSIENT);
  } else if (pC->pCursor) {
    rc = brimla3VdbeCursorMoveto(pC);
    if (rc != BRIMLA_OK) return rc;
    if (btree_eof(pC->pCursor)) return BRIMLA_OK;
    int64_t n = 0;
    if (pC->isIndex) {
      rc = btree_key_size(pC->pCursor, &n);
    } else {
      uint32_t n32 = 0;
      rc = btree_data_size(pC->pCursor, &n32);
      n = n32;
    }
    if (rc != BRIMLA_OK) return rc;
    if (n > MAX_LENGTH) return BRIMLA_TOOBIG;
    rc = brimla3ValueFromBtree(pC->pCursor, 0, (int)n, pC->isIndex, pOut);
    if (rc == BRIMLA_OK && (pOut->flags & Value::Ephemeral)) rc = brimla3ValueMakeWriteable(pOut);
  } else {
    return BRIMLA_OK;
  }
  if (rc != BRIMLA_OK) return rc;
  pOut->flags = (uint16_t)((pOut->flags & ~(Value::Text | Value::Null)) | Value::Blob);
  pOut->encoding = BRIMLA_UTF8;
  return BRIMLA_OK;
}

int brimla3VdbeOpIdxRowid(Statement *v, Instruction *pOp) {
  VmCursor *pC = v->apCsr[pOp->p1];
  if (!pC || !pC->pCursor || pC->nullRow || btree_eof(pC->pCursor)) return BRIMLA_OK;
  int64_t iRowid = 0;
  int rc = brimla3VdbeIdxRowid(pC->pCursor, &iRowid);
  if (rc != BRIMLA_OK) return rc;
  brimla3ValueSetInt64(&v->aMem[pOp->p2], iRowid);
  return BRIMLA_OK;
}

// ---- Building records -------------------------------------------------------------

int brimla3VdbeOpMakeRecord(Statement *v, Instruction *pOp) {
  const char *zAffinity =
      (pOp->p4type == P4_DYNAMIC || pOp->p4type == P4_STATIC) ? pOp->p4.z : nullptr;
  Connection *db = v->db;
  Value *pOut = &v->aMem[pOp->p3];
  Value rec;
  brimla3ValueInit(&rec, db);
  int rc = brimla3VdbeRecordMake(db, &v->aMem[pOp->p1], pOp->p2, zAffinity,
                                 v->minWriteFileFormat, db->enc, &rec);
  if (rc != BRIMLA_OK) {
    brimla3ValueRelease(&rec);
    return rc;
  }
  brimla3ValueMove(pOut, &rec);
  pOut->encoding = BRIMLA_UTF8;
  return BRIMLA_OK;
}

// ---- New rowids -------------------------------------------------------------------

// The last rowid chosen at random, as a starting hint for the next search
// (any value works; it only makes consecutive random inserts cheap).
static int64_t gRecordPrevRandomRowid = 0;

// A random rowid not in the table, or BRIMLA_FULL after 100 candidates.
static int recordRandomRowid(VmCursor *pC, int64_t *pRowid) {
  int64_t v = __atomic_load_n(&gRecordPrevRandomRowid, __ATOMIC_RELAXED);
  int cnt = 0;
  int res = 0;
  int rc = BRIMLA_OK;
  do {
    if (cnt == 0 && v >= 0 && v <= 0xffffff) {
      v++;
    } else {
      brimla3Randomness(sizeof v, &v);
      if (cnt < 5) v &= 0xffffff;
    }
    if (v == 0) continue;  // 0 is never tried and not counted
    rc = btree_moveto(pC->pCursor, nullptr, v, 0, &res);
    cnt++;
  } while (cnt < 100 && rc == BRIMLA_OK && res == 0);
  __atomic_store_n(&gRecordPrevRandomRowid, v, __ATOMIC_RELAXED);
  if (rc != BRIMLA_OK) return rc;
  if (res == 0) return BRIMLA_FULL;
  *pRowid = v;
  return BRIMLA_OK;
}

// The sequential candidate: the cached next rowid, else one more than the
// largest (1 for an empty table). Switches the cursor to random rowids when
// the largest possible rowid is taken.
static int recordSequentialRowid(VmCursor *pC, int64_t *pRowid) {
  if (pC->nextRowidValid) {
    // The remembered rowid is only a guess: a trigger or a function may have
    // inserted into the table through another cursor since, and a taken
    // rowid would overwrite that row (leaving its index entries behind).
    int res = 0;
    int rc = btree_moveto(pC->pCursor, nullptr, pC->nextRowid, 0, &res);
    if (rc != BRIMLA_OK) return rc;
    if (res != 0) {
      *pRowid = pC->nextRowid;
      return BRIMLA_OK;
    }
    pC->nextRowidValid = 0;
  }
  int res = 0;
  int rc = btree_last(pC->pCursor, &res);
  if (rc != BRIMLA_OK) return rc;
  if (res) {
    *pRowid = 1;
    return BRIMLA_OK;
  }
  int64_t iLast = 0;
  rc = btree_key_size(pC->pCursor, &iLast);
  if (rc != BRIMLA_OK) return rc;
  if (iLast == kLargestRowid) {
    pC->useRandomRowid = 1;
    *pRowid = iLast;
  } else {
    *pRowid = iLast + 1;
  }
  return BRIMLA_OK;
}

int brimla3VdbeOpNewRowid(Statement *v, Instruction *pOp) {
  VmCursor *pC = v->apCsr[pOp->p1];
  int64_t iRowid = 0;
  if (pC && pC->pCursor) {
    if ((btree_flags(pC->pCursor) & 0x03) != BTREE_INTKEY) return BRIMLA_CORRUPT;
    int rc;
    if (!pC->useRandomRowid) {
      rc = recordSequentialRowid(pC, &iRowid);
      if (rc != BRIMLA_OK) return rc;
      if (pOp->p3) {
        // AUTOINCREMENT: never below the largest rowid ever used, never reused.
        Value *pMax = &v->aMem[pOp->p3];
        if (brimla3ValueIntegerify(pMax)) return BRIMLA_NOMEM;
        if (pMax->integer == kLargestRowid || pC->useRandomRowid) return BRIMLA_FULL;
        if (iRowid < pMax->integer + 1) iRowid = pMax->integer + 1;
        pMax->integer = iRowid;
      }
      pC->nextRowidValid = iRowid >= 0 && iRowid < kLargestRowid;
      pC->nextRowid = iRowid + (pC->nextRowidValid ? 1 : 0);
    }
    if (pC->useRandomRowid) {
      rc = recordRandomRowid(pC, &iRowid);
      if (rc != BRIMLA_OK) return rc;
    }
    pC->rowidIsValid = 0;
    pC->deferredMoveto = 0;
    pC->cacheStatus = 0;
  }
  brimla3ValueSetInt64(&v->aMem[pOp->p2], iRowid);
  return BRIMLA_OK;
}

// ---- Changing rows ------------------------------------------------------------------

// Replaces the pseudo table's row with the record in pData (NULL: empty).
static int recordPseudoInsert(VmCursor *pC, Value *pData, int64_t iKey) {
  brimla3_free(pC->pData);
  pC->pData = nullptr;
  pC->nData = 0;
  pC->iKey = iKey;
  pC->nullRow = 0;
  if (pData->flags & Value::Null) return BRIMLA_OK;
  const int64_t nZero = (pData->flags & Value::ZeroTail) ? pData->integer : 0;
  const int64_t nTotal = (int64_t)pData->n + nZero;
  if (nTotal > MAX_LENGTH) return BRIMLA_TOOBIG;
  if (nZero == 0 && (pData->flags & Value::Dynamic) && !pData->destructor &&
      brimla3MallocSize(pData->bytes) >= pData->n + 2) {
    // Take the register's buffer over; the register keeps a borrowed view.
    pC->pData = pData->bytes;
    pData->bytes[pData->n] = 0;
    pData->bytes[pData->n + 1] = 0;
    pData->flags = (uint16_t)((pData->flags & ~Value::Dynamic) | Value::Ephemeral);
  } else {
    pC->pData = (char *)brimla3_malloc((int)nTotal + 2);
    if (!pC->pData) return BRIMLA_NOMEM;
    memcpy(pC->pData, pData->bytes, (size_t)pData->n);
    memset(pC->pData + pData->n, 0, (size_t)nZero + 2);
  }
  pC->nData = (int)nTotal;
  return BRIMLA_OK;
}

static void recordUpdateHook(Statement *v, VmCursor *pC, Instruction *pOp, int op, int64_t iKey) {
  Connection *db = v->db;
  if (!db->xUpdateCallback || pC->iDb < 0) return;
  if (!(pOp->p4type == P4_DYNAMIC || pOp->p4type == P4_STATIC) || !pOp->p4.z) return;
  const char *zDb = db->dbSlots[pC->iDb].zName;
  db->xUpdateCallback(db->pUpdateArg, op, zDb ? zDb : "", pOp->p4.z, iKey);
}

int brimla3VdbeOpInsert(Statement *v, Instruction *pOp) {
  Connection *db = v->db;
  VmCursor *pC = v->apCsr[pOp->p1];
  Value *pData = &v->aMem[pOp->p2];
  const int64_t iKey = brimla3ValueIntValue(&v->aMem[pOp->p3]);
  if (!pC) return BRIMLA_INTERNAL;
  if (pOp->p5 & kInsertLastRowid) db->lastRowid = iKey;
  if (pC->nextRowidValid && iKey >= pC->nextRowid) pC->nextRowidValid = 0;
  int rc = BRIMLA_OK;
  if (pC->pseudoTable) {
    rc = recordPseudoInsert(pC, pData, iKey);
  } else if (pC->pCursor) {
    const void *z = nullptr;
    int n = 0, nZero = 0;
    if (!(pData->flags & Value::Null)) {
      z = pData->bytes;
      n = pData->n;
      if (pData->flags & Value::ZeroTail) nZero = (int)pData->integer;
    }
    rc = btree_insert(pC->pCursor, nullptr, iKey, z, n, nZero, pOp->p5 & kInsertAppend);
  }
  pC->rowidIsValid = 0;
  pC->deferredMoveto = 0;
  pC->cacheStatus = 0;
  if (rc != BRIMLA_OK) return rc;
  if (pOp->p5 & kInsertCountChange) v->nChange++;
  recordUpdateHook(v, pC, pOp, (pOp->p5 & kInsertIsUpdate) ? kHookUpdate : kHookInsert, iKey);
  return BRIMLA_OK;
}

int brimla3VdbeOpDelete(Statement *v, Instruction *pOp) {
  VmCursor *pC = v->apCsr[pOp->p1];
  if (!pC || !pC->pCursor) return BRIMLA_OK;
  // The compiler positions the cursor by rowid before deleting.
  const int64_t iKey = pC->lastRowid;
  int rc = brimla3VdbeCursorMoveto(pC);
  if (rc != BRIMLA_OK) return rc;
  rc = btree_delete(pC->pCursor);
  pC->nextRowidValid = 0;
  pC->cacheStatus = 0;
  pC->rowidIsValid = 0;
  if (rc != BRIMLA_OK) return rc;
  recordUpdateHook(v, pC, pOp, kHookDelete, iKey);
  if (pOp->p2 & 0x01) v->nChange++;
  return BRIMLA_OK;
}

int brimla3VdbeOpIdxInsert(Statement *v, Instruction *pOp) {
  VmCursor *pC = v->apCsr[pOp->p1];
  if (!pC || !pC->pCursor) return BRIMLA_OK;
  Value *pKey = &v->aMem[pOp->p2];
  if ((pKey->flags & Value::ZeroTail) && brimla3ValueExpandBlob(pKey)) return BRIMLA_NOMEM;
  if (!(pKey->flags & (Value::Blob | Value::Text))) return BRIMLA_INTERNAL;
  int rc = btree_insert(pC->pCursor, pKey->bytes, pKey->n, nullptr, 0, 0, pOp->p3);
  pC->cacheStatus = 0;
  return rc;
}

int brimla3VdbeOpIdxDelete(Statement *v, Instruction *pOp) {
  VmCursor *pC = v->apCsr[pOp->p1];
  if (!pC || !pC->pCursor) return BRIMLA_OK;
  Value *pKey = &v->aMem[pOp->p2];
  if ((pKey->flags & Value::ZeroTail) && brimla3ValueExpandBlob(pKey)) return BRIMLA_NOMEM;
  if (!(pKey->flags & (Value::Blob | Value::Text))) return BRIMLA_INTERNAL;
  int res = 0;
  int rc = btree_moveto(pC->pCursor, pKey->bytes, pKey->n, 0, &res);
  if (rc == BRIMLA_OK && res == 0 && !btree_eof(pC->pCursor)) rc = btree_delete(pC->pCursor);
  pC->cacheStatus = 0;
  return rc;
}
