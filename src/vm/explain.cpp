// The EXPLAIN listing: a Statement compiled from EXPLAIN is not run; each
// step produces one row describing one instruction ("addr", "opcode", "p1",
// "p2", "p3", "p4", "p5", "comment"), or, for EXPLAIN QUERY PLAN, one row per
// Explain instruction ("order", "from", "detail").
//
// The listing uses registers 1..8 (a ready EXPLAIN program has at least 10)
// and the program counter as the index of the next instruction to list.

#include <cstring>

#include "api/registry.h"
#include "util/printf.h"
#include "vm/record.h"
#include "vm/vdbe_int.h"

static constexpr int kExplainP4Size = 32;  // room for a rendered P4

// Appends the KeyInfo description: "keyinfo(N,name,-name,nil,...)". A name
// that would not fit the area less 6 bytes becomes ",..." and ends the list.
static void explainKeyInfo(TextBuilder *b, const KeyInfo *pKeyInfo) {
  brimla3TextAppendFormat(b, "keyinfo(%d", pKeyInfo->nField);
  for (int j = 0; j < pKeyInfo->nField; j++) {
    const CollSeq *pColl = pKeyInfo->aColl ? pKeyInfo->aColl[j] : nullptr;
    const char *zName = pColl && pColl->zName ? pColl->zName : "nil";
    int nName = (int)strlen(zName);
    if (b->length + nName > kExplainP4Size - 6) {
      brimla3TextAppend(b, ",...", 4);
      break;
    }
    brimla3TextAppend(b, ",", 1);
    if (pColl && pKeyInfo->aSortOrder && pKeyInfo->aSortOrder[j]) brimla3TextAppend(b, "-", 1);
    brimla3TextAppend(b, zName, nName);
  }
  brimla3TextAppend(b, ")", 1);
}

// Renders P4 of pOp into zBuf (kExplainP4Size bytes) or answers a text that
// the instruction already holds.
static const char *explainP4(const Instruction *pOp, char *zBuf) {
  TextBuilder b;
  brimla3TextInit(&b, zBuf, kExplainP4Size, 0);
  zBuf[0] = 0;
  switch (pOp->p4type) {
    case P4_INT32:
      brimla3TextAppendFormat(&b, "%d", pOp->p4.i);
      break;
    case P4_INT64:
      brimla3TextAppendFormat(&b, "%lld", (long long)*pOp->p4.pI64);
      break;
    case P4_REAL:
      brimla3TextAppendFormat(&b, "%.16g", *pOp->p4.pReal);
      break;
    case P4_VTAB:
      // A virtual-table object starts with its module's method table.
      brimla3TextAppendFormat(&b, "vtab:%p:%p", pOp->p4.p,
                              pOp->p4.p ? *(void **)pOp->p4.p : nullptr);
      break;
    case P4_MEM: {
      Value *pMem = pOp->p4.pMem;
      if (pMem->flags & Value::Text) {
        return (const char *)brimla3ValueText(pMem, BRIMLA_UTF8);
      } else if (pMem->flags & Value::Int) {
        brimla3TextAppendFormat(&b, "%lld", (long long)pMem->integer);
      } else if (pMem->flags & Value::Real) {
        brimla3TextAppendFormat(&b, "%.16g", pMem->real);
      }
      break;
    }
    case P4_KEYINFO:
      explainKeyInfo(&b, pOp->p4.pKeyInfo);
      break;
    case P4_FUNCDEF:
      brimla3TextAppendFormat(&b, "%s(%d)", pOp->p4.pFunc->zName, pOp->p4.pFunc->nArg);
      break;
    case P4_FUNCAUX:
      brimla3TextAppendFormat(&b, "%s(%d)", pOp->p4.pAux->pFunc->zName,
                              pOp->p4.pAux->pFunc->nArg);
      break;
    case P4_COLLSEQ:
      brimla3TextAppendFormat(&b, "collseq(%.20s)", pOp->p4.pColl->zName);
      break;
    case P4_DYNAMIC:
    case P4_STATIC:
    case P4_MPRINTF:
      return pOp->p4.z ? pOp->p4.z : "";
    default:
      break;
  }
  return brimla3TextFinish(&b);
}

int brimla3VdbeList(Statement *v) {
  Connection *db = v->db;
  if (v->magic != VDBE_STATE_RUN) return BRIMLA_MISUSE;
  if (!v->aMem || v->nMem < 8) return BRIMLA_NOMEM;
  v->rc = BRIMLA_OK;
  Value *aOut = &v->aMem[1];
  brimla3ValueReleaseArray(aOut, 8);
  v->pResultSet = nullptr;
  v->nResultCols = 0;

  int i = v->pc < 0 ? 0 : v->pc;
  if (v->explain == 2) {
    while (i < v->nOp && v->aOp[i].opcode != OP_Explain) i++;
  }
  if (i >= v->nOp) {
    v->pc = i;
    v->rc = BRIMLA_OK;
    return BRIMLA_DONE;
  }
  v->pc = i + 1;
  if (db->interrupted) {
    v->rc = BRIMLA_INTERRUPT;
    brimla3VdbeSetErrMsg(v, "interrupted");
    return BRIMLA_ERROR;
  }

  const Instruction *pOp = &v->aOp[i];
  char zP4[kExplainP4Size];
  const char *z = explainP4(pOp, zP4);
  int rc;
  if (v->explain == 1) {
    brimla3ValueSetInt64(&aOut[0], i);
    brimla3ValueSetStr(&aOut[1], -1, brimla3OpcodeName(pOp->opcode), BRIMLA_UTF8, BRIMLA_STATIC);
    brimla3ValueSetInt64(&aOut[2], pOp->p1);
    brimla3ValueSetInt64(&aOut[3], pOp->p2);
    brimla3ValueSetInt64(&aOut[4], pOp->p3);
    rc = brimla3ValueSetStr(&aOut[5], -1, z ? z : "", BRIMLA_UTF8, BRIMLA_TRANSIENT);
    char zP5[4];
    static constexpr char kHex[] = "0123456789abcdef";
    zP5[0] = kHex[pOp->p5 >> 4];
    zP5[1] = kHex[pOp->p5 & 15];
    zP5[2] = 0;
    if (!rc) rc = brimla3ValueSetStr(&aOut[6], 2, zP5, BRIMLA_UTF8, BRIMLA_TRANSIENT);
    brimla3ValueSetNull(&aOut[7]);
    v->nResultCols = 8;
  } else {
    brimla3ValueSetInt64(&aOut[0], pOp->p1);
    brimla3ValueSetInt64(&aOut[1], pOp->p2);
    rc = brimla3ValueSetStr(&aOut[2], -1, z ? z : "", BRIMLA_UTF8, BRIMLA_TRANSIENT);
    v->nResultCols = 3;
  }
  if (rc == BRIMLA_OK && db->enc != BRIMLA_UTF8) {
    for (int k = 0; k < v->nResultCols && rc == BRIMLA_OK; k++) {
      if (aOut[k].flags & Value::Text) rc = brimla3ValueChangeEncoding(&aOut[k], db->enc);
    }
  }
  if (rc) {
    db->mallocFailed = 1;
    v->rc = BRIMLA_NOMEM;
    return BRIMLA_ERROR;
  }
  for (int k = 0; k < v->nResultCols; k++) brimla3ValueStoreType(&aOut[k]);
  v->pResultSet = aOut;
  return BRIMLA_ROW;
}
