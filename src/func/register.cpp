// Registration of the built-in functions on a new connection, and the
// re-registration of LIKE for PRAGMA case_sensitive_like.
//
// This file is the only one of the module that calls into the connection
// layer's function registry; the callbacks and tables link without it.
#include <cstdint>
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "api/registry.h"
#include "compile/compile.h"
#include "func/func.h"
#include "func/func_int.h"
#include "parse/tokens.h"

// The functions of ALTER TABLE and of ATTACH/DETACH (compile module).
void brimla3AlterFunctions(Connection *db);
void brimla3AttachFunctions(Connection *db);

static void *registerUserData(Connection *db, uint8_t userData) {
  switch (userData) {
    case FUNC_USER_CONNECTION:
      return db;
    case FUNC_USER_VFS:
      return db->pVfs;
    default:
      return (void *)(intptr_t)userData;
  }
}

// Registers the rows in order. The collation flag is set on each definition
// right after it is registered: the lookup by a variable argument count
// would otherwise find whichever definition of the name came last.
static void registerRows(Connection *db, const BuiltinFunction *aRow, int nRow) {
  for (int i = 0; i < nRow; i++) {
    const BuiltinFunction *pRow = &aRow[i];
    brimla3CreateFunc(db, pRow->zName, pRow->nArg, BRIMLA_UTF8, registerUserData(db, pRow->userData),
                      pRow->xFunc, pRow->xStep, pRow->xFinal);
    if (pRow->needCollSeq) {
      FunctionDef *pDef = brimla3FunctionFind(db, pRow->zName, (int)strlen(pRow->zName),
                                              pRow->nArg, BRIMLA_UTF8, 1);
      if (pDef) pDef->needCollSeq = 1;
    }
  }
}

static void registerSetLikeFlags(Connection *db, const char *zName, uint8_t flags) {
  FunctionDef *pDef = brimla3FunctionFind(db, zName, (int)strlen(zName), 2, BRIMLA_UTF8, 0);
  if (pDef) pDef->likeFlags = flags;
}

void brimla3RegisterLikeFunctions(Connection *db, int caseSensitive) {
  const PatternInfo *pInfo = caseSensitive ? &brimla3LikeInfoAlt : &brimla3LikeInfoNorm;
  void *pLike = const_cast<PatternInfo *>(pInfo);
  void *pGlob = const_cast<PatternInfo *>(&brimla3GlobInfo);
  brimla3CreateFunc(db, "like", 2, BRIMLA_UTF8, pLike, brimla3FuncLike, nullptr, nullptr);
  brimla3CreateFunc(db, "like", 3, BRIMLA_UTF8, pLike, brimla3FuncLike, nullptr, nullptr);
  brimla3CreateFunc(db, "glob", 2, BRIMLA_UTF8, pGlob, brimla3FuncLike, nullptr, nullptr);
  registerSetLikeFlags(db, "glob", 3);
  registerSetLikeFlags(db, "like", caseSensitive ? 3 : 1);
}

void brimla3RegisterBuiltinFunctions(Connection *db) {
  registerRows(db, brimla3BuiltinScalars, brimla3BuiltinScalarCount);
  brimla3AlterFunctions(db);
  brimla3AttachFunctions(db);
  registerRows(db, brimla3BuiltinAggregates, brimla3BuiltinAggregateCount);
  registerRows(db, brimla3BuiltinDateFuncs, brimla3BuiltinDateFuncCount);
  if (brimla3_overload_function(db, "MATCH", 2) == BRIMLA_NOMEM) db->mallocFailed = 1;
  brimla3RegisterLikeFunctions(db, 0);
}

int brimla3IsLikeFunction(Connection *db, ExprNode *pExpr, int *pIsNocase, char *aWc) {
  if (!pExpr || pExpr->op != TK_FUNCTION_CALL) return 0;
  if (!pExpr->pList || pExpr->pList->nExpr != 2) return 0;
  FunctionDef *pDef =
      brimla3FunctionFind(db, pExpr->token.z, (int)pExpr->token.n, 2, BRIMLA_UTF8, 0);
  return brimla3LikeFunctionInfo(pDef, pIsNocase, aWc);
}
