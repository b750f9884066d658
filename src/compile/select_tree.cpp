// The parsed form of a query: FROM lists, name lists and SELECT arms, with
// their constructors, deep copies and release; the join-type words.
//
// As with expressions, constructors tolerate exhausted memory by releasing
// what they were handed and returning null.
#include <cstring>

#include "api/connection.h"
#include "compile/compile.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/printf.h"

// Builds, duplicates and releases the linked structures of a SELECT arm. The list builders append
// one entry per call and return the list, which is also freed when growing it fails, so a caller
// must go on with the returned pointer. Copying and freeing recurse through one another, because
// an arm owns a FROM list whose items may own a subquery, itself an arm. The exception to deep
// copying is the TableDef, which copies share through its reference count.
static Connection *selectDb(ParseContext *pParse) { return pParse ? pParse->db : nullptr; }

// ---- FromList ----------------------------------------------------------------------

static void fromItemClear(Connection *db, FromItem *pItem) {
  // Items lie inside the list's array, so only what an item points to is released here; the array
  // itself goes in brimla3FromListFree.
  brimla3_free(pItem->zDatabase);
  brimla3_free(pItem->zName);
  brimla3_free(pItem->zAlias);
  brimla3TableDefFree(db, pItem->pTab);
  brimla3SelectStmtFree(db, pItem->pSelect);
  brimla3ExprFree(db, pItem->pOn);
  brimla3NameListFree(db, pItem->pUsing);
}

// Appends one item and returns the list, creating it when pList is null. On failure the whole list
// is already freed, so the old pointer must not be used again.
FromList *brimla3FromListAdd(ParseContext *pParse, FromList *pList, const Token *pFirst,
                             const Token *pSecond) {
  Connection *db = selectDb(pParse);
  if (!pList) {
    pList = (FromList *)brimla3DbMallocZero(db, (int)sizeof(FromList));
    if (!pList) return nullptr;
  }
  if (pList->nSrc >= pList->nAlloc) {
    // A capacity below 16384 doubles to at most 32766, which fits int16_t; 16384 would become
    // 32768 and overflow it.
    if (pList->nAlloc >= 16384) {
      // The counts are 16 bits wide; far beyond any usable join.
      brimla3ReportCompileError(pParse, "too many terms in FROM clause");
      brimla3FromListFree(db, pList);
      return nullptr;
    }
    int nNew = pList->nAlloc ? pList->nAlloc * 2 : 1;
    // The result goes to aNew first, because the failure branch still reaches the old array
    // through pList->a to free the items in it.
    FromItem *aNew = (FromItem *)brimla3DbRealloc(db, pList->a, nNew * (int)sizeof(FromItem));
    if (!aNew) {
      brimla3FromListFree(db, pList);
      return nullptr;
    }
    pList->a = aNew;
    pList->nAlloc = (int16_t)nNew;
  }
  FromItem *pItem = &pList->a[pList->nSrc++];
  // The slot may hold leftover bytes after the realloc. Fields not set below must be null, since
  // fromItemClear later frees them all.
  memset(pItem, 0, sizeof *pItem);
  pItem->iCursor = -1;
  // With two names the first is the database: main.t1 gives zDatabase "main" and zName "t1", while
  // t1 alone leaves zDatabase null.
  if (pSecond && pSecond->z && pSecond->n > 0) {
    pItem->zDatabase = brimla3TokenToName(db, pFirst);
    pItem->zName = brimla3TokenToName(db, pSecond);
  } else {
    pItem->zName = brimla3TokenToName(db, pFirst);
  }
  return pList;
}

// Takes ownership of pSubquery, pOn and pUsing whether or not it succeeds. On failure only these
// three remain to be released, as brimla3FromListAdd has already dropped the list.
FromList *brimla3FromListAddTerm(ParseContext *pParse, FromList *pList, const Token *pFirst,
                                 const Token *pSecond, const Token *pAlias,
                                 SelectStmt *pSubquery, ExprNode *pOn, NameList *pUsing) {
  Connection *db = selectDb(pParse);
  pList = brimla3FromListAdd(pParse, pList, pFirst, pSecond);
  if (!pList) {
    brimla3ExprFree(db, pOn);
    brimla3NameListFree(db, pUsing);
    brimla3SelectStmtFree(db, pSubquery);
    return nullptr;
  }
  FromItem *pItem = &pList->a[pList->nSrc - 1];
  if (pAlias && pAlias->z && pAlias->n > 0) pItem->zAlias = brimla3TokenToName(db, pAlias);
  pItem->pSelect = pSubquery;
  pItem->pOn = pOn;
  pItem->pUsing = pUsing;
  return pList;
}

