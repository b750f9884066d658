// DROP TABLE and DROP VIEW, and the lookup that reports a missing table.
//
// Dropping deletes the object's schema rows with a nested DELETE, destroys
// the B-trees of the table and its indices (largest root page first, so that
// an auto-vacuum file moving a later root page into a freed one never moves a
// tree that is still to be destroyed) and removes the object from memory at
// run time with DropTable.
#include <cstring>

#include "api/api.h"
#include "compile/build.h"
#include "compile/trigger.h"
#include "util/mem.h"
#include "vm/vdbe.h"
#include "vtab/vtab.h"

int brimla3ReadSchema(ParseContext *pParse) {
  Connection *db = pParse->db;
  if (db->loadingSchema) return BRIMLA_OK;
  char *zErrMsg = nullptr;
  int rc = brimla3SchemaInit(db, &zErrMsg);
  if (rc != BRIMLA_OK) {
    if (zErrMsg) {
      brimla3ReportCompileError(pParse, "%s", zErrMsg);
    } else {
      brimla3ReportCompileError(pParse, "%s", brimla3ErrStr(rc));
    }
    pParse->rc = rc;
  }
  brimla3_free(zErrMsg);
  return rc;
}

TableDef *brimla3TableLocate(ParseContext *pParse, int isView, const char *zName,
                             const char *zDb) {
  if (brimla3ReadSchema(pParse) != BRIMLA_OK) return nullptr;
  TableDef *p = brimla3TableFind(pParse->db, zName, zDb);
  if (p == nullptr) {
    const char *zMsg = isView ? "no such view" : "no such table";
    if (zDb) {
      brimla3ReportCompileError(pParse, "%s: %s.%s", zMsg, zDb, zName);
    } else {
      brimla3ReportCompileError(pParse, "%s: %s", zMsg, zName);
    }
    pParse->checkSchema = 1;
  }
  return p;
}

void brimla3DestroyRootPage(ParseContext *pParse, int iTable, int iDb) {
  Statement *v = brimla3ProgramGet(pParse);
  if (v == nullptr) return;
  int r1 = ++pParse->nMem;
  brimla3VdbeAddOp3(v, OP_Destroy, iTable, r1, iDb);
  brimla3NestedParse(pParse, "UPDATE %Q.%s SET rootpage=%d WHERE #%d AND rootpage=#%d",
                     pParse->db->dbSlots[iDb].zName, brimla3SchemaTableName(iDb), iTable, r1,
                     r1);
}

// Destroys the trees of a table and of its indices, largest root first.
static void dropDestroyTrees(ParseContext *pParse, TableDef *pTab, int iDb) {
  int iDestroyed = 0;
  for (;;) {
    int iLargest = 0;
    if (iDestroyed == 0 || pTab->tnum < iDestroyed) iLargest = pTab->tnum;
    for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) {
      int iRoot = pIdx->tnum;
      if ((iDestroyed == 0 || iRoot < iDestroyed) && iRoot > iLargest) iLargest = iRoot;
    }
    if (iLargest == 0) return;
    brimla3DestroyRootPage(pParse, iLargest, iDb);
    iDestroyed = iLargest;
  }
}

static int dropSchemaIndex(Connection *db, const SchemaCatalog *pSchema) {
  for (int i = 0; i < db->dbCount; i++) {
    if (db->dbSlots[i].pSchema == pSchema) return i;
  }
  return 0;
}

// The statement-level checks of DROP; answers 0 when the drop may go on.
static int dropCheck(ParseContext *pParse, TableDef *pTab, int isView) {
  SchemaCatalog *pSchema = pTab->pSchema;
  if (pTab->readOnly || (pSchema && pTab == pSchema->pSeqTab)) {
    brimla3ReportCompileError(pParse, "table %s may not be dropped", pTab->zName);
    return 1;
  }
  if (isView && pTab->pSelect == nullptr) {
    brimla3ReportCompileError(pParse, "use DROP TABLE to delete table %s", pTab->zName);
    return 1;
  }
  if (!isView && pTab->pSelect) {
    brimla3ReportCompileError(pParse, "use DROP VIEW to delete view %s", pTab->zName);
    return 1;
  }
  return 0;
}

// The drop action itself, then deleting from the table (authorizer codes
// 11 table, 13 temp table, 15 temp view, 17 view, 30 virtual table).
static int dropAuthorize(ParseContext *pParse, TableDef *pTab, int isView, int iDb) {
  const char *zDb = pParse->db->dbSlots[iDb].zName;
  int action = isView ? (iDb == 1 ? 15 : 17) : (iDb == 1 ? 13 : 11);
  const char *zArg2 = nullptr;
  if (pTab->isVirtual) {
    action = 30;
    zArg2 = pTab->nModuleArg > 0 ? pTab->azModuleArg[0] : nullptr;
  }
  int rc = brimla3AuthCheck(pParse, action, pTab->zName, zArg2, zDb);
  if (rc == BRIMLA_OK) rc = brimla3AuthCheck(pParse, 9, pTab->zName, nullptr, zDb);
  return rc;
}

