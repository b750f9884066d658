// Result codes and their messages, error recording on a connection, the exit
// filter of every public call, and the misuse checks on connection handles.
#include <cstdarg>

#include "api/api.h"
#include "util/mem.h"
#include "util/mutex.h"
#include "util/printf.h"
#include "vm/value.h"

// Checks connection handles, turns result codes into text and keeps one error slot per connection.
// record_error fills the slot with errCode and a message Value, which is NULL when the standard
// text will do; brimla3_errmsg and brimla3_errmsg16 read it back, falling back on brimla3ErrStr.
// The handle checks look only at the pointer and stateWord, so public calls make them before
// taking the mutex. api_exit comes last, because it consumes the allocation-failed flag.
bool brimla3SafetyCheckOk(const Connection *db) {
  return db && (db->stateWord == CONNECTION_STATE_OPEN || db->stateWord == CONNECTION_STATE_BUSY);
}

// Also admits the sick state, so that the error of such a connection can still be read.
bool brimla3SafetyCheckSickOrOk(const Connection *db) {
  return db && (db->stateWord == CONNECTION_STATE_OPEN || db->stateWord == CONNECTION_STATE_BUSY ||
                db->stateWord == CONNECTION_STATE_SICK);
}

const char *brimla3ErrStr(int rc) {
  // Indexed by the primary result code: entries must stay in numeric order, and a code without a
  // message of its own still needs its line.
  static constexpr const char *kMessages[] = {
      "not an error",                          // BRIMLA_OK
      "SQL logic error or missing database",   // BRIMLA_ERROR
      "unknown error",                         // BRIMLA_INTERNAL
      "access permission denied",              // BRIMLA_PERM
      "callback requested query abort",        // BRIMLA_ABORT
      "database is locked",                    // BRIMLA_BUSY
      "database table is locked",              // BRIMLA_LOCKED
      "out of memory",                         // BRIMLA_NOMEM
      "attempt to write a readonly database",  // BRIMLA_READONLY
      "interrupted",                           // BRIMLA_INTERRUPT
      "disk I/O error",                        // BRIMLA_IOERR
      "database disk image is malformed",      // BRIMLA_CORRUPT
      "unknown error",                         // BRIMLA_NOTFOUND
      "database or disk is full",              // BRIMLA_FULL
      "unable to open database file",          // BRIMLA_CANTOPEN
      "unknown error",                         // BRIMLA_PROTOCOL
      "table contains no data",                // BRIMLA_EMPTY
      "database schema has changed",           // BRIMLA_SCHEMA
      "String or BLOB exceeded size limit",    // BRIMLA_TOOBIG
      "constraint failed",                     // BRIMLA_CONSTRAINT
      "datatype mismatch",                     // BRIMLA_MISMATCH
      "library routine called out of sequence",  // BRIMLA_MISUSE
      "kernel lacks large file support",       // BRIMLA_NOLFS
      "authorization denied",                  // BRIMLA_AUTH
      "auxiliary database format error",       // BRIMLA_FORMAT
      "bind or column index out of range",     // BRIMLA_RANGE
      "file is encrypted or is not a database",  // BRIMLA_NOTADB
  };
  // The low byte is the primary code: 0x10A becomes 10, "disk I/O error". The masked value is 0 to
  // 255, so only the upper bound needs a check.
  int code = rc & 0xff;
  if (code == BRIMLA_ROW || code == BRIMLA_DONE) return kMessages[0];
  if (code < (int)(sizeof(kMessages) / sizeof(kMessages[0]))) return kMessages[code];
  return "unknown error";
}

void record_error(Connection *db, int code, const char *zFormat, ...) {
  if (db == nullptr) return;
  if (db->errValue == nullptr) {
    db->errValue = brimla3ValueNew(db);
    // Without a Value nothing is recorded, and errCode keeps its earlier value.
    if (db->errValue == nullptr) return;
  }
  db->errCode = code;
  // Clearing the old text keeps it from being paired with the new code.
  if (zFormat == nullptr) {
    brimla3ValueSetNull(db->errValue);
    return;
  }
  va_list ap;
  va_start(ap, zFormat);
  char *z = brimla3VMPrintf(db, zFormat, ap);
  va_end(ap);
  // The Value takes the formatted text over and frees it with brimla3_free.
  brimla3ValueSetStr(db->errValue, -1, z, BRIMLA_UTF8, brimla3_free);
}

int api_exit(Connection *db, int code) {
  if (db == nullptr) return code & 0xff;
  // An allocation failure outranks the code passed in. Clearing the flag keeps the next call from
  // reporting the same failure again.
  if (db->mallocFailed) {
    db->mallocFailed = 0;
    record_error(db, BRIMLA_NOMEM, nullptr);
    return BRIMLA_NOMEM;
  }
  return code & db->errMask;
}

extern "C" {

int brimla3_errcode(brimla3 *db) {
  if (db == nullptr) return BRIMLA_NOMEM;
  if (!brimla3SafetyCheckSickOrOk(db)) return BRIMLA_MISUSE;
  if (db->mallocFailed) return BRIMLA_NOMEM;
  return db->errCode & db->errMask;
}

const char *brimla3_errmsg(brimla3 *db) {
  if (db == nullptr) return brimla3ErrStr(BRIMLA_NOMEM);
  if (!brimla3SafetyCheckSickOrOk(db) || db->errCode == BRIMLA_MISUSE) {
    return brimla3ErrStr(BRIMLA_MISUSE);
  }
  MutexGuard guard(db->mutex);
  // The text belongs to errValue: the caller must not free it, and a later record_error may
  // replace it.
  const char *z = db->errValue ? (const char *)brimla3ValueText(db->errValue, BRIMLA_UTF8) : nullptr;
  if (z == nullptr) z = brimla3ErrStr(db->errCode);
  return z;
}

const void *brimla3_errmsg16(brimla3 *db) {
  // The two fixed answers are constant UTF-16 strings in machine order.
  static const uint16_t kOutOfMemory[] = {'o', 'u', 't', ' ', 'o', 'f', ' ',
                                          'm', 'e', 'm', 'o', 'r', 'y', 0};
  static const uint16_t kMisuse[] = {'l', 'i', 'b', 'r', 'a', 'r', 'y', ' ', 'r', 'o', 'u',
                                     't', 'i', 'n', 'e', ' ', 'c', 'a', 'l', 'l', 'e', 'd',
                                     ' ', 'o', 'u', 't', ' ', 'o', 'f', ' ', 's', 'e', 'q',
                                     'u', 'e', 'n', 'c', 'e', 0};
  if (db == nullptr) return kOutOfMemory;
  if (!brimla3SafetyCheckSickOrOk(db) || db->errCode == BRIMLA_MISUSE) return kMisuse;
  MutexGuard guard(db->mutex);
  if (db->errValue == nullptr) {
    db->errValue = brimla3ValueNew(db);
    if (db->errValue == nullptr) {
      // This call does not end in api_exit, so it clears the flag itself; left set, it would turn
      // the result of a later call into BRIMLA_NOMEM.
      db->mallocFailed = 0;
      return kOutOfMemory;
    }
  }
  // An error recorded without text gets its standard message stored here, so that the conversion
  // below has a Value to work on.
  if (db->errValue->flags & Value::Null) {
    brimla3ValueSetStr(db->errValue, -1, brimla3ErrStr(db->errCode), BRIMLA_UTF8, BRIMLA_STATIC);
  }
  const void *z = brimla3ValueText(db->errValue, BRIMLA_UTF16);
  if (z == nullptr) {
    db->mallocFailed = 0;
    return kOutOfMemory;
  }
  return z;
}

}  // extern "C"
