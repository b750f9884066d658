// Expression trees and expression lists: construction, parameter numbering,
// spans and collations, deep copies and release.
//
// Constructors accept null inputs and tolerate exhausted memory: on failure
// they release everything they were handed and return null (the
// Connection's mallocFailed flag then makes the statement fail), so the
// parser's reductions need no error paths of their own.
#include <cstring>

#include "api/connection.h"
#include "compile/compile.h"
#include "util/mem.h"

static Connection *exprDb(ParseContext *pParse) { return pParse ? pParse->db : nullptr; }

// Larger of *pHeight and the height of p.
static void exprHeightOf(const ExprNode *p, int *pHeight) {
  if (p && p->nHeight > *pHeight) *pHeight = p->nHeight;
}

static void exprListHeightOf(const ExprList *p, int *pHeight) {
  if (!p) return;
  for (int i = 0; i < p->nExpr; i++) exprHeightOf(p->a[i].pExpr, pHeight);
}

// The tallest expression of a query and of its earlier compound arms.
static void exprSelectHeightOf(const SelectStmt *p, int *pHeight) {
  for (; p; p = p->pPrior) {
    exprListHeightOf(p->pEList, pHeight);
    exprHeightOf(p->pWhere, pHeight);
    exprListHeightOf(p->pGroupBy, pHeight);
    exprHeightOf(p->pHaving, pHeight);
    exprListHeightOf(p->pOrderBy, pHeight);
    exprHeightOf(p->pLimit, pHeight);
    exprHeightOf(p->pOffset, pHeight);
  }
}

void brimla3ExprUpdateHeight(ExprNode *p) {
  if (!p) return;
  int h = 0;
  exprHeightOf(p->pLeft, &h);
  exprHeightOf(p->pRight, &h);
  exprListHeightOf(p->pList, &h);
  exprSelectHeightOf(p->pSelect, &h);
  p->nHeight = h + 1;
}

void brimla3ExprSetSpan(ExprNode *pExpr, const Token *pFirst, const Token *pLast) {
  if (!pExpr || !pFirst || !pLast || !pFirst->z || !pLast->z) return;
  if (pFirst->dyn || pLast->dyn) {
    pExpr->span = Token{};
    return;
  }
  if (pLast->z + pLast->n < pFirst->z) return;
  pExpr->span.z = pFirst->z;
  pExpr->span.n = (unsigned)((pLast->z + pLast->n) - pFirst->z);
  pExpr->span.dyn = 0;
}

ExprNode *brimla3ExprNew(ParseContext *pParse, int op, ExprNode *pLeft, ExprNode *pRight,
                         const Token *pToken) {
  Connection *db = exprDb(pParse);
  ExprNode *p = (ExprNode *)brimla3DbMallocZero(db, (int)sizeof(ExprNode));
  if (!p) {
    brimla3ExprFree(db, pLeft);
    brimla3ExprFree(db, pRight);
    return nullptr;
  }
  p->op = (uint8_t)op;
  p->pLeft = pLeft;
  p->pRight = pRight;
  p->iTable = -1;
  p->iAgg = -1;
  if (pToken) {
    p->token = *pToken;
    p->token.dyn = 0;
    p->span = p->token;
  } else if (pLeft && pRight) {
    brimla3ExprSetSpan(p, &pLeft->span, &pRight->span);
    if (pRight->flags & EP_ExplicitCollation) {
      p->pColl = pRight->pColl;
      p->flags |= EP_ExplicitCollation;
    }
  }
  // The left operand's explicit collation wins over the right one's.
  if (pLeft && (pLeft->flags & EP_ExplicitCollation)) {
    p->pColl = pLeft->pColl;
    p->flags |= EP_ExplicitCollation;
  }
  brimla3ExprUpdateHeight(p);
  return p;
}

ExprNode *brimla3ExprFunctionCall(ParseContext *pParse, ExprList *pList, const Token *pName) {
  ExprNode *p = brimla3ExprNew(pParse, TK_FUNCTION_CALL, nullptr, nullptr, pName);
  if (!p) {
    brimla3ExprListFree(exprDb(pParse), pList);
    return nullptr;
  }
  p->pList = pList;
  brimla3ExprUpdateHeight(p);
  return p;
}

ExprNode *brimla3ExprRegisterRef(ParseContext *pParse, const Token *pToken) {
  // Register references are only meaningful in statements the engine
  // generates itself (nested parses), never in user text.
  if (!pParse->nested) {
    brimla3ReportCompileError(pParse, "near \"%T\": syntax error", pToken);
    return brimla3ExprNew(pParse, TK_NULL, nullptr, nullptr, pToken);
  }
  if (!pParse->pVdbe) return nullptr;
  ExprNode *p = brimla3ExprNew(pParse, TK_REGISTER_REF, nullptr, nullptr, pToken);
  if (p) {
    int v = 0;
    for (unsigned i = 1; i < pToken->n && v < 100000000; i++) v = v * 10 + (pToken->z[i] - '0');
    p->iTable = v;
  }
  return p;
}

