// Affinity and collating sequences of expressions and comparisons.
//
// Affinity letters: 'a' TEXT, 'b' NONE, 'c' NUMERIC, 'd' INTEGER, 'e' REAL;
// 0 on a node means the value was computed or written literally and has no
// affinity of its own.
#include <cstring>

#include "api/api.h"
#include "compile/expr.h"
#include "vm/value.h"

// Settles how the two sides of an SQL comparison are converted and which collating sequence orders
// them. A declared type name is scanned into an affinity letter, which casts reuse; the letters of
// both operands are then merged into one, and that one decides whether an index can serve the
// comparison. Collations are looked up separately, and an unusable one is reported through pParse,
// so a null result means either no collation or an error already counted there.
char brimla3AffinityOfTypeName(const char *zType, int n) {
  char aff = AFF_NUMERIC;
  uint32_t window = 0;
  // The last four bytes, case-folded, as one word: 'c','h','a','r' -> "char".
  constexpr auto word = [](const char (&s)[5]) constexpr {
    return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) |
           ((uint32_t)(uint8_t)s[2] << 8) | (uint32_t)(uint8_t)s[3];
  };
  if (!zType) return aff;
  for (int i = 0; i < n && zType[i]; i++) {
    unsigned char c = (unsigned char)zType[i];
    if (c >= 'A' && c <= 'Z') c = (unsigned char)(c + 'a' - 'A');
    window = (window << 8) | c;
    if (window == word("char") || window == word("clob") || window == word("text")) {
      aff = AFF_TEXT;
    } else if (window == word("blob") && (aff == AFF_NUMERIC || aff == AFF_REAL)) {
      // Replaces only NUMERIC or REAL, so a text match found earlier stands: "textblob" stays
      // TEXT.
      aff = AFF_NONE;
    } else if ((window == word("real") || window == word("floa") || window == word("doub")) &&
               aff == AFF_NUMERIC) {
      aff = AFF_REAL;
    } else if ((window & 0x00ffffff) == (word("xint") & 0x00ffffff)) {
      // Three letters are enough and the scan ends here, overriding earlier matches: "floating
      // point" turns REAL at "floa", then INTEGER at the "int" in "point".
      return AFF_INTEGER;
    }
  }
  return aff;
}

char brimla3ExprAffinityOf(const ExprNode *p) {
  if (!p) return 0;
  if (p->op == TK_SELECT && p->pSelect && p->pSelect->pEList && p->pSelect->pEList->nExpr > 0) {
    // A subquery takes the affinity of its first result column, recursively if that is a subquery
    // too.
    return brimla3ExprAffinityOf(p->pSelect->pEList->a[0].pExpr);
  }
  if (p->op == TK_CAST) return brimla3AffinityOfTypeName(p->token.z, (int)p->token.n);
  return p->affinity;
}

static bool affinityIsNumeric(char aff) {
  return aff == AFF_NUMERIC || aff == AFF_INTEGER || aff == AFF_REAL;
}

char brimla3AffinityForCompare(const ExprNode *p, char aff2) {
  char aff1 = brimla3ExprAffinityOf(p);
  if (aff1 && aff2) {
    // A number compared with anything numeric compares as a number; two
    // texts, or a text with a blob column, compare as they are.
    if (affinityIsNumeric(aff1) || affinityIsNumeric(aff2)) return AFF_NUMERIC;
    return AFF_NONE;
  }
  if (!aff1 && !aff2) return AFF_NONE;
  // At most one side has an affinity here, and it applies to both: a TEXT column against a literal
  // 5 gives TEXT.
  return aff1 ? aff1 : aff2;
}

char brimla3AffinityOfComparison(const ExprNode *p) {
  char aff = brimla3ExprAffinityOf(p->pLeft);
  if (p->pRight) return brimla3AffinityForCompare(p->pRight, aff);
  if (p->pSelect && p->pSelect->pEList && p->pSelect->pEList->nExpr > 0) {
    return brimla3AffinityForCompare(p->pSelect->pEList->a[0].pExpr, aff);
  }
  return aff ? aff : (char)AFF_NONE;
}

// The index's keys must be stored under an affinity that agrees with the comparison's. NONE
// converts nothing, so any index will do; a numeric comparison accepts NUMERIC, INTEGER or REAL
// but not TEXT.
int brimla3AffinityAcceptsIndex(const ExprNode *p, char idxAff) {
  char aff = brimla3AffinityOfComparison(p);
  switch (aff) {
    case AFF_NONE: return 1;
    case AFF_TEXT: return idxAff == AFF_TEXT;
    default: return affinityIsNumeric(idxAff);
  }
}

// ---- Collating sequences ----------------------------------------------------

int brimla3CollSeqCheck(ParseContext *pParse, CollSeq *pColl) {
  if (!pColl || pColl->xCmp) return 0;
  Connection *db = pParse->db;
  if (db && brimla3CollSeqReady(db, pColl, nullptr, -1)) return 0;
  if (pParse->nErr == 0) {
    brimla3ReportCompileError(pParse, "no such collation sequence: %s",
                              pColl->zName ? pColl->zName : "");
  } else {
    // An earlier error keeps its message; this one is only counted.
    pParse->nErr++;
  }
  return 1;
}

CollSeq *brimla3ExprCollSeqOf(ParseContext *pParse, const ExprNode *p) {
  CollSeq *pColl = nullptr;
  while (p) {
    pColl = p->pColl;
    // Only casts and unary plus are looked through; any other operator without a collation ends
    // the search with null.
    if (pColl || (p->op != TK_CAST && p->op != TK_POSITIVE)) break;
    p = p->pLeft;
  }
  if (pColl && brimla3CollSeqCheck(pParse, pColl)) return nullptr;
  return pColl;
}

CollSeq *brimla3CollSeqForCompare(ParseContext *pParse, const ExprNode *pLeft,
                                  const ExprNode *pRight) {
  // An explicit collation on the left beats one on the right, and either beats a collation that is
  // merely inherited.
  if (pLeft && (pLeft->flags & EP_ExplicitCollation)) {
    return brimla3ExprCollSeqOf(pParse, pLeft);
  }
  if (pRight && (pRight->flags & EP_ExplicitCollation)) {
    return brimla3ExprCollSeqOf(pParse, pRight);
  }
  CollSeq *pColl = brimla3ExprCollSeqOf(pParse, pLeft);
  if (!pColl) pColl = brimla3ExprCollSeqOf(pParse, pRight);
  return pColl;
}
