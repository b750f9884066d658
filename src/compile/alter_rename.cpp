// ALTER TABLE ... RENAME TO, the two SQL functions that rewrite stored CREATE
// texts for it, and the schema reload shared with ADD COLUMN.
//
// Renaming touches no row: one UPDATE of the schema table rewrites the
// CREATE texts of the table, its indices and triggers (through
// brimla_rename_table and brimla_rename_trigger) and the names of the table
// and its automatic indices; further UPDATEs follow the AUTOINCREMENT record
// and the temp database's triggers on the table. The VM then drops the old
// objects from memory and reads the rewritten rows back (alterReloadCode).
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "compile/alter.h"
#include "compile/alter_int.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/schema.h"
#include "parse/parse.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/printf.h"
#include "util/utf.h"
#include "vm/vdbe.h"
#include "vtab/vtab.h"

// ---- Rewriting CREATE texts ----------------------------------------------------

// White space and comments never count as the "previous token".
static bool alterIsSpace(int tokenClass) {
  return tokenClass == TK_WHITESPACE || tokenClass == TK_COMMENT;
}

// Result: zSql with the token [zTok, zTok + nTok) replaced by zNew as a
// quoted SQL string.
static void alterResultReplaced(brimla3_context *pCtx, const char *zSql, const char *zTok,
                                int nTok, const char *zNew) {
  char *zOut = brimla3_mprintf("%.*s%Q%s", (int)(zTok - zSql), zSql, zNew, zTok + nTok);
  if (zOut == nullptr) {
    brimla3_result_error_nomem(pCtx);
    return;
  }
  brimla3_result_text(pCtx, zOut, -1, brimla3_free);
}

void brimla3AlterRenameTableFunc(brimla3_context *pCtx, int /*nArg*/, brimla3_value **apArg) {
  const unsigned char *zSql = brimla3_value_text(apArg[0]);
  const char *zNew = (const char *)brimla3_value_text(apArg[1]);
  if (zSql == nullptr) return;
  // The object's name is the last real token before the column list (or
  // before USING for a virtual table, or the table name of CREATE INDEX).
  const unsigned char *zTok = nullptr;
  int nTok = 0;
  for (const unsigned char *z = zSql; *z;) {
    int tokenClass = 0;
    int n = brimla3NextToken(z, &tokenClass);
    if (tokenClass == TK_LPAREN || tokenClass == TK_USING) {
      if (zTok) {
        alterResultReplaced(pCtx, (const char *)zSql, (const char *)zTok, nTok, zNew);
      }
      return;
    }
    if (!alterIsSpace(tokenClass)) {
      zTok = z;
      nTok = n;
    }
    z += n;
  }
}

void brimla3AlterRenameTriggerFunc(brimla3_context *pCtx, int /*nArg*/, brimla3_value **apArg) {
  const unsigned char *zSql = brimla3_value_text(apArg[0]);
  const char *zNew = (const char *)brimla3_value_text(apArg[1]);
  if (zSql == nullptr) return;
  // dist counts the real tokens since the last ON or ".": the table name is
  // the token right before a WHEN, FOR or BEGIN that comes second after
  // "ON" (ON t1 BEGIN) or after the qualifier's dot (ON main.t1 FOR).
  const unsigned char *zPrev = nullptr;
  int nPrev = 0;
  int dist = 0;
  for (const unsigned char *z = zSql; *z;) {
    int tokenClass = 0;
    int n = brimla3NextToken(z, &tokenClass);
    if (!alterIsSpace(tokenClass)) {
      if (tokenClass == TK_ON || tokenClass == TK_DOT) {
        dist = 0;
      } else if (++dist == 2 && (tokenClass == TK_WHEN || tokenClass == TK_FOR ||
                                 tokenClass == TK_BEGIN)) {
        alterResultReplaced(pCtx, (const char *)zSql, (const char *)zPrev, nPrev, zNew);
        return;
      }
      zPrev = z;
      nPrev = n;
    }
    z += n;
  }
}

void brimla3AlterFunctions(Connection *db) {
  static const struct {
    const char *zName;
    void (*xFunc)(brimla3_context *, int, brimla3_value **);
  } aFunc[] = {
      {"brimla_rename_table", brimla3AlterRenameTableFunc},
      {"brimla_rename_trigger", brimla3AlterRenameTriggerFunc},
  };
  for (const auto &f : aFunc) {
    if (brimla3CreateFunc(db, f.zName, 2, BRIMLA_UTF8, nullptr, f.xFunc, nullptr, nullptr) ==
        BRIMLA_NOMEM) {
      db->mallocFailed = 1;
    }
  }
}

