// Compiling SQL text into a Statement: the four prepare forms, and the
// recompilation that step uses when a statement's schema changed under it.
#include <cstring>

#include "api/api.h"
#include "api/btree_guard.h"
#include "btree/btree.h"
#include "compile/schema.h"
#include "compile/compile.h"
#include "parse/parse.h"
#include "util/mem.h"
#include "util/mutex.h"
#include "util/utf.h"
#include "vm/vdbe.h"

// Result-column names of the two EXPLAIN listings.
static const char *const kExplainColumns[] = {"addr", "opcode", "p1", "p2",
                                              "p3",   "p4",     "p5", "comment"};
static const char *const kQueryPlanColumns[] = {"order", "from", "detail"};

static void prepareSetExplainColumns(Statement *v, int explain) {
  const char *const *azName = explain == 2 ? kQueryPlanColumns : kExplainColumns;
  int nCol = explain == 2 ? 3 : 8;
  if (brimla3VdbeSetNumCols(v, nCol) != BRIMLA_OK) return;
  for (int i = 0; i < nCol; i++) brimla3VdbeSetColName(v, i, COLNAME_NAME, azName[i], P4_STATIC);
}

// The common part of every prepare. REQUIRES: the connection's mutex is held.
static int prepareUtf8(Connection *db, const char *zSql, int nBytes, int saveSqlFlag,
                       Statement **ppStmt, const char **pzTail) {
  *ppStmt = nullptr;
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  BtreeMutexGuard btreeGuard(db, kAllButTempDatabases);

  // Another connection of a shared cache may be changing a schema.
  for (int i = 0; i < db->dbCount; i++) {
    Btree *pBt = db->dbSlots[i].pBt;
    if (pBt && btree_schema_locked(pBt)) {
      record_error(db, BRIMLA_LOCKED, "database schema is locked: %s", db->dbSlots[i].zName);
      return api_exit(db, BRIMLA_LOCKED);
    }
  }

  ParseContext sParse;
  memset(&sParse, 0, sizeof(sParse));
  sParse.db = db;
  char *zErrMsg = nullptr;
  if (nBytes >= 0 && memchr(zSql, 0, (size_t)nBytes) == nullptr) {
    // The given bytes hold no terminator, and the byte behind them may lie
    // outside the caller's buffer: parse a terminated copy. Its tail maps
    // back into the caller's text, so that a second statement within the
    // bytes is not lost.
    char *zSqlCopy = brimla3DbStrNDup(db, zSql, nBytes);
    sParse.tail = &zSql[nBytes];
    if (zSqlCopy) {
      brimla3ParseSqlText(&sParse, zSqlCopy, &zErrMsg);
      const char *zCopyTail = sParse.tail;
      bool inCopy = zCopyTail >= zSqlCopy && zCopyTail <= zSqlCopy + nBytes;
      sParse.tail = inCopy ? zSql + (zCopyTail - zSqlCopy) : &zSql[nBytes];
      brimla3_free(zSqlCopy);
    }
  } else {
    brimla3ParseSqlText(&sParse, zSql, &zErrMsg);
  }

  int rc = db->mallocFailed ? BRIMLA_NOMEM : sParse.rc;
  if (rc == BRIMLA_DONE) rc = BRIMLA_OK;
  // A lookup failed against a schema that may be stale: if a cookie moved,
  // the caller must compile again against the new schema.
  // (Not while a schema is being read: the loader's cookies are fresh.)
  if (sParse.checkSchema && !db->mallocFailed && !db->loadingSchema &&
      brimla3SchemaCookiesCheck(db) == BRIMLA_SCHEMA) {
    rc = BRIMLA_SCHEMA;
  }
  Statement *v = sParse.pVdbe;
  if (rc == BRIMLA_OK && v && sParse.explain) prepareSetExplainColumns(v, sParse.explain);
  if (saveSqlFlag && v) brimla3VdbeSetSql(v, zSql, (int)(sParse.tail - zSql));
  if (db->mallocFailed) rc = BRIMLA_NOMEM;

  if (rc != BRIMLA_OK && v) {
    brimla3VdbeFinalize(v);
    v = nullptr;
  }
  *ppStmt = v;
  if (pzTail) *pzTail = sParse.tail;

  if (zErrMsg) {
    record_error(db, rc, "%s", zErrMsg);
    brimla3_free(zErrMsg);
  } else {
    record_error(db, rc, nullptr);
  }
  brimla3ParseContextCleanup(&sParse);
  return api_exit(db, rc);
}

