// HashTable: chained buckets over one doubly linked element list.
//
// Invariant: the elements of one bucket form one contiguous run of the list,
// and the bucket's chain points at the first element of that run. A new
// element goes in front of its bucket's run (or at the list head when the
// bucket is empty), which keeps the invariant without searching.
#include "util/hash.h"

#include <cstring>

#include "brimla3.h"
#include "util/ctype.h"
#include "util/mem.h"

void brimla3HashInit(HashTable *pH, int keyClass, int copyKey) {
  pH->keyClass = (uint8_t)keyClass;
  pH->copyKey = (uint8_t)(copyKey != 0);
  pH->count = 0;
  pH->htsize = 0;
  pH->ht = nullptr;
  pH->first = nullptr;
}

void brimla3HashClear(HashTable *pH) {
  HashElem *pElem = pH->first;
  pH->first = nullptr;
  brimla3_free(pH->ht);
  pH->ht = nullptr;
  pH->htsize = 0;
  while (pElem) {
    HashElem *pNext = pElem->next;
    if (pH->copyKey) brimla3_free(pElem->pKey);
    brimla3_free(pElem);
    pElem = pNext;
  }
  pH->count = 0;
}

// Hash of a key: h = (h << 3) ^ h ^ fold(c) over its bytes, folding ASCII
// capitals for text keys only; the result is kept to 31 bits.
static unsigned hashOfKey(int keyClass, const unsigned char *z, int n) {
  unsigned h = 0;
  if (keyClass == HASH_STRING) {
    for (int i = 0; i < n; i++) h = (h << 3) ^ h ^ brimla3UpperToLower[z[i]];
  } else {
    for (int i = 0; i < n; i++) h = (h << 3) ^ h ^ z[i];
  }
  return h & 0x7fffffff;
}

static bool hashKeysEqual(int keyClass, const void *a, int na, const void *b, int nb) {
  if (na != nb) return false;
  if (keyClass == HASH_STRING) {
    // Bounded by the length alone: a zero byte inside a key is just a byte.
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    for (int i = 0; i < na; i++) {
      if (brimla3UpperToLower[x[i]] != brimla3UpperToLower[y[i]]) return false;
    }
    return true;
  }
  return std::memcmp(a, b, (size_t)na) == 0;
}

// Text keys given with a length of 0 or less are zero-terminated.
static int hashKeyLength(const HashTable *pH, const void *pKey, int nKey) {
  if (pH->keyClass == HASH_STRING && nKey <= 0) return pKey ? (int)std::strlen((const char *)pKey) : 0;
  return nKey < 0 ? 0 : nKey;
}

static HashElem *hashFindElem(const HashTable *pH, const void *pKey, int nKey, unsigned h) {
  if (!pH->ht) return nullptr;
  const HashBucket *pBucket = &pH->ht[h & (unsigned)(pH->htsize - 1)];
  HashElem *pElem = pBucket->chain;
  for (int i = pBucket->count; i > 0 && pElem; i--, pElem = pElem->next) {
    if (hashKeysEqual(pH->keyClass, pElem->pKey, pElem->nKey, pKey, nKey)) return pElem;
  }
  return nullptr;
}

// Links pNew in front of pBucket's run, or at the list head when the bucket
// is empty, and makes it the bucket's first element.
static void hashLinkInto(HashTable *pH, HashBucket *pBucket, HashElem *pNew) {
  HashElem *pHead = pBucket->chain;
  if (pHead) {
    pNew->next = pHead;
    pNew->prev = pHead->prev;
    if (pHead->prev) pHead->prev->next = pNew;
    else pH->first = pNew;
    pHead->prev = pNew;
  } else {
    pNew->next = pH->first;
    if (pH->first) pH->first->prev = pNew;
    pNew->prev = nullptr;
    pH->first = pNew;
  }
  pBucket->count++;
  pBucket->chain = pNew;
}

