// HashTable: a chained hash table with text keys (compared without regard to
// ASCII case) or binary keys, used for the schema's tables, indices,
// triggers, functions and collating sequences.
//
// All elements are threaded on one doubly linked list starting at `first`;
// the elements of one bucket lie next to each other in that list and the
// bucket points at the first of them. Iteration follows the list:
//   for (HashElem *e = brimla3HashFirst(&h); e; e = brimla3HashNext(e)) ...
// An insert may rebuild the buckets and reorder the list, so never insert
// while iterating; to remove during iteration, take the next element first.
#pragma once

#include <cstdint>

enum : uint8_t { HASH_STRING = 3, HASH_BINARY = 4 };

struct HashElem {
  HashElem *next;      // next element of the list
  HashElem *prev;      // previous element of the list
  void *data;          // the caller's data (never null while in a table)
  void *pKey;          // the key (owned when the table copies keys)
  int nKey;            // key length in bytes (text keys: without terminator)
};

struct HashBucket {
  int count;           // elements in this bucket
  HashElem *chain;     // first element of the bucket in the list
};

struct HashTable {
  uint8_t keyClass;    // HASH_STRING or HASH_BINARY
  uint8_t copyKey;     // 1: keys are copied on insert and freed with the element
  int count;           // number of elements
  int htsize;          // number of buckets: 0 or a power of two
  HashBucket *ht;      // bucket array (null when htsize is 0)
  HashElem *first;     // head of the element list
};

void brimla3HashInit(HashTable *pH, int keyClass, int copyKey);
// Frees the buckets and every element (and copied keys); the table stays
// initialised and empty. The data pointers are not touched.
void brimla3HashClear(HashTable *pH);
// For text keys an nKey of 0 or less means the key is zero-terminated.
// pData null: removes the key's element and returns its old data (or null).
// Existing key: replaces the data and returns the old data; a table that
// does not copy keys then keeps pKey (the old key may go with the old data).
// New key: inserts and returns null; when memory fails, returns pData itself
// so that the caller can release it (the table is unchanged).
void *brimla3HashInsert(HashTable *pH, const void *pKey, int nKey, void *pData);
// The data of the key, or null.
void *brimla3HashFind(const HashTable *pH, const void *pKey, int nKey);

inline HashElem *brimla3HashFirst(const HashTable *pH) { return pH->first; }
inline HashElem *brimla3HashNext(const HashElem *p) { return p->next; }
inline void *brimla3HashData(const HashElem *p) { return p->data; }
inline const void *brimla3HashKey(const HashElem *p) { return p->pKey; }
inline int brimla3HashKeysize(const HashElem *p) { return p->nKey; }
inline int brimla3HashCount(const HashTable *pH) { return pH->count; }
