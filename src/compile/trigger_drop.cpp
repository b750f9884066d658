// DROP TRIGGER, dropping a trigger given its definition (also done for every
// trigger of a table that DROP TABLE removes), and taking a trigger out of
// memory when the program's DropTrigger instruction runs.
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/schema.h"
#include "compile/trigger.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vm/vdbe.h"

namespace {

int dropSchemaIndex(Connection *db, const SchemaCatalog *pSchema) {
  for (int i = 0; i < db->dbCount; i++) {
    if (db->dbSlots[i].pSchema == pSchema) return i;
  }
  return -1;
}

// The table a trigger is attached to, or null (its catalogue is gone, or
// the table is).
TableDef *dropTableOfTrigger(Connection *db, const TriggerDef *pTrig) {
  if (dropSchemaIndex(db, pTrig->pTabSchema) < 0) return nullptr;
  return (TableDef *)brimla3HashFind(&pTrig->pTabSchema->tableHash, pTrig->zTable,
                                     (int)strlen(pTrig->zTable));
}

// Deletes every schema row named like the trigger whose type is 'trigger'
// from the schema table open on cursor 0. Registers 1 and 2 are scratch.
// Jump targets are relative to the list's start (-1 - index).
constexpr VdbeOpList kDropTriggerOps[] = {
    {OP_Rewind, 0, -1 - 9, 0},
    {OP_String8, 0, 1, 0},  // 1: P4 the trigger name
    {OP_Column, 0, 1, 2},
    {OP_Ne, 2, -1 - 8, 1},
    {OP_String8, 0, 1, 0},  // 4: P4 "trigger"
    {OP_Column, 0, 0, 2},
    {OP_Ne, 2, -1 - 8, 1},
    {OP_Delete, 0, 0, 0},
    {OP_Next, 0, -1 - 1, 0},  // 8
};

}  // namespace

void brimla3TriggerDropDef(ParseContext *pParse, TriggerDef *pTrigger) {
  Connection *db = pParse->db;
  const int iDb = dropSchemaIndex(db, pTrigger->pSchema);
  if (iDb < 0) return;
  TableDef *pTab = dropTableOfTrigger(db, pTrigger);
  const char *zDb = db->dbSlots[iDb].zName;
  if (brimla3AuthCheck(pParse, iDb == 1 ? 14 : 16, pTrigger->zName,
                       pTab ? pTab->zName : pTrigger->zTable, zDb) ||
      brimla3AuthCheck(pParse, 9, brimla3SchemaTableName(iDb), nullptr, zDb)) {
    return;
  }
  Statement *v = brimla3ProgramGet(pParse);
  if (!v) return;
  brimla3BeginWrite(pParse, 0, iDb);
  brimla3OpenMaster(pParse, iDb);
  if (pParse->nTab < 1) pParse->nTab = 1;
  if (pParse->nMem < 2) pParse->nMem = 2;
  const int base =
      brimla3VdbeAddOpList(v, (int)(sizeof kDropTriggerOps / sizeof kDropTriggerOps[0]),
                           kDropTriggerOps);
  brimla3VdbeChangeP4(v, base + 1, pTrigger->zName, 0);
  brimla3VdbeChangeP4(v, base + 4, "trigger", P4_STATIC);
  brimla3ChangeCookie(pParse, iDb);
  brimla3VdbeAddOp1(v, OP_Close, 0);
  brimla3VdbeAddOp4(v, OP_DropTrigger, iDb, 0, 0, pTrigger->zName, 0);
}

void brimla3TriggerDrop(ParseContext *pParse, FromList *pName, int ifExists) {
  Connection *db = pParse->db;
  if (!db || db->mallocFailed || !pName || pName->nSrc < 1) goto cleanup;
  if (brimla3ReadSchema(pParse) != BRIMLA_OK) goto cleanup;
  {
    const char *zDb = pName->a[0].zDatabase;
    const char *zName = pName->a[0].zName;
    if (!zName) goto cleanup;
    const int nName = (int)strlen(zName);
    TriggerDef *pTrigger = nullptr;
    // temp before main, then the attached databases in order.
    for (int i = 0; i < db->dbCount && !pTrigger; i++) {
      const int j = i < 2 ? i ^ 1 : i;
      if (j >= db->dbCount || !db->dbSlots[j].pSchema) continue;
      if (zDb && brimla3StrICmp(db->dbSlots[j].zName, zDb) != 0) continue;
      pTrigger = (TriggerDef *)brimla3HashFind(&db->dbSlots[j].pSchema->triggerHash, zName, nName);
    }
    if (!pTrigger) {
      if (!ifExists) brimla3ReportCompileError(pParse, "no such trigger: %S", pName, 0);
      goto cleanup;
    }
    brimla3TriggerDropDef(pParse, pTrigger);
  }
cleanup:
  brimla3FromListFree(db, pName);
}

void brimla3UnlinkAndDeleteTrigger(Connection *db, int iDb, const char *zName) {
  SchemaCatalog *pSchema = db->dbSlots[iDb].pSchema;
  if (!pSchema || !zName) return;
  TriggerDef *pTrig =
      (TriggerDef *)brimla3HashInsert(&pSchema->triggerHash, zName, (int)strlen(zName), nullptr);
  if (!pTrig) return;
  TableDef *pTab = dropTableOfTrigger(db, pTrig);
  if (pTab) {
    for (TriggerDef **pp = &pTab->pTrigger; *pp; pp = &(*pp)->pNext) {
      if (*pp == pTrig) {
        *pp = pTrig->pNext;
        break;
      }
    }
  }
  brimla3TriggerDefFree(db, pTrig);
  db->flags |= CONN_INTERN_CHANGES;
}
