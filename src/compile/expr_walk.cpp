// Walking and inspecting expression trees: the pre-order walker that name
// resolution, aggregate collection and the constant test share, and the
// small questions the planner and the statement compilers ask of a tree.
//
// Left-deep chains ("1+1+...+1") are the one shape the parser builds to any
// depth without deep parser stacks, and they may be inspected before the
// depth limit is checked (a DEFAULT value is tested for constancy as it is
// parsed). So nothing here recurses along the left operand: the walker keeps
// its pending nodes on the heap and the equality test loops down the left.
#include <cstring>

#include "compile/expr.h"
#include "util/ctype.h"
#include "util/mem.h"

// ---- The walker ------------------------------------------------------------------

namespace {

// Pending nodes of one walk, a stack that starts inline and moves to the
// heap when it outgrows that.
class WalkStack {
 public:
  ~WalkStack() {
    if (a_ != inline_) brimla3_free(a_);
  }
  bool push(ExprNode *p) {
    if (!p) return true;
    if (n_ == cap_ && !grow()) return false;
    a_[n_++] = p;
    return true;
  }
  ExprNode *pop() { return n_ > 0 ? a_[--n_] : nullptr; }

 private:
  bool grow() {
    int nNew = cap_ * 2;
    ExprNode **aNew = (ExprNode **)brimla3_malloc(nNew * (int)sizeof(ExprNode *));
    if (!aNew) return false;
    memcpy(aNew, a_, (size_t)n_ * sizeof(ExprNode *));
    if (a_ != inline_) brimla3_free(a_);
    a_ = aNew;
    cap_ = nNew;
    return true;
  }
  ExprNode *inline_[32];
  ExprNode **a_ = inline_;
  int n_ = 0;
  int cap_ = 32;
};

}  // namespace

int brimla3ExprWalk(ExprNode *p, int (*xVisit)(void *, ExprNode *), void *pArg) {
  WalkStack stack;
  if (!stack.push(p)) return 1;
  while (ExprNode *pNode = stack.pop()) {
    int rc = xVisit(pArg, pNode);
    if (rc == WALK_ABORT) return 1;
    if (rc == WALK_SKIP) continue;
    // Pushed in reverse so that the left operand comes off first.
    if (ExprList *pList = pNode->pList) {
      for (int i = pList->nExpr - 1; i >= 0; i--) {
        if (!stack.push(pList->a[i].pExpr)) return 1;
      }
    }
    if (!stack.push(pNode->pRight) || !stack.push(pNode->pLeft)) return 1;
  }
  return 0;
}

int brimla3ExprWalkList(ExprList *p, int (*xVisit)(void *, ExprNode *), void *pArg) {
  if (!p) return 0;
  for (int i = 0; i < p->nExpr; i++) {
    if (brimla3ExprWalk(p->a[i].pExpr, xVisit, pArg)) return 1;
  }
  return 0;
}

// ---- Constant test ---------------------------------------------------------------

static int inspectConstantVisit(void *pArg, ExprNode *p) {
  const int mode = *(const int *)pArg;
  switch (p->op) {
    case TK_FUNCTION_CALL:
      if (mode == CONST_TEST_OR_FUNCTION) return WALK_CONTINUE;
      return WALK_ABORT;
    case TK_IDENT:
    case TK_DOT:
    case TK_COLUMN_REF:
    case TK_AGG_FUNCTION:
    case TK_AGG_COLUMN:
    case TK_EXISTS:
    case TK_SELECT:
      return WALK_ABORT;
    case TK_IN:
      if (p->pSelect) return WALK_ABORT;
      break;
    default:
      break;
  }
  if (mode == CONST_TEST_NOT_JOIN && (p->flags & EP_FromJoin)) return WALK_ABORT;
  return WALK_CONTINUE;
}

int brimla3ExprConstantTest(const ExprNode *p, int mode) {
  // The visitor only reads; the walker's signature is shared with visitors
  // that rewrite nodes.
  return brimla3ExprWalk(const_cast<ExprNode *>(p), inspectConstantVisit, &mode) ? 0 : 1;
}

// ---- Small questions ---------------------------------------------------------------

int brimla3ExprSmallInteger(const ExprNode *p, int *pValue) {
  int sign = 1;
  // A chain of unary signs is at most as deep as the parser stack allows.
  while (p && (p->op == TK_POSITIVE || p->op == TK_NEGATE)) {
    if (p->op == TK_NEGATE) sign = -sign;
    p = p->pLeft;
  }
  if (!p || p->op != TK_INTEGER_LIT || !p->token.z || p->token.n == 0) return 0;
  int64_t v = 0;
  for (unsigned i = 0; i < p->token.n; i++) {
    char c = p->token.z[i];
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    if (v > (int64_t)INT32_MAX + 1) return 0;
  }
  v *= sign;
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  *pValue = (int)v;
  return 1;
}

int brimla3IsRowidAlias(const char *zName) {
  if (!zName) return 0;
  return brimla3StrICmp(zName, "_ROWID_") == 0 || brimla3StrICmp(zName, "ROWID") == 0 ||
         brimla3StrICmp(zName, "OID") == 0;
}

static int inspectSameList(const ExprList *pA, const ExprList *pB) {
  if (!pA && !pB) return 1;
  if (!pA || !pB || pA->nExpr != pB->nExpr) return 0;
  for (int i = 0; i < pA->nExpr; i++) {
    if (!brimla3ExprSame(pA->a[i].pExpr, pB->a[i].pExpr)) return 0;
  }
  return 1;
}

// Everything of the two nodes themselves except their operands and lists.
static int inspectSameNode(const ExprNode *pA, const ExprNode *pB) {
  if (pA->op != pB->op) return 0;
  if ((pA->flags & EP_Distinct) != (pB->flags & EP_Distinct)) return 0;
  if (pA->pSelect || pB->pSelect) return 0;
  // A COLLATE makes a different value for grouping, DISTINCT and sorting
  // ("x" and "x COLLATE binary" of a NOCASE column are not the same).
  if ((pA->flags ^ pB->flags) & EP_ExplicitCollation) return 0;
  if ((pA->flags & EP_ExplicitCollation) && pA->pColl != pB->pColl) return 0;
  if (pA->iTable != pB->iTable || pA->iColumn != pB->iColumn) return 0;
  if (pA->op != TK_COLUMN_REF && pA->token.z) {
    if (!pB->token.z || pA->token.n != pB->token.n) return 0;
    if (brimla3StrNICmp(pA->token.z, pB->token.z, (int)pA->token.n) != 0) return 0;
  }
  return 1;
}

int brimla3ExprSame(const ExprNode *pA, const ExprNode *pB) {
  // Right operands and lists recurse; the left spine is followed in a loop.
  while (pA && pB) {
    if (!inspectSameNode(pA, pB)) return 0;
    if (!brimla3ExprSame(pA->pRight, pB->pRight)) return 0;
    if (!inspectSameList(pA->pList, pB->pList)) return 0;
    pA = pA->pLeft;
    pB = pB->pLeft;
  }
  return pA == pB;
}