ExprNode *brimla3ExprJoinAnd(ParseContext *pParse, ExprNode *pLeft, ExprNode *pRight) {
  if (!pLeft) return pRight;
  if (!pRight) return pLeft;
  return brimla3ExprNew(pParse, TK_AND, pLeft, pRight, nullptr);
}

ExprNode *brimla3ExprSetCollation(ParseContext *pParse, ExprNode *pExpr, const Token *pName) {
  if (!pExpr) return nullptr;
  char *zName = brimla3TokenToName(exprDb(pParse), pName);
  if (!zName) return pExpr;
  CollSeq *pColl = brimla3CollSeqLocate(pParse, zName, (int)strlen(zName));
  if (pColl) {
    pExpr->pColl = pColl;
    pExpr->flags |= EP_ExplicitCollation;
  }
  brimla3_free(zName);
  return pExpr;
}

void brimla3ExprNumberVariable(ParseContext *pParse, ExprNode *pExpr) {
  if (!pExpr) return;
  const char *z = pExpr->token.z;
  int n = (int)pExpr->token.n;
  if (!z || n == 0) return;
  if (n == 1) {
    // "?" alone: the next number.
    pExpr->iTable = ++pParse->nVar;
  } else if (z[0] == '?') {
    // "?NNN": that number. Long digit runs are clamped so they stay out of
    // range rather than wrapping around.
    long long v = 0;
    for (int i = 1; i < n; i++) {
      v = v * 10 + (z[i] - '0');
      if (v > 1000000000LL) v = 1000000000LL;
    }
    if (v < 1 || v > MAX_VARIABLE_NUMBER) {
      brimla3ReportCompileError(pParse, "variable number must be between ?1 and ?%d",
                                MAX_VARIABLE_NUMBER);
    }
    pExpr->iTable = (int)v;
    if (v > pParse->nVar) pParse->nVar = (int)v;
  } else {
    // A named parameter: the number of an earlier one with the same text,
    // prefix included, else the next number.
    int i;
    for (i = 0; i < pParse->nVarExpr; i++) {
      const VarName *pv = &pParse->aVarName[i];
      if (pv->n == n && memcmp(pv->z, z, (size_t)n) == 0) {
        pExpr->iTable = pv->iVar;
        break;
      }
    }
    if (i >= pParse->nVarExpr) {
      pExpr->iTable = ++pParse->nVar;
      if (pParse->nVarExpr >= pParse->nVarExprAlloc) {
        int nNew = pParse->nVarExprAlloc * 2 + 10;
        VarName *aNew = (VarName *)brimla3DbRealloc(exprDb(pParse), pParse->aVarName,
                                                    nNew * (int)sizeof(VarName));
        if (aNew) {
          pParse->aVarName = aNew;
          pParse->nVarExprAlloc = nNew;
        }
      }
      if (pParse->nVarExpr < pParse->nVarExprAlloc) {
        VarName *pv = &pParse->aVarName[pParse->nVarExpr++];
        pv->z = z;
        pv->n = n;
        pv->iVar = pExpr->iTable;
      }
    }
  }
  if (pParse->nErr == 0 && pParse->nVar > MAX_VARIABLE_NUMBER) {
    brimla3ReportCompileError(pParse, "too many SQL variables");
  }
}

void brimla3ExprFree(Connection *db, ExprNode *p) {
  // Left-deep chains ("1+1+...+1") can be far deeper than the parser stack,
  // so the left operand is followed in a loop rather than by recursion.
  while (p) {
    ExprNode *pLeft = p->pLeft;
    brimla3ExprFree(db, p->pRight);
    brimla3ExprListFree(db, p->pList);
    brimla3SelectStmtFree(db, p->pSelect);
    if (p->token.dyn) brimla3_free((void *)p->token.z);
    brimla3_free(p);
    p = pLeft;
  }
}

// An owned copy of the token's text (dyn set), or an empty token.
static Token exprCopyToken(Connection *db, const Token &t) {
  Token out{};
  if (!t.z) return out;
  char *z = brimla3DbStrNDup(db, t.z, (int)t.n);
  if (!z) return out;
  out.z = z;
  out.n = t.n;
  out.dyn = 1;
  return out;
}

