// CREATE VIEW and the column lists of views.
//
// A view is a TableDef with a SELECT and no root page. Its column list is
// computed from the SELECT on first use (and at CREATE time, so that errors
// show there) and discarded whenever the schema changes, because the tables
// it reads may have changed.
#include <cstring>

#include "api/connection.h"
#include "compile/attach.h"
#include "compile/build.h"
#include "compile/select.h"
#include "parse/tokens.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vtab/vtab.h"

// Copies of a tree keep no source text, and a view is only ever read through
// copies of its query: every result column of the leftmost arm that has no
// alias gets its source text as its name now, while the text exists, so
// that the view's columns keep the names the query gives them.
static void viewNameColumns(Connection *db, SelectStmt *pSelect) {
  SelectStmt *pArm = pSelect;
  while (pArm->pPrior) pArm = pArm->pPrior;
  ExprList *pEList = pArm->pEList;
  if (pEList == nullptr) return;
  for (int i = 0; i < pEList->nExpr; i++) {
    ExprListItem *pItem = &pEList->a[i];
    const ExprNode *pExpr = pItem->pExpr;
    if (pItem->zName || pExpr == nullptr || pExpr->span.z == nullptr || pExpr->span.n == 0) {
      continue;
    }
    // "*" and "T.*" stand for several columns and are expanded later.
    if (pExpr->op == TK_STAR || (pExpr->op == TK_DOT && pExpr->pRight &&
                                 pExpr->pRight->op == TK_STAR)) {
      continue;
    }
    pItem->zName = brimla3DbStrNDup(db, pExpr->span.z, (int)pExpr->span.n);
    brimla3Unquote(pItem->zName);
  }
}

void brimla3ViewCreate(ParseContext *pParse, const Token *pBegin, const Token *pName1,
                       const Token *pName2, SelectStmt *pSelect, int isTemp, int ifNotExists) {
  Connection *db = pParse->db;
  if (pParse->nVar > 0) {
    brimla3ReportCompileError(pParse, "parameters are not allowed in views");
    brimla3SelectStmtFree(db, pSelect);
    return;
  }
  brimla3TableDefBegin(pParse, pName1, pName2, isTemp, 1, 0, ifNotExists);
  TableDef *p = pParse->pNewTable;
  if (p == nullptr || pParse->nErr > 0) {
    brimla3SelectStmtFree(db, pSelect);
    return;
  }
  // A view stored in one database may name only objects of that database.
  {
    const Token *pName = nullptr;
    brimla3TwoPartName(pParse, pName1, pName2, &pName);
    int iDb = 0;
    while (iDb < db->dbCount && db->dbSlots[iDb].pSchema != p->pSchema) iDb++;
    DbFixer sFix;
    if (brimla3FixInit(&sFix, pParse, iDb, "view", pName) && brimla3FixSelect(&sFix, pSelect)) {
      brimla3SelectStmtFree(db, pSelect);
      return;
    }
  }
  viewNameColumns(db, pSelect);
  p->pSelect = brimla3SelectStmtCopy(db, pSelect);
  brimla3SelectStmtFree(db, pSelect);
  if (db->mallocFailed) return;
  if (!db->loadingSchema && brimla3ViewColumns(pParse, p) != 0) return;

  // The stored text runs from the view's name to the end of its SELECT:
  // the last token read, unless that is the terminating semicolon, without
  // trailing semicolons and white space.
  Token sEnd = pParse->lastToken;
  const char *zEnd = sEnd.z;
  if (zEnd && zEnd[0] != ';') zEnd += sEnd.n;
  const char *z = pBegin->z;
  int n = (int)(zEnd - z);
  while (n > 0 && (z[n - 1] == ';' || brimla3Isspace((unsigned char)z[n - 1]))) n--;
  sEnd.z = &z[n - 1];
  sEnd.n = 1;
  sEnd.dyn = 0;
  brimla3TableDefEnd(pParse, nullptr, &sEnd, nullptr);
}

int brimla3ViewColumns(ParseContext *pParse, TableDef *pTab) {
  Connection *db = pParse->db;
  // Virtual tables get their columns from their module.
  if (pTab->isVirtual) return brimla3VtabConnect(pParse, pTab) != BRIMLA_OK;
  if (pTab->nCol > 0) return 0;
  if (pTab->nCol < 0) {
    brimla3ReportCompileError(pParse, "view %s is circularly defined", pTab->zName);
    return 1;
  }
  if (pTab->pSelect == nullptr) return 0;
  int nErr = 0;
  SelectStmt *pSel = brimla3SelectStmtCopy(db, pTab->pSelect);
  if (pSel) {
    int nTab = pParse->nTab;
    brimla3FromListAssignCursors(pParse, pSel->pSrc);
    pTab->nCol = -1;
    // The authorizer is switched off while the columns are computed: the
    // statement using the view asks about what it reads itself.
    auto xAuth = db->xAuth;
    db->xAuth = nullptr;
    TableDef *pSelTab = brimla3ResultTableDef(pParse, nullptr, pSel);
    db->xAuth = xAuth;
    pParse->nTab = nTab;
    if (pSelTab) {
      pTab->nCol = pSelTab->nCol;
      pTab->aCol = pSelTab->aCol;
      pSelTab->nCol = 0;
      pSelTab->aCol = nullptr;
      brimla3TableDefFree(db, pSelTab);
      if (pTab->pSchema) pTab->pSchema->flags |= SCHEMA_UNRESET_VIEWS;
    } else {
      pTab->nCol = 0;
      nErr++;
    }
    brimla3SelectStmtFree(db, pSel);
  } else {
    nErr++;
  }
  return nErr;
}
