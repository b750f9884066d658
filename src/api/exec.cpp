// One-shot execution of a whole SQL text with a row callback, and result
// tables that collect a whole result as an array of strings.
#include <cstdint>
#include <cstring>

#include "api/api.h"
#include "util/mem.h"
#include "util/mutex.h"
#include "util/printf.h"

extern "C" {

// Prepares, steps and finalises one statement at a time. zSql moves on only when a statement is
// finished with, so leaving it unchanged runs the same statement again. The loop ends at the first
// code other than BRIMLA_OK, and later statements are then not run.
int brimla3_exec(brimla3 *db, const char *zSql, brimla3_callback xCallback, void *pArg,
                 char **pzErrMsg) {
  if (zSql == nullptr) return BRIMLA_OK;
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  int rc = BRIMLA_OK;
  int nRetry = 0;
  brimla3_stmt *pStmt = nullptr;
  char **azCols = nullptr;

  while (rc == BRIMLA_OK && zSql[0]) {
    const char *zLeftover = nullptr;
    pStmt = nullptr;
    rc = brimla3_prepare(db, zSql, -1, &pStmt, &zLeftover);
    if (rc != BRIMLA_OK) {
      // A schema change earns one retry of the same text: the first finds nRetry 0 and continues,
      // a second in a row finds 1 and ends the run. The check after stepping shares this counter.
      if (rc == BRIMLA_SCHEMA && nRetry++ == 0) {
        rc = BRIMLA_OK;
        continue;
      }
      break;
    }
    if (pStmt == nullptr) {
      zSql = zLeftover;  // only white space or comments
      continue;
    }

    int nCol = brimla3_column_count(pStmt);
    // Names come first, then values, then a slot left null: 3 columns take 7 slots, names in 0 to
    // 2 and values in 3 to 5. The extra slot also keeps the size above zero for a statement
    // without columns.
    azCols = (char **)brimla3DbMallocZero(db, (2 * nCol + 1) * (int)sizeof(char *));
    if (azCols == nullptr) {
      // Finalising below goes through the exit filter, which would consume
      // the allocation-failed flag: keep the failure in rc.
      rc = BRIMLA_NOMEM;
      break;
    }
    bool callbackDone = false;
    for (;;) {
      rc = brimla3_step(pStmt);
      // With CONN_NULL_CALLBACK set, a statement that gave no row still gets one call, with the
      // names and a null value array.
      bool emptyResultCall =
          rc == BRIMLA_DONE && !callbackDone && (db->flags & CONN_NULL_CALLBACK);
      if (xCallback && (rc == BRIMLA_ROW || emptyResultCall)) {
        // A text that could not be made (memory) must not reach the
        // callback as NULL: the schema loader, for one, would skip the row.
        bool textFailed = false;
        if (!callbackDone) {
          for (int i = 0; i < nCol; i++) {
            azCols[i] = (char *)brimla3_column_name(pStmt, i);
            if (azCols[i] == nullptr) textFailed = true;
          }
          callbackDone = true;
        }
        char **azVals = nullptr;
        if (rc == BRIMLA_ROW) {
          azVals = &azCols[nCol];
          for (int i = 0; i < nCol; i++) {
            azVals[i] = (char *)brimla3_column_text(pStmt, i);
            // A null pointer is correct for an SQL NULL; for any other type it means the text
            // could not be made.
            if (azVals[i] == nullptr && brimla3_column_type(pStmt, i) != BRIMLA_NULL) {
              textFailed = true;
            }
          }
        }
        if (textFailed) {
          rc = BRIMLA_NOMEM;
          brimla3_finalize(pStmt);
          pStmt = nullptr;
          db->mallocFailed = 1;  // finalising consumed it
          break;
        }
        if (xCallback(pArg, nCol, azVals, azCols)) {
          rc = BRIMLA_ABORT;
          brimla3_finalize(pStmt);
          pStmt = nullptr;
          // Recorded after finalising, so that BRIMLA_ABORT is the error left on the connection
          // when the message is fetched below.
          record_error(db, BRIMLA_ABORT, nullptr);
          break;
        }
      }
      if (rc != BRIMLA_ROW) {
        // The result of finalising replaces that of the step, since BRIMLA_DONE would end the
        // outer loop.
        rc = brimla3_finalize(pStmt);
        pStmt = nullptr;
        if (rc != BRIMLA_SCHEMA) {
          nRetry = 0;
          zSql = zLeftover;
          while (zSql[0] == ' ' || (zSql[0] >= '\t' && zSql[0] <= '\r')) zSql++;
        }
        break;
      }
    }
    brimla3_free(azCols);
    // Keeps the free after the loop from releasing the array twice.
    azCols = nullptr;
    if (rc == BRIMLA_SCHEMA && nRetry++ == 0) rc = BRIMLA_OK;
  }

  if (pStmt) brimla3_finalize(pStmt);
  brimla3_free(azCols);
  rc = api_exit(db, rc);
  if (pzErrMsg) {
    *pzErrMsg = nullptr;
    // The message is handed out only if the connection's recorded error is the one being returned.
    // It is copied because the original belongs to the connection; the caller frees the copy.
    if (rc != BRIMLA_OK && rc == brimla3_errcode(db)) {
      const char *zMsg = brimla3_errmsg(db);
      int n = (int)strlen(zMsg) + 1;
      *pzErrMsg = (char *)brimla3_malloc(n);
      if (*pzErrMsg) memcpy(*pzErrMsg, zMsg, n);
    }
  }
  return rc;
}

}  // extern "C"

