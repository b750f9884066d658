// The ParseContext's error reporting and its clean-up at the end of a parse.
#include <cstdarg>

#include "api/connection.h"
#include "compile/compile.h"
#include "util/mem.h"
#include "util/printf.h"

// Deletes a program under construction. It belongs to the register machine;
// parse-only builds (tools, front-end tests) never create a program and
// link without it.
void brimla3VdbeDelete(Statement *v) __attribute__((weak));

void brimla3ReportCompileError(ParseContext *pParse, const char *zFormat, ...) {
  va_list ap;
  pParse->nErr++;
  brimla3_free(pParse->zErrMsg);
  va_start(ap, zFormat);
  pParse->zErrMsg = brimla3VMPrintf(pParse->db, zFormat, ap);
  va_end(ap);
  if (pParse->rc == BRIMLA_OK) pParse->rc = BRIMLA_ERROR;
}

void brimla3ParseContextCleanup(ParseContext *pParse) {
  Connection *db = pParse->db;
  if (pParse->pVdbe && pParse->nErr > 0 && !pParse->nested) {
    if (brimla3VdbeDelete) brimla3VdbeDelete(pParse->pVdbe);
    pParse->pVdbe = nullptr;
  }
  if (!pParse->nested) {
    brimla3_free(pParse->aTableLock);
    pParse->aTableLock = nullptr;
    pParse->nTableLock = 0;
  }
  if (!pParse->declareVtab) {
    brimla3TableDefFree(db, pParse->pNewTable);
    pParse->pNewTable = nullptr;
  }
  brimla3TriggerDefFree(db, pParse->pNewTrigger);
  pParse->pNewTrigger = nullptr;
  brimla3_free(pParse->aVarName);
  pParse->aVarName = nullptr;
  pParse->nVarExpr = 0;
  pParse->nVarExprAlloc = 0;
}
