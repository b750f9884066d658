// Records: the byte format of table rows and index entries, and the
// comparison of index keys.
//
// On-disk format: do not change. A record is
//   header size (varint, counting itself)
//   one serial type (varint) per field
//   the field bodies, each exactly as long as its serial type says.
// Serial types: 0 NULL; 1..6 big-endian two's-complement integers of
// 1, 2, 3, 4, 6, 8 bytes; 7 an IEEE double, big-endian; 8 and 9 the
// integers 0 and 1 without a body (file format 4 and up); 10, 11 reserved,
// read as NULL; N >= 12 even: a blob of (N-12)/2 bytes; N >= 13 odd: a text
// of (N-13)/2 bytes in the database's encoding.
//
// An index entry is a record of the indexed values followed by the rowid.
#pragma once

#include <cstdint>

#include "brimla3.h"
#include "vm/value.h"

struct Connection;
struct CollSeq;
struct BtreeCursor;

// Key description of an index cursor, sorter or ephemeral index. Allocated
// as one block by brimla3KeyInfoAlloc (the collation array and the sort-order
// bytes follow the record) and freed with brimla3_free.
struct KeyInfo {
  Connection *connection;   // for allocation
  uint8_t encoding;         // text encoding of the keys (the database's)
  uint8_t incrKey;          // while set: a search key equal on all compared
                            // fields sorts after the entry
  uint8_t prefixIsEqual;    // while set: running out of fields in either key
                            // makes the keys compare equal
  int nField;               // entries in aSortOrder and aColl
  uint8_t *aSortOrder;      // optional; non-zero: the field sorts descending
  CollSeq **aColl;          // one per field; null entry: byte-wise comparison
};

// One block holding the KeyInfo, nField collation pointers (all null) and
// nField sort-order bytes (all 0, aSortOrder pointing at them). Null when
// allocation fails (the connection's mallocFailed is set).
KeyInfo *brimla3KeyInfoAlloc(Connection *db, int nField);
// A copy in one block (aSortOrder stays null if the source has none).
KeyInfo *brimla3KeyInfoCopy(const KeyInfo *p);
// Bytes of the one block of a KeyInfo with nField fields.
int brimla3KeyInfoSize(int nField);

// ---- Serial types -------------------------------------------------------

// The serial type of a Value written into a file of format fileFormat.
uint32_t brimla3VdbeSerialType(const Value *p, int fileFormat);
// Body length of a serial type.
uint32_t brimla3VdbeSerialTypeLen(uint32_t serialType);
// Writes the body of p (serial type for fileFormat) into buf, at most nBuf
// bytes (a zero tail is written only as far as buf reaches). Answers the
// number of bytes written.
int brimla3VdbeSerialPut(uint8_t *buf, int nBuf, const Value *p, int fileFormat);
// Decodes a body of the given serial type into p; texts and blobs point at
// buf (Ephemeral, encoding UTF-8: the caller sets the database's encoding).
// REQUIRES: buf holds the whole body. Answers the bytes consumed.
int brimla3VdbeSerialGet(const uint8_t *buf, uint32_t serialType, Value *p);

// ---- Building records ---------------------------------------------------

// Encodes aField[0..nField) into pOut, a blob (ZeroTail with the trailing
// zero count when the record ends in zero-filled blobs, which the B-tree
// insert appends). zAffinity (nField letters, or null) is applied to the
// fields first; texts are brought into encoding enc. Answers BRIMLA_OK,
// BRIMLA_NOMEM, or BRIMLA_TOOBIG ("string or blob too big") when the whole
// record, appended zeros included, would exceed MAX_LENGTH.
int brimla3VdbeRecordMake(Connection *db, Value *aField, int nField, const char *zAffinity,
                          int fileFormat, uint8_t enc, Value *pOut);

// ---- Reading records ----------------------------------------------------

// Reads the header size of a record of nRec bytes. BRIMLA_CORRUPT when the
// varint is cut off or the header size is impossible (smaller than the
// varint itself or larger than nRec).
int brimla3VdbeRecordHeaderSize(const uint8_t *pRec, int nAvail, int64_t nRec, uint32_t *pnHdr);
// Walks the header for nField serial types: aType[i] and aOffset[i] (body
// offset from the record start); fields past the end of the header get type
// 0 and offset 0 (absent). pHdr holds the whole header (nHdr bytes); nRec is
// the full record (payload) size. BRIMLA_CORRUPT when a serial type runs past
// the header or the bodies end past nRec.
int brimla3VdbeRecordParseHeader(const uint8_t *pHdr, uint32_t nHdr, int64_t nRec, int nField,
                                 uint32_t *aType, uint32_t *aOffset);
// Decodes field iField of a record held whole in pRec[0..nRec) into p (texts
// and blobs point into pRec, in encoding enc). An absent field gives NULL.
// BRIMLA_CORRUPT for a damaged record.
int brimla3VdbeRecordColumn(const uint8_t *pRec, int nRec, int iField, uint8_t enc, Value *p);

// ---- Key comparison -----------------------------------------------------

// Compares record 1 (the stored entry) with record 2 (the search key) under
// the KeyInfo pArg. Negative, zero or positive. Never reads beyond either
// record; a damaged header compares as if the record ended there. The
// comparison function of every index cursor.
int brimla3VdbeRecordCompare(void *pArg, int n1, const void *p1, int n2, const void *p2);
// Body length of the last field (the rowid) of an index entry;
// BRIMLA_CORRUPT for a record without one.
int brimla3VdbeIdxRowidLen(const uint8_t *pRec, int nRec, uint32_t *pLen);
// The rowid that ends the index entry pRec[0..nRec).
int brimla3VdbeRecordRowid(const uint8_t *pRec, int nRec, int64_t *pRowid);
// The rowid of the index entry under the cursor (BRIMLA_CORRUPT for an entry
// without a key).
int brimla3VdbeIdxRowid(BtreeCursor *pCur, int64_t *pRowid);
// Compares the entry under the cursor, without its rowid, as record 1 with
// the key pKey[0..nKey) under pKeyInfo; *pRes answers. An entry without a
// key compares equal.
int brimla3VdbeIdxKeyCompare(BtreeCursor *pCur, KeyInfo *pKeyInfo, int nKey, const uint8_t *pKey,
                             int *pRes);
