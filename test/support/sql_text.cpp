/*
 * Runs one SQL statement and turns its rows, or its failure, into plain strings. sqlRows does the
 * stepping and sqlRowsText only joins its result, while sqlFirstValue prepares and steps once by
 * itself.
 */
#include "support/sql_text.h"

std::vector<std::string> sqlRows(brimla3 *db, const std::string &sql) {
  std::vector<std::string> out;
  brimla3_stmt *pStmt = nullptr;
  if (brimla3_prepare_v2(db, sql.c_str(), -1, &pStmt, nullptr) != BRIMLA_OK) {
    return {std::string("error: ") + brimla3_errmsg(db)};
  }
  while (pStmt && brimla3_step(pStmt) == BRIMLA_ROW) {
    std::string row;
    for (int i = 0; i < brimla3_column_count(pStmt); i++) {
      if (i) row += "|";
      const unsigned char *z = brimla3_column_text(pStmt, i);
      // The byte count keeps a value with embedded zero bytes whole.
      row += z ? std::string((const char *)z, brimla3_column_bytes(pStmt, i)) : "NULL";
    }
    out.push_back(row);
  }
  // The loop also ends when a step fails; finalize's result tells that from a normal end, and the
  // error follows the rows already read.
  if (brimla3_finalize(pStmt) != BRIMLA_OK) out.push_back(std::string("error: ") + brimla3_errmsg(db));
  return out;
}

std::string sqlRowsText(brimla3 *db, const std::string &sql) {
  std::string out;
  for (const std::string &row : sqlRows(db, sql)) {
    // An error replaces the rows gathered before it.
    if (row.rfind("error: ", 0) == 0) return row;
    out += (out.empty() ? "" : ";") + row;
  }
  return out;
}

std::string sqlFirstValue(brimla3 *db, const std::string &sql) {
  brimla3_stmt *pStmt = nullptr;
  if (brimla3_prepare_v2(db, sql.c_str(), -1, &pStmt, nullptr) != BRIMLA_OK) {
    return std::string("ERR:") + brimla3_errmsg(db);
  }
  std::string out;
  const int rc = brimla3_step(pStmt);
  if (rc == BRIMLA_ROW) {
    const unsigned char *z = brimla3_column_text(pStmt, 0);
    // Copied as a C string, so unlike in sqlRows the value ends at its first zero byte.
    out = z ? (const char *)z : "NULL";
  } else if (rc != BRIMLA_DONE) {
    out = std::string("ERR:") + brimla3_errmsg(db);
  }
  brimla3_finalize(pStmt);
  return out;
}