ExprNode *brimla3ExprCopy(Connection *db, const ExprNode *p) {
  // Copied node by node down the left spine (see brimla3ExprFree); a failed
  // allocation ends the copy there, with mallocFailed set on db.
  ExprNode *pRoot = nullptr;
  ExprNode **ppNext = &pRoot;
  for (; p; p = p->pLeft) {
    ExprNode *pNew = (ExprNode *)brimla3DbMallocRaw(db, (int)sizeof(ExprNode));
    if (!pNew) break;
    memcpy(pNew, p, sizeof(ExprNode));
    pNew->token = exprCopyToken(db, p->token);
    pNew->span = Token{};
    pNew->pLeft = nullptr;
    pNew->pRight = brimla3ExprCopy(db, p->pRight);
    pNew->pList = brimla3ExprListCopy(db, p->pList);
    pNew->pSelect = brimla3SelectStmtCopy(db, p->pSelect);
    *ppNext = pNew;
    ppNext = &pNew->pLeft;
  }
  return pRoot;
}

void brimla3ExprUnquote(Connection *db, ExprNode *p) {
  if (!p || (p->flags & EP_Unquoted) || !p->token.z) return;
  if (!p->token.dyn) {
    Token t = exprCopyToken(db, p->token);
    if (!t.z) return;
    p->token = t;
  }
  char *z = (char *)p->token.z;
  brimla3Unquote(z);
  p->token.n = (unsigned)strlen(z);
  p->flags |= EP_Unquoted;
}

void brimla3Unquote(char *z) {
  if (!z) return;
  char quote;
  switch (z[0]) {
    case '\'': quote = '\''; break;
    case '"': quote = '"'; break;
    case '`': quote = '`'; break;
    case '[': quote = ']'; break;
    default: return;
  }
  int j = 0;
  for (int i = 1; z[i]; i++) {
    if (z[i] == quote) {
      if (z[i + 1] == quote) {
        z[j++] = quote;
        i++;
      } else {
        break;
      }
    } else {
      z[j++] = z[i];
    }
  }
  z[j] = 0;
}

char *brimla3TokenToName(Connection *db, const Token *pName) {
  if (!pName || !pName->z) return nullptr;
  char *z = brimla3DbStrNDup(db, pName->z, (int)pName->n);
  brimla3Unquote(z);
  return z;
}

// ---- ExprList ------------------------------------------------------------------

ExprList *brimla3ExprListAdd(ParseContext *pParse, ExprList *pList, ExprNode *pExpr,
                             const Token *pName) {
  Connection *db = exprDb(pParse);
  if (!pExpr && !pName) return pList;
  if (!pList) {
    pList = (ExprList *)brimla3DbMallocZero(db, (int)sizeof(ExprList));
    if (!pList) {
      brimla3ExprFree(db, pExpr);
      return nullptr;
    }
  }
  if (pList->nExpr >= pList->nAlloc) {
    int nNew = (pList->nAlloc + 2) * 2;
    ExprListItem *aNew =
        (ExprListItem *)brimla3DbRealloc(db, pList->a, nNew * (int)sizeof(ExprListItem));
    if (!aNew) {
      brimla3ExprFree(db, pExpr);
      brimla3ExprListFree(db, pList);
      return nullptr;
    }
    pList->a = aNew;
    pList->nAlloc = nNew;
  }
  ExprListItem *pItem = &pList->a[pList->nExpr++];
  memset(pItem, 0, sizeof *pItem);
  pItem->pExpr = pExpr;
  pItem->zName = pName ? brimla3TokenToName(db, pName) : nullptr;
  return pList;
}

void brimla3ExprListLimit(ParseContext *pParse, ExprList *pList, int limit, const char *zWord) {
  if (pList && pList->nExpr > limit) {
    brimla3ReportCompileError(pParse, "too many columns in %s", zWord);
  }
}

void brimla3ExprListFree(Connection *db, ExprList *p) {
  if (!p) return;
  for (int i = 0; i < p->nExpr; i++) {
    brimla3ExprFree(db, p->a[i].pExpr);
    brimla3_free(p->a[i].zName);
  }
  brimla3_free(p->a);
  brimla3_free(p);
}

ExprList *brimla3ExprListCopy(Connection *db, const ExprList *p) {
  if (!p) return nullptr;
  ExprList *pNew = (ExprList *)brimla3DbMallocZero(db, (int)sizeof(ExprList));
  if (!pNew) return nullptr;
  if (p->nExpr > 0) {
    pNew->a = (ExprListItem *)brimla3DbMallocZero(db, p->nExpr * (int)sizeof(ExprListItem));
    if (!pNew->a) {
      brimla3_free(pNew);
      return nullptr;
    }
  }
  pNew->nAlloc = p->nExpr;
  for (int i = 0; i < p->nExpr; i++) {
    ExprListItem *pTo = &pNew->a[i];
    const ExprListItem *pFrom = &p->a[i];
    pTo->pExpr = brimla3ExprCopy(db, pFrom->pExpr);
    pTo->zName = brimla3DbStrDup(db, pFrom->zName);
    pTo->sortOrder = pFrom->sortOrder;
    pTo->isAgg = pFrom->isAgg;
    pTo->done = 0;
    pNew->nExpr++;
  }
  return pNew;
}
