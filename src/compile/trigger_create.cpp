// CREATE TRIGGER: the checks and the TriggerDef built before the body is
// parsed (brimla3TriggerBegin), and storing the finished trigger
// (brimla3TriggerEnd): a schema-table row written by a nested INSERT and read
// back by ParseSchema, or, while the schema is being loaded, the trigger
// hash and the table's trigger list.
//
// A trigger lives in the database named by its qualifier, in temp with
// TEMP, and in temp too when its name is unqualified and its table is a temp
// table. Its table may be in another database only when the trigger is in
// temp: the fixer qualifies (or refuses) every object a trigger stored in
// another database names.
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "compile/attach.h"
#include "compile/build.h"
#include "compile/schema.h"
#include "compile/trigger.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/vdbe.h"

namespace {

// The table reference (and the WHEN condition) of a trigger stored in iDb
// name no other database's objects; unqualified names get iDb's name.
// Answers non-zero after an error.
int triggerFixHead(ParseContext *pParse, int iDb, const Token *pName, FromList *pTableName,
                   ExprNode *pWhen) {
  DbFixer sFix;
  return brimla3FixInit(&sFix, pParse, iDb, "trigger", pName) &&
         (brimla3FixFromList(&sFix, pTableName) || brimla3FixExpr(&sFix, pWhen));
}

// The steps of a trigger stored in iDb likewise.
int triggerFixSteps(ParseContext *pParse, int iDb, TriggerDef *pTrig) {
  DbFixer sFix;
  return brimla3FixInit(&sFix, pParse, iDb, "trigger", &pTrig->nameToken) &&
         brimla3FixTriggerStep(&sFix, pTrig->stepList);
}

// The checks of the table a new trigger attaches to; answers 0 when it may.
int triggerTableCheck(ParseContext *pParse, TableDef *pTab, int timing, FromList *pTableName) {
  if (brimla3StrNICmp(pTab->zName, "brimla_", 7) == 0) {
    brimla3ReportCompileError(pParse, "cannot create trigger on system table");
    pParse->nErr++;
    return 1;
  }
  if (pTab->pSelect && timing != TK_INSTEAD) {
    brimla3ReportCompileError(pParse, "cannot create %s trigger on view: %S",
                              timing == TK_BEFORE ? "BEFORE" : "AFTER", pTableName, 0);
    return 1;
  }
  if (!pTab->pSelect && timing == TK_INSTEAD) {
    brimla3ReportCompileError(pParse, "cannot create INSTEAD OF trigger on table: %S",
                              pTableName, 0);
    return 1;
  }
  return 0;
}

// The trigger record, owning copies of everything; null when memory ran out.
TriggerDef *triggerDefNew(Connection *db, char *zName, const Token *pName, int iDb,
                          TableDef *pTab, int timing, int op, const NameList *pColumns,
                          const ExprNode *pWhen) {
  TriggerDef *p = (TriggerDef *)brimla3DbMallocZero(db, (int)sizeof(TriggerDef));
  if (!p) {
    brimla3_free(zName);
    return nullptr;
  }
  p->zName = zName;
  p->zTable = brimla3DbStrDup(db, pTab->zName);
  p->op = (uint8_t)op;
  p->timing = timing == TK_AFTER ? TRIGGER_AFTER : TRIGGER_BEFORE;
  p->pWhen = brimla3ExprCopy(db, pWhen);
  p->pColumns = brimla3NameListCopy(db, pColumns);
  p->pSchema = db->dbSlots[iDb].pSchema;
  p->pTabSchema = pTab->pSchema;
  char *zTok = brimla3DbStrNDup(db, pName->z, (int)pName->n);
  if (zTok) {
    p->nameToken.z = zTok;
    p->nameToken.n = pName->n;
    p->nameToken.dyn = 1;
  }
  if (db->mallocFailed) {
    brimla3TriggerDefFree(db, p);
    return nullptr;
  }
  return p;
}

int triggerSchemaIndex(Connection *db, const SchemaCatalog *pSchema) {
  for (int i = 0; i < db->dbCount; i++) {
    if (db->dbSlots[i].pSchema == pSchema) return i;
  }
  return -1;
}

}  // namespace

