// Triggers: placeholders.
//
// Placeholders until this compiler is written; each keeps the ownership
// contract of its declaration in compile/compile.h.
#include "api/connection.h"
#include "compile/compile.h"
#include "util/mem.h"

// Will start a TriggerDef as the trigger under construction.
void brimla3TriggerBegin(ParseContext *pParse, const Token *, const Token *, int, int,
                         NameList *pColumns, FromList *pTableName, ExprNode *pWhen, int, int) {
  brimla3NameListFree(pParse->db, pColumns);
  brimla3FromListFree(pParse->db, pTableName);
  brimla3ExprFree(pParse->db, pWhen);
}
// Will attach the steps and store the trigger (schema row or schema hash).
void brimla3TriggerEnd(ParseContext *pParse, TriggerStep *pStepList, const Token *) {
  brimla3TriggerStepFree(pParse->db, pStepList);
}
// Will drop a trigger.
void brimla3TriggerDrop(ParseContext *pParse, FromList *pName, int) {
  brimla3FromListFree(pParse->db, pName);
}

