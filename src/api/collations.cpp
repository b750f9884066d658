// The connection's registry of collating sequences: registration, lookup,
// the collation-needed callbacks, the built-in BINARY, RTRIM and NOCASE
// compares, and freeing at close.
//
// Layout: db->collations maps a name (ASCII case ignored, key not copied) to
// one block of three CollSeq, for BRIMLA_UTF8, BRIMLA_UTF16LE and
// BRIMLA_UTF16BE in that order, followed by the name the keys point at. A
// slot without a compare callback is a placeholder; brimla3GetCollSeq may
// fill it with a copy of another encoding's slot (the copy keeps the
// source's encoding, so callers convert text to it, and has no destructor,
// so the user data is destroyed once).
#include <cstring>

#include "api/api.h"
#include "util/hash.h"
#include "util/mem.h"
#include "util/mutex.h"

static int collationSlot(uint8_t enc) {
  return (enc & ~BRIMLA_UTF16_ALIGNED) - 1;  // 0, 1 or 2
}

CollSeq *brimla3FindCollSeq(Connection *db, uint8_t enc, const char *zName, int nName,
                            int createFlag) {
  if (zName == nullptr) return nullptr;
  if (nName < 0) nName = (int)strlen(zName);
  int iSlot = collationSlot(enc);
  if (iSlot < 0 || iSlot > 2) return nullptr;
  CollSeq *aColl = (CollSeq *)brimla3HashFind(&db->collations, zName, nName);
  if (aColl == nullptr && createFlag) {
    aColl = (CollSeq *)brimla3DbMallocZero(db, 3 * (int)sizeof(CollSeq) + nName + 1);
    if (aColl == nullptr) return nullptr;
    char *zCopy = (char *)&aColl[3];
    memcpy(zCopy, zName, (size_t)nName);
    zCopy[nName] = 0;
    for (int i = 0; i < 3; i++) {
      aColl[i].zName = zCopy;
      aColl[i].enc = (uint8_t)(BRIMLA_UTF8 + i);
    }
    if (brimla3HashInsert(&db->collations, zCopy, nName, aColl) == aColl) {
      brimla3_free(aColl);
      db->mallocFailed = 1;
      return nullptr;
    }
  }
  return aColl ? &aColl[iSlot] : nullptr;
}

int brimla3CreateCollation(Connection *db, const char *zName, int enc, void *pCtx,
                           int (*xCompare)(void *, int, const void *, int, const void *),
                           void (*xDel)(void *)) {
  int aligned = enc & BRIMLA_UTF16_ALIGNED;
  int enc2 = enc & ~BRIMLA_UTF16_ALIGNED;
  if (enc2 == BRIMLA_UTF16) enc2 = BRIMLA_UTF16LE;
  if (enc2 < BRIMLA_UTF8 || enc2 > BRIMLA_UTF16BE) {
    record_error(db, BRIMLA_ERROR, "unknown encoding");
    return BRIMLA_ERROR;
  }
  if (zName == nullptr) {
    record_error(db, BRIMLA_MISUSE, nullptr);
    return BRIMLA_MISUSE;
  }
  int nName = (int)strlen(zName);
  CollSeq *pOld = brimla3FindCollSeq(db, (uint8_t)enc2, zName, nName, 0);
  if (pOld && pOld->xCmp) {
    if (db->activeStatements) {
      record_error(db, BRIMLA_BUSY,
                   "Unable to delete/modify collation sequence due to active statements");
      return BRIMLA_BUSY;
    }
    brimla3ExpirePreparedStatements(db);
    // Replacing a sequence registered for this encoding: it and every copy
    // made from it (same stored encoding) lose their callback, and the user
    // data is destroyed once, through the original's destructor.
    if ((pOld->enc & ~BRIMLA_UTF16_ALIGNED) == enc2) {
      CollSeq *aColl = (CollSeq *)brimla3HashFind(&db->collations, zName, nName);
      uint8_t storedEnc = pOld->enc;
      for (int i = 0; i < 3; i++) {
        CollSeq *p = &aColl[i];
        if (p->enc != storedEnc) continue;
        if (p->xDel) p->xDel(p->pUser);
        p->xDel = nullptr;
        p->xCmp = nullptr;
      }
    }
  }
  CollSeq *pColl = brimla3FindCollSeq(db, (uint8_t)enc2, zName, nName, 1);
  if (pColl == nullptr) return BRIMLA_NOMEM;
  pColl->xCmp = xCompare;
  pColl->pUser = pCtx;
  pColl->xDel = xDel;
  pColl->enc = (uint8_t)(enc2 | aligned);
  pColl->type = COLL_USER;
  record_error(db, BRIMLA_OK, nullptr);
  return BRIMLA_OK;
}

