// Name resolution: binds the names of an expression tree to the columns of
// the tables in scope, to result-column aliases, to the NEW and OLD rows of
// a trigger program, and checks function calls (existence, argument count,
// where aggregates may appear), parameters and subqueries.
//
// Scopes are NameContexts chained outward; a name is looked up in the
// innermost scope first, and the first scope with a match wins. Every scope
// from the innermost one to the one that matched counts the reference, which
// is how a subquery learns that it is correlated.
//
// Depth: the tree's height is added to the ParseContext's running total
// before anything is walked, so a tree too tall to resolve, code or free by
// recursion is refused up front. Below the limit the visitor recurses only
// through function arguments and subqueries, each of which is part of the
// counted height.
#include <cstring>

#include "api/api.h"
#include "compile/build.h"
#include "compile/expr.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vm/value.h"

// Authorizer answers and the action code of a function call.
static constexpr int kAuthDeny = 1;
static constexpr int kAuthActionFunction = 31;

static Connection *resolveDb(const NameContext *pNC) { return pNC->pParse->db; }

static int resolveNamesEqual(const char *zA, const char *zB) {
  return zA && zB && brimla3StrICmp(zA, zB) == 0;
}

// The schema name of a FROM item: as written, else that of the database
// whose catalogue holds the item's table.
static const char *resolveItemDbName(Connection *db, const FromItem *pItem) {
  if (pItem->zDatabase) return pItem->zDatabase;
  if (!db || !pItem->pTab) return nullptr;
  for (int i = 0; i < db->dbCount; i++) {
    if (db->dbSlots[i].pSchema == pItem->pTab->pSchema) return db->dbSlots[i].zName;
  }
  return nullptr;
}

// The collating sequence of a column, in the connection's encoding. A name
// that is not registered gets an empty entry, which the check made when the
// comparison is coded reports as "no such collation sequence".
static CollSeq *resolveColumnColl(Connection *db, const ColumnDef *pCol) {
  if (!db) return nullptr;
  return brimla3CollSeqFind(db, db->enc, pCol->zColl, -1, pCol->zColl ? 1 : 0);
}

// Gives the node the column's cursor, number, affinity and collation.
static void resolveBindColumn(Connection *db, ExprNode *pExpr, TableDef *pTab, int iCursor,
                              int iCol) {
  pExpr->iTable = iCursor;
  pExpr->iColumn = iCol == pTab->iPKey ? -1 : iCol;
  pExpr->affinity = pTab->aCol[iCol].affinity;
  if (!(pExpr->flags & EP_ExplicitCollation)) {
    pExpr->pColl = resolveColumnColl(db, &pTab->aCol[iCol]);
  }
}

static int resolveFindColumn(const TableDef *pTab, const char *zCol) {
  for (int j = 0; j < pTab->nCol; j++) {
    if (resolveNamesEqual(pTab->aCol[j].zName, zCol)) return j;
  }
  return -1;
}

static int resolveUsingHas(const NameList *pUsing, const char *zCol) {
  if (!pUsing) return 0;
  for (int i = 0; i < pUsing->nId; i++) {
    if (resolveNamesEqual(pUsing->a[i].zName, zCol)) return 1;
  }
  return 0;
}

static int resolveAggregateVisit(void *, ExprNode *p) {
  return p->op == TK_AGG_FUNCTION ? WALK_ABORT : WALK_CONTINUE;
}

// 1 when a resolved tree calls an aggregate function.
static int resolveHasAggregate(ExprNode *p) {
  if (!p) return 0;
  if (p->flags & EP_HasAggregate) return 1;
  return brimla3ExprWalk(p, resolveAggregateVisit, nullptr);
}

// Replaces the node by a copy of a result expression (an alias used
// elsewhere in the query), keeping the node's explicit collation and span.
static void resolveUseAlias(Connection *db, ExprNode *pExpr, const ExprNode *pOrig) {
  ExprNode *pDup = brimla3ExprCopy(db, pOrig);
  if (!pDup) return;
  CollSeq *pColl = pExpr->pColl;
  const bool explicitColl = (pExpr->flags & EP_ExplicitCollation) != 0;
  const Token span = pExpr->span;
  brimla3ExprFree(db, pExpr->pLeft);
  brimla3ExprFree(db, pExpr->pRight);
  if (pExpr->token.dyn) brimla3_free((void *)pExpr->token.z);
  memcpy(pExpr, pDup, sizeof *pExpr);
  brimla3_free(pDup);
  pExpr->span = span;
  if (explicitColl) {
    pExpr->pColl = pColl;
    pExpr->flags |= EP_ExplicitCollation;
  }
}

