// The authorization point of the compiler: every operation a statement would
// perform, and every column it would read, is put to the connection's
// authorizer callback while the statement is compiled.
//
// The callback answers BRIMLA_OK (allow), BRIMLA_DENY (the statement fails
// to prepare with BRIMLA_AUTH) or BRIMLA_IGNORE (a column read yields NULL;
// other operations are left out silently by their callers). Any other
// answer is the application's mistake: it is reported and counts as a
// denial, so a faulty callback can never widen access.
//
// Nothing is asked while the schema loads (the stored CREATE texts were
// authorized when they were first run), while a virtual table declares its
// schema (that text comes from the module, not from the application), or
// inside a nested statement the compiler generated itself. Those keep the
// schema table and its companions in step with the statement, which was
// authorized as a whole (creating or dropping asks about the schema table
// explicitly); an answer that left one out, or read a column of it as NULL,
// would leave a catalogue that no longer matches the file.
#include "api/connection.h"
#include "compile/build.h"
#include "compile/expr.h"

// The column-read action; the other codes are chosen by the callers.
static constexpr int kAuthRead = 20;

static void authReportBadAnswer(ParseContext *pParse, int answer) {
  brimla3ReportCompileError(pParse,
                            "illegal return value (%d) from the authorization function - "
                            "should be BRIMLA_OK, BRIMLA_IGNORE, or BRIMLA_DENY",
                            answer);
  pParse->rc = BRIMLA_ERROR;
}

// Whether the callback is consulted for this compilation at all.
static bool authActive(const ParseContext *pParse) {
  const Connection *db = pParse->db;
  return db && db->xAuth && !db->loadingSchema && !pParse->declareVtab && !pParse->nested;
}

int brimla3AuthCheck(ParseContext *pParse, int action, const char *zArg1, const char *zArg2,
                     const char *zDb) {
  if (!authActive(pParse)) return BRIMLA_OK;
  Connection *db = pParse->db;
  const int answer = db->xAuth(db->pAuthArg, action, zArg1, zArg2, zDb, pParse->zAuthContext);
  if (answer == BRIMLA_OK || answer == BRIMLA_IGNORE) return answer;
  if (answer == BRIMLA_DENY) {
    brimla3ReportCompileError(pParse, "not authorized");
    pParse->rc = BRIMLA_AUTH;
  } else {
    authReportBadAnswer(pParse, answer);
  }
  return BRIMLA_DENY;
}

// The index of the connection's database whose catalogue is pSchema, or -1
// (an ephemeral table, a subquery's result, a catalogue of no database).
static int authSchemaIndex(const Connection *db, const SchemaCatalog *pSchema) {
  if (!pSchema) return -1;
  for (int i = 0; i < db->dbCount; i++) {
    if (db->dbSlots[i].pSchema == pSchema) return i;
  }
  return -1;
}

// The table a resolved column reference reads: the FROM item with the
// reference's cursor, else (NEW and OLD in a trigger program) the table of
// the trigger being coded. Null when neither exists.
static TableDef *authReadTable(const ParseContext *pParse, const ExprNode *pExpr,
                               const FromList *pSrc) {
  if (pSrc) {
    for (int i = 0; i < pSrc->nSrc; i++) {
      if (pSrc->a[i].iCursor == pExpr->iTable) return pSrc->a[i].pTab;
    }
  }
  const TriggerFrame *pFrame = (const TriggerFrame *)pParse->pTriggerStack;
  return pFrame ? pFrame->pTab : nullptr;
}

// The name the callback sees for column iColumn (-1: the row id, which goes
// by its INTEGER PRIMARY KEY column's name when the table has one).
static const char *authColumnName(const TableDef *pTab, int iColumn) {
  if (iColumn >= 0 && iColumn < pTab->nCol) return pTab->aCol[iColumn].zName;
  if (pTab->iPKey >= 0) return pTab->aCol[pTab->iPKey].zName;
  return "ROWID";
}

void brimla3AuthRead(ParseContext *pParse, ExprNode *pExpr, SchemaCatalog *pSchema,
                     FromList *pSrc) {
  if (pExpr->op != TK_COLUMN_REF || !authActive(pParse)) return;
  Connection *db = pParse->db;
  const int iDb = authSchemaIndex(db, pSchema);
  if (iDb < 0) return;
  const TableDef *pTab = authReadTable(pParse, pExpr, pSrc);
  if (!pTab) return;
  const char *zCol = authColumnName(pTab, pExpr->iColumn);
  const char *zDb = db->dbSlots[iDb].zName;
  const int answer =
      db->xAuth(db->pAuthArg, kAuthRead, pTab->zName, zCol, zDb, pParse->zAuthContext);
  if (answer == BRIMLA_OK) return;
  if (answer == BRIMLA_IGNORE) {
    pExpr->op = TK_NULL;
    return;
  }
  if (answer != BRIMLA_DENY) {
    authReportBadAnswer(pParse, answer);
    return;
  }
  // With attached databases, or outside main, the schema name is needed to
  // tell which table was meant.
  if (db->dbCount > 2 || iDb != 0) {
    brimla3ReportCompileError(pParse, "access to %s.%s.%s is prohibited", zDb, pTab->zName,
                              zCol);
  } else {
    brimla3ReportCompileError(pParse, "access to %s.%s is prohibited", pTab->zName, zCol);
  }
  pParse->rc = BRIMLA_AUTH;
}

void brimla3AuthContextPush(ParseContext *pParse, AuthContext *pSaved, const char *zName) {
  pSaved->pParse = pParse;
  if (!pParse) return;
  pSaved->zAuthContext = pParse->zAuthContext;
  pParse->zAuthContext = zName;
}

void brimla3AuthContextPop(AuthContext *pSaved) {
  if (!pSaved->pParse) return;
  pSaved->pParse->zAuthContext = pSaved->zAuthContext;
  pSaved->pParse = nullptr;
}
