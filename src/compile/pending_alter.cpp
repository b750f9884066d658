// ALTER TABLE: placeholders.
//
// Placeholders until this compiler is written; each keeps the ownership
// contract of its declaration in compile/compile.h.
#include "api/connection.h"
#include "compile/compile.h"
#include "util/mem.h"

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


// Will register brimla_rename_table and brimla_rename_trigger.
void brimla3AlterFunctions(Connection *) {}