// The outcome of searching the scopes for one name.
struct ResolveMatch {
  int cnt = 0;               // columns that matched
  int cntTab = 0;            // FROM items (or trigger rows) that matched the table name
  FromItem *pItem = nullptr; // the item of the match (or the only table match)
  NameContext *pNC = nullptr;// the scope where the name was found
  bool aliasUsed = false;    // the node became a copy of a result expression
  bool failed = false;       // an error was reported while matching
};

// Step 1 of a lookup: the FROM items of one scope.
static void resolveSearchFrom(Connection *db, FromList *pSrc, const char *zDb,
                              const char *zTab, const char *zCol, ExprNode *pExpr,
                              ResolveMatch *pM) {
  if (!pSrc) return;
  for (int i = 0; i < pSrc->nSrc; i++) {
    FromItem *pItem = &pSrc->a[i];
    TableDef *pTab = pItem->pTab;
    if (!pTab) continue;
    if (zTab) {
      if (pItem->zAlias) {
        if (!resolveNamesEqual(pItem->zAlias, zTab)) continue;
      } else {
        if (!resolveNamesEqual(pTab->zName, zTab)) continue;
        if (zDb && !resolveNamesEqual(resolveItemDbName(db, pItem), zDb)) continue;
      }
    }
    if (pM->cntTab++ == 0) {
      pExpr->iTable = pItem->iCursor;
      pM->pItem = pItem;
    }
    const int j = resolveFindColumn(pTab, zCol);
    if (j < 0) continue;
    pM->cnt++;
    pM->pItem = pItem;
    resolveBindColumn(db, pExpr, pTab, pItem->iCursor, j);
    // A column that NATURAL or USING joins with the next item's column of
    // the same name is one column, not two.
    if (i + 1 < pSrc->nSrc) {
      const FromItem *pNextItem = &pSrc->a[i + 1];
      if ((pNextItem->jointype & JOIN_NATURAL) || resolveUsingHas(pNextItem->pUsing, zCol)) i++;
    }
  }
}

// Step 2: new.C and old.C inside a trigger program.
static void resolveSearchTrigger(ParseContext *pParse, const char *zTab, const char *zCol,
                                 ExprNode *pExpr, ResolveMatch *pM) {
  TriggerFrame *pFrame = (TriggerFrame *)pParse->pTriggerStack;
  if (!pFrame || !pFrame->pTab) return;
  int iCursor;
  uint32_t *pMask;
  if (brimla3StrICmp(zTab, "new") == 0 && pFrame->newIdx >= 0) {
    iCursor = pFrame->newIdx;
    pMask = &pFrame->newColMask;
  } else if (brimla3StrICmp(zTab, "old") == 0 && pFrame->oldIdx >= 0) {
    iCursor = pFrame->oldIdx;
    pMask = &pFrame->oldColMask;
  } else {
    return;
  }
  pM->cntTab++;
  pExpr->iTable = iCursor;
  const int j = resolveFindColumn(pFrame->pTab, zCol);
  if (j < 0) return;
  pM->cnt++;
  resolveBindColumn(pParse->db, pExpr, pFrame->pTab, iCursor, j);
  pExpr->pTab = pFrame->pTab;
  *pMask |= j < 32 ? (uint32_t)1 << j : 0xffffffffu;
}

// Step 4: an alias of the scope's result columns.
static void resolveSearchAlias(NameContext *pNC, const char *zCol, ExprNode *pExpr,
                               ResolveMatch *pM) {
  ExprList *pEList = pNC->pEList;
  for (int j = 0; j < pEList->nExpr; j++) {
    if (!resolveNamesEqual(pEList->a[j].zName, zCol)) continue;
    ExprNode *pOrig = pEList->a[j].pExpr;
    if (!pNC->allowAgg && resolveHasAggregate(pOrig)) {
      brimla3ReportCompileError(pNC->pParse, "misuse of aliased aggregate %s", zCol);
      pM->failed = true;
      return;
    }
    resolveUseAlias(resolveDb(pNC), pExpr, pOrig);
    pM->cnt = 1;
    pM->aliasUsed = true;
    return;
  }
}

