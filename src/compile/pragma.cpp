// PRAGMA: the statement's common start and end, and the dispatch table.
//
// Many settings take effect while the statement is compiled, so every
// PRAGMA program expires itself when run: running it again recompiles it and
// applies the setting again. An unknown pragma is no error; it compiles to a
// program that returns nothing.
#include "compile/pragma.h"

#include <cstdlib>

#include <cstring>

#include "api/api.h"
#include "btree/btree.h"
#include "compile/build.h"
#include "compile/schema.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/opcodes.h"
#include "vm/vdbe.h"

namespace {

// The authorizer's action code for a pragma.
constexpr int kAuthPragma = 19;

// How a pragma wants the schema before its handler runs.
enum class SchemaNeed : uint8_t { None, Always, QueryOnly };

struct PragmaEntry {
  const char *zName;
  SchemaNeed schema;
  PragmaNext (*xHandler)(PragmaRun &);
};

// Tested in this order; the first match is compiled. The option flags sit
// between synchronous and table_info and are matched by their own table.
constexpr PragmaEntry kBeforeFlags[] = {
    {"default_cache_size", SchemaNeed::Always, brimla3PragmaDefaultCacheSize},
    {"page_size", SchemaNeed::None, brimla3PragmaPageSize},
    {"max_page_count", SchemaNeed::None, brimla3PragmaMaxPageCount},
    {"locking_mode", SchemaNeed::None, brimla3PragmaLockingMode},
    {"auto_vacuum", SchemaNeed::Always, brimla3PragmaAutoVacuum},
    {"incremental_vacuum", SchemaNeed::Always, brimla3PragmaIncrementalVacuum},
    {"cache_size", SchemaNeed::Always, brimla3PragmaCacheSize},
    {"temp_store", SchemaNeed::None, brimla3PragmaTempStore},
    {"temp_store_directory", SchemaNeed::None, brimla3PragmaTempStoreDirectory},
    {"synchronous", SchemaNeed::Always, brimla3PragmaSynchronous},
};
constexpr PragmaEntry kAfterFlags[] = {
    {"table_info", SchemaNeed::Always, brimla3PragmaTableInfo},
    {"index_info", SchemaNeed::Always, brimla3PragmaIndexInfo},
    {"index_list", SchemaNeed::Always, brimla3PragmaIndexList},
    {"database_list", SchemaNeed::Always, brimla3PragmaDatabaseList},
    {"collation_list", SchemaNeed::None, brimla3PragmaCollationList},
    {"foreign_key_list", SchemaNeed::Always, brimla3PragmaForeignKeyList},
    {"case_sensitive_like", SchemaNeed::None, brimla3PragmaCaseSensitiveLike},
    {"integrity_check", SchemaNeed::Always, brimla3PragmaIntegrityCheck},
    {"quick_check", SchemaNeed::Always, brimla3PragmaIntegrityCheck},
    {"encoding", SchemaNeed::QueryOnly, brimla3PragmaEncoding},
    {"schema_version", SchemaNeed::None, brimla3PragmaCookie},
    {"user_version", SchemaNeed::None, brimla3PragmaCookie},
    {"freelist_count", SchemaNeed::None, brimla3PragmaCookie},
};

// The boolean words, packed into one text as (start, length, value).
constexpr const char kBoolText[] = "onoffalseyestruefull";
struct BoolWord {
  uint8_t start, length, value;
};
constexpr BoolWord kBoolWords[] = {{0, 2, 1}, {1, 2, 0},  {2, 3, 0}, {4, 5, 0},
                                   {9, 3, 1}, {12, 4, 1}, {16, 4, 2}};

const PragmaEntry *findEntry(const PragmaEntry *aEntry, int n, const char *zName) {
  for (int i = 0; i < n; i++) {
    if (brimla3StrICmp(zName, aEntry[i].zName) == 0) return &aEntry[i];
  }
  return nullptr;
}

// Runs one handler after loading the schema when it needs one. Answers
// whether the common end follows.
PragmaNext runEntry(PragmaRun &run, const PragmaEntry &entry) {
  bool load = entry.schema == SchemaNeed::Always ||
              (entry.schema == SchemaNeed::QueryOnly && !run.zValue);
  if (load && brimla3ReadSchema(run.pParse) != BRIMLA_OK) return PragmaNext::Stop;
  return entry.xHandler(run);
}

PragmaNext dispatch(PragmaRun &run) {
  constexpr int nBefore = sizeof(kBeforeFlags) / sizeof(kBeforeFlags[0]);
  constexpr int nAfter = sizeof(kAfterFlags) / sizeof(kAfterFlags[0]);
  if (const PragmaEntry *p = findEntry(kBeforeFlags, nBefore, run.zName)) return runEntry(run, *p);
  if (brimla3PragmaOptionFlag(run)) return PragmaNext::CommonEnd;
  if (const PragmaEntry *p = findEntry(kAfterFlags, nAfter, run.zName)) return runEntry(run, *p);
  return PragmaNext::CommonEnd;
}

// The value text: unquoted, or "-N" for a negative number.
char *valueText(ParseContext *pParse, const Token *pValue, int minusFlag) {
  if (!pValue || !pValue->z) return nullptr;
  if (minusFlag) return brimla3MPrintf(pParse->db, "-%T", pValue);
  return brimla3TokenToName(pParse->db, pValue);
}

// The program has no leading Trace: pragmas are not reported to the trace
// and profile hooks.
Statement *startProgram(ParseContext *pParse) {
  if (!pParse->pVdbe) {
    pParse->pVdbe = brimla3VdbeCreate(pParse->db);
    if (!pParse->pVdbe) pParse->db->mallocFailed = 1;
  }
  return pParse->pVdbe;
}

void commonEnd(PragmaRun &run) {
  brimla3VdbeAddOp1(run.v, OP_Expire, 1);
  Connection *db = run.db;
  if (db->autoCommit && run.iDb < db->dbCount) {
    DbSlot *pSlot = &db->dbSlots[run.iDb];
    if (pSlot->pBt) {
      btree_set_safety_level(pSlot->pBt, pSlot->safetyLevel, (db->flags & CONN_FULL_FSYNC) != 0);
    }
  }
}

}  // namespace

