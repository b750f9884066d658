// Values from B-tree payload: byte ranges of the current entry, the rowid
// that ends an index entry, and the comparison of the entry under a cursor
// with a key.
//
// REQUIRES for every function: the cursor's B-tree is entered by the caller
// and the cursor is positioned on an entry. A Value that points into the
// page (Ephemeral) is valid only until the cursor moves or the page changes.
#include <cstring>

#include "btree/btree.h"
#include "util/mem.h"
#include "vm/record.h"
#include "vm/value.h"

int brimla3ValueFromBtree(BtreeCursor *pCur, int offset, int amount, int key, Value *p) {
  if (offset < 0 || amount < 0) return BRIMLA_CORRUPT;
  if (amount > MAX_LENGTH) return BRIMLA_TOOBIG;
  int avail = 0;
  const char *zPage =
      (const char *)(key ? btree_key_fetch(pCur, &avail) : btree_data_fetch(pCur, &avail));
  brimla3ValueRelease(p);
  p->encoding = BRIMLA_UTF8;
  if (zPage && (int64_t)offset + amount <= avail) {
    // The whole range is on this page: point at it.
    p->bytes = const_cast<char *>(zPage + offset);
    p->n = amount;
    p->flags = Value::Blob | Value::Ephemeral;
    return BRIMLA_OK;
  }
  char *z;
  uint16_t owner;
  if (amount + 2 <= Value::ShortSize) {
    z = p->shortBuf;
    owner = Value::Short;
  } else {
    z = (char *)brimla3DbMallocRaw(p->connection, amount + 2);
    if (!z) {
      p->flags = Value::Null;
      return BRIMLA_NOMEM;
    }
    owner = Value::Dynamic;
  }
  int rc = key ? btree_key(pCur, (uint32_t)offset, (uint32_t)amount, z)
               : btree_data(pCur, (uint32_t)offset, (uint32_t)amount, z);
  if (rc != BRIMLA_OK) {
    if (owner == Value::Dynamic) brimla3_free(z);
    p->flags = Value::Null;
    return rc;
  }
  z[amount] = z[amount + 1] = 0;
  p->bytes = z;
  p->n = amount;
  p->destructor = nullptr;
  p->flags = Value::Blob | Value::Terminated | owner;
  return BRIMLA_OK;
}

// The whole key of the index entry under the cursor, in a temporary that the
// caller releases. *pnKey receives its size (0 when the entry has no key).
static int valueFetchIndexKey(BtreeCursor *pCur, Value *pKey, int64_t *pnKey) {
  int64_t nKey = 0;
  int rc = btree_key_size(pCur, &nKey);
  if (rc != BRIMLA_OK) return rc;
  *pnKey = nKey;
  if (nKey <= 0) return BRIMLA_OK;
  if (nKey > MAX_LENGTH) return BRIMLA_CORRUPT;
  return brimla3ValueFromBtree(pCur, 0, (int)nKey, 1, pKey);
}

int brimla3VdbeIdxRowid(BtreeCursor *pCur, int64_t *pRowid) {
  Value key;
  brimla3ValueInit(&key, nullptr);
  int64_t nKey = 0;
  int rc = valueFetchIndexKey(pCur, &key, &nKey);
  if (rc == BRIMLA_OK && nKey <= 0) rc = BRIMLA_CORRUPT;
  if (rc == BRIMLA_OK) rc = brimla3VdbeRecordRowid((const uint8_t *)key.bytes, key.n, pRowid);
  brimla3ValueRelease(&key);
  return rc;
}

int brimla3VdbeIdxKeyCompare(BtreeCursor *pCur, KeyInfo *pKeyInfo, int nKey, const uint8_t *pKey,
                             int *pRes) {
  Value entry;
  brimla3ValueInit(&entry, pKeyInfo ? pKeyInfo->connection : nullptr);
  int64_t nEntry = 0;
  int rc = valueFetchIndexKey(pCur, &entry, &nEntry);
  if (rc == BRIMLA_OK && nEntry <= 0) {
    *pRes = 0;
  } else if (rc == BRIMLA_OK) {
    uint32_t lenRowid;
    rc = brimla3VdbeIdxRowidLen((const uint8_t *)entry.bytes, entry.n, &lenRowid);
    if (rc == BRIMLA_OK) {
      // Without the rowid's body the entry runs out of bytes at the rowid.
      *pRes = brimla3VdbeRecordCompare(pKeyInfo, entry.n - (int)lenRowid, entry.bytes, nKey, pKey);
    }
  }
  brimla3ValueRelease(&entry);
  return rc;
}