static void resolveReportLookup(ParseContext *pParse, const char *zReason, const char *zDb,
                                const char *zTab, const char *zCol) {
  if (zDb) {
    brimla3ReportCompileError(pParse, "%s: %s.%s.%s", zReason, zDb, zTab, zCol);
  } else if (zTab) {
    brimla3ReportCompileError(pParse, "%s: %s.%s", zReason, zTab, zCol);
  } else {
    brimla3ReportCompileError(pParse, "%s: %s", zReason, zCol);
  }
}

// The catalogue of the table a column reference reads: its table's, or for
// NEW.ROWID and OLD.ROWID that of the trigger's table. Null for subqueries.
static SchemaCatalog *resolveRefSchema(const ParseContext *pParse, const ExprNode *pExpr) {
  if (pExpr->pTab) return pExpr->pTab->pSchema;
  const TriggerFrame *pFrame = (const TriggerFrame *)pParse->pTriggerStack;
  if (!pFrame || !pFrame->pTab) return nullptr;
  if (pExpr->iTable != pFrame->newIdx && pExpr->iTable != pFrame->oldIdx) return nullptr;
  return pFrame->pTab->pSchema;
}

// Binds the name [D.][T.]C to what it names. The texts are unquoted copies
// (zDb and zTab may be null). Answers 0 on success, 1 after an error.
static int resolveLookup(NameContext *pTopNC, const char *zDb, const char *zTab,
                         const char *zCol, const Token *pColToken, ExprNode *pExpr) {
  ParseContext *pParse = pTopNC->pParse;
  Connection *db = pParse->db;
  ResolveMatch m;
  pExpr->iTable = -1;
  NameContext *pNC = pTopNC;
  for (; pNC; pNC = pNC->pNext) {
    resolveSearchFrom(db, pNC->pSrcList, zDb, zTab, zCol, pExpr, &m);
    if (m.cnt == 0 && !zDb && zTab && pParse->pTriggerStack) {
      resolveSearchTrigger(pParse, zTab, zCol, pExpr, &m);
    }
    if (m.cnt == 0 && m.cntTab == 1 && brimla3IsRowidAlias(zCol)) {
      m.cnt = 1;
      pExpr->iColumn = -1;
      pExpr->affinity = AFF_INTEGER;
    }
    if (m.cnt == 0 && !zTab && pNC->pEList) {
      resolveSearchAlias(pNC, zCol, pExpr, &m);
      if (m.failed) {
        pTopNC->nErr++;
        return 1;
      }
    }
    if (m.cnt > 0) break;
  }
  m.pNC = pNC;

  // A double-quoted word that names nothing is a string.
  if (m.cnt == 0 && !zTab && pColToken->z && pColToken->z[0] == '"') {
    pExpr->op = TK_STRING_LIT;
    return 0;
  }
  if (!m.aliasUsed) {
    brimla3ExprFree(db, pExpr->pLeft);
    brimla3ExprFree(db, pExpr->pRight);
    pExpr->pLeft = nullptr;
    pExpr->pRight = nullptr;
    pExpr->op = TK_COLUMN_REF;
  }
  if (m.cnt != 1) {
    // A column missing from a schema that may be stale: prepare checks the
    // cookies and compiles again if another connection changed the schema.
    if (m.cnt == 0) pParse->checkSchema = 1;
    resolveReportLookup(pParse, m.cnt == 0 ? "no such column" : "ambiguous column name", zDb,
                        zTab, zCol);
    pTopNC->nErr++;
    return 1;
  }
  if (m.pItem && !m.aliasUsed) {
    if (pExpr->iColumn >= 0) {
      const int bit = pExpr->iColumn < 63 ? pExpr->iColumn : 63;
      m.pItem->colUsed |= (uint64_t)1 << bit;
    }
    if (!m.pItem->pSelect) pExpr->pTab = m.pItem->pTab;
  }
  if (!m.aliasUsed) {
    // The column-read check may turn the reference into NULL, or refuse it.
    const int nParseErr = pParse->nErr;
    brimla3AuthRead(pParse, pExpr, resolveRefSchema(pParse, pExpr),
                    m.pNC ? m.pNC->pSrcList : nullptr);
    if (pParse->nErr > nParseErr) {
      pTopNC->nErr++;
      return 1;
    }
  }
  for (NameContext *p = pTopNC;; p = p->pNext) {
    p->nRef++;
    if (p == m.pNC || !p->pNext) break;
  }
  return 0;
}