// A null text is a misuse, not an empty one: there is no tail to hand back.
// REQUIRES: the connection's mutex is held.
static int missingText(Connection *db) {
  record_error(db, BRIMLA_MISUSE, nullptr);
  return api_exit(db, BRIMLA_MISUSE);
}

static int prepareLocked(Connection *db, const char *zSql, int nBytes, int saveSql,
                         Statement **ppStmt, const char **pzTail) {
  if (ppStmt) *ppStmt = nullptr;
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  if (zSql == nullptr) return missingText(db);
  return prepareUtf8(db, zSql, nBytes, saveSql, ppStmt, pzTail);
}

constexpr int kMachineBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// UTF-16 text is converted to UTF-8 first; the tail is mapped back by
// counting the characters the UTF-8 tail is past the start.
static int prepareUtf16(Connection *db, const void *zSql, int nBytes, int saveSql,
                        Statement **ppStmt, const void **pzTail) {
  if (ppStmt) *ppStmt = nullptr;
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  if (zSql == nullptr) return missingText(db);
  int nIn = nBytes;
  if (nIn < 0) {
    const unsigned char *z = (const unsigned char *)zSql;
    nIn = 0;
    while (z[nIn] || z[nIn + 1]) nIn += 2;
  }
  char *zSql8 = (char *)brimla3DbMallocRaw(db, brimla3Utf16ToUtf8MaxBytes(nIn));
  if (zSql8 == nullptr) return api_exit(db, BRIMLA_NOMEM);
  brimla3Utf16ToUtf8(zSql, nIn, zSql8, kMachineBigEndian ? BRIMLA_UTF16BE : BRIMLA_UTF16LE);
  const char *zTail8 = nullptr;
  int rc = prepareUtf8(db, zSql8, -1, saveSql, ppStmt, &zTail8);
  if (pzTail) {
    int nChar = brimla3Utf8CharLen(zSql8, (int)(zTail8 - zSql8));
    *pzTail = (const unsigned char *)zSql +
              brimla3Utf16ByteLen(zSql, nIn, nChar, kMachineBigEndian);
  }
  brimla3_free(zSql8);
  return rc;
}

int brimla3Reprepare(Statement *p) {
  Connection *db = brimla3VdbeDb(p);
  const char *zSql = brimla3VdbeSql(p);
  if (zSql == nullptr) return 0;
  Statement *pNew = nullptr;
  int rc = prepareUtf8(db, zSql, -1, 0, &pNew, nullptr);
  if (rc != BRIMLA_OK) {
    if (rc == BRIMLA_NOMEM) db->mallocFailed = 1;
    return 0;
  }
  // The caller's handle keeps its place and text and takes the new program;
  // the bound values move with it.
  brimla3VdbeSwap(pNew, p);
  brimla3_transfer_bindings(pNew, p);
  brimla3VdbeFinalize(pNew);
  return 1;
}

extern "C" {

int brimla3_prepare(brimla3 *db, const char *zSql, int nBytes, brimla3_stmt **ppStmt,
                    const char **pzTail) {
  return prepareLocked(db, zSql, nBytes, 0, ppStmt, pzTail);
}

int brimla3_prepare_v2(brimla3 *db, const char *zSql, int nBytes, brimla3_stmt **ppStmt,
                       const char **pzTail) {
  return prepareLocked(db, zSql, nBytes, 1, ppStmt, pzTail);
}

int brimla3_prepare16(brimla3 *db, const void *zSql, int nBytes, brimla3_stmt **ppStmt,
                      const void **pzTail) {
  return prepareUtf16(db, zSql, nBytes, 0, ppStmt, pzTail);
}

int brimla3_prepare16_v2(brimla3 *db, const void *zSql, int nBytes, brimla3_stmt **ppStmt,
                         const void **pzTail) {
  return prepareUtf16(db, zSql, nBytes, 1, ppStmt, pzTail);
}

}  // extern "C"
