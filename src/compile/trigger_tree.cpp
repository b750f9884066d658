// Trigger steps and trigger definitions: the records the parser builds for
// CREATE TRIGGER and their release.
//
// A step outlives the SQL text it was parsed from (it is kept in the
// schema), so each constructor replaces everything that still refers to the
// text (target name, expressions, lists, SELECT) by an owned deep copy and
// releases the parser's original.
#include <cstring>

#include "api/connection.h"
#include "compile/compile.h"
#include "util/mem.h"

// A new step with an owned copy of the target name, or null.
static TriggerStep *triggerStepNew(Connection *db, int op, const Token *pTableName, int orconf) {
  TriggerStep *p = (TriggerStep *)brimla3DbMallocZero(db, (int)sizeof(TriggerStep));
  if (!p) return nullptr;
  p->op = (uint8_t)op;
  p->orconf = (uint8_t)orconf;
  p->pLast = p;
  if (pTableName && pTableName->z) {
    char *z = brimla3DbStrNDup(db, pTableName->z, (int)pTableName->n);
    if (!z) {
      brimla3_free(p);
      return nullptr;
    }
    p->target.z = z;
    p->target.n = pTableName->n;
    p->target.dyn = 1;
  }
  return p;
}

TriggerStep *brimla3TriggerStepSelect(Connection *db, SelectStmt *pSelect) {
  TriggerStep *p = triggerStepNew(db, TK_SELECT, nullptr, ON_ERROR_DEFAULT);
  if (p) p->pSelect = brimla3SelectStmtCopy(db, pSelect);
  brimla3SelectStmtFree(db, pSelect);
  return p;
}

TriggerStep *brimla3TriggerStepInsert(Connection *db, const Token *pTableName,
                                      NameList *pColumn, ExprList *pValues,
                                      SelectStmt *pSelect, int orconf) {
  TriggerStep *p = triggerStepNew(db, TK_INSERT, pTableName, orconf);
  if (p) {
    p->pSelect = brimla3SelectStmtCopy(db, pSelect);
    p->pExprList = brimla3ExprListCopy(db, pValues);
    p->pIdList = pColumn;  // names are owned copies already
    pColumn = nullptr;
  }
  brimla3NameListFree(db, pColumn);
  brimla3ExprListFree(db, pValues);
  brimla3SelectStmtFree(db, pSelect);
  return p;
}

TriggerStep *brimla3TriggerStepUpdate(Connection *db, const Token *pTableName,
                                      ExprList *pSet, ExprNode *pWhere, int orconf) {
  TriggerStep *p = triggerStepNew(db, TK_UPDATE, pTableName, orconf);
  if (p) {
    p->pExprList = brimla3ExprListCopy(db, pSet);
    p->pWhere = brimla3ExprCopy(db, pWhere);
  }
  brimla3ExprListFree(db, pSet);
  brimla3ExprFree(db, pWhere);
  return p;
}

TriggerStep *brimla3TriggerStepDelete(Connection *db, const Token *pTableName,
                                      ExprNode *pWhere) {
  TriggerStep *p = triggerStepNew(db, TK_DELETE, pTableName, ON_ERROR_DEFAULT);
  if (p) p->pWhere = brimla3ExprCopy(db, pWhere);
  brimla3ExprFree(db, pWhere);
  return p;
}

void brimla3TriggerStepFree(Connection *db, TriggerStep *p) {
  while (p) {
    TriggerStep *pNext = p->pNext;
    if (p->target.dyn) brimla3_free((void *)p->target.z);
    brimla3ExprFree(db, p->pWhere);
    brimla3ExprListFree(db, p->pExprList);
    brimla3SelectStmtFree(db, p->pSelect);
    brimla3NameListFree(db, p->pIdList);
    brimla3_free(p);
    p = pNext;
  }
}

void brimla3TriggerDefFree(Connection *db, TriggerDef *p) {
  if (!p) return;
  brimla3TriggerStepFree(db, p->stepList);
  brimla3_free(p->zName);
  brimla3_free(p->zTable);
  brimla3ExprFree(db, p->pWhen);
  brimla3NameListFree(db, p->pColumns);
  if (p->nameToken.dyn) brimla3_free((void *)p->nameToken.z);
  brimla3_free(p);
}
