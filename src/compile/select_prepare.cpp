// Preparing a query arm before name resolution: cursors for the FROM items,
// their TableDefs (a view or a subquery in FROM becomes a subquery with a
// TableDef describing its result), the join conditions moved into WHERE, and
// "*" / "T.*" expanded into one column reference per column.
//
// Names built here (join terms, expanded columns) are written double-quoted
// with owned token text: the resolver unquotes them, and owning the text
// keeps the nodes valid after the FROM item that supplied the name is
// released (flattening releases items).
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/select.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/printf.h"

// ---- Cursors -------------------------------------------------------------------------

void brimla3FromListAssignCursors(ParseContext *pParse, FromList *pList) {
  if (!pList) return;
  for (int i = 0; i < pList->nSrc; i++) {
    FromItem *pItem = &pList->a[i];
    if (pItem->iCursor >= 0) break;
    pItem->iCursor = pParse->nTab++;
    if (pItem->pSelect) brimla3FromListAssignCursors(pParse, pItem->pSelect->pSrc);
  }
}

// ---- Small builders -------------------------------------------------------------------

// An IDENT node naming z, written "z" (inner quotes doubled), text owned.
static ExprNode *prepareQuotedIdent(ParseContext *pParse, const char *z) {
  char *zQuoted = brimla3MPrintf(pParse->db, "\"%w\"", z ? z : "");
  if (!zQuoted) return nullptr;
  ExprNode *p = brimla3ExprNew(pParse, TK_IDENT, nullptr, nullptr, nullptr);
  if (!p) {
    brimla3_free(zQuoted);
    return nullptr;
  }
  p->token.z = zQuoted;
  p->token.n = (unsigned)strlen(zQuoted);
  p->token.dyn = 1;
  return p;
}

// T.C as a DOT node of two quoted identifiers.
static ExprNode *prepareQualifiedColumn(ParseContext *pParse, const char *zTab,
                                        const char *zCol) {
  ExprNode *pLeft = prepareQuotedIdent(pParse, zTab);
  ExprNode *pRight = prepareQuotedIdent(pParse, zCol);
  if (!pLeft || !pRight) {
    brimla3ExprFree(pParse->db, pLeft);
    brimla3ExprFree(pParse->db, pRight);
    return nullptr;
  }
  return brimla3ExprNew(pParse, TK_DOT, pLeft, pRight, nullptr);
}

// Index of column zCol in pTab (ASCII case ignored), or -1.
static int prepareColumnIndex(const TableDef *pTab, const char *zCol) {
  for (int j = 0; j < pTab->nCol; j++) {
    if (brimla3StrICmp(pTab->aCol[j].zName, zCol) == 0) return j;
  }
  return -1;
}

// The name a FROM item is referred to by: its alias, else its table's name.
static const char *prepareItemName(const FromItem *pItem) {
  if (pItem->zAlias) return pItem->zAlias;
  return pItem->pTab ? pItem->pTab->zName : nullptr;
}

static int prepareUsingHas(const NameList *pUsing, const char *zCol) {
  if (!pUsing) return 0;
  for (int i = 0; i < pUsing->nId; i++) {
    if (brimla3StrICmp(pUsing->a[i].zName, zCol) == 0) return 1;
  }
  return 0;
}

// ---- Joins ----------------------------------------------------------------------------

// Marks every node of an ON expression (through the operands) as a term of
// the join whose right table is on cursor iTable.
static void prepareMarkFromJoin(ExprNode *p, int iTable) {
  while (p) {
    p->flags |= EP_FromJoin;
    p->iRightJoinTable = iTable;
    prepareMarkFromJoin(p->pRight, iTable);
    p = p->pLeft;
  }
}

// ANDs "left.col = right.col" onto *ppWhere, as a term of the right item.
static void prepareAddJoinEquality(ParseContext *pParse, const FromItem *pLeft,
                                   const FromItem *pRight, const char *zCol, ExprNode **ppWhere) {
  ExprNode *pA = prepareQualifiedColumn(pParse, prepareItemName(pLeft), zCol);
  ExprNode *pB = prepareQualifiedColumn(pParse, prepareItemName(pRight), zCol);
  ExprNode *pEq = brimla3ExprNew(pParse, TK_EQ, pA, pB, nullptr);
  if (!pEq) return;
  pEq->flags |= EP_FromJoin;
  pEq->iRightJoinTable = pRight->iCursor;
  *ppWhere = brimla3ExprJoinAnd(pParse, *ppWhere, pEq);
}