// Moves each join type from the term on the operator's left to the term on its right: [LEFT,
// INNER, 0] becomes [0, LEFT, INNER]. The last term's old value is dropped. Run it once per list,
// since a second call would shift the types again.
void brimla3FromListShiftJoins(FromList *p) {
  if (!p || p->nSrc == 0) return;
  // Runs from the end so that each value is read before it is overwritten; going upwards would
  // spread the first type over all terms.
  for (int i = p->nSrc - 1; i > 0; i--) p->a[i].jointype = p->a[i - 1].jointype;
  p->a[0].jointype = 0;
}

// Combines up to three join words into one bit mask, so their order does not matter: "natural
// left" gives NATURAL, LEFT and OUTER. No words give 0. After an error is reported the result is
// JOIN_INNER, so the caller still gets a usable type.
int brimla3JoinTypeFromWords(ParseContext *pParse, const Token *pA, const Token *pB,
                             const Token *pC) {
  static constexpr struct {
    const char *zWord;
    uint8_t n;
    uint8_t code;
  } kJoinWords[] = {
      {"natural", 7, JOIN_NATURAL},
      {"left", 4, JOIN_LEFT | JOIN_OUTER},
      {"right", 5, JOIN_RIGHT | JOIN_OUTER},
      {"full", 4, JOIN_LEFT | JOIN_RIGHT | JOIN_OUTER},
      {"outer", 5, JOIN_OUTER},
      {"inner", 5, JOIN_INNER},
      {"cross", 5, JOIN_INNER | JOIN_CROSS},
  };
  const Token *apWord[3] = {pA, pB, pC};
  int jointype = 0;
  for (const Token *p : apWord) {
    if (!p || !p->z) continue;
    // Stays in place when no table entry matches, so a single unknown word spoils the whole mask.
    int code = JOIN_ERROR;
    for (const auto &w : kJoinWords) {
      // Lengths are compared first, so neither a prefix such as "lef" nor a longer word such as
      // "lefty" matches "left".
      if (p->n == w.n && brimla3StrNICmp(p->z, w.zWord, w.n) == 0) {
        code = w.code;
        break;
      }
    }
    jointype |= code;
  }
  // INNER and OUTER exclude each other, which rejects "left inner" and also "cross outer", because
  // cross carries the INNER bit.
  if ((jointype & (JOIN_INNER | JOIN_OUTER)) == (JOIN_INNER | JOIN_OUTER) ||
      (jointype & JOIN_ERROR) != 0) {
    Token empty{};
    brimla3ReportCompileError(pParse, "unknown or unsupported join type: %T%s%T%s%T",
                              pA ? pA : &empty, (pB && pB->z) ? " " : "", (pB && pB->z) ? pB : &empty,
                              (pC && pC->z) ? " " : "", (pC && pC->z) ? pC : &empty);
    jointype = JOIN_INNER;
  } else if (jointype & JOIN_RIGHT) {
    // FULL lands here too, since its mask contains JOIN_RIGHT.
    brimla3ReportCompileError(pParse, "RIGHT and FULL OUTER JOINs are not currently supported");
    jointype = JOIN_INNER;
  }
  return jointype;
}

void brimla3FromListFree(Connection *db, FromList *p) {
  if (!p) return;
  // Stops at nSrc, not nAlloc: slots past nSrc were never initialised and hold no pointers to
  // free.
  for (int i = 0; i < p->nSrc; i++) fromItemClear(db, &p->a[i]);
  brimla3_free(p->a);
  brimla3_free(p);
}

