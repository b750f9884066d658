// PRAGMA: settings (cache sizes, page size, locking mode, auto-vacuum,
// temporary storage, safety level, option flags, LIKE case, encoding) and
// the header cookies.
//
// Settings apply at compile time; only the values stored in the file (the
// default cache size, cookies, the incremental-vacuum flag) are written by
// the program when it runs.
#include <cstdlib>
#include <cstring>

#include "api/api.h"
#include "btree/btree.h"
#include "compile/build.h"
#include "compile/pragma.h"
#include "compile/schema.h"
#include "func/func.h"
#include "os/os.h"
#include "pager/pager.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vm/opcodes.h"
#include "vm/vdbe.h"

namespace {

constexpr int kDefaultCacheSize = 2000;
constexpr const char *kTempInTransaction =
    "temporary storage cannot be changed from within a transaction";

int absAtoi(const char *z) {
  int n = std::atoi(z);
  return n < 0 ? -n : n;
}

// Temp-store value of a text: a leading 0, 1 or 2, or "file" / "memory".
int tempStoreValue(const char *z) {
  if (*z >= '0' && *z <= '2') return *z - '0';
  if (brimla3StrICmp(z, "file") == 0) return 1;
  if (brimla3StrICmp(z, "memory") == 0) return 2;
  return 0;
}

// The value as a 32-bit signed integer for incremental_vacuum: optional
// sign, leading zeros skipped, at most 10 digits; false when it does not
// parse or does not fit.
bool parseInt32(const char *z, int *pOut) {
  int neg = 0;
  if (*z == '-' || *z == '+') neg = *z++ == '-';
  const char *zDigits = z;
  while (*z == '0') z++;
  // At least one digit, counting the skipped zeros; an empty text has none.
  if (!brimla3Isdigit(*z) && z == zDigits) return false;
  int64_t v = 0;
  int n = 0;
  for (; brimla3Isdigit(*z); z++, n++) {
    if (n == 10) return false;
    v = v * 10 + (*z - '0');
  }
  if (neg) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *pOut = (int)v;
  return true;
}

// Closes the temporary database and discards every in-memory schema, so
// that the new temp-store setting takes effect. Answers false (after
// reporting) inside a transaction.
bool closeTempDatabase(PragmaRun &run) {
  Connection *db = run.db;
  DbSlot *pTemp = &db->dbSlots[1];
  if (!pTemp->pBt) return true;
  if (!db->autoCommit) {
    brimla3ReportCompileError(run.pParse, kTempInTransaction);
    return false;
  }
  btree_close(pTemp->pBt);
  pTemp->pBt = nullptr;
  brimla3SchemaReset(db, 0);
  return true;
}

// One row with one text column.
void textResult(PragmaRun &run, const char *zLabel, const char *zText) {
  const char *azCol[] = {zLabel};
  brimla3PragmaColumns(run, 1, azCol);
  brimla3VdbeAddOp4(run.v, OP_String8, 0, 1, 0, zText, P4_STATIC);
  brimla3VdbeAddOp2(run.v, OP_ResultRow, 1, 1);
}

struct OptionFlag {
  const char *zName;
  uint32_t mask;
};
constexpr OptionFlag kOptionFlags[] = {
    {"full_column_names", CONN_FULL_COLNAMES},
    {"short_column_names", CONN_SHORT_COLNAMES},
    {"count_changes", CONN_COUNT_ROWS},
    {"empty_result_callbacks", CONN_NULL_CALLBACK},
    {"legacy_file_format", CONN_LEGACY_FILE_FMT},
    {"fullfsync", CONN_FULL_FSYNC},
    {"ignore_check_constraints", CONN_IGNORE_CHECKS},
    {"writable_schema", CONN_WRITABLE_SCHEMA | CONN_RECOVERY_MODE},
    {"omit_readlock", CONN_NO_READLOCK},
    {"read_uncommitted", CONN_READ_UNCOMMITTED},
};

struct EncodingName {
  const char *zName;
  uint8_t enc;  // 0: the machine's UTF-16 byte order
};
constexpr EncodingName kEncodings[] = {
    {"UTF-8", BRIMLA_UTF8},       {"UTF8", BRIMLA_UTF8},       {"UTF-16le", BRIMLA_UTF16LE},
    {"UTF16le", BRIMLA_UTF16LE}, {"UTF-16be", BRIMLA_UTF16BE}, {"UTF16be", BRIMLA_UTF16BE},
    {"UTF-16", 0},                {"UTF16", 0},
};

uint8_t nativeUtf16() {
  const uint16_t probe = 1;
  return *(const uint8_t *)&probe ? BRIMLA_UTF16LE : BRIMLA_UTF16BE;
}

}  // namespace

