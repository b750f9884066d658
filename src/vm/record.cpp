// Records: serial types, encoding a row of Values, decoding fields, and the
// comparison of two index keys under a KeyInfo.
//
// On-disk format: do not change (see record.h for the layout). Every reader
// here is bounded by the record's length: a header that claims more bytes
// than the record has, or a serial type whose body would pass the end, is
// BRIMLA_CORRUPT for the decoders and ends the comparison.
#include <cstring>

#include "api/connection.h"
#include "util/endian.h"
#include "util/mem.h"
#include "util/varint.h"
#include "vm/record.h"

// ---- KeyInfo -----------------------------------------------------------------

int brimla3KeyInfoSize(int nField) {
  if (nField < 0) nField = 0;
  return (int)sizeof(KeyInfo) + nField * (int)sizeof(CollSeq *) + nField;
}

KeyInfo *brimla3KeyInfoAlloc(Connection *db, int nField) {
  if (nField < 0) nField = 0;
  int nByte = brimla3KeyInfoSize(nField);
  KeyInfo *p = (KeyInfo *)brimla3DbMallocZero(db, nByte);
  if (!p) return nullptr;
  p->connection = db;
  p->encoding = db ? db->enc : BRIMLA_UTF8;
  p->nField = nField;
  p->aColl = (CollSeq **)&p[1];
  p->aSortOrder = (uint8_t *)&p->aColl[nField];
  return p;
}

KeyInfo *brimla3KeyInfoCopy(const KeyInfo *pSrc) {
  KeyInfo *p = brimla3KeyInfoAlloc(pSrc->connection, pSrc->nField);
  if (!p) return nullptr;
  p->encoding = pSrc->encoding;
  p->incrKey = pSrc->incrKey;
  p->prefixIsEqual = pSrc->prefixIsEqual;
  if (pSrc->nField > 0) {
    memcpy(p->aColl, pSrc->aColl, (size_t)pSrc->nField * sizeof(CollSeq *));
  }
  if (pSrc->aSortOrder) {
    if (pSrc->nField > 0) memcpy(p->aSortOrder, pSrc->aSortOrder, (size_t)pSrc->nField);
  } else {
    p->aSortOrder = nullptr;
  }
  return p;
}

// ---- Serial types ----------------------------------------------------------------

// Body lengths of the serial types below 12.
static constexpr uint8_t kRecordSmallTypeLen[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};

uint32_t brimla3VdbeSerialTypeLen(uint32_t serialType) {
  if (serialType >= 12) return (serialType - 12) / 2;
  return kRecordSmallTypeLen[serialType];
}

uint32_t brimla3VdbeSerialType(const Value *p, int fileFormat) {
  uint16_t f = p->flags;
  if (f & Value::Null) return 0;
  if (f & Value::Int) {
    int64_t i = p->integer;
    if (fileFormat >= 4 && (i == 0 || i == 1)) return 8 + (uint32_t)i;
    // The magnitude decides, not the signed range: -128 takes two bytes.
    uint64_t u = i < 0 ? 0 - (uint64_t)i : (uint64_t)i;
    if (u <= 127) return 1;
    if (u <= 32767) return 2;
    if (u <= 8388607) return 3;
    if (u <= 2147483647) return 4;
    if (u <= 17592186044415ULL) return 5;  // 2^44 - 1
    return 6;
  }
  if (f & Value::Real) return 7;
  int64_t n = p->n;
  if (f & Value::ZeroTail) n += p->integer;
  // A blob read as text keeps its Blob mark and is stored as a blob.
  if ((f & Value::Text) && !(f & Value::Blob)) return (uint32_t)(n * 2 + 13);
  return (uint32_t)(n * 2 + 12);
}

int brimla3VdbeSerialPut(uint8_t *buf, int nBuf, const Value *p, int fileFormat) {
  uint32_t t = brimla3VdbeSerialType(p, fileFormat);
  if (t == 0 || t == 8 || t == 9) return 0;
  if (t <= 7) {
    uint64_t v;
    if (t == 7) {
      double r = p->real;
      memcpy(&v, &r, sizeof v);
    } else {
      v = (uint64_t)p->integer;
    }
    int len = (int)kRecordSmallTypeLen[t];
    if (len > nBuf) len = nBuf;
    for (int k = len - 1; k >= 0; k--) {
      buf[k] = (uint8_t)v;
      v >>= 8;
    }
    return len;
  }
  int n = p->n < nBuf ? p->n : nBuf;
  if (n > 0) memcpy(buf, p->bytes, (size_t)n);
  int written = n;
  if (p->flags & Value::ZeroTail) {
    // The zeros go as far as the buffer reaches; trailing zero-tail blobs
    // write none (the B-tree insert appends them).
    int64_t nZero = p->integer;
    if (nZero > nBuf - written) nZero = nBuf - written;
    if (nZero > 0) memset(buf + written, 0, (size_t)nZero);
    written += (int)nZero;
  }
  return written;
}

