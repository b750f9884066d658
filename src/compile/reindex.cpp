// REINDEX: rebuild every index, the indices that use one collating
// sequence (after its comparison changed), those of one table, or one index.
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "compile/build.h"
#include "compile/dml.h"
#include "compile/schema.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vm/vdbe.h"

namespace {

// One matching column is enough. Names compare without regard to case, and a column with a null
// collation entry never matches.
int usesCollation(const IndexDef *pIdx, const char *zColl) {
  for (int i = 0; i < pIdx->nColumn; i++) {
    const char *z = pIdx->azColl[i];
    if (z && brimla3StrICmp(z, zColl) == 0) return 1;
  }
  return 0;
}

// Every index of pTab (only those using zColl when it is given).
void reindexTable(ParseContext *pParse, TableDef *pTab, const char *zColl) {
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) {
    if (zColl && !usesCollation(pIdx, zColl)) continue;
    // Sits after the filter, so a table with no matching index requests no write here. The slot
    // comes from the index's own schema, as the caller passes none.
    brimla3BeginWrite(pParse, 0, brimla3SchemaDbIndex(pParse->db, pIdx->pSchema));
    brimla3IndexRefill(pParse, pIdx, -1);
  }
}

// A null zColl goes through to reindexTable and selects every index; slots without a schema are
// skipped.
void reindexDatabases(ParseContext *pParse, const char *zColl) {
  Connection *db = pParse->db;
  for (int iDb = 0; iDb < db->dbCount; iDb++) {
    SchemaCatalog *pSchema = db->dbSlots[iDb].pSchema;
    if (!pSchema) continue;
    for (HashElem *e = brimla3HashFirst(&pSchema->tableHash); e; e = brimla3HashNext(e)) {
      reindexTable(pParse, (TableDef *)brimla3HashData(e), zColl);
    }
  }
}

}  // namespace

void brimla3ReindexCompile(ParseContext *pParse, const Token *pName1, const Token *pName2) {
  Connection *db = pParse->db;
  if (!db || db->mallocFailed || pParse->nErr) return;
  // Must come first: the walks and lookups below see only what the in-memory schemas hold.
  if (brimla3ReadSchema(pParse) != BRIMLA_OK) return;
  if (!pName1 || pName1->n == 0) {
    reindexDatabases(pParse, nullptr);
    return;
  }
  const int qualified = pName2 && pName2->n > 0;
  // A lone name is tried as a collating sequence first, so a collation hides a table or index of
  // the same name. A qualified name skips this.
  if (!qualified) {
    char *zColl = brimla3TokenToName(db, pName1);
    if (!zColl) return;
    if (brimla3FindCollSeq(db, db->enc, zColl, (int)strlen(zColl), 0)) {
      reindexDatabases(pParse, zColl);
      brimla3_free(zColl);
      return;
    }
    brimla3_free(zColl);
  }
  const Token *pObjName = nullptr;
  const int iDb = brimla3TwoPartName(pParse, pName1, pName2, &pObjName);
  if (iDb < 0) return;
  char *z = brimla3TokenToName(db, pObjName);
  if (!z) return;
  // Null for a lone name leaves the lookups unrestricted, so the object's own schema, not iDb,
  // picks the slot to write.
  const char *zDb = qualified ? db->dbSlots[iDb].zName : nullptr;
  // A table wins over an index of the same name.
  if (TableDef *pTab = brimla3TableFind(db, z, zDb)) {
    reindexTable(pParse, pTab, nullptr);
  } else if (IndexDef *pIndex = brimla3IndexFind(db, z, zDb)) {
    brimla3BeginWrite(pParse, 0, brimla3SchemaDbIndex(db, pIndex->pSchema));
    brimla3IndexRefill(pParse, pIndex, -1);
  } else {
    brimla3ReportCompileError(pParse, "unable to identify the object to be reindexed");
  }
  brimla3_free(z);
}
