// .dump: writes SQL text that re-creates the schema and the data of the
// database (or of the tables matching LIKE patterns): each table's CREATE
// statement and one INSERT per row, then its indices, triggers and views.
//
// A table that reads as damaged is read again backwards (ORDER BY rowid
// DESC), which often gets further than reading it forwards.
#include <cstdlib>
#include <cstring>

#include "shell/shell.h"

int shell_dump_table_rows(FILE *out, brimla3 *db, const char *zQuery) {
  brimla3_stmt *pSelect = nullptr;
  int rc = brimla3_prepare(db, zQuery, -1, &pSelect, nullptr);
  if (rc != BRIMLA_OK || pSelect == nullptr) return rc;
  while (brimla3_step(pSelect) == BRIMLA_ROW) {
    fprintf(out, "%s;\n", (const char *)brimla3_column_text(pSelect, 0));
  }
  return brimla3_finalize(pSelect);
}

int shell_dump_schema_query(ShellState *p, const char *zQuery, char **pzErrMsg) {
  int rc = brimla3_exec(p->db, zQuery, shell_dump_callback, p, pzErrMsg);
  if (rc == BRIMLA_CORRUPT) {
    if (pzErrMsg) {
      brimla3_free(*pzErrMsg);
      *pzErrMsg = nullptr;
    }
    size_t len = strlen(zQuery);
    char *zQ2 = (char *)malloc(len + 100);
    if (zQ2 == nullptr) return rc;
    snprintf(zQ2, len + 100, "%s ORDER BY rowid DESC", zQuery);
    rc = brimla3_exec(p->db, zQ2, shell_dump_callback, p, pzErrMsg);
    free(zQ2);
  }
  return rc;
}

// Builds the query that turns every row of table zTable into an INSERT
// statement, from the table's column list. Answers null on failure.
static char *shellRowQuery(brimla3 *db, const char *zTable) {
  char *zTableInfo = shell_append_text(nullptr, "PRAGMA table_info(", 0);
  zTableInfo = zTableInfo ? shell_append_text(zTableInfo, zTable, '"') : nullptr;
  zTableInfo = zTableInfo ? shell_append_text(zTableInfo, ");", 0) : nullptr;
  if (!zTableInfo) return nullptr;
  brimla3_stmt *pTableInfo = nullptr;
  int rc = brimla3_prepare(db, zTableInfo, -1, &pTableInfo, nullptr);
  free(zTableInfo);
  if (rc != BRIMLA_OK || !pTableInfo) return nullptr;

  char *zSelect = shell_append_text(nullptr, "SELECT 'INSERT INTO ' || ", 0);
  char *zQuoted = shell_append_text(nullptr, zTable, '"');
  if (zSelect && zQuoted) zSelect = shell_append_text(zSelect, zQuoted, '\'');
  free(zQuoted);
  if (zSelect) zSelect = shell_append_text(zSelect, " || ' VALUES(' || ", 0);
  rc = brimla3_step(pTableInfo);
  while (rc == BRIMLA_ROW && zSelect) {
    const char *zCol = (const char *)brimla3_column_text(pTableInfo, 1);
    zSelect = shell_append_text(zSelect, "quote(", 0);
    if (zSelect) zSelect = shell_append_text(zSelect, zCol ? zCol : "", '"');
    rc = brimla3_step(pTableInfo);
    if (zSelect) zSelect = shell_append_text(zSelect, rc == BRIMLA_ROW ? ") || ',' || " : ") ", 0);
  }
  if (brimla3_finalize(pTableInfo) != BRIMLA_OK) {
    free(zSelect);
    return nullptr;
  }
  if (zSelect) zSelect = shell_append_text(zSelect, "|| ')' FROM  ", 0);
  if (zSelect) zSelect = shell_append_text(zSelect, zTable, '"');
  return zSelect;
}

// Reports what the dump could not read (the message, or the connection's)
// and marks the dump as failed; the dump itself goes on with what it can.
static void shellDumpError(ShellState *p, char *zErrMsg) {
  fprintf(stderr, "Error: %s\n", zErrMsg ? zErrMsg : brimla3_errmsg(p->db));
  brimla3_free(zErrMsg);
  p->dumpFailed = 1;
}