namespace {

// The collecting state of brimla3_get_table. azResult[0] is reserved for the
// used count, stored when the collection ends.
struct TableResult {
  char **azResult;
  char *zErrMsg;
  int nAlloc;
  // Counts slot 0 too, so it starts at 1 and is also the index of the next free slot.
  int nUsed;
  int nRow;
  int nColumn;
  // Why the collector stopped; brimla3_exec itself reports only BRIMLA_ABORT.
  int rc;
};

}  // namespace

static int tableCollect(void *pArg, int nCol, char **argv, char **colv) {
  TableResult *p = (TableResult *)pArg;
  // The first row also brings the names. With 20 slots, 1 used and 10 columns, need is 20, and as
  // 21 >= 20 the array grows to 20 * 2 + 20 + 1 = 61.
  int need = p->nRow == 0 && argv ? nCol * 2 : nCol;
  if (p->nUsed + need >= p->nAlloc) {
    int nAlloc = p->nAlloc * 2 + need + 1;
    char **azNew = (char **)brimla3_realloc(p->azResult, (int)sizeof(char *) * nAlloc);
    if (azNew == nullptr) {
      p->rc = BRIMLA_NOMEM;
      return 1;
    }
    p->azResult = azNew;
    p->nAlloc = nAlloc;
  }
  if (p->nRow == 0 && p->nColumn == 0) {
    // The first call: remember the shape and copy the names.
    p->nColumn = nCol;
    for (int i = 0; i < nCol; i++) {
      char *z = brimla3_mprintf("%s", colv[i]);
      if (z == nullptr) {
        p->rc = BRIMLA_NOMEM;
        return 1;
      }
      p->azResult[p->nUsed++] = z;
    }
  } else if (p->nColumn != nCol) {
    brimla3_free(p->zErrMsg);
    p->zErrMsg = brimla3_mprintf(
        "brimla3_get_table() called with two or more incompatible queries");
    p->rc = BRIMLA_ERROR;
    return 1;
  }
  if (argv) {
    for (int i = 0; i < nCol; i++) {
      char *z = nullptr;
      if (argv[i]) {
        int n = (int)strlen(argv[i]) + 1;
        z = (char *)brimla3_malloc(n);
        if (z == nullptr) {
          p->rc = BRIMLA_NOMEM;
          return 1;
        }
        memcpy(z, argv[i], n);
      }
      // nUsed grows only once an entry is stored, so brimla3_free_table never meets an unset slot
      // after a failure.
      p->azResult[p->nUsed++] = z;
    }
    p->nRow++;
  }
  return 0;
}

extern "C" {

// Takes only the pointer given out by brimla3_get_table, which is one past the real start of the
// block. The hidden slot holds the used count: 2 columns and 3 rows give 1 + 2 + 6 = 9, so entries
// 1 to 8 are freed.
void brimla3_free_table(char **azResult) {
  if (azResult == nullptr) return;
  azResult--;
  int n = (int)(intptr_t)azResult[0];
  for (int i = 1; i < n; i++) brimla3_free(azResult[i]);
  brimla3_free(azResult);
}

int brimla3_get_table(brimla3 *db, const char *zSql, char ***pazResult, int *pnRow,
                      int *pnColumn, char **pzErrMsg) {
  *pazResult = nullptr;
  if (pnColumn) *pnColumn = 0;
  if (pnRow) *pnRow = 0;
  TableResult res = {};
  res.nAlloc = 20;
  res.nUsed = 1;
  res.rc = BRIMLA_OK;
  res.azResult = (char **)brimla3_malloc((int)sizeof(char *) * res.nAlloc);
  if (res.azResult == nullptr) return BRIMLA_NOMEM;
  res.azResult[0] = nullptr;

  int rc = brimla3_exec(db, zSql, tableCollect, &res, pzErrMsg);
  // Must precede every brimla3_free_table below, which reads the count from this slot.
  res.azResult[0] = (char *)(intptr_t)res.nUsed;
  if ((rc & 0xff) == BRIMLA_ABORT) {
    brimla3_free_table(&res.azResult[1]);
    if (res.zErrMsg) {
      if (pzErrMsg) {
        // The collector's own message replaces the one from brimla3_exec, and its ownership passes
        // to the caller.
        brimla3_free(*pzErrMsg);
        *pzErrMsg = res.zErrMsg;
      } else {
        brimla3_free(res.zErrMsg);
      }
    }
    return res.rc;
  }
  brimla3_free(res.zErrMsg);
  if (rc != BRIMLA_OK) {
    brimla3_free_table(&res.azResult[1]);
    return rc;
  }
  if (res.nAlloc > res.nUsed) {
    char **azNew = (char **)brimla3_realloc(res.azResult, (int)sizeof(char *) * (res.nUsed + 1));
    if (azNew == nullptr) {
      brimla3_free_table(&res.azResult[1]);
      return BRIMLA_NOMEM;
    }
    res.azResult = azNew;
  }
  *pazResult = &res.azResult[1];
  if (pnColumn) *pnColumn = res.nColumn;
  if (pnRow) *pnRow = res.nRow;
  return rc;
}

}  // extern "C"