// Rebuilds the buckets with nNew entries. On allocation failure the table is
// left as it was.
static void hashRehash(HashTable *pH, int nNew) {
  HashBucket *aNew = (HashBucket *)brimla3MallocZero(nNew * (int)sizeof(HashBucket));
  if (!aNew) return;
  brimla3_free(pH->ht);
  pH->ht = aNew;
  pH->htsize = nNew;
  HashElem *pElem = pH->first;
  pH->first = nullptr;
  while (pElem) {
    HashElem *pNext = pElem->next;
    unsigned h = hashOfKey(pH->keyClass, (const unsigned char *)pElem->pKey, pElem->nKey);
    hashLinkInto(pH, &aNew[h & (unsigned)(nNew - 1)], pElem);
    pElem = pNext;
  }
}

static void hashRemoveElem(HashTable *pH, HashElem *pElem, unsigned h) {
  if (pElem->prev) pElem->prev->next = pElem->next;
  else pH->first = pElem->next;
  if (pElem->next) pElem->next->prev = pElem->prev;
  HashBucket *pBucket = &pH->ht[h & (unsigned)(pH->htsize - 1)];
  if (pBucket->chain == pElem) pBucket->chain = pElem->next;
  pBucket->count--;
  if (pBucket->count <= 0) {
    pBucket->chain = nullptr;
    pBucket->count = 0;
  }
  if (pH->copyKey) brimla3_free(pElem->pKey);
  brimla3_free(pElem);
  pH->count--;
  if (pH->count <= 0) {
    brimla3_free(pH->ht);
    pH->ht = nullptr;
    pH->htsize = 0;
    pH->first = nullptr;
    pH->count = 0;
  }
}

void *brimla3HashFind(const HashTable *pH, const void *pKey, int nKey) {
  if (!pH->ht || !pKey) return nullptr;
  nKey = hashKeyLength(pH, pKey, nKey);
  unsigned h = hashOfKey(pH->keyClass, (const unsigned char *)pKey, nKey);
  HashElem *pElem = hashFindElem(pH, pKey, nKey, h);
  return pElem ? pElem->data : nullptr;
}

void *brimla3HashInsert(HashTable *pH, const void *pKey, int nKey, void *pData) {
  if (!pKey) return pData;
  nKey = hashKeyLength(pH, pKey, nKey);
  unsigned h = hashOfKey(pH->keyClass, (const unsigned char *)pKey, nKey);
  HashElem *pElem = hashFindElem(pH, pKey, nKey, h);
  if (pElem) {
    void *pOld = pElem->data;
    if (pData) {
      pElem->data = pData;
      // An uncopied key lives in the data it names (a name inside the
      // record): the old record, and its key, may be freed now.
      if (!pH->copyKey) pElem->pKey = (void *)pKey;
    } else {
      hashRemoveElem(pH, pElem, h);
    }
    return pOld;
  }
  if (!pData) return nullptr;

  HashElem *pNew = (HashElem *)brimla3_malloc((int)sizeof(HashElem));
  if (!pNew) return pData;
  if (pH->copyKey) {
    // Text keys keep a terminator so that callers may print them.
    void *pCopy = brimla3_malloc(nKey + 1);
    if (!pCopy) {
      brimla3_free(pNew);
      return pData;
    }
    std::memcpy(pCopy, pKey, (size_t)nKey);
    ((char *)pCopy)[nKey] = 0;
    pNew->pKey = pCopy;
  } else {
    pNew->pKey = (void *)pKey;
  }
  pNew->nKey = nKey;
  pNew->data = pData;
  if (pH->htsize == 0) {
    hashRehash(pH, 8);
    if (pH->htsize == 0) {
      if (pH->copyKey) brimla3_free(pNew->pKey);
      brimla3_free(pNew);
      return pData;
    }
  }
  pH->count++;
  if (pH->count > pH->htsize) hashRehash(pH, pH->htsize * 2);
  hashLinkInto(pH, &pH->ht[h & (unsigned)(pH->htsize - 1)], pNew);
  return nullptr;
}
