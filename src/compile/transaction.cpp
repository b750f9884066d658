// BEGIN, COMMIT and ROLLBACK. The checks against the current transaction
// state ("cannot start a transaction within a transaction", ...) happen when
// AutoCommit runs, because the state at run time is what counts.
#include "api/connection.h"
#include "compile/build.h"
#include "vm/vdbe.h"

void brimla3CodeBeginTxn(ParseContext *pParse, int kind) {
  Connection *db = pParse->db;
  if (db == nullptr || db->dbSlots[0].pBt == nullptr || pParse->nErr > 0 || db->mallocFailed) {
    return;
  }
  if (brimla3AuthCheck(pParse, 22, "BEGIN", nullptr, nullptr) != BRIMLA_OK) return;
  Statement *v = brimla3ProgramGet(pParse);
  if (v == nullptr) return;
  if (kind != TK_DEFERRED) {
    for (int i = 0; i < db->dbCount; i++) {
      brimla3VdbeAddOp2(v, OP_Transaction, i, kind == TK_EXCLUSIVE ? 2 : 1);
      brimla3VdbeUsesBtree(v, i);
    }
  }
  brimla3VdbeAddOp2(v, OP_AutoCommit, 0, 0);
}

void brimla3CodeCommitTxn(ParseContext *pParse) {
  Connection *db = pParse->db;
  if (db == nullptr || db->dbSlots[0].pBt == nullptr || pParse->nErr > 0 || db->mallocFailed) {
    return;
  }
  if (brimla3AuthCheck(pParse, 22, "COMMIT", nullptr, nullptr) != BRIMLA_OK) return;
  Statement *v = brimla3ProgramGet(pParse);
  if (v) brimla3VdbeAddOp2(v, OP_AutoCommit, 1, 0);
}

void brimla3CodeRollbackTxn(ParseContext *pParse) {
  Connection *db = pParse->db;
  if (db == nullptr || db->dbSlots[0].pBt == nullptr || pParse->nErr > 0 || db->mallocFailed) {
    return;
  }
  if (brimla3AuthCheck(pParse, 22, "ROLLBACK", nullptr, nullptr) != BRIMLA_OK) return;
  Statement *v = brimla3ProgramGet(pParse);
  if (v) brimla3VdbeAddOp2(v, OP_AutoCommit, 1, 1);
}