int brimla3JoinTermsToWhere(ParseContext *pParse, SelectStmt *p) {
  FromList *pSrc = p->pSrc;
  // The first item joins nothing: its ON or USING would be silently
  // ignored, so it is refused.
  if (pSrc && pSrc->nSrc > 0 && (pSrc->a[0].pOn || pSrc->a[0].pUsing)) {
    brimla3ReportCompileError(pParse, "a JOIN clause is required before %s",
                              pSrc->a[0].pOn ? "ON" : "USING");
    return 1;
  }
  for (int i = 0; pSrc && i + 1 < pSrc->nSrc; i++) {
    FromItem *pLeft = &pSrc->a[i];
    FromItem *pRight = &pSrc->a[i + 1];
    TableDef *pLeftTab = pLeft->pTab;
    TableDef *pRightTab = pRight->pTab;
    if (!pLeftTab || !pRightTab) continue;

    if (pRight->jointype & JOIN_NATURAL) {
      if (pRight->pOn || pRight->pUsing) {
        brimla3ReportCompileError(pParse,
                                  "a NATURAL join may not have an ON or USING clause");
        return 1;
      }
      for (int j = 0; j < pLeftTab->nCol; j++) {
        const char *zCol = pLeftTab->aCol[j].zName;
        if (prepareColumnIndex(pRightTab, zCol) >= 0) {
          prepareAddJoinEquality(pParse, pLeft, pRight, zCol, &p->pWhere);
        }
      }
    }

    if (pRight->pOn && pRight->pUsing) {
      brimla3ReportCompileError(pParse, "cannot have both ON and USING clauses in the same join");
      return 1;
    }
    if (pRight->pOn) {
      prepareMarkFromJoin(pRight->pOn, pRight->iCursor);
      p->pWhere = brimla3ExprJoinAnd(pParse, p->pWhere, pRight->pOn);
      pRight->pOn = nullptr;
    }

    if (pRight->pUsing) {
      const NameList *pUsing = pRight->pUsing;
      for (int k = 0; k < pUsing->nId; k++) {
        const char *zCol = pUsing->a[k].zName;
        if (prepareColumnIndex(pLeftTab, zCol) < 0 || prepareColumnIndex(pRightTab, zCol) < 0) {
          brimla3ReportCompileError(
              pParse, "cannot join using column %s - column not present in both tables", zCol);
          return 1;
        }
        prepareAddJoinEquality(pParse, pLeft, pRight, zCol, &p->pWhere);
      }
    }
  }
  return 0;
}

// ---- FROM items -----------------------------------------------------------------------

// Gives item pItem its TableDef. Returns 0, or 1 after an error.
static int prepareItemTable(ParseContext *pParse, FromItem *pItem) {
  Connection *db = pParse->db;
  if (!pItem->zName) {
    // A subquery in FROM: its result is described as an ephemeral table.
    SelectStmt *pSel = pItem->pSelect;
    if (!pSel) return 1;
    if (!pItem->zAlias) {
      pItem->zAlias = brimla3MPrintf(db, "brimla_subquery_%p_", (void *)pSel);
      if (!pItem->zAlias) return 1;
    }
    TableDef *pTab = brimla3ResultTableDef(pParse, pItem->zAlias, pSel);
    if (!pTab) return 1;
    pTab->isEphemeral = 1;
    pItem->pTab = pTab;
    return 0;
  }
  TableDef *pTab = brimla3TableLocate(pParse, 0, pItem->zName, pItem->zDatabase);
  if (!pTab) return 1;
  pTab->nRef++;
  pItem->pTab = pTab;
  if (pTab->pSelect || pTab->isVirtual) {
    if (brimla3ViewColumns(pParse, pTab)) return 1;
  }
  // A view is read as a subquery in FROM over a private copy of its query.
  if (pTab->pSelect && !pItem->pSelect) {
    pItem->pSelect = brimla3SelectStmtCopy(db, pTab->pSelect);
    if (!pItem->pSelect) return 1;
  }
  return 0;
}

// ---- "*" expansion --------------------------------------------------------------------

static int prepareIsStar(const ExprNode *p) {
  if (!p) return 0;
  if (p->op == TK_ALL) return 1;
  return p->op == TK_DOT && p->pRight && p->pRight->op == TK_ALL && p->pLeft &&
         p->pLeft->op == TK_IDENT;
}