FromList *brimla3FromListCopy(Connection *db, const FromList *p) {
  if (!p) return nullptr;
  FromList *pNew = (FromList *)brimla3DbMallocZero(db, (int)sizeof(FromList));
  if (!pNew) return nullptr;
  if (p->nSrc > 0) {
    pNew->a = (FromItem *)brimla3DbMallocZero(db, p->nSrc * (int)sizeof(FromItem));
    if (!pNew->a) {
      brimla3_free(pNew);
      return nullptr;
    }
  }
  // The capacity is exact, so a later brimla3FromListAdd on the copy grows the array before it
  // writes.
  pNew->nAlloc = p->nSrc;
  for (int i = 0; i < p->nSrc; i++) {
    FromItem *pTo = &pNew->a[i];
    const FromItem *pFrom = &p->a[i];
    pTo->zDatabase = brimla3DbStrDup(db, pFrom->zDatabase);
    pTo->zName = brimla3DbStrDup(db, pFrom->zName);
    pTo->zAlias = brimla3DbStrDup(db, pFrom->zAlias);
    pTo->jointype = pFrom->jointype;
    pTo->iCursor = pFrom->iCursor;
    pTo->isPopulated = pFrom->isPopulated;
    pTo->colUsed = pFrom->colUsed;
    // The copy shares the TableDef and counts its own reference.
    pTo->pTab = pFrom->pTab;
    // Each list gives up one reference when freed; without this count, freeing one list could
    // destroy a table the other still uses.
    if (pTo->pTab) pTo->pTab->nRef++;
    pTo->pSelect = brimla3SelectStmtCopy(db, pFrom->pSelect);
    pTo->pOn = brimla3ExprCopy(db, pFrom->pOn);
    pTo->pUsing = brimla3NameListCopy(db, pFrom->pUsing);
    pNew->nSrc++;
  }
  return pNew;
}

// The formatter's %S directive asks for the names of item i of a FromList.
SrcItemName brimla3SrcItemName(const void *pSrc, int i) {
  SrcItemName names = {nullptr, nullptr};
  const FromList *p = (const FromList *)pSrc;
  // An index out of range or a null list yields two null names. The names returned still belong to
  // the list and must not be freed or outlive it.
  if (p && i >= 0 && i < p->nSrc) {
    names.zDatabase = p->a[i].zDatabase;
    names.zName = p->a[i].zName;
  }
  return names;
}

// ---- NameList ------------------------------------------------------------------------

NameList *brimla3NameListAdd(ParseContext *pParse, NameList *pList, const Token *pName) {
  Connection *db = selectDb(pParse);
  if (!pList) {
    pList = (NameList *)brimla3DbMallocZero(db, (int)sizeof(NameList));
    if (!pList) return nullptr;
  }
  if (pList->nId >= pList->nAlloc) {
    // Capacities run 5, 10, 20 and so on, or double from the exact size when the list is a copy.
    int nNew = pList->nAlloc ? pList->nAlloc * 2 : 5;
    NameListItem *aNew =
        (NameListItem *)brimla3DbRealloc(db, pList->a, nNew * (int)sizeof(NameListItem));
    if (!aNew) {
      brimla3NameListFree(db, pList);
      return nullptr;
    }
    pList->a = aNew;
    pList->nAlloc = nNew;
  }
  NameListItem *pItem = &pList->a[pList->nId++];
  pItem->zName = brimla3TokenToName(db, pName);
  // Set by hand because this slot, unlike one in a FROM list, is not cleared first.
  pItem->idx = 0;
  return pList;
}

void brimla3NameListFree(Connection *, NameList *p) {
  if (!p) return;
  for (int i = 0; i < p->nId; i++) brimla3_free(p->a[i].zName);
  brimla3_free(p->a);
  brimla3_free(p);
}

NameList *brimla3NameListCopy(Connection *db, const NameList *p) {
  if (!p) return nullptr;
  NameList *pNew = (NameList *)brimla3DbMallocZero(db, (int)sizeof(NameList));
  if (!pNew) return nullptr;
  if (p->nId > 0) {
    pNew->a = (NameListItem *)brimla3DbMallocZero(db, p->nId * (int)sizeof(NameListItem));
    if (!pNew->a) {
      brimla3_free(pNew);
      return nullptr;
    }
  }
  pNew->nAlloc = p->nId;
  for (int i = 0; i < p->nId; i++) {
    pNew->a[i].zName = brimla3DbStrDup(db, p->a[i].zName);
    pNew->a[i].idx = p->a[i].idx;
    pNew->nId++;
  }
  return pNew;
}

// ---- SelectStmt ------------------------------------------------------------------------