// A name node: IDENT (C), STRING_LIT in double quotes or backquotes (C),
// DOT over IDENTs (T.C), or DOT over IDENT and DOT (D.T.C).
static int resolveNameNode(NameContext *pNC, ExprNode *pExpr) {
  Connection *db = resolveDb(pNC);
  const Token *pDb = nullptr;
  const Token *pTab = nullptr;
  const Token *pCol;
  if (pExpr->op == TK_DOT) {
    ExprNode *pRight = pExpr->pRight;
    if (!pExpr->pLeft || !pRight) return 1;
    if (pRight->op == TK_DOT) {
      if (!pRight->pLeft || !pRight->pRight) return 1;
      pDb = &pExpr->pLeft->token;
      pTab = &pRight->pLeft->token;
      pCol = &pRight->pRight->token;
    } else {
      pTab = &pExpr->pLeft->token;
      pCol = &pRight->token;
    }
  } else {
    pCol = &pExpr->token;
  }
  // The column token may live in a child that the lookup releases.
  const Token colToken = *pCol;
  char *zDb = brimla3TokenToName(db, pDb);
  char *zTab = brimla3TokenToName(db, pTab);
  char *zCol = brimla3TokenToName(db, pCol);
  int rc = 1;
  if (zCol && (!pDb || zDb) && (!pTab || zTab)) {
    rc = resolveLookup(pNC, zDb, zTab, zCol, &colToken, pExpr);
  }
  brimla3_free(zDb);
  brimla3_free(zTab);
  brimla3_free(zCol);
  return rc;
}

static int resolveVisit(void *pArg, ExprNode *p);

// The visitor never abandons a walk: a walk that stopped ran out of memory
// for its pending nodes.
static void resolveWalkFailed(NameContext *pNC) {
  if (pNC->pParse->db) pNC->pParse->db->mallocFailed = 1;
  pNC->nErr++;
}

// Resolves one tree inside a visit (function arguments): the same visitor,
// without touching the running height (already counted).
static void resolveNested(NameContext *pNC, ExprNode *p) {
  if (brimla3ExprWalk(p, resolveVisit, pNC)) resolveWalkFailed(pNC);
}

static int resolveFunctionCall(NameContext *pNC, ExprNode *pExpr) {
  ParseContext *pParse = pNC->pParse;
  Connection *db = pParse->db;
  ExprList *pList = pExpr->pList;
  const int n = pList ? pList->nExpr : 0;
  const char *zId = pExpr->token.z;
  const int nId = (int)pExpr->token.n;
  const uint8_t enc = db ? db->enc : (uint8_t)BRIMLA_UTF8;
  bool noSuchFunc = false;
  bool wrongNumArgs = false;
  bool isAgg = false;
  FunctionDef *pDef = db ? brimla3FunctionFind(db, zId, nId, n, enc, 0) : nullptr;
  if (pDef) {
    isAgg = pDef->xFunc == nullptr;
  } else {
    pDef = db ? brimla3FunctionFind(db, zId, nId, -1, enc, 0) : nullptr;
    if (pDef) {
      wrongNumArgs = true;
    } else {
      noSuchFunc = true;
    }
  }
  if (pDef && !(db && db->loadingSchema)) {
    const int auth = brimla3AuthCheck(pParse, kAuthActionFunction, nullptr, pDef->zName, nullptr);
    if (auth != BRIMLA_OK) {
      if (auth == kAuthDeny) {
        brimla3ReportCompileError(pParse, "not authorized to use function: %s", pDef->zName);
        pNC->nErr++;
      }
      brimla3ExprListFree(db, pExpr->pList);
      pExpr->pList = nullptr;
      pExpr->op = TK_NULL;
      return WALK_SKIP;
    }
  }
  if (noSuchFunc) {
    brimla3ReportCompileError(pParse, "no such function: %.*s", nId, zId);
    pNC->nErr++;
  } else if (isAgg && !pNC->allowAgg) {
    brimla3ReportCompileError(pParse, "misuse of aggregate function %.*s()", nId, zId);
    pNC->nErr++;
    isAgg = false;
  } else if (wrongNumArgs) {
    brimla3ReportCompileError(pParse, "wrong number of arguments to function %.*s()", nId, zId);
    pNC->nErr++;
  }
  const uint8_t savedAllowAgg = pNC->allowAgg;
  if (isAgg) {
    pExpr->op = TK_AGG_FUNCTION;
    pNC->hasAgg = 1;
    pNC->allowAgg = 0;  // no aggregate inside an aggregate
  }
  for (int i = 0; pNC->nErr == 0 && i < n; i++) resolveNested(pNC, pList->a[i].pExpr);
  if (isAgg) pNC->allowAgg = savedAllowAgg;
  return WALK_SKIP;
}