int brimla3VdbeSerialGet(const uint8_t *buf, uint32_t serialType, Value *p) {
  brimla3ValueRelease(p);
  switch (serialType) {
    case 0:
    case 10:
    case 11:
      p->flags = Value::Null;
      return 0;
    case 1:
      p->integer = (int8_t)buf[0];
      p->flags = Value::Int;
      return 1;
    case 2:
      p->integer = (int16_t)brimla3Get2byte(buf);
      p->flags = Value::Int;
      return 2;
    case 3: {
      uint32_t v = ((uint32_t)buf[0] << 16) | ((uint32_t)buf[1] << 8) | buf[2];
      p->integer = (int32_t)(v << 8) >> 8;  // sign-extend 24 bits
      p->flags = Value::Int;
      return 3;
    }
    case 4:
      p->integer = (int32_t)brimla3Get4byte(buf);
      p->flags = Value::Int;
      return 4;
    case 5: {
      uint64_t v = ((uint64_t)brimla3Get2byte(buf) << 32) | brimla3Get4byte(buf + 2);
      p->integer = (int64_t)(v << 16) >> 16;  // sign-extend 48 bits
      p->flags = Value::Int;
      return 6;
    }
    case 6:
    case 7: {
      uint64_t v = brimla3Get8byte(buf);
      if (serialType == 6) {
        p->integer = (int64_t)v;
        p->flags = Value::Int;
      } else {
        double r;
        memcpy(&r, &v, sizeof r);
        p->real = r;
        p->flags = Value::Real;
      }
      return 8;
    }
    case 8:
    case 9:
      p->integer = serialType - 8;
      p->flags = Value::Int;
      return 0;
    default: {
      int len = (int)((serialType - 12) / 2);
      p->bytes = (char *)buf;
      p->n = len;
      p->encoding = BRIMLA_UTF8;
      p->flags = (serialType & 1) ? (Value::Text | Value::Ephemeral)
                                   : (Value::Blob | Value::Ephemeral);
      return len;
    }
  }
}

// ---- Bounded varints -----------------------------------------------------------

// Reads a varint (low 32 bits kept) that must end before zEnd. Answers its
// byte count, or 0 when it is cut off.
static int recordGetVarint32(const uint8_t *z, const uint8_t *zEnd, uint32_t *pV) {
  if (z >= zEnd) return 0;
  if (!(z[0] & 0x80)) {
    *pV = z[0];
    return 1;
  }
  if (zEnd - z >= 9) return brimla3GetVarint32(z, pV);
  // Near the end: decode by hand, never looking at zEnd or beyond.
  uint64_t v = 0;
  int k = 0;
  while (z + k < zEnd) {
    if (k == 8) {
      v = (v << 8) | z[k];
      *pV = (uint32_t)v;
      return 9;
    }
    v = (v << 7) | (z[k] & 0x7f);
    if (!(z[k] & 0x80)) {
      *pV = (uint32_t)v;
      return k + 1;
    }
    k++;
  }
  return 0;
}

// ---- Building records --------------------------------------------------------------