SelectStmt *brimla3SelectStmtNew(ParseContext *pParse, ExprList *pEList, FromList *pSrc,
                                 ExprNode *pWhere, ExprList *pGroupBy, ExprNode *pHaving,
                                 ExprList *pOrderBy, int isDistinct, ExprNode *pLimit,
                                 ExprNode *pOffset) {
  // Takes ownership of all the trees passed in, even on failure. pPrior stays null from the zeroed
  // allocation, so joining arms into a compound is left to the caller.
  Connection *db = selectDb(pParse);
  SelectStmt *p = (SelectStmt *)brimla3DbMallocZero(db, (int)sizeof(SelectStmt));
  if (p && !pEList) {
    // No result list: all columns ("*").
    pEList = brimla3ExprListAdd(pParse, nullptr,
                                brimla3ExprNew(pParse, TK_ALL, nullptr, nullptr, nullptr), nullptr);
  }
  // A query without FROM gets an empty list, so a finished arm has a non-null pSrc with nSrc 0.
  if (p && !pSrc) pSrc = (FromList *)brimla3DbMallocZero(db, (int)sizeof(FromList));
  if (!p || !pEList || !pSrc) {
    // Nothing is attached to p yet, so it is freed on its own and each argument separately.
    brimla3_free(p);
    brimla3ExprListFree(db, pEList);
    brimla3FromListFree(db, pSrc);
    brimla3ExprFree(db, pWhere);
    brimla3ExprListFree(db, pGroupBy);
    brimla3ExprFree(db, pHaving);
    brimla3ExprListFree(db, pOrderBy);
    brimla3ExprFree(db, pLimit);
    brimla3ExprFree(db, pOffset);
    return nullptr;
  }
  p->pEList = pEList;
  p->pSrc = pSrc;
  p->pWhere = pWhere;
  p->pGroupBy = pGroupBy;
  p->pHaving = pHaving;
  p->pOrderBy = pOrderBy;
  p->isDistinct = (uint8_t)(isDistinct != 0);
  p->op = TK_SELECT;
  p->pLimit = pLimit;
  p->pOffset = pOffset;
  p->iLimit = -1;
  p->iOffset = -1;
  for (int &addr : p->addrOpenEphm) addr = -1;
  return p;
}

void brimla3SelectStmtFree(Connection *db, SelectStmt *p) {
  // Compound chains hang off pPrior and may be long: release them in a loop.
  while (p) {
    // Read before p is freed. pNext is not followed, because it points back to the arm that holds
    // this one through pPrior and was released just before.
    SelectStmt *pPrior = p->pPrior;
    brimla3ExprListFree(db, p->pEList);
    brimla3FromListFree(db, p->pSrc);
    brimla3ExprFree(db, p->pWhere);
    brimla3ExprListFree(db, p->pGroupBy);
    brimla3ExprFree(db, p->pHaving);
    brimla3ExprListFree(db, p->pOrderBy);
    brimla3ExprFree(db, p->pLimit);
    brimla3ExprFree(db, p->pOffset);
    brimla3_free(p);
    p = pPrior;
  }
}

SelectStmt *brimla3SelectStmtCopy(Connection *db, const SelectStmt *p) {
  if (!p) return nullptr;
  SelectStmt *pNew = (SelectStmt *)brimla3DbMallocZero(db, (int)sizeof(SelectStmt));
  if (!pNew) return nullptr;
  pNew->pEList = brimla3ExprListCopy(db, p->pEList);
  pNew->pSrc = brimla3FromListCopy(db, p->pSrc);
  pNew->pWhere = brimla3ExprCopy(db, p->pWhere);
  pNew->pGroupBy = brimla3ExprListCopy(db, p->pGroupBy);
  pNew->pHaving = brimla3ExprCopy(db, p->pHaving);
  pNew->pOrderBy = brimla3ExprListCopy(db, p->pOrderBy);
  pNew->op = p->op;
  pNew->isDistinct = p->isDistinct;
  // Carried over so that brimla3SelectResolve returns at once on a copy of an arm that is already
  // resolved.
  pNew->isResolved = p->isResolved;
  pNew->isAgg = p->isAgg;
  // This flag, the limit fields and the addresses below are reset rather than copied, as they
  // describe the code generated for one compilation. pNext also stays null;
  // brimla3BindCompoundOrder sets it again from the pPrior chain.
  pNew->usesEphemeral = 0;
  pNew->disallowOrderBy = p->disallowOrderBy;
  pNew->pPrior = brimla3SelectStmtCopy(db, p->pPrior);
  pNew->pLimit = brimla3ExprCopy(db, p->pLimit);
  pNew->pOffset = brimla3ExprCopy(db, p->pOffset);
  pNew->iLimit = -1;
  pNew->iOffset = -1;
  for (int &addr : pNew->addrOpenEphm) addr = -1;
  return pNew;
}
