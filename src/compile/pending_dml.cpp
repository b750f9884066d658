// INSERT, UPDATE, DELETE and index statements: placeholders.
//
// Placeholders until this compiler is written; each keeps the ownership
// contract of its declaration in compile/compile.h.
#include "api/connection.h"
#include "compile/compile.h"
#include "util/mem.h"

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