int brimla3VdbeRecordMake(Connection *db, Value *aField, int nField, const char *zAffinity,
                          int fileFormat, uint8_t enc, Value *pOut) {
  int64_t nHdr = 0;
  int64_t nData = 0;
  int64_t nZero = 0;  // zero bytes of the trailing zero-tail blobs
  for (int k = 0; k < nField; k++) {
    Value *pField = &aField[k];
    if (zAffinity) {
      int rc = brimla3ValueApplyAffinity(pField, zAffinity[k], enc);
      if (rc != BRIMLA_OK) return rc;
    }
    if ((pField->flags & Value::Text) && !(pField->flags & Value::Blob) &&
        pField->encoding != enc) {
      int rc = brimla3ValueChangeEncoding(pField, enc);
      if (rc != BRIMLA_OK) return rc;
    }
    if ((pField->flags & Value::ZeroTail) && pField->n > 0) {
      int rc = brimla3ValueExpandBlob(pField);
      if (rc != BRIMLA_OK) return rc;
    }
    if (brimla3ValueTooBig(pField)) return BRIMLA_TOOBIG;
    uint32_t t = brimla3VdbeSerialType(pField, fileFormat);
    uint32_t len = brimla3VdbeSerialTypeLen(t);
    nData += len;
    nHdr += brimla3VarintLen(t);
    if (pField->flags & Value::ZeroTail) {
      nZero += pField->integer;
    } else if (len > 0) {
      nZero = 0;
    }
  }
  // The header size counts its own varint, which may grow by a byte.
  int nSizeLen = brimla3VarintLen((uint64_t)nHdr);
  nHdr += nSizeLen;
  if (brimla3VarintLen((uint64_t)nHdr) > nSizeLen) nHdr++;
  // The zeros the B-tree appends count towards the limit too: a record
  // longer than MAX_LENGTH could be stored but never read back.
  if (nHdr + nData > MAX_LENGTH) return BRIMLA_TOOBIG;
  int64_t nTotal = nHdr + nData - nZero;

  if (pOut->connection == nullptr) pOut->connection = db;
  int rc = brimla3ValueGrow(pOut, (int)nTotal, 0);
  if (rc != BRIMLA_OK) return rc;
  uint8_t *z = (uint8_t *)pOut->bytes;
  int i = brimla3PutVarint(z, (uint64_t)nHdr);
  for (int k = 0; k < nField; k++) {
    i += brimla3PutVarint(z + i, brimla3VdbeSerialType(&aField[k], fileFormat));
  }
  for (int k = 0; k < nField; k++) {
    i += brimla3VdbeSerialPut(z + i, (int)nTotal - i, &aField[k], fileFormat);
  }
  pOut->n = (int)nTotal;
  pOut->encoding = BRIMLA_UTF8;
  pOut->flags = (pOut->flags & Value::OwnerMask) | Value::Blob;
  if (nZero > 0) {
    pOut->integer = nZero;
    pOut->flags |= Value::ZeroTail;
  }
  return BRIMLA_OK;
}

// ---- Reading records -----------------------------------------------------------------

int brimla3VdbeRecordHeaderSize(const uint8_t *pRec, int nAvail, int64_t nRec, uint32_t *pnHdr) {
  int64_t nBound = nAvail < nRec ? nAvail : nRec;
  if (nBound <= 0) return BRIMLA_CORRUPT;
  uint32_t nHdr;
  int len = recordGetVarint32(pRec, pRec + nBound, &nHdr);
  if (len == 0 || nHdr < (uint32_t)len || nHdr > nRec) return BRIMLA_CORRUPT;
  *pnHdr = nHdr;
  return BRIMLA_OK;
}

int brimla3VdbeRecordParseHeader(const uint8_t *pHdr, uint32_t nHdr, int64_t nRec, int nField,
                                 uint32_t *aType, uint32_t *aOffset) {
  const uint8_t *zEnd = pHdr + nHdr;
  uint32_t dummy;
  int i = recordGetVarint32(pHdr, zEnd, &dummy);
  if (i == 0) return BRIMLA_CORRUPT;
  int64_t offset = nHdr;
  for (int k = 0; k < nField; k++) {
    if ((uint32_t)i < nHdr) {
      uint32_t t;
      int len = recordGetVarint32(pHdr + i, zEnd, &t);
      if (len == 0) return BRIMLA_CORRUPT;  // the serial type runs past the header
      i += len;
      aType[k] = t;
      aOffset[k] = (uint32_t)offset;
      offset += brimla3VdbeSerialTypeLen(t);
      if (offset > nRec) return BRIMLA_CORRUPT;
    } else {
      aType[k] = 0;
      aOffset[k] = 0;
    }
  }
  return BRIMLA_OK;
}

int brimla3VdbeRecordColumn(const uint8_t *pRec, int nRec, int iField, uint8_t enc, Value *p) {
  if (nRec > MAX_LENGTH) return BRIMLA_TOOBIG;
  uint32_t nHdr;
  int rc = brimla3VdbeRecordHeaderSize(pRec, nRec, nRec, &nHdr);
  if (rc != BRIMLA_OK) return rc;
  const uint8_t *zEnd = pRec + nHdr;
  uint32_t dummy;
  int i = recordGetVarint32(pRec, zEnd, &dummy);
  int64_t offset = nHdr;
  for (int k = 0; k <= iField; k++) {
    if ((uint32_t)i >= nHdr) {
      brimla3ValueSetNull(p);  // absent: the record is older than the table
      return BRIMLA_OK;
    }
    uint32_t t;
    int len = recordGetVarint32(pRec + i, zEnd, &t);
    if (len == 0) return BRIMLA_CORRUPT;
    i += len;
    int64_t bodyLen = brimla3VdbeSerialTypeLen(t);
    if (offset + bodyLen > nRec) return BRIMLA_CORRUPT;
    if (k == iField) {
      brimla3VdbeSerialGet(pRec + offset, t, p);
      if (p->flags & Value::Text) p->encoding = enc;
      return BRIMLA_OK;
    }
    offset += bodyLen;
  }
  return BRIMLA_OK;
}

