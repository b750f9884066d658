// Binding values to a Statement's parameters, parameter names, and moving
// bindings between Statements.
#include <cstring>

#include "api/api.h"
#include "util/mutex.h"
#include "vm/value.h"
#include "vm/vdbe.h"
#include "vm/vdbe_int.h"

// The parameter Value i (1-based) released to NULL, ready to be set; null
// with the error recorded when the Statement cannot take a binding now.
// REQUIRES: the connection's mutex is held.
static Value *bindSlot(Statement *v, int i, int *pRc) {
  Connection *db = v->db;
  // Once pc is zero or more the program has begun, and changing a parameter would alter a value
  // under a running program, so the call is refused as misuse.
  if (v->magic != VDBE_STATE_RUN || v->pc >= 0) {
    record_error(db, BRIMLA_MISUSE, nullptr);
    *pRc = BRIMLA_MISUSE;
    return nullptr;
  }
  // Parameter numbers start at 1 and aVar at 0: with nVar 3, i = 3 uses aVar[2], while 0 and 4
  // answer BRIMLA_RANGE.
  if (i < 1 || i > v->nVar) {
    record_error(db, BRIMLA_RANGE, nullptr);
    *pRc = BRIMLA_RANGE;
    return nullptr;
  }
  Value *p = &v->aVar[i - 1];
  // The old value is given up before the new one is set, so a setter that does nothing leaves the
  // parameter NULL rather than at its former value.
  brimla3ValueRelease(p);
  brimla3ValueSetNull(p);
  *pRc = BRIMLA_OK;
  return p;
}

// Runs one binding under the mutex; set(pValue) answers a result code.
template <typename Setter>
static int bindWith(Statement *v, int i, Setter set) {
  if (v == nullptr) return BRIMLA_MISUSE;
  Connection *db = v->db;
  MutexGuard guard(db->mutex);
  int rc;
  Value *p = bindSlot(v, i, &rc);
  // When bindSlot refuses, it has already recorded the error and filled rc, so the setter is
  // skipped and rc goes straight to the exit filter.
  if (p) {
    rc = set(p);
    // Success is recorded too, replacing the error an earlier call left on the connection.
    record_error(db, rc, nullptr);
  }
  return api_exit(db, rc);
}

// An enc of 0 marks a blob, whose bytes are stored without conversion; text is converted to the
// connection's encoding.
static int bindText(Statement *v, int i, const void *z, int n, void (*xDel)(void *),
                    uint8_t enc) {
  if (v == nullptr) {
    // Without a Statement nothing can take over the buffer, so it is released here. BRIMLA_STATIC
    // and BRIMLA_TRANSIENT are markers, not functions to call.
    if (xDel != BRIMLA_STATIC && xDel != BRIMLA_TRANSIENT && z) xDel((void *)z);
    return BRIMLA_MISUSE;
  }
  return bindWith(v, i, [&](Value *p) {
    // A null pointer binds NULL, which bindSlot has already stored; n and xDel are not looked at.
    if (z == nullptr) return BRIMLA_OK;
    int rc = brimla3ValueSetStr(p, n, (const char *)z, enc, xDel);
    if (rc == BRIMLA_OK && enc != 0) rc = brimla3ValueChangeEncoding(p, v->db->enc);
    return rc;
  });
}

extern "C" {

int brimla3_bind_blob(brimla3_stmt *v, int i, const void *z, int n, void (*xDel)(void *)) {
  return bindText(v, i, z, n, xDel, 0);
}

int brimla3_bind_text(brimla3_stmt *v, int i, const char *z, int n, void (*xDel)(void *)) {
  return bindText(v, i, z, n, xDel, BRIMLA_UTF8);
}

int brimla3_bind_text16(brimla3_stmt *v, int i, const void *z, int n, void (*xDel)(void *)) {
  return bindText(v, i, z, n, xDel, BRIMLA_UTF16);
}

int brimla3_bind_double(brimla3_stmt *v, int i, double r) {
  return bindWith(v, i, [&](Value *p) {
    brimla3ValueSetDouble(p, r);
    return BRIMLA_OK;
  });
}

int brimla3_bind_int(brimla3_stmt *v, int i, int iValue) {
  return brimla3_bind_int64(v, i, (brimla3_int64)iValue);
}

int brimla3_bind_int64(brimla3_stmt *v, int i, brimla3_int64 iValue) {
  return bindWith(v, i, [&](Value *p) {
    brimla3ValueSetInt64(p, iValue);
    return BRIMLA_OK;
  });
}

int brimla3_bind_null(brimla3_stmt *v, int i) {
  // The setter has nothing to do because bindSlot has already reset the slot to NULL.
  return bindWith(v, i, [](Value *) { return BRIMLA_OK; });
}

int brimla3_bind_value(brimla3_stmt *v, int i, const brimla3_value *pValue) {
  return bindWith(v, i, [&](Value *p) { return brimla3ValueCopy(p, pValue); });
}

int brimla3_bind_zeroblob(brimla3_stmt *v, int i, int n) {
  return bindWith(v, i, [&](Value *p) {
    brimla3ValueSetZeroBlob(p, n);
    return BRIMLA_OK;
  });
}

int brimla3_bind_parameter_count(brimla3_stmt *v) { return v ? v->nVar : 0; }

const char *brimla3_bind_parameter_name(brimla3_stmt *v, int i) {
  if (v == nullptr) return nullptr;
  MutexGuard guard(v->db->mutex);
  return brimla3VdbeParamName(v, i);
}

int brimla3_bind_parameter_index(brimla3_stmt *v, const char *zName) {
  if (v == nullptr || zName == nullptr) return 0;
  MutexGuard guard(v->db->mutex);
  // Names are compared byte for byte and the lowest matching number wins. Parameters without a
  // name are skipped, and 0 can mean "not found" because numbering starts at 1.
  for (int i = 1; i <= v->nVar; i++) {
    const char *z = brimla3VdbeParamName(v, i);
    if (z && strcmp(z, zName) == 0) return i;
  }
  return 0;
}

int brimla3_clear_bindings(brimla3_stmt *v) {
  if (v == nullptr) return BRIMLA_MISUSE;
  int rc = BRIMLA_OK;
  // Each pass takes the mutex and repeats bindSlot's state check, so a Statement that has begun
  // running stops the loop at its first parameter with BRIMLA_MISUSE.
  for (int i = 1; i <= v->nVar && rc == BRIMLA_OK; i++) rc = brimla3_bind_null(v, i);
  return rc;
}

int brimla3_transfer_bindings(brimla3_stmt *pFrom, brimla3_stmt *pTo) {
  auto usable = [](Statement *v) {
    // A halted Statement is accepted here, unlike in bindSlot.
    return v && (v->magic == VDBE_STATE_RUN || v->magic == VDBE_STATE_HALT);
  };
  // Both Statements must belong to one connection, which is why the single mutex taken below
  // covers them both.
  if (!usable(pFrom) || !usable(pTo) || pFrom->db != pTo->db) return BRIMLA_MISUSE;
  if (pFrom->nVar != pTo->nVar) return BRIMLA_ERROR;
  MutexGuard guard(pTo->db->mutex);
  // The counts were found equal above, so one index stays in range for both arrays.
  for (int i = 0; i < pFrom->nVar; i++) brimla3ValueMove(&pTo->aVar[i], &pFrom->aVar[i]);
  return BRIMLA_OK;
}

}  // extern "C"