// ---- Cache and page sizes ------------------------------------------------------

PragmaNext brimla3PragmaDefaultCacheSize(PragmaRun &run) {
  Statement *v = run.v;
  brimla3VdbeUsesBtree(v, run.iDb);
  if (!run.zValue) {
    const char *azCol[] = {"cache_size"};
    brimla3PragmaColumns(run, 1, azCol);
    run.pParse->nMem += 2;
    // The answer is the stored number's absolute value, 2000 when it is 0.
    int addr = brimla3VdbeCurrentAddr(v);
    brimla3VdbeAddOp3(v, OP_ReadCookie, run.iDb, 1, 2);
    brimla3VdbeAddOp2(v, OP_IfPos, 1, addr + 6);
    brimla3VdbeAddOp2(v, OP_Integer, 0, 2);
    brimla3VdbeAddOp3(v, OP_Subtract, 1, 2, 1);
    brimla3VdbeAddOp2(v, OP_IfPos, 1, addr + 6);
    brimla3VdbeAddOp2(v, OP_Integer, kDefaultCacheSize, 1);
    brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);
    return PragmaNext::CommonEnd;
  }
  // The stored number keeps the sign of the one stored before.
  int size = absAtoi(run.zValue);
  brimla3BeginWrite(run.pParse, 0, run.iDb);
  brimla3VdbeAddOp2(v, OP_Integer, size, 1);
  int addr = brimla3VdbeAddOp3(v, OP_ReadCookie, run.iDb, 2, 2);
  brimla3VdbeAddOp2(v, OP_IfPos, 2, addr + 3);
  brimla3VdbeAddOp2(v, OP_Integer, -size, 1);
  brimla3VdbeAddOp3(v, OP_SetCookie, run.iDb, 2, 1);
  if (run.pSlot->pSchema) run.pSlot->pSchema->cacheSize = size;
  if (run.pSlot->pBt) btree_set_cache_size(run.pSlot->pBt, size);
  return PragmaNext::CommonEnd;
}

PragmaNext brimla3PragmaPageSize(PragmaRun &run) {
  Btree *pBt = run.pSlot->pBt;
  if (!run.zValue) {
    brimla3PragmaSingleInt(run, "page_size", pBt ? btree_get_page_size(pBt) : 0);
  } else if (pBt && btree_set_page_size(pBt, std::atoi(run.zValue), -1) == BRIMLA_NOMEM) {
    run.db->mallocFailed = 1;
  }
  return PragmaNext::CommonEnd;
}

PragmaNext brimla3PragmaMaxPageCount(PragmaRun &run) {
  int n = run.zValue ? std::atoi(run.zValue) : 0;
  if (run.pSlot->pBt) n = btree_max_page_count(run.pSlot->pBt, n);
  brimla3PragmaSingleInt(run, "max_page_count", n);
  return PragmaNext::CommonEnd;
}

PragmaNext brimla3PragmaCacheSize(PragmaRun &run) {
  SchemaCatalog *pSchema = run.pSlot->pSchema;
  if (!run.zValue) {
    brimla3PragmaSingleInt(run, "cache_size", pSchema ? pSchema->cacheSize : 0);
    return PragmaNext::CommonEnd;
  }
  int size = absAtoi(run.zValue);
  if (pSchema) pSchema->cacheSize = size;
  if (run.pSlot->pBt) btree_set_cache_size(run.pSlot->pBt, size);
  return PragmaNext::CommonEnd;
}

// ---- Locking mode and auto-vacuum ------------------------------------------------

PragmaNext brimla3PragmaLockingMode(PragmaRun &run) {
  Connection *db = run.db;
  int mode = PAGER_LOCKINGMODE_QUERY;
  if (run.zValue) {
    if (brimla3StrICmp(run.zValue, "exclusive") == 0) mode = PAGER_LOCKINGMODE_EXCLUSIVE;
    if (brimla3StrICmp(run.zValue, "normal") == 0) mode = PAGER_LOCKINGMODE_NORMAL;
  }
  int answer;
  if (!run.hasQualifier && mode == PAGER_LOCKINGMODE_QUERY) {
    answer = db->dfltLockMode;
  } else {
    if (!run.hasQualifier) {
      // Applies to every attached database and to those attached later.
      for (int i = 2; i < db->dbCount; i++) {
        if (db->dbSlots[i].pBt) pager_locking_mode(btree_pager(db->dbSlots[i].pBt), mode);
      }
      db->dfltLockMode = (uint8_t)mode;
    }
    Btree *pBt = run.pSlot->pBt;
    answer = pBt ? pager_locking_mode(btree_pager(pBt), mode)
                 : (mode == PAGER_LOCKINGMODE_QUERY ? db->dfltLockMode : mode);
  }
  textResult(run, "locking_mode",
             answer == PAGER_LOCKINGMODE_EXCLUSIVE ? "exclusive" : "normal");
  return PragmaNext::CommonEnd;
}

