// Schema statements and statement framing: placeholders.
//
// Placeholders until this compiler is written; each keeps the ownership
// contract of its declaration in compile/compile.h.
#include "api/connection.h"
#include "compile/compile.h"
#include "util/mem.h"

// ---- Statement framing ---------------------------------------------------------

// Will also reset the per-statement counters for the program; records the
// EXPLAIN mode and restarts parameter numbering.
void brimla3StatementBegin(ParseContext *pParse, int explainMode) {
  pParse->explain = (uint8_t)explainMode;
  pParse->nVar = 0;
  pParse->nVarExpr = 0;
}

// Will end the program with Halt, emit the transaction and cookie prologue
// and make the program ready; the result code (BRIMLA_DONE on success, which
// ends the parse driver's loop after one statement) is already final.
void brimla3StatementFinish(ParseContext *pParse) {
  if ((pParse->db && pParse->db->mallocFailed) || pParse->nested) return;
  if (pParse->nErr > 0) {
    if (pParse->rc == BRIMLA_OK) pParse->rc = BRIMLA_ERROR;
    return;
  }
  pParse->rc = BRIMLA_DONE;
  pParse->nTab = 0;
  pParse->nMem = 0;
  pParse->cookieMask = 0;
  pParse->writeMask = 0;
  pParse->cookieGoto = 0;
}

// ---- Transactions ------------------------------------------------------------------

// Will emit Transaction on every database (unless DEFERRED) and AutoCommit 0.
void brimla3CodeBeginTxn(ParseContext *, int) {}
// Will emit AutoCommit 1, 0.
void brimla3CodeCommitTxn(ParseContext *) {}
// Will emit AutoCommit 1, 1.
void brimla3CodeRollbackTxn(ParseContext *) {}

// ---- CREATE TABLE / VIEW, DROP TABLE / VIEW ----------------------------------------

// Will start a TableDef, check names and authorization, emit the schema row.
void brimla3TableDefBegin(ParseContext *, const Token *, const Token *, int, int, int, int) {}
// Will append a column to the table under construction.
void brimla3TableDefAddColumn(ParseContext *, const Token *) {}
// Will set the last column's declared type and affinity.
void brimla3TableDefSetColumnType(ParseContext *, const Token *) {}
// Will set the last column's NOT NULL conflict code.
void brimla3TableDefSetNotNull(ParseContext *, int) {}
// Will store a copy of a constant DEFAULT expression on the last column.
void brimla3TableDefSetDefault(ParseContext *pParse, ExprNode *pExpr) {
  brimla3ExprFree(pParse->db, pExpr);
}
// Will mark the primary key (INTEGER PRIMARY KEY or an implicit unique index).
void brimla3TableDefSetPrimaryKey(ParseContext *pParse, ExprList *pColumns, int, int, int) {
  brimla3ExprListFree(pParse->db, pColumns);
}
// Will AND a copy of the CHECK expression onto the table's.
void brimla3TableDefAddCheck(ParseContext *pParse, ExprNode *pCheck) {
  brimla3ExprFree(pParse->db, pCheck);
}
// Will record a ForeignKeyDef on the table under construction.
void brimla3TableDefAddForeignKey(ParseContext *pParse, ExprList *pFromCol, const Token *,
                                  ExprList *pToCol, int) {
  brimla3ExprListFree(pParse->db, pFromCol);
  brimla3ExprListFree(pParse->db, pToCol);
}
// Will set the deferred flag of the most recent foreign key.
void brimla3TableDefSetFkDeferred(ParseContext *, int) {}
// Will set the last column's collating sequence.
void brimla3TableDefSetCollation(ParseContext *, const Token *) {}
// Will finish CREATE TABLE (schema row, cookie, ParseSchema); the caller
// keeps pSelect.
void brimla3TableDefEnd(ParseContext *, const Token *, const Token *, SelectStmt *) {}
// Will create a view over a copy of the SELECT.
void brimla3ViewCreate(ParseContext *pParse, const Token *, const Token *, const Token *,
                       SelectStmt *pSelect, int, int) {
  brimla3SelectStmtFree(pParse->db, pSelect);
}
// Will drop a table or view (triggers, indices, root pages, schema rows).
void brimla3TableDrop(ParseContext *pParse, FromList *pName, int, int) {
  brimla3FromListFree(pParse->db, pName);
}

// Will drop one reference and free the table (columns, indices, foreign
// keys, view SELECT, CHECK) at zero. Until the schema code exists no index
// or foreign key can hang off a TableDef.
void brimla3TableDefFree(Connection *db, TableDef *p) {
  if (!p || --p->nRef > 0) return;
  for (int i = 0; i < p->nCol; i++) {
    ColumnDef *pCol = &p->aCol[i];
    brimla3_free(pCol->zName);
    brimla3ExprFree(db, pCol->pDflt);
    brimla3_free(pCol->zType);
    brimla3_free(pCol->zColl);
  }
  brimla3_free(p->aCol);
  brimla3_free(p->zName);
  brimla3_free(p->zColAff);
  brimla3SelectStmtFree(db, p->pSelect);
  brimla3ExprFree(db, p->pCheck);
  for (int i = 0; i < p->nModuleArg; i++) brimla3_free(p->azModuleArg[i]);
  brimla3_free(p->azModuleArg);
  brimla3_free(p);
}

// Will find a registered collating sequence (creating an empty one while the
// schema loads) or report "no such collation sequence: %.*s".
CollSeq *brimla3CollSeqLocate(ParseContext *, const char *, int) { return nullptr; }

