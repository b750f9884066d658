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

// ---- Triggers, ATTACH / DETACH, ANALYZE, VACUUM, ALTER ---------------------------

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

// ---- SQL functions of ATTACH / DETACH and ALTER TABLE ---------------------------------

// Will register brimla_attach and brimla_detach.
void brimla3AttachFunctions(Connection *) {}
// Will register brimla_rename_table and brimla_rename_trigger.
void brimla3AlterFunctions(Connection *) {}