PragmaNext brimla3PragmaAutoVacuum(PragmaRun &run) {
  Btree *pBt = run.pSlot->pBt;
  if (!run.zValue) {
    brimla3PragmaSingleInt(run, "auto_vacuum", pBt ? btree_get_auto_vacuum(pBt) : 0);
    return PragmaNext::CommonEnd;
  }
  int mode;
  if (brimla3StrICmp(run.zValue, "none") == 0) {
    mode = 0;
  } else if (brimla3StrICmp(run.zValue, "full") == 0) {
    mode = 1;
  } else if (brimla3StrICmp(run.zValue, "incremental") == 0) {
    mode = 2;
  } else {
    mode = std::atoi(run.zValue);
    if (mode < 0 || mode > 2) mode = 0;
  }
  run.db->nextAutovac = (int8_t)mode;
  if (!pBt || btree_set_auto_vacuum(pBt, mode) != BRIMLA_OK || mode == 0) {
    return PragmaNext::CommonEnd;
  }
  // In an auto-vacuum file, record whether vacuuming is incremental.
  Statement *v = run.v;
  brimla3VdbeUsesBtree(v, run.iDb);
  brimla3VdbeAddOp2(v, OP_Transaction, run.iDb, 1);
  brimla3VdbeAddOp3(v, OP_ReadCookie, run.iDb, 1, 3);
  int addr = brimla3VdbeCurrentAddr(v);
  brimla3VdbeAddOp2(v, OP_If, 1, addr + 2);
  brimla3VdbeAddOp2(v, OP_Halt, BRIMLA_OK, ON_ERROR_ABORT);
  brimla3VdbeAddOp2(v, OP_Integer, mode - 1, 1);
  brimla3VdbeAddOp3(v, OP_SetCookie, run.iDb, 6, 1);
  return PragmaNext::CommonEnd;
}

PragmaNext brimla3PragmaIncrementalVacuum(PragmaRun &run) {
  int limit = 0;
  if (!run.zValue || !parseInt32(run.zValue, &limit) || limit <= 0) limit = 0x7fffffff;
  Statement *v = run.v;
  brimla3BeginWrite(run.pParse, 0, run.iDb);
  brimla3VdbeAddOp2(v, OP_Integer, limit, 1);
  int addr = brimla3VdbeAddOp1(v, OP_IncrVacuum, run.iDb);
  brimla3VdbeAddOp1(v, OP_ResultRow, 1);
  brimla3VdbeAddOp2(v, OP_AddImm, 1, -1);
  brimla3VdbeAddOp2(v, OP_IfPos, 1, addr);
  brimla3VdbeJumpHere(v, addr);
  return PragmaNext::CommonEnd;
}

// ---- Temporary storage and safety level --------------------------------------------

PragmaNext brimla3PragmaTempStore(PragmaRun &run) {
  Connection *db = run.db;
  if (!run.zValue) {
    brimla3PragmaSingleInt(run, "temp_store", db->tempStore);
    return PragmaNext::CommonEnd;
  }
  int value = tempStoreValue(run.zValue);
  if (value != db->tempStore && closeTempDatabase(run)) db->tempStore = (uint8_t)value;
  return PragmaNext::CommonEnd;
}

PragmaNext brimla3PragmaTempStoreDirectory(PragmaRun &run) {
  Connection *db = run.db;
  if (!run.zValue) {
    if (brimla3TempDirectory) textResult(run, "temp_store_directory", brimla3TempDirectory);
    return PragmaNext::CommonEnd;
  }
  if (run.zValue[0] &&
      !brimla3OsAccess(db->pVfs, run.zValue, ACCESS_READWRITE)) {
    brimla3ReportCompileError(run.pParse, "not a writable directory");
    return PragmaNext::Stop;
  }
  if (db->tempStore <= 1) closeTempDatabase(run);  // changes the directory all the same
  if (brimla3OsSetTempDirectory(run.zValue[0] ? run.zValue : nullptr) == BRIMLA_NOMEM) {
    db->mallocFailed = 1;
  }
  return PragmaNext::CommonEnd;
}