int brimla3PragmaBool(const char *z) {
  if (brimla3Isdigit(*z)) return std::atoi(z);
  int n = (int)std::strlen(z);
  for (const BoolWord &w : kBoolWords) {
    if (w.length == n && brimla3StrNICmp(&kBoolText[w.start], z, n) == 0) return w.value;
  }
  return 1;
}

void brimla3PragmaSingleInt(PragmaRun &run, const char *zLabel, int64_t value) {
  int mem = ++run.pParse->nMem;
  if (value == (int)value) {
    brimla3VdbeAddOp2(run.v, OP_Integer, (int)value, mem);
  } else {
    int64_t *p = (int64_t *)brimla3DbMallocRaw(run.db, sizeof(int64_t));
    if (p) *p = value;
    brimla3VdbeAddOp4(run.v, OP_Int64, 0, mem, 0, (const char *)p, P4_INT64);
  }
  if (!run.pParse->explain) {
    brimla3VdbeSetNumCols(run.v, 1);
    brimla3VdbeSetColName(run.v, 0, COLNAME_NAME, zLabel, 0);
  }
  brimla3VdbeAddOp2(run.v, OP_ResultRow, mem, 1);
}

void brimla3PragmaColumns(PragmaRun &run, int nCol, const char *const *azName) {
  brimla3VdbeSetNumCols(run.v, nCol);
  for (int i = 0; i < nCol; i++) {
    brimla3VdbeSetColName(run.v, i, COLNAME_NAME, azName[i], P4_STATIC);
  }
}

void brimla3PragmaCompile(ParseContext *pParse, const Token *pName1, const Token *pName2,
                          const Token *pValue, int minusFlag) {
  Connection *db = pParse->db;
  Statement *v = startProgram(pParse);
  if (!v) return;
  pParse->nMem = 2;

  const Token *pId = nullptr;
  int iDb = brimla3TwoPartName(pParse, pName1, pName2, &pId);
  if (iDb < 0) return;
  if (iDb == 1 && brimla3OpenTempDatabase(pParse)) return;

  PragmaRun run{};
  run.pParse = pParse;
  run.db = db;
  run.v = v;
  run.iDb = iDb;
  run.pSlot = &db->dbSlots[iDb];
  run.hasQualifier = pName2 && pName2->n > 0;
  run.pNameTok = pId;
  char *zName = brimla3TokenToName(db, pId);
  if (!zName) return;
  run.zName = zName;
  run.zValue = valueText(pParse, pValue, minusFlag);

  const char *zDbName = iDb ? db->dbSlots[iDb].zName : nullptr;
  if (brimla3AuthCheck(pParse, kAuthPragma, zName, run.zValue, zDbName) == BRIMLA_OK &&
      dispatch(run) == PragmaNext::CommonEnd) {
    commonEnd(run);
  }
  brimla3_free(run.zValue);
  brimla3_free(zName);
}