// The tables, then the other schema rows. When the schema itself cannot be
// read, the second query would only fail the same way.
static void shellDumpPass(ShellState *p, const char *zSchemaQuery, const char *zOthersQuery) {
  char *zErrMsg = nullptr;
  if (shell_dump_schema_query(p, zSchemaQuery, &zErrMsg) != BRIMLA_OK || zErrMsg) {
    shellDumpError(p, zErrMsg);
    return;
  }
  if (shell_dump_table_rows(p->out, p->db, zOthersQuery) != BRIMLA_OK) shellDumpError(p, nullptr);
}

int shell_dump_callback(void *pArg, int nArg, char **azArg, char **azCol) {
  (void)azCol;
  ShellState *p = (ShellState *)pArg;
  if (nArg != 3) return 1;
  const char *zTable = azArg[0];
  const char *zType = azArg[1];
  const char *zSql = azArg[2];
  if (!zTable || !zType || !zSql) return 0;

  if (strcmp(zTable, "brimla_sequence") == 0) {
    fprintf(p->out, "DELETE FROM brimla_sequence;\n");
  } else if (strcmp(zTable, "brimla_stat1") == 0) {
    fprintf(p->out, "ANALYZE brimla_master;\n");
  } else if (strncmp(zTable, "brimla_", 7) == 0) {
    return 0;
  } else if (strncmp(zSql, "CREATE VIRTUAL TABLE", 20) == 0) {
    if (!p->writableSchemaOn) {
      fprintf(p->out, "PRAGMA writable_schema=ON;\n");
      p->writableSchemaOn = 1;
    }
    char *zIns = brimla3_mprintf(
        "INSERT INTO brimla_master(type,name,tbl_name,rootpage,sql)"
        "VALUES('table','%q','%q',0,'%q');",
        zTable, zTable, zSql);
    fprintf(p->out, "%s\n", zIns ? zIns : "");
    brimla3_free(zIns);
    return 0;
  } else {
    fprintf(p->out, "%s;\n", zSql);
  }

  if (strcmp(zType, "table") != 0) return 0;
  char *zSelect = shellRowQuery(p->db, zTable);
  if (!zSelect) return 1;
  int rc = shell_dump_table_rows(p->out, p->db, zSelect);
  if (rc == BRIMLA_CORRUPT) {
    zSelect = shell_append_text(zSelect, " ORDER BY rowid DESC", 0);
    if (zSelect) rc = shell_dump_table_rows(p->out, p->db, zSelect);
  }
  free(zSelect);
  // The rows that could be read are out; the others are missing, and the
  // dump must not look complete.
  if (rc != BRIMLA_OK) shellDumpError(p, nullptr);
  return 0;
}

int shell_dump(ShellState *p, int nArg, char **azArg) {
  shell_open_database(p);
  fprintf(p->out, "BEGIN TRANSACTION;\n");
  p->writableSchemaOn = 0;
  p->dumpFailed = 0;
  if (nArg == 1) {
    shellDumpPass(p,
                  "SELECT name, type, sql FROM brimla_master "
                  "WHERE sql NOT NULL AND type=='table'",
                  "SELECT sql FROM brimla_master "
                  "WHERE sql NOT NULL AND type IN ('index','trigger','view')");
  } else {
    for (int i = 1; i < nArg; i++) {
      shellStaticValue = azArg[i];
      shellDumpPass(p,
                    "SELECT name, type, sql FROM brimla_master "
                    "WHERE tbl_name LIKE shellstatic() AND type=='table'"
                    "  AND sql NOT NULL",
                    "SELECT sql FROM brimla_master "
                    "WHERE sql NOT NULL"
                    "  AND type IN ('index','trigger','view')"
                    "  AND tbl_name LIKE shellstatic()");
      shellStaticValue = nullptr;
    }
  }
  if (p->writableSchemaOn) {
    fprintf(p->out, "PRAGMA writable_schema=OFF;\n");
    p->writableSchemaOn = 0;
  }
  fprintf(p->out, "COMMIT;\n");
  return p->dumpFailed ? 1 : 0;
}