// ---- Shared by RENAME TO and ADD COLUMN -------------------------------------------

int brimla3AlterIsInternalName(const char *zName) {
  return strlen(zName) > 6 && brimla3StrNICmp(zName, "brimla_", 7) == 0;
}

char *brimla3AlterTempTriggerCondition(ParseContext *pParse, TableDef *pTab) {
  Connection *db = pParse->db;
  if (db->dbCount < 2) return nullptr;
  SchemaCatalog *pTemp = db->dbSlots[1].pSchema;
  if (pTemp == nullptr || pTemp == pTab->pSchema) return nullptr;
  char *zWhere = nullptr;
  for (HashElem *e = brimla3HashFirst(&pTemp->triggerHash); e; e = brimla3HashNext(e)) {
    TriggerDef *pTrig = (TriggerDef *)brimla3HashData(e);
    if (pTrig->pTabSchema != pTab->pSchema || pTrig->zTable == nullptr ||
        brimla3StrICmp(pTrig->zTable, pTab->zName) != 0) {
      continue;
    }
    char *zNext = zWhere ? brimla3MPrintf(db, "%s OR name=%Q", zWhere, pTrig->zName)
                         : brimla3MPrintf(db, "name=%Q", pTrig->zName);
    brimla3_free(zWhere);
    zWhere = zNext;
    if (zWhere == nullptr) return nullptr;  // mallocFailed is set
  }
  return zWhere;
}

// DropTrigger for every trigger of pTab in memory: those on its own list and
// those of the temp database attached to it.
static void alterDropTriggersCode(Statement *v, Connection *db, TableDef *pTab) {
  for (TriggerDef *pTrig = pTab->pTrigger; pTrig; pTrig = pTrig->pNext) {
    int iTrigDb = brimla3SchemaDbIndex(db, pTrig->pSchema);
    brimla3VdbeAddOp4(v, OP_DropTrigger, iTrigDb, 0, 0, pTrig->zName, 0);
  }
  if (db->dbCount < 2) return;
  SchemaCatalog *pTemp = db->dbSlots[1].pSchema;
  if (pTemp == nullptr || pTemp == pTab->pSchema) return;
  for (HashElem *e = brimla3HashFirst(&pTemp->triggerHash); e; e = brimla3HashNext(e)) {
    TriggerDef *pTrig = (TriggerDef *)brimla3HashData(e);
    if (pTrig->pTabSchema == pTab->pSchema && pTrig->zTable &&
        brimla3StrICmp(pTrig->zTable, pTab->zName) == 0) {
      // A second DropTrigger of the same name (already on the list above) does
      // nothing.
      brimla3VdbeAddOp4(v, OP_DropTrigger, 1, 0, 0, pTrig->zName, 0);
    }
  }
}

void brimla3AlterReloadCode(ParseContext *pParse, TableDef *pTab, int iDb, const char *zName,
                            const char *zTempWhere) {
  Connection *db = pParse->db;
  Statement *v = brimla3ProgramGet(pParse);
  if (v == nullptr) return;
  alterDropTriggersCode(v, db, pTab);
  brimla3VdbeAddOp4(v, OP_DropTable, iDb, 0, 0, pTab->zName, 0);
  char *zWhere = brimla3MPrintf(db, "tbl_name=%Q", zName);
  if (zWhere == nullptr) return;
  brimla3VdbeAddOp4(v, OP_ParseSchema, iDb, 0, 0, zWhere, P4_DYNAMIC);
  if (zTempWhere) {
    char *zCopy = brimla3DbStrDup(db, zTempWhere);
    if (zCopy) brimla3VdbeAddOp4(v, OP_ParseSchema, 1, 0, 0, zCopy, P4_DYNAMIC);
  }
}

// ---- RENAME TO -----------------------------------------------------------------

// The checks before any code; answers 0 when the rename may go on.
static int renameCheck(ParseContext *pParse, TableDef *pTab, const char *zName,
                       const char *zDb) {
  Connection *db = pParse->db;
  if (brimla3TableFind(db, zName, zDb) || brimla3IndexFind(db, zName, zDb)) {
    brimla3ReportCompileError(pParse,
                              "there is already another table or index with this name: %s",
                              zName);
    return 1;
  }
  if (brimla3AlterIsInternalName(pTab->zName)) {
    brimla3ReportCompileError(pParse, "table %s may not be altered", pTab->zName);
    return 1;
  }
  if (brimla3CheckObjectName(pParse, zName) != BRIMLA_OK) return 1;
  if (pTab->pSelect) {
    brimla3ReportCompileError(pParse, "view %s may not be altered", pTab->zName);
    return 1;
  }
  if (brimla3AuthCheck(pParse, BRIMLA_ALTER_TABLE_ACTION, zDb, pTab->zName, nullptr) !=
      BRIMLA_OK) {
    return 1;
  }
  if (pTab->isVirtual && brimla3ViewColumns(pParse, pTab) != 0) return 1;
  return 0;
}