// Appends the columns of FROM item i to *ppNew. Returns 0, or 1 when memory
// ran out.
static int prepareExpandItem(ParseContext *pParse, FromList *pSrc, int i, int longNames,
                             ExprList **ppNew) {
  Connection *db = pParse->db;
  const FromItem *pItem = &pSrc->a[i];
  const TableDef *pTab = pItem->pTab;
  const char *zTabName = prepareItemName(pItem);
  for (int j = 0; j < pTab->nCol; j++) {
    const ColumnDef *pCol = &pTab->aCol[j];
    const char *zCol = pCol->zName;
    if (pCol->isHidden) continue;
    if (i > 0) {
      // The partner column of a NATURAL or USING join appears once.
      if ((pItem->jointype & JOIN_NATURAL) && pSrc->a[i - 1].pTab &&
          prepareColumnIndex(pSrc->a[i - 1].pTab, zCol) >= 0) {
        continue;
      }
      if (prepareUsingHas(pItem->pUsing, zCol)) continue;
    }
    ExprNode *pExpr;
    char *zSpan = nullptr;
    if (zTabName && (longNames || pSrc->nSrc > 1)) {
      pExpr = prepareQualifiedColumn(pParse, zTabName, zCol);
      zSpan = brimla3MPrintf(db, "%s.%s", zTabName, zCol);
    } else {
      pExpr = prepareQuotedIdent(pParse, zCol);
    }
    if (!pExpr) {
      brimla3_free(zSpan);
      return 1;
    }
    Token name{};
    const char *zName = (longNames && zSpan) ? zSpan : zCol;
    name.z = zName;
    name.n = (unsigned)strlen(zName);
    // The name is copied and unquoted by the list: quote it first so that a
    // column whose name begins with a quote keeps its name.
    char *zQuotedName = brimla3MPrintf(db, "\"%w\"", zName);
    if (zQuotedName) {
      name.z = zQuotedName;
      name.n = (unsigned)strlen(zQuotedName);
    }
    *ppNew = brimla3ExprListAdd(pParse, *ppNew, pExpr, &name);
    brimla3_free(zQuotedName);
    brimla3_free(zSpan);
    if (!*ppNew) return 1;
  }
  return 0;
}

static int prepareExpandStars(ParseContext *pParse, SelectStmt *p) {
  Connection *db = pParse->db;
  ExprList *pEList = p->pEList;
  if (!pEList) return 0;
  int hasStar = 0;
  for (int k = 0; k < pEList->nExpr; k++) {
    if (prepareIsStar(pEList->a[k].pExpr)) hasStar = 1;
  }
  if (!hasStar) return 0;

  const int longNames =
      (db->flags & CONN_FULL_COLNAMES) != 0 && (db->flags & CONN_SHORT_COLNAMES) == 0;
  FromList *pSrc = p->pSrc;
  ExprList *pNew = nullptr;
  int rc = 0;
  for (int k = 0; k < pEList->nExpr && rc == 0; k++) {
    ExprNode *pE = pEList->a[k].pExpr;
    if (!prepareIsStar(pE)) {
      // Move the entry over with its name.
      pNew = brimla3ExprListAdd(pParse, pNew, pE, nullptr);
      pEList->a[k].pExpr = nullptr;
      if (!pNew) {
        rc = 1;
        break;
      }
      pNew->a[pNew->nExpr - 1].zName = pEList->a[k].zName;
      pNew->a[pNew->nExpr - 1].sortOrder = pEList->a[k].sortOrder;
      pEList->a[k].zName = nullptr;
      continue;
    }
    char *zTName = nullptr;
    if (pE->op == TK_DOT) {
      zTName = brimla3TokenToName(db, &pE->pLeft->token);
      if (!zTName) {
        rc = 1;
        break;
      }
    }
    int matched = 0;
    for (int i = 0; pSrc && i < pSrc->nSrc && rc == 0; i++) {
      const FromItem *pItem = &pSrc->a[i];
      if (!pItem->pTab) continue;
      if (zTName) {
        const char *zItemName = prepareItemName(pItem);
        if (!zItemName || brimla3StrICmp(zItemName, zTName) != 0) continue;
      }
      matched = 1;
      rc = prepareExpandItem(pParse, pSrc, i, longNames, &pNew);
    }
    if (rc == 0 && !matched) {
      if (zTName) {
        brimla3ReportCompileError(pParse, "no such table: %s", zTName);
      } else {
        brimla3ReportCompileError(pParse, "no tables specified");
      }
      rc = 1;
    }
    brimla3_free(zTName);
  }
  brimla3ExprListFree(db, pEList);
  p->pEList = pNew;
  return rc;
}

// ---- The whole preparation ------------------------------------------------------------

int brimla3SelectPrepare(ParseContext *pParse, SelectStmt *p) {
  Connection *db = pParse->db;
  if (!p || !p->pSrc || !db || db->mallocFailed) return 1;
  FromList *pSrc = p->pSrc;
  brimla3FromListAssignCursors(pParse, pSrc);

  for (int i = 0; i < pSrc->nSrc; i++) {
    FromItem *pItem = &pSrc->a[i];
    // An item that already has its table means the arm was prepared before.
    if (pItem->pTab) return 0;
    if (prepareItemTable(pParse, pItem)) return 1;
  }

  if (brimla3JoinTermsToWhere(pParse, p)) return 1;
  if (prepareExpandStars(pParse, p)) return 1;

  if (p->pEList && p->pEList->nExpr > MAX_COLUMNS) {
    brimla3ReportCompileError(pParse, "too many columns in result set");
    return 1;
  }
  if (db->mallocFailed) return BRIMLA_NOMEM;
  return 0;
}