static int resolveSubquery(NameContext *pNC, ExprNode *pExpr) {
  ParseContext *pParse = pNC->pParse;
  if (pNC->isCheck) {
    brimla3ReportCompileError(pParse, "subqueries prohibited in CHECK constraints");
    pNC->nErr++;
    return WALK_SKIP;
  }
  const int nRef = pNC->nRef;
  if (brimla3SelectResolve(pParse, pExpr->pSelect, pNC)) pNC->nErr++;
  if (pNC->nRef != nRef) pExpr->flags |= EP_Correlated;
  return WALK_CONTINUE;
}

static int resolveVisit(void *pArg, ExprNode *p) {
  NameContext *pNC = (NameContext *)pArg;
  if (p->flags & EP_Resolved) return WALK_SKIP;
  p->flags |= EP_Resolved;
  switch (p->op) {
    case TK_EXISTS:
    case TK_IN:
    case TK_SELECT:
      if (p->pSelect) return resolveSubquery(pNC, p);
      return WALK_CONTINUE;
    case TK_STRING_LIT:
      if (p->token.z && p->token.z[0] == '\'') return WALK_CONTINUE;
      resolveNameNode(pNC, p);
      return WALK_SKIP;
    case TK_IDENT:
    case TK_DOT:
      resolveNameNode(pNC, p);
      return WALK_SKIP;
    case TK_PARAMETER:
      if (pNC->isCheck) {
        brimla3ReportCompileError(pNC->pParse, "parameters prohibited in CHECK constraints");
        pNC->nErr++;
      }
      return WALK_CONTINUE;
    case TK_FUNCTION_CALL:
    case TK_CONST_FUNCTION:
      return resolveFunctionCall(pNC, p);
    default:
      return WALK_CONTINUE;
  }
}

int brimla3ResolveExpr(NameContext *pNC, ExprNode *pExpr) {
  if (!pExpr) return 0;
  ParseContext *pParse = pNC->pParse;
  if (pParse->db && pParse->db->mallocFailed) return 0;
  const int height = pExpr->nHeight;
  pParse->nHeight += height;
  if (pParse->nHeight > MAX_EXPR_DEPTH) {
    brimla3ReportCompileError(pParse, "Expression tree is too large (maximum depth %d)",
                              MAX_EXPR_DEPTH);
    pParse->nHeight -= height;
    pNC->nErr++;
    pExpr->flags |= EP_ErrorSeen;
    return 1;
  }
  const uint8_t savedHasAgg = pNC->hasAgg;
  const int nErr = pNC->nErr;
  const int nParseErr = pParse->nErr;
  pNC->hasAgg = 0;
  if (brimla3ExprWalk(pExpr, resolveVisit, pNC)) resolveWalkFailed(pNC);
  pParse->nHeight -= height;
  if (pNC->nErr > nErr || pParse->nErr > nParseErr) {
    pExpr->flags |= EP_ErrorSeen;
    pNC->hasAgg |= savedHasAgg;
    return 1;
  }
  if (pNC->hasAgg) {
    pExpr->flags |= EP_HasAggregate;
  } else {
    pNC->hasAgg = savedHasAgg;
  }
  return 0;
}

int brimla3ResolveExprList(NameContext *pNC, ExprList *pList) {
  if (!pList) return 0;
  for (int i = 0; i < pList->nExpr; i++) {
    if (brimla3ResolveExpr(pNC, pList->a[i].pExpr)) return 1;
  }
  return 0;
}