// Asks the application's collation-needed callback for zName[0..nName).
static void collationAskNeeded(Connection *db, const char *zName, int nName) {
  if (db->xCollNeeded) {
    char *zCopy = brimla3DbStrNDup(db, zName, nName);
    if (zCopy == nullptr) return;
    db->xCollNeeded(db->pCollNeededArg, db, db->enc, zCopy);
    brimla3_free(zCopy);
  }
  if (db->xCollNeeded16) {
    void *z16 = brimla3ApiUtf8ToUtf16(db, zName, nName);
    if (z16 == nullptr) return;
    db->xCollNeeded16(db->pCollNeededArg, db, db->enc, z16);
    brimla3_free(z16);
  }
}

// Fills an empty slot with a copy of the first sequence of the same name
// that has a callback, trying UTF-16BE, UTF-16LE and UTF-8 in that order.
static void collationFromOtherEncoding(Connection *db, CollSeq *pColl, const char *zName,
                                       int nName) {
  static constexpr uint8_t kOrder[] = {BRIMLA_UTF16BE, BRIMLA_UTF16LE, BRIMLA_UTF8};
  for (uint8_t enc : kOrder) {
    CollSeq *pOther = brimla3FindCollSeq(db, enc, zName, nName, 0);
    if (pOther && pOther->xCmp) {
      *pColl = *pOther;
      pColl->xDel = nullptr;
      return;
    }
  }
}

CollSeq *brimla3GetCollSeq(Connection *db, const char *zName, int nName) {
  if (zName == nullptr) return nullptr;
  if (nName < 0) nName = (int)strlen(zName);
  CollSeq *pColl = brimla3FindCollSeq(db, db->enc, zName, nName, 0);
  if (pColl == nullptr || pColl->xCmp == nullptr) {
    collationAskNeeded(db, zName, nName);
    pColl = brimla3FindCollSeq(db, db->enc, zName, nName, 0);
  }
  if (pColl && pColl->xCmp == nullptr) collationFromOtherEncoding(db, pColl, zName, nName);
  return pColl && pColl->xCmp ? pColl : nullptr;
}

CollSeq *brimla3CollSeqFind(Connection *db, uint8_t enc, const char *zName, int nName,
                            int createFlag) {
  if (zName == nullptr) return db->pDfltColl;
  return brimla3FindCollSeq(db, enc, zName, nName, createFlag);
}

CollSeq *brimla3CollSeqReady(Connection *db, CollSeq *pColl, const char *zName, int nName) {
  if (pColl && pColl->xCmp) return pColl;
  if (zName == nullptr && pColl) zName = pColl->zName;
  if (zName == nullptr) return nullptr;
  if (nName < 0) nName = (int)strlen(zName);
  if (pColl == nullptr || (pColl->enc & ~BRIMLA_UTF16_ALIGNED) == db->enc) {
    return brimla3GetCollSeq(db, zName, nName);
  }
  // A slot of another encoding than the connection's: the callbacks are
  // asked, then any encoding of the name may lend its compare.
  collationAskNeeded(db, zName, nName);
  if (pColl->xCmp == nullptr) collationFromOtherEncoding(db, pColl, zName, nName);
  return pColl->xCmp ? pColl : nullptr;
}

void brimla3FreeCollations(Connection *db) {
  for (HashElem *e = brimla3HashFirst(&db->collations); e; e = brimla3HashNext(e)) {
    CollSeq *aColl = (CollSeq *)brimla3HashData(e);
    for (int i = 0; i < 3; i++) {
      if (aColl[i].xDel) aColl[i].xDel(aColl[i].pUser);
    }
    brimla3_free(aColl);
  }
  brimla3HashClear(&db->collations);
}

// ---- built-in compares ------------------------------------------------------

int brimla3BinaryCompare(void *pUser, int n1, const void *z1, int n2, const void *z2) {
  int n = n1 < n2 ? n1 : n2;
  int rc = n > 0 ? memcmp(z1, z2, (size_t)n) : 0;
  if (rc != 0) return rc;
  if (pUser != nullptr) {
    // RTRIM: trailing spaces of the longer text do not count.
    const unsigned char *zTail = (const unsigned char *)(n1 > n2 ? z1 : z2) + n;
    int nTail = (n1 > n2 ? n1 : n2) - n;
    int i = 0;
    while (i < nTail && zTail[i] == ' ') i++;
    if (i == nTail) return 0;
  }
  return n1 - n2;
}