// A module that keeps its own storage under the table's name learns the new
// name first, inside the module's transaction: if it refuses, the statement
// fails before the schema rows change.
static void renameVtabCode(ParseContext *pParse, TableDef *pTab, const char *zName) {
  if (!pTab->isVirtual || brimla3VtabConnect(pParse, pTab) != BRIMLA_OK) return;
  auto *pVtab = (brimla3_vtab *)pTab->pVtab;
  if (pVtab == nullptr || pVtab->pModule->rename == nullptr) return;
  Statement *v = brimla3ProgramGet(pParse);
  if (v == nullptr) return;
  brimla3VtabCodeBegin(pParse, pTab);
  const int regName = ++pParse->nMem;
  brimla3VdbeAddOp4(v, OP_String8, 0, regName, 0, zName, 0);
  brimla3VdbeAddOp4(v, OP_VRename, regName, 0, 0, (const char *)pVtab, P4_VTAB);
}

// The schema-table UPDATEs of a rename of pTab to zName.
static void renameCode(ParseContext *pParse, TableDef *pTab, int iDb, const char *zName,
                       const char *zTempWhere) {
  Connection *db = pParse->db;
  const char *zDb = db->dbSlots[iDb].zName;
  const char *zOld = pTab->zName;
  const int nOldChars = brimla3Utf8CharLen(zOld, -1);
  brimla3NestedParse(
      pParse,
      "UPDATE %Q.%s SET sql = CASE WHEN type = 'trigger' THEN brimla_rename_trigger(sql, %Q)"
      "ELSE brimla_rename_table(sql, %Q) END, tbl_name = %Q, name = CASE WHEN type='table' "
      "THEN %Q WHEN name LIKE 'brimla_autoindex%%' AND type='index' THEN "
      "'brimla_autoindex_' || %Q || substr(name,%d+18) ELSE name END WHERE tbl_name=%Q AND "
      "(type='table' OR type='index' OR type='trigger');",
      zDb, brimla3SchemaTableName(iDb), zName, zName, zName, zName, zName, nOldChars, zOld);
  if (pTab->pSchema && pTab->pSchema->pSeqTab) {
    brimla3NestedParse(pParse, "UPDATE %Q.brimla_sequence set name = %Q WHERE name = %Q", zDb,
                       zName, zOld);
  }
  if (zTempWhere) {
    brimla3NestedParse(pParse,
                       "UPDATE brimla_temp_master SET sql = brimla_rename_trigger(sql, %Q), "
                       "tbl_name = %Q WHERE %s;",
                       zName, zName, zTempWhere);
  }
}

void brimla3AlterRename(ParseContext *pParse, FromList *pSrc, const Token *pNewName) {
  Connection *db = pParse->db;
  char *zName = nullptr;
  char *zTempWhere = nullptr;
  if (db->mallocFailed || pParse->nErr > 0 || pSrc == nullptr || pSrc->nSrc < 1) goto done;
  {
    TableDef *pTab =
        brimla3TableLocate(pParse, 0, pSrc->a[0].zName, pSrc->a[0].zDatabase);
    if (pTab == nullptr) goto done;
    const int iDb = brimla3SchemaDbIndex(db, pTab->pSchema);
    const char *zDb = db->dbSlots[iDb].zName;
    zName = brimla3TokenToName(db, pNewName);
    if (zName == nullptr || renameCheck(pParse, pTab, zName, zDb) != 0) goto done;

    Statement *v = brimla3ProgramGet(pParse);
    if (v == nullptr) goto done;
    // A statement journal: the rename is several UPDATEs, and a failure in a
    // later one must not leave the earlier ones applied inside a user's
    // transaction.
    brimla3BeginWrite(pParse, 1, iDb);
    brimla3ChangeCookie(pParse, iDb);
    renameVtabCode(pParse, pTab, zName);
    zTempWhere = brimla3AlterTempTriggerCondition(pParse, pTab);
    if (db->mallocFailed) goto done;
    renameCode(pParse, pTab, iDb, zName, zTempWhere);
    brimla3AlterReloadCode(pParse, pTab, iDb, zName, zTempWhere);
  }
done:
  brimla3_free(zTempWhere);
  brimla3_free(zName);
  brimla3FromListFree(db, pSrc);
}