// The table's triggers are asked about as DROP TRIGGER would ask (action 14
// or 16, then deleting from the schema table). A denial refuses the whole
// drop; an ignore cannot keep a trigger whose table is gone (its schema row
// would make the schema unloadable), so the triggers are then dropped with
// the authorizer switched off.
static int dropAuthorizeTriggers(ParseContext *pParse, TableDef *pTab) {
  Connection *db = pParse->db;
  for (TriggerDef *pTrigger = pTab->pTrigger; pTrigger; pTrigger = pTrigger->pNext) {
    const int iTrigDb = dropSchemaIndex(db, pTrigger->pSchema);
    if (iTrigDb < 0) continue;
    const char *zDb = db->dbSlots[iTrigDb].zName;
    if (brimla3AuthCheck(pParse, iTrigDb == 1 ? 14 : 16, pTrigger->zName, pTab->zName, zDb) ==
            BRIMLA_DENY ||
        brimla3AuthCheck(pParse, 9, brimla3SchemaTableName(iTrigDb), nullptr, zDb) ==
            BRIMLA_DENY) {
      return BRIMLA_DENY;
    }
  }
  return BRIMLA_OK;
}

void brimla3TableDrop(ParseContext *pParse, FromList *pName, int isView, int ifExists) {
  Connection *db = pParse->db;
  if (db->mallocFailed || pParse->nErr > 0 || pName == nullptr || pName->nSrc < 1) {
    brimla3FromListFree(db, pName);
    return;
  }
  TableDef *pTab = brimla3TableLocate(pParse, isView, pName->a[0].zName, pName->a[0].zDatabase);
  if (pTab == nullptr) {
    if (ifExists && pParse->rc == BRIMLA_ERROR) {
      // Nothing to drop is not an error here.
      pParse->nErr = 0;
      pParse->rc = BRIMLA_OK;
      brimla3_free(pParse->zErrMsg);
      pParse->zErrMsg = nullptr;
    }
    brimla3FromListFree(db, pName);
    return;
  }
  int iDb = dropSchemaIndex(db, pTab->pSchema);
  if ((pTab->isVirtual && brimla3ViewColumns(pParse, pTab) != 0) ||
      dropCheck(pParse, pTab, isView) != 0) {
    brimla3FromListFree(db, pName);
    return;
  }
  // Authorization point: deleting from the schema table, dropping, deleting
  // from the table.
  if (brimla3AuthCheck(pParse, 9, brimla3SchemaTableName(iDb), nullptr,
                       db->dbSlots[iDb].zName) != BRIMLA_OK ||
      dropAuthorize(pParse, pTab, isView, iDb) != BRIMLA_OK ||
      dropAuthorizeTriggers(pParse, pTab) != BRIMLA_OK) {
    brimla3FromListFree(db, pName);
    return;
  }

  Statement *v = brimla3ProgramGet(pParse);
  if (v) {
    const char *zDb = db->dbSlots[iDb].zName;
    brimla3BeginWrite(pParse, 1, iDb);
    if (pTab->isVirtual) brimla3VtabCodeBegin(pParse, pTab);
    auto xAuth = db->xAuth;
    db->xAuth = nullptr;
    for (TriggerDef *pTrigger = pTab->pTrigger; pTrigger; pTrigger = pTrigger->pNext) {
      brimla3TriggerDropDef(pParse, pTrigger);
    }
    db->xAuth = xAuth;
    if (pTab->autoInc) {
      brimla3NestedParse(pParse, "DELETE FROM %s.brimla_sequence WHERE name=%Q", zDb,
                         pTab->zName);
    }
    brimla3NestedParse(pParse, "DELETE FROM %Q.%s WHERE tbl_name=%Q and type!='trigger'", zDb,
                       brimla3SchemaTableName(iDb), pTab->zName);
    if (!isView && !pTab->isVirtual) dropDestroyTrees(pParse, pTab, iDb);
    if (pTab->isVirtual) {
      char *zName = brimla3DbStrDup(db, pTab->zName);
      if (zName) brimla3VdbeAddOp4(v, OP_VDestroy, iDb, 0, 0, zName, P4_DYNAMIC);
    }
    brimla3VdbeAddOp4(v, OP_DropTable, iDb, 0, 0, pTab->zName, 0);
    brimla3ChangeCookie(pParse, iDb);
  }
  brimla3ViewResetAll(db, iDb);
  brimla3FromListFree(db, pName);
}