// ---- Key comparison ---------------------------------------------------------------------

int brimla3VdbeRecordCompare(void *pArg, int n1, const void *pKey1, int n2, const void *pKey2) {
  const KeyInfo *pKeyInfo = (const KeyInfo *)pArg;
  const uint8_t *a1 = (const uint8_t *)pKey1;
  const uint8_t *a2 = (const uint8_t *)pKey2;
  uint32_t h1 = 0, h2 = 0;
  int i1 = n1 > 0 ? recordGetVarint32(a1, a1 + n1, &h1) : 0;
  int i2 = n2 > 0 ? recordGetVarint32(a2, a2 + n2, &h2) : 0;
  // A damaged header size ends that record where its bytes end.
  if (i1 == 0 || h1 > (uint32_t)n1) h1 = (uint32_t)(i1 == 0 ? 0 : n1);
  if (i2 == 0 || h2 > (uint32_t)n2) h2 = (uint32_t)(i2 == 0 ? 0 : n2);
  int64_t d1 = h1, d2 = h2;  // body cursors

  Connection *db = pKeyInfo ? pKeyInfo->connection : nullptr;
  uint8_t enc = pKeyInfo ? pKeyInfo->encoding : BRIMLA_UTF8;
  int nField = pKeyInfo ? pKeyInfo->nField : 0;
  Value m1, m2;
  brimla3ValueInit(&m1, db);
  brimla3ValueInit(&m2, db);
  int rc = 0;
  int i = 0;
  while ((uint32_t)i1 < h1 && (uint32_t)i2 < h2) {
    uint32_t t1, t2;
    int len1 = recordGetVarint32(a1 + i1, a1 + h1, &t1);
    if (len1 == 0) break;
    i1 += len1;
    uint32_t body1 = brimla3VdbeSerialTypeLen(t1);
    if (body1 > 0 && d1 + body1 > n1) break;
    int len2 = recordGetVarint32(a2 + i2, a2 + h2, &t2);
    if (len2 == 0) break;
    i2 += len2;
    uint32_t body2 = brimla3VdbeSerialTypeLen(t2);
    if (body2 > 0 && d2 + body2 > n2) break;

    d1 += brimla3VdbeSerialGet(a1 + d1, t1, &m1);
    d2 += brimla3VdbeSerialGet(a2 + d2, t2, &m2);
    m1.encoding = enc;
    m2.encoding = enc;
    rc = brimla3ValueCompare(&m1, &m2, i < nField ? pKeyInfo->aColl[i] : nullptr);
    if (rc != 0) break;
    i++;
  }
  if (rc != 0) {
    rc = rc < 0 ? -1 : 1;
    if (pKeyInfo && pKeyInfo->aSortOrder && i < nField && pKeyInfo->aSortOrder[i]) rc = -rc;
    return rc;
  }
  if (pKeyInfo && pKeyInfo->incrKey) return -1;
  if (!pKeyInfo || !pKeyInfo->prefixIsEqual) {
    if (d1 < n1) return 1;
    if (d2 < n2) return -1;
  }
  return 0;
}

int brimla3VdbeIdxRowidLen(const uint8_t *pRec, int nRec, uint32_t *pLen) {
  uint32_t nHdr;
  int rc = brimla3VdbeRecordHeaderSize(pRec, nRec, nRec, &nHdr);
  if (rc != BRIMLA_OK) return rc;
  // The rowid's serial type is the last header byte, a one-byte varint.
  if (nHdr < 2 || (pRec[nHdr - 2] & 0x80)) return BRIMLA_CORRUPT;
  uint32_t t = pRec[nHdr - 1];
  if (t == 0 || t == 7 || t >= 10) return BRIMLA_CORRUPT;  // not an integer
  uint32_t len = brimla3VdbeSerialTypeLen(t);
  if (len > (uint32_t)nRec - nHdr) return BRIMLA_CORRUPT;
  *pLen = len;
  return BRIMLA_OK;
}

int brimla3VdbeRecordRowid(const uint8_t *pRec, int nRec, int64_t *pRowid) {
  uint32_t len;
  int rc = brimla3VdbeIdxRowidLen(pRec, nRec, &len);
  if (rc != BRIMLA_OK) return rc;
  uint32_t nHdr = 0;
  brimla3VdbeRecordHeaderSize(pRec, nRec, nRec, &nHdr);
  Value v;
  brimla3ValueInit(&v, nullptr);
  brimla3VdbeSerialGet(pRec + nRec - len, pRec[nHdr - 1], &v);
  *pRowid = v.integer;
  return BRIMLA_OK;
}