void brimla3TriggerBegin(ParseContext *pParse, const Token *pName1, const Token *pName2,
                         int timing, int op, NameList *pColumns, FromList *pTableName,
                         ExprNode *pWhen, int isTemp, int ifNotExists) {
  Connection *db = pParse->db;
  char *zName = nullptr;
  if (!db || db->mallocFailed || !pTableName || pTableName->nSrc < 1) goto cleanup;
  {
    const Token *pName = pName1;
    int iDb;
    if (isTemp) {
      if (pName2 && pName2->n > 0) {
        brimla3ReportCompileError(pParse, "temporary trigger may not have qualified name");
        goto cleanup;
      }
      iDb = 1;
    } else {
      iDb = brimla3TwoPartName(pParse, pName1, pName2, &pName);
      if (iDb < 0) goto cleanup;
    }
    if (brimla3ReadSchema(pParse) != BRIMLA_OK) goto cleanup;

    // An unqualified trigger on a temp table goes to temp. Not while loading:
    // the stored text of a trigger is unqualified, and it belongs to the
    // database being read, whatever a temp table of the same name says.
    if (!(pName2 && pName2->n > 0) && !db->loadingSchema) {
      const FromItem *pItem = &pTableName->a[0];
      TableDef *pTab = brimla3TableFind(db, pItem->zName, pItem->zDatabase);
      if (pTab && db->dbCount > 1 && pTab->pSchema == db->dbSlots[1].pSchema) iDb = 1;
    }
    if (triggerFixHead(pParse, iDb, pName, pTableName, pWhen)) goto cleanup;
    // A temp trigger outlives its table in another database when that
    // database is detached or its table dropped elsewhere: read back, it is
    // left out quietly rather than making the temp schema unreadable.
    const FromItem *pTarget = &pTableName->a[0];
    if (db->loadingSchema && iDb == 1 &&
        !brimla3TableFind(db, pTarget->zName, pTarget->zDatabase)) {
      // Noted so that attaching a database again reads temp once more.
      if (db->dbSlots[1].pSchema) db->dbSlots[1].pSchema->flags |= SCHEMA_TRIGGERS_LEFT_OUT;
      goto cleanup;
    }
    TableDef *pTab = brimla3TableLocate(pParse, 0, pTarget->zName, pTarget->zDatabase);
    if (!pTab) goto cleanup;
    if (pTab->isVirtual) {
      brimla3ReportCompileError(pParse, "cannot create triggers on virtual tables");
      goto cleanup;
    }

    zName = brimla3TokenToName(db, pName);
    if (!zName || brimla3CheckObjectName(pParse, zName) != BRIMLA_OK) goto cleanup;
    SchemaCatalog *pSchema = db->dbSlots[iDb].pSchema;
    if (!pSchema) goto cleanup;
    if (brimla3HashFind(&pSchema->triggerHash, zName, (int)strlen(zName))) {
      pParse->checkSchema = 1;  // the schema may be stale
      if (!ifNotExists) brimla3ReportCompileError(pParse, "trigger %T already exists", pName);
      goto cleanup;
    }
    if (triggerTableCheck(pParse, pTab, timing, pTableName)) goto cleanup;

    const int iTabDb = triggerSchemaIndex(db, pTab->pSchema);
    if (iTabDb < 0) goto cleanup;
    const char *zDb = db->dbSlots[iTabDb].zName;
    const int code = (iTabDb == 1 || isTemp) ? 5 : 7;
    if (brimla3AuthCheck(pParse, code, zName, pTab->zName, isTemp ? db->dbSlots[1].zName : zDb) ||
        brimla3AuthCheck(pParse, 18, brimla3SchemaTableName(iTabDb), nullptr, zDb)) {
      goto cleanup;
    }

    brimla3TriggerDefFree(db, pParse->pNewTrigger);
    pParse->pNewTrigger =
        triggerDefNew(db, zName, pName, iDb, pTab, timing, op, pColumns, pWhen);
    zName = nullptr;
  }
cleanup:
  brimla3_free(zName);
  brimla3FromListFree(db, pTableName);
  brimla3NameListFree(db, pColumns);
  brimla3ExprFree(db, pWhen);
}

// Writes the schema row of a new trigger and has it read back at run time.
static void triggerStore(ParseContext *pParse, TriggerDef *pTrig, int iDb, const Token *pAll) {
  Connection *db = pParse->db;
  Statement *v = brimla3ProgramGet(pParse);
  if (!v) return;
  brimla3BeginWrite(pParse, 0, iDb);
  char *zText = brimla3DbStrNDup(db, pAll->z, (int)pAll->n);
  if (!zText) return;
  brimla3NestedParse(pParse, "INSERT INTO %Q.%s VALUES('trigger',%Q,%Q,0,'CREATE TRIGGER %q')",
                     db->dbSlots[iDb].zName, brimla3SchemaTableName(iDb), pTrig->zName,
                     pTrig->zTable, zText);
  brimla3_free(zText);
  brimla3ChangeCookie(pParse, iDb);
  char *zWhere = brimla3MPrintf(db, "type='trigger' AND name='%q'", pTrig->zName);
  if (zWhere) brimla3VdbeAddOp4(v, OP_ParseSchema, iDb, 0, 0, zWhere, P4_DYNAMIC);
}

// While loading: the trigger joins its database's hash and the front of its
// table's list. Answers 1 when the catalogue took the trigger over.
static int triggerLink(Connection *db, TriggerDef *pTrig) {
  SchemaCatalog *pSchema = pTrig->pSchema;
  const int nName = (int)strlen(pTrig->zName);
  if (brimla3HashInsert(&pSchema->triggerHash, pTrig->zName, nName, pTrig)) {
    // The hash could not grow and handed the record back.
    db->mallocFailed = 1;
    return 0;
  }
  TableDef *pTab = (TableDef *)brimla3HashFind(&pTrig->pTabSchema->tableHash, pTrig->zTable,
                                               (int)strlen(pTrig->zTable));
  if (pTab) {
    pTrig->pNext = pTab->pTrigger;
    pTab->pTrigger = pTrig;
  }
  return 1;
}

void brimla3TriggerEnd(ParseContext *pParse, TriggerStep *pStepList, const Token *pAll) {
  Connection *db = pParse->db;
  TriggerDef *pTrig = pParse->pNewTrigger;
  pParse->pNewTrigger = nullptr;
  if (pParse->nErr || !pTrig || !db || db->mallocFailed) {
    brimla3TriggerDefFree(db, pTrig);
    brimla3TriggerStepFree(db, pStepList);
    return;
  }
  pTrig->stepList = pStepList;
  for (TriggerStep *p = pStepList; p; p = p->pNext) p->pTrig = pTrig;
  const int iDb = triggerSchemaIndex(db, pTrig->pSchema);
  if (iDb < 0 || triggerFixSteps(pParse, iDb, pTrig)) {
    brimla3TriggerDefFree(db, pTrig);
    return;
  }
  if (!db->loadingSchema) {
    triggerStore(pParse, pTrig, iDb, pAll);
    brimla3TriggerDefFree(db, pTrig);
    return;
  }
  if (!triggerLink(db, pTrig)) brimla3TriggerDefFree(db, pTrig);
}
