// Compiler entry points whose code generators are not written yet.
//
// Each one keeps the ownership contract of its declaration in
// compile/compile.h: it releases every tree and list it is handed, so the
// front end can be exercised end to end without leaks. The comment on each
// says what the finished entry point does; each moves to the file of its
// statement (and out of this one) when that compiler is written.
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

// ---- SELECT --------------------------------------------------------------------------

// Will prepare, resolve and generate code for the query; the caller keeps p.
int brimla3SelectCompile(ParseContext *, SelectStmt *, SelectDest *, SelectStmt *, int, int *,
                         char *) {
  return 0;
}

// ---- INSERT, UPDATE, DELETE ------------------------------------------------------------

// Will generate an INSERT from values, a SELECT or DEFAULT VALUES.
void brimla3InsertCompile(ParseContext *pParse, FromList *pTabList, ExprList *pValues,
                          SelectStmt *pSelect, NameList *pColumn, int) {
  brimla3FromListFree(pParse->db, pTabList);
  brimla3ExprListFree(pParse->db, pValues);
  brimla3SelectStmtFree(pParse->db, pSelect);
  brimla3NameListFree(pParse->db, pColumn);
}
// Will generate an UPDATE.
void brimla3UpdateCompile(ParseContext *pParse, FromList *pTabList, ExprList *pChanges,
                          ExprNode *pWhere, int) {
  brimla3FromListFree(pParse->db, pTabList);
  brimla3ExprListFree(pParse->db, pChanges);
  brimla3ExprFree(pParse->db, pWhere);
}
// Will generate a DELETE.
void brimla3DeleteCompile(ParseContext *pParse, FromList *pTabList, ExprNode *pWhere) {
  brimla3FromListFree(pParse->db, pTabList);
  brimla3ExprFree(pParse->db, pWhere);
}

// ---- Indices ---------------------------------------------------------------------------

// Will create an index (named, or implicit for UNIQUE / PRIMARY KEY).
void brimla3IndexCreate(ParseContext *pParse, const Token *, const Token *, FromList *pTable,
                        ExprList *pColumns, int, const Token *, const Token *, int, int) {
  brimla3FromListFree(pParse->db, pTable);
  brimla3ExprListFree(pParse->db, pColumns);
}
// Will drop an index.
void brimla3IndexDrop(ParseContext *pParse, FromList *pName, int) {
  brimla3FromListFree(pParse->db, pName);
}
// Will rebuild indices by collation, table or index name.
void brimla3ReindexCompile(ParseContext *, const Token *, const Token *) {}

// ---- PRAGMA, triggers, ATTACH / DETACH, ANALYZE, VACUUM, ALTER ---------------------------

// Will compile one PRAGMA.
void brimla3PragmaCompile(ParseContext *, const Token *, const Token *, const Token *, int) {}

// Will start a TriggerDef as the trigger under construction.
void brimla3TriggerBegin(ParseContext *pParse, const Token *, const Token *, int, int,
                         NameList *pColumns, FromList *pTableName, ExprNode *pWhen, int, int) {
  brimla3NameListFree(pParse->db, pColumns);
  brimla3FromListFree(pParse->db, pTableName);
  brimla3ExprFree(pParse->db, pWhen);
}
// Will attach the steps and store the trigger (schema row or schema hash).
void brimla3TriggerEnd(ParseContext *pParse, TriggerStep *pStepList, const Token *) {
  brimla3TriggerStepFree(pParse->db, pStepList);
}
// Will drop a trigger.
void brimla3TriggerDrop(ParseContext *pParse, FromList *pName, int) {
  brimla3FromListFree(pParse->db, pName);
}

// Will call brimla_attach(file, name, key) at run time.
void brimla3AttachCompile(ParseContext *pParse, ExprNode *pFilename, ExprNode *pDbname,
                          ExprNode *pKey) {
  brimla3ExprFree(pParse->db, pFilename);
  brimla3ExprFree(pParse->db, pDbname);
  brimla3ExprFree(pParse->db, pKey);
}
// Will call brimla_detach(name) at run time.
void brimla3DetachCompile(ParseContext *pParse, ExprNode *pDbname) {
  brimla3ExprFree(pParse->db, pDbname);
}
// Will gather index statistics.
void brimla3AnalyzeCompile(ParseContext *, const Token *, const Token *) {}
// Will emit Vacuum.
void brimla3VacuumCompile(ParseContext *) {}

// Will rename a table and rewrite the schema texts that name it.
void brimla3AlterRename(ParseContext *pParse, FromList *pSrc, const Token *) {
  brimla3FromListFree(pParse->db, pSrc);
}
// Will prepare a copy of the table for the new column.
void brimla3AlterAddColumnBegin(ParseContext *pParse, FromList *pSrc) {
  brimla3FromListFree(pParse->db, pSrc);
}
// Will store the new column and rewrite the table's CREATE text.
void brimla3AlterAddColumnEnd(ParseContext *, const Token *) {}

// ---- CREATE VIRTUAL TABLE --------------------------------------------------------------

// Will start a virtual table (TableDefBegin with the module arguments).
void brimla3VirtualTableBegin(ParseContext *, const Token *, const Token *, const Token *) {}
// Will start collecting the next module argument.
void brimla3VirtualTableArgStart(ParseContext *) {}
// Will extend the current module argument over the token.
void brimla3VirtualTableArgAdd(ParseContext *, const Token *) {}
// Will store the virtual table and call the module's constructor.
void brimla3VirtualTableEnd(ParseContext *, const Token *) {}