PragmaNext brimla3PragmaSynchronous(PragmaRun &run) {
  if (!run.zValue) {
    brimla3PragmaSingleInt(run, "synchronous", run.pSlot->safetyLevel - 1);
  } else if (!run.db->autoCommit) {
    brimla3ReportCompileError(run.pParse, "Safety level may not be changed inside a transaction");
  } else {
    run.pSlot->safetyLevel = (uint8_t)(brimla3PragmaBool(run.zValue) + 1);
  }
  return PragmaNext::CommonEnd;
}

// ---- Option flags and LIKE --------------------------------------------------------------

bool brimla3PragmaOptionFlag(PragmaRun &run) {
  for (const OptionFlag &flag : kOptionFlags) {
    if (brimla3StrICmp(run.zName, flag.zName) != 0) continue;
    Connection *db = run.db;
    if (!run.zValue) {
      brimla3PragmaSingleInt(run, flag.zName, (db->flags & flag.mask) != 0);
    } else {
      if (brimla3PragmaBool(run.zValue) & 1) {
        db->flags |= flag.mask;
      } else {
        db->flags &= ~flag.mask;
      }
      // Compiled programs depend on these options: recompile them all.
      brimla3VdbeAddOp1(run.v, OP_Expire, 0);
    }
    return true;
  }
  return false;
}

PragmaNext brimla3PragmaCaseSensitiveLike(PragmaRun &run) {
  if (!run.zValue) return PragmaNext::CommonEnd;
  brimla3RegisterLikeFunctions(run.db, brimla3PragmaBool(run.zValue) & 1);
  // Registering expires every program, this one too; but this one already
  // sees the new functions (and expires itself when run).
  brimla3VdbeSetExpired(run.v, 0);
  return PragmaNext::CommonEnd;
}

// ---- Encoding ---------------------------------------------------------------------------

PragmaNext brimla3PragmaEncoding(PragmaRun &run) {
  Connection *db = run.db;
  if (!run.zValue) {
    for (const EncodingName &e : kEncodings) {
      if (e.enc == db->enc) {
        textResult(run, "encoding", e.zName);
        break;
      }
    }
    return PragmaNext::CommonEnd;
  }
  // A file that already has a schema keeps its encoding.
  SchemaCatalog *pMain = db->dbSlots[0].pSchema;
  if (pMain && (pMain->flags & SCHEMA_LOADED) && !(pMain->flags & SCHEMA_EMPTY)) {
    return PragmaNext::CommonEnd;
  }
  for (const EncodingName &e : kEncodings) {
    if (brimla3StrICmp(run.zValue, e.zName) == 0) {
      brimla3SetTextEncoding(db, e.enc ? e.enc : nativeUtf16());
      if (pMain) pMain->enc = db->enc;
      return PragmaNext::CommonEnd;
    }
  }
  brimla3ReportCompileError(run.pParse, "unsupported encoding: %s", run.zValue);
  return PragmaNext::CommonEnd;
}

// ---- Cookies ----------------------------------------------------------------------------

PragmaNext brimla3PragmaCookie(PragmaRun &run) {
  Statement *v = run.v;
  int cookie = 5;  // user_version
  int iDbOperand = run.iDb;
  char c = run.zName[0];
  if (c == 's' || c == 'S') {
    cookie = 0;
  } else if (c == 'f' || c == 'F') {
    cookie = 1;
    iDbOperand = -(run.iDb + 1);  // reads the free-page count
  }
  brimla3VdbeUsesBtree(v, run.iDb);
  if (run.zValue && iDbOperand >= 0) {
    brimla3VdbeAddOp2(v, OP_Transaction, run.iDb, 1);
    brimla3VdbeAddOp2(v, OP_Integer, std::atoi(run.zValue), 1);
    brimla3VdbeAddOp3(v, OP_SetCookie, run.iDb, cookie, 1);
    return PragmaNext::CommonEnd;
  }
  brimla3VdbeAddOp3(v, OP_ReadCookie, iDbOperand, 1, cookie);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);
  brimla3VdbeSetNumCols(v, 1);
  brimla3VdbeSetColName(v, 0, COLNAME_NAME, run.pNameTok->z, run.pNameTok->n);
  return PragmaNext::CommonEnd;
}
