// Reading the current result row of a Statement and its column names and
// declared types.
#include "api/api.h"
#include "util/mutex.h"
#include "vm/value.h"
#include "vm/vdbe.h"
#include "vm/vdbe_int.h"

// The constant NULL Value read in place of a missing column. Readers may
// convert the Value in place; a NULL has nothing to convert, so it stays NULL.
static Value *nullColumn() {
  static Value sNull = [] {
    Value p;
    brimla3ValueInit(&p, nullptr);
    return p;
  }();
  return &sNull;
}

// The register of column i of the ready row, or the constant NULL Value with
// BRIMLA_RANGE recorded. REQUIRES: the connection's mutex is held.
static Value *columnValue(Statement *v, int i) {
  Value *p = i >= 0 && i < v->nResColumn ? brimla3VdbeResultValue(v, i) : nullptr;
  if (p) return p;
  record_error(v->db, BRIMLA_RANGE, nullptr);
  return nullColumn();
}

// Runs one accessor under the mutex; afterwards the Statement's result code
// goes through the exit filter so that a failed conversion surfaces as
// BRIMLA_NOMEM.
// A null Statement reads as NULL, with no connection to record on.
template <typename Reader>
static auto columnRead(Statement *v, int i, Reader read) -> decltype(read(nullptr)) {
  if (v == nullptr) return read(nullColumn());
  Connection *db = v->db;
  MutexGuard guard(db->mutex);
  auto result = read(columnValue(v, i));
  v->rc = api_exit(db, v->rc);
  return result;
}

// A column name or declared type as text in enc; null out of range or when
// the conversion ran out of memory.
static const void *columnName(Statement *v, int i, int var, uint8_t enc) {
  if (v == nullptr || i < 0 || i >= v->nResColumn) return nullptr;
  Connection *db = v->db;
  MutexGuard guard(db->mutex);
  Value *p = brimla3VdbeColName(v, i, var);
  const void *z = p ? brimla3ValueText(p, enc) : nullptr;
  if (db->mallocFailed) {
    db->mallocFailed = 0;
    z = nullptr;
  }
  return z;
}

extern "C" {

int brimla3_column_count(brimla3_stmt *v) { return v ? v->nResColumn : 0; }

int brimla3_data_count(brimla3_stmt *v) { return v ? brimla3VdbeDataCount(v) : 0; }

const void *brimla3_column_blob(brimla3_stmt *v, int i) {
  return columnRead(v, i, [](Value *p) { return brimla3_value_blob(p); });
}

int brimla3_column_bytes(brimla3_stmt *v, int i) {
  return columnRead(v, i, [](Value *p) { return brimla3_value_bytes(p); });
}

int brimla3_column_bytes16(brimla3_stmt *v, int i) {
  return columnRead(v, i, [](Value *p) { return brimla3_value_bytes16(p); });
}

double brimla3_column_double(brimla3_stmt *v, int i) {
  return columnRead(v, i, [](Value *p) { return brimla3_value_double(p); });
}

int brimla3_column_int(brimla3_stmt *v, int i) {
  return columnRead(v, i, [](Value *p) { return brimla3_value_int(p); });
}

brimla3_int64 brimla3_column_int64(brimla3_stmt *v, int i) {
  return columnRead(v, i, [](Value *p) { return brimla3_value_int64(p); });
}

const unsigned char *brimla3_column_text(brimla3_stmt *v, int i) {
  return columnRead(v, i, [](Value *p) { return brimla3_value_text(p); });
}

const void *brimla3_column_text16(brimla3_stmt *v, int i) {
  return columnRead(v, i, [](Value *p) { return brimla3_value_text16(p); });
}

int brimla3_column_type(brimla3_stmt *v, int i) {
  return columnRead(v, i, [](Value *p) { return brimla3_value_type(p); });
}

brimla3_value *brimla3_column_value(brimla3_stmt *v, int i) {
  return columnRead(v, i, [](Value *p) { return p; });
}

const char *brimla3_column_name(brimla3_stmt *v, int i) {
  return (const char *)columnName(v, i, COLNAME_NAME, BRIMLA_UTF8);
}

const void *brimla3_column_name16(brimla3_stmt *v, int i) {
  return columnName(v, i, COLNAME_NAME, BRIMLA_UTF16);
}

const char *brimla3_column_decltype(brimla3_stmt *v, int i) {
  return (const char *)columnName(v, i, COLNAME_DECLTYPE, BRIMLA_UTF8);
}

const void *brimla3_column_decltype16(brimla3_stmt *v, int i) {
  return columnName(v, i, COLNAME_DECLTYPE, BRIMLA_UTF16);
}

}  // extern "C"
