// Values from constant expressions: the folding of column defaults (and of
// ALTER TABLE ADD COLUMN defaults) into a Value.
//
// Only literals and a unary minus over a literal fold; anything else yields
// no Value and the caller evaluates the expression at run time instead.
#include <cstring>

#include "api/connection.h"
#include "compile/compile.h"
#include "util/mem.h"
#include "vm/value.h"

// Copies a literal's text without its quotes ('...', "...", `...` or
// [...]), a doubled quote inside standing for one. Answers the length.
static int valueExprDequote(const char *z, int n, char *zOut) {
  char quote = n > 0 ? z[0] : 0;
  char close = quote == '[' ? ']' : quote;
  if (n < 2 || (quote != '\'' && quote != '"' && quote != '`' && quote != '[')) {
    if (n > 0) memcpy(zOut, z, (size_t)n);
    return n;
  }
  int j = 0;
  for (int i = 1; i < n; i++) {
    if (z[i] == close) {
      if (close != ']' && i + 1 < n && z[i + 1] == close) {
        zOut[j++] = close;
        i++;
      } else {
        break;
      }
    } else {
      zOut[j++] = z[i];
    }
  }
  return j;
}

static int valueExprHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Builds the Value of a literal or a negated literal into p. Answers
// BRIMLA_OK with *pFolded = 1 when the node folds.
static int valueExprFold(Connection *db, const ExprNode *pExpr, uint8_t enc, char affinity, Value *p,
                        int *pFolded) {
  *pFolded = 0;
  if (!pExpr) return BRIMLA_OK;
  switch (pExpr->op) {
    case TK_STRING_LIT:
    case TK_INTEGER_LIT:
    case TK_FLOAT_LIT: {
      int n = (int)pExpr->token.n;
      char *z = (char *)brimla3DbMallocRaw(db, n + 1);
      if (!z) return BRIMLA_NOMEM;
      int len = valueExprDequote(pExpr->token.z, n, z);
      z[len] = 0;
      int rc = brimla3ValueSetStr(p, len, z, BRIMLA_UTF8, brimla3_free);
      if (rc != BRIMLA_OK) return rc;
      char aff = affinity;
      if (pExpr->op != TK_STRING_LIT && (aff == AFF_NONE || aff == 0)) aff = AFF_NUMERIC;
      rc = brimla3ValueApplyAffinity(p, aff, enc);
      if (rc == BRIMLA_OK) rc = brimla3ValueChangeEncoding(p, enc);
      if (rc != BRIMLA_OK) return rc;
      *pFolded = 1;
      return BRIMLA_OK;
    }
    case TK_NEGATE: {
      const ExprNode *pOperand = pExpr->pLeft;
      if (!pOperand || (pOperand->op != TK_INTEGER_LIT && pOperand->op != TK_FLOAT_LIT &&
                        pOperand->op != TK_STRING_LIT)) {
        return BRIMLA_OK;
      }
      int rc = valueExprFold(db, pOperand, enc, affinity, p, pFolded);
      if (rc != BRIMLA_OK || !*pFolded) return rc;
      if (p->flags & Value::Int) {
        if (p->integer == INT64_MIN) {
          // The negation does not fit in 64 bits: it is the real 2^63.
          brimla3ValueSetDouble(p, 9223372036854775808.0);
        } else {
          p->integer = -p->integer;
          p->real = -p->real;
        }
      } else if (p->flags & Value::Real) {
        p->real = p->real * -1.0;
      }
      return BRIMLA_OK;
    }
    case TK_BLOB_LIT: {
      // X'...': the hex digits between the quotes, two per byte.
      int nHex = (int)pExpr->token.n - 3;
      if (nHex < 0) return BRIMLA_OK;
      int nByte = nHex / 2;
      char *z = (char *)brimla3DbMallocRaw(db, nByte + 1);
      if (!z) return BRIMLA_NOMEM;
      const char *zHex = pExpr->token.z + 2;
      for (int i = 0; i < nByte; i++) {
        z[i] = (char)((valueExprHexDigit(zHex[2 * i]) << 4) | valueExprHexDigit(zHex[2 * i + 1]));
      }
      z[nByte] = 0;
      int rc = brimla3ValueSetStr(p, nByte, z, 0, brimla3_free);
      if (rc != BRIMLA_OK) return rc;
      *pFolded = 1;
      return BRIMLA_OK;
    }
    default:
      return BRIMLA_OK;
  }
}

int brimla3ValueFromExpr(Connection *db, const ExprNode *pExpr, uint8_t enc, char affinity,
                         Value **ppVal) {
  *ppVal = nullptr;
  Value *p = brimla3ValueNew(db);
  if (!p) return BRIMLA_NOMEM;
  int folded = 0;
  int rc = valueExprFold(db, pExpr, enc, affinity, p, &folded);
  if (rc != BRIMLA_OK || !folded) {
    brimla3ValueFree(p);
    if (rc == BRIMLA_NOMEM && db) db->mallocFailed = 1;
    return rc;
  }
  *ppVal = p;
  return BRIMLA_OK;
}