int brimla3NocaseCompare(void *, int n1, const void *z1, int n2, const void *z2) {
  const unsigned char *a = (const unsigned char *)z1;
  const unsigned char *b = (const unsigned char *)z2;
  int n = n1 < n2 ? n1 : n2;
  for (int i = 0; i < n; i++) {
    int ca = (a[i] >= 'A' && a[i] <= 'Z') ? a[i] + ('a' - 'A') : a[i];
    int cb = (b[i] >= 'A' && b[i] <= 'Z') ? b[i] + ('a' - 'A') : b[i];
    if (ca != cb) return ca - cb;
    if (ca == 0) break;
  }
  return n1 - n2;
}

int brimla3RegisterBuiltinCollations(Connection *db) {
  struct Builtin {
    const char *zName;
    uint8_t enc;
    void *pUser;
    int (*xCmp)(void *, int, const void *, int, const void *);
  };
  static int rtrimMarker = 1;  // any non-null user data selects RTRIM
  const Builtin aBuiltin[] = {
      {"BINARY", BRIMLA_UTF8, nullptr, brimla3BinaryCompare},
      {"BINARY", BRIMLA_UTF16BE, nullptr, brimla3BinaryCompare},
      {"BINARY", BRIMLA_UTF16LE, nullptr, brimla3BinaryCompare},
      {"RTRIM", BRIMLA_UTF8, &rtrimMarker, brimla3BinaryCompare},
  };
  for (const Builtin &b : aBuiltin) {
    int rc = brimla3CreateCollation(db, b.zName, b.enc, b.pUser, b.xCmp, nullptr);
    if (rc != BRIMLA_OK) return rc;
  }
  db->pDfltColl = brimla3FindCollSeq(db, BRIMLA_UTF8, "BINARY", 6, 0);
  if (db->pDfltColl == nullptr) return BRIMLA_NOMEM;
  int rc = brimla3CreateCollation(db, "NOCASE", BRIMLA_UTF8, nullptr, brimla3NocaseCompare,
                                  nullptr);
  if (rc != BRIMLA_OK) return rc;
  // Every encoding's BINARY is the plain byte comparison (the LIKE prefix
  // ranges rely on it).
  for (uint8_t enc : {BRIMLA_UTF8, BRIMLA_UTF16BE, BRIMLA_UTF16LE}) {
    CollSeq *pBinary = brimla3FindCollSeq(db, enc, "BINARY", 6, 0);
    if (pBinary) pBinary->type = COLL_BINARY;
  }
  CollSeq *pNocase = brimla3FindCollSeq(db, BRIMLA_UTF8, "NOCASE", 6, 0);
  if (pNocase) pNocase->type = COLL_NOCASE;
  return BRIMLA_OK;
}

void brimla3SetTextEncoding(Connection *db, uint8_t enc) {
  db->enc = enc;
  CollSeq *pBinary = brimla3FindCollSeq(db, enc, "BINARY", 6, 0);
  if (pBinary) db->pDfltColl = pBinary;
}

extern "C" {

int brimla3_create_collation(brimla3 *db, const char *zName, int eTextRep, void *pArg,
                             int (*xCompare)(void *, int, const void *, int, const void *)) {
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  int rc = brimla3CreateCollation(db, zName, eTextRep, pArg, xCompare, nullptr);
  return api_exit(db, rc);
}

int brimla3_create_collation_v2(brimla3 *db, const char *zName, int eTextRep, void *pArg,
                                int (*xCompare)(void *, int, const void *, int, const void *),
                                void (*xDestroy)(void *)) {
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  int rc = brimla3CreateCollation(db, zName, eTextRep, pArg, xCompare, xDestroy);
  return api_exit(db, rc);
}

int brimla3_create_collation16(brimla3 *db, const void *zName, int eTextRep, void *pArg,
                               int (*xCompare)(void *, int, const void *, int, const void *)) {
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  int rc = BRIMLA_OK;
  char *zName8 = brimla3ApiUtf16ToUtf8(db, zName);
  if (zName8) {
    rc = brimla3CreateCollation(db, zName8, eTextRep, pArg, xCompare, nullptr);
    brimla3_free(zName8);
  }
  return api_exit(db, rc);
}

int brimla3_collation_needed(brimla3 *db, void *pArg,
                             void (*xNeeded)(void *, brimla3 *, int, const char *)) {
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  db->xCollNeeded = xNeeded;
  db->xCollNeeded16 = nullptr;
  db->pCollNeededArg = pArg;
  return api_exit(db, BRIMLA_OK);
}

int brimla3_collation_needed16(brimla3 *db, void *pArg,
                               void (*xNeeded)(void *, brimla3 *, int, const void *)) {
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  db->xCollNeeded = nullptr;
  db->xCollNeeded16 = xNeeded;
  db->pCollNeededArg = pArg;
  return api_exit(db, BRIMLA_OK);
}

}  // extern "C"
