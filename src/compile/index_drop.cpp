// DROP INDEX: the schema row, the B-tree and (at run time) the in-memory
// definition go. The implicit indices of UNIQUE and PRIMARY KEY constraints
// go only with their table.
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/schema.h"
#include "vm/vdbe.h"

// Compiles DROP INDEX by emitting program code; the schema in memory stays untouched while
// compiling. Each check that fails jumps to the common exit before any write is coded, and every
// path frees pName there, so the caller must not use it afterwards. IF EXISTS silences only the
// error for an unknown name; checkSchema is set either way.
void brimla3IndexDrop(ParseContext *pParse, FromList *pName, int ifExists) {
  Connection *db = pParse->db;
  if (pParse->nErr || !db || db->mallocFailed || !pName || pName->nSrc < 1) goto exit_drop_index;
  if (brimla3ReadSchema(pParse) != BRIMLA_OK) goto exit_drop_index;
  {
    IndexDef *pIndex = brimla3IndexFind(db, pName->a[0].zName, pName->a[0].zDatabase);
    if (!pIndex) {
      if (!ifExists) brimla3ReportCompileError(pParse, "no such index: %S", pName, 0);
      pParse->checkSchema = 1;
      goto exit_drop_index;
    }
    if (pIndex->autoIndex) {
      brimla3ReportCompileError(pParse, "index associated with UNIQUE or PRIMARY KEY constraint "
                                        "cannot be dropped");
      goto exit_drop_index;
    }
    const int iDb = brimla3SchemaDbIndex(db, pIndex->pSchema);
    const char *zDb = db->dbSlots[iDb].zName;
    // Both checks must return zero: one for deleting from the schema table, one for the drop
    // itself, whose code depends on whether the index lives in database 1.
    if (brimla3AuthCheck(pParse, 9, brimla3SchemaTableName(iDb), nullptr, zDb) ||
        brimla3AuthCheck(pParse, iDb == 1 ? 12 : 10, pIndex->zName, pIndex->pTable->zName,
                         zDb)) {
      goto exit_drop_index;
    }
    Statement *v = brimla3ProgramGet(pParse);
    if (!v) goto exit_drop_index;
    brimla3BeginWrite(pParse, 1, iDb);
    brimla3NestedParse(pParse, "DELETE FROM %Q.%s WHERE name=%Q", zDb,
                       brimla3SchemaTableName(iDb), pIndex->zName);
    brimla3ChangeCookie(pParse, iDb);
    brimla3DestroyRootPage(pParse, pIndex->tnum, iDb);
    // Coded last, after the schema row and the root page have been dealt with.
    brimla3VdbeAddOp4(v, OP_DropIndex, iDb, 0, 0, pIndex->zName, 0);
  }
exit_drop_index:
  brimla3FromListFree(db, pName);
}
