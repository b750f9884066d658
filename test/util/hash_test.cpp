// HashTable: case folding, insert/replace/remove results, growth, the
// bucket-run invariant of the element list, and allocation failures.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "brimla3.h"
#include "support/alloc_fault.h"
#include "util/hash.h"

namespace {

int kData[64];  // stable addresses used as data pointers
void *D(int i) { return &kData[i]; }

// Every bucket's elements form one run of the list that starts at the
// bucket's chain pointer; together the runs cover the list exactly.
void expectBucketRuns(const HashTable &h) {
  int total = 0;
  std::set<const HashElem *> seen;
  for (int b = 0; b < h.htsize; b++) {
    const HashElem *e = h.ht[b].chain;
    ASSERT_EQ(e == nullptr, h.ht[b].count == 0) << "bucket " << b;
    for (int k = 0; k < h.ht[b].count; k++, e = e->next) {
      ASSERT_NE(e, nullptr);
      seen.insert(e);
    }
    total += h.ht[b].count;
  }
  EXPECT_EQ(total, h.count);
  int inList = 0;
  const HashElem *prev = nullptr;
  for (const HashElem *e = brimla3HashFirst(&h); e; e = brimla3HashNext(e)) {
    EXPECT_EQ(e->prev, prev);
    EXPECT_TRUE(seen.count(e));
    prev = e;
    inList++;
  }
  EXPECT_EQ(inList, h.count);
}

TEST(Hash, TextKeysFoldAsciiCaseOnly) {
  HashTable h;
  brimla3HashInit(&h, HASH_STRING, 1);
  EXPECT_EQ(brimla3HashInsert(&h, "main", 0, D(1)), nullptr);
  EXPECT_EQ(brimla3HashFind(&h, "Main", 0), D(1));
  EXPECT_EQ(brimla3HashFind(&h, "MAIN", 4), D(1));
  EXPECT_EQ(brimla3HashFind(&h, "mainx", 4), D(1));  // explicit length
  EXPECT_EQ(brimla3HashFind(&h, "mai", 0), nullptr);
  // Bytes above 127 are compared exactly: \xC3\x84 ("Ä") does not fold.
  EXPECT_EQ(brimla3HashInsert(&h, "\xC3\x84x", 0, D(2)), nullptr);
  EXPECT_EQ(brimla3HashFind(&h, "\xC3\xA4x", 0), nullptr);
  EXPECT_EQ(brimla3HashFind(&h, "\xC3\x84X", 0), D(2));
  // An existing key (any case) gets the new data; the old is returned.
  EXPECT_EQ(brimla3HashInsert(&h, "MAIN", 0, D(3)), D(1));
  EXPECT_EQ(brimla3HashFind(&h, "main", 0), D(3));
  EXPECT_EQ(brimla3HashCount(&h), 2);
  // The stored key keeps its first spelling and is a terminated copy.
  bool found = false;
  for (HashElem *e = brimla3HashFirst(&h); e; e = brimla3HashNext(e)) {
    if (brimla3HashData(e) == D(3)) {
      EXPECT_STREQ((const char *)brimla3HashKey(e), "main");
      EXPECT_EQ(brimla3HashKeysize(e), 4);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // Removal returns the old data; removing a missing key returns null.
  EXPECT_EQ(brimla3HashInsert(&h, "Main", 0, nullptr), D(3));
  EXPECT_EQ(brimla3HashInsert(&h, "main", 0, nullptr), nullptr);
  EXPECT_EQ(brimla3HashFind(&h, "main", 0), nullptr);
  brimla3HashClear(&h);
}

// Without key copies the key lives in the data (a record's own name): a
// replacement takes the new record's key, so the old record may be freed.
TEST(Hash, ReplacementKeepsTheNewKeyWhenKeysAreNotCopied) {
  HashTable h;
  brimla3HashInit(&h, HASH_STRING, 0);
  std::string *oldName = new std::string("Name");
  std::string newName = "NAME";
  ASSERT_EQ(nullptr, brimla3HashInsert(&h, oldName->c_str(), 0, D(1)));
  EXPECT_EQ(D(1), brimla3HashInsert(&h, newName.c_str(), 0, D(2)));
  delete oldName;
  EXPECT_EQ(D(2), brimla3HashFind(&h, "name", 0));
  EXPECT_EQ(newName.c_str(), brimla3HashKey(brimla3HashFirst(&h)));
  brimla3HashClear(&h);
}

TEST(Hash, BinaryKeysAreExact) {
  HashTable h;
  brimla3HashInit(&h, HASH_BINARY, 0);
  const char k1[] = {'A', 0, 'b'};
  const char k2[] = {'a', 0, 'b'};
  const char k3[] = {'A', 0, 'c'};
  EXPECT_EQ(brimla3HashInsert(&h, k1, 3, D(1)), nullptr);
  EXPECT_EQ(brimla3HashInsert(&h, k2, 3, D(2)), nullptr);
  EXPECT_EQ(brimla3HashFind(&h, k1, 3), D(1));
  EXPECT_EQ(brimla3HashFind(&h, k2, 3), D(2));
  EXPECT_EQ(brimla3HashFind(&h, k3, 3), nullptr);  // differs after the zero
  EXPECT_EQ(brimla3HashFind(&h, k1, 2), nullptr);
  EXPECT_EQ(brimla3HashKey(brimla3HashFirst(&h)) == k1 ||
                brimla3HashKey(brimla3HashFirst(&h)) == k2,
            true);  // not copied
  brimla3HashClear(&h);
}

TEST(Hash, GrowthDoublesPastTheBucketCount) {
  HashTable h;
  brimla3HashInit(&h, HASH_STRING, 1);
  EXPECT_EQ(h.htsize, 0);
  std::vector<std::string> keys;
  for (int i = 0; i < 40; i++) keys.push_back("key" + std::to_string(i));
  for (int i = 0; i < 40; i++) {
    ASSERT_EQ(brimla3HashInsert(&h, keys[i].c_str(), 0, D(i)), nullptr);
    int n = i + 1;
    int want = n <= 8 ? 8 : n <= 16 ? 16 : n <= 32 ? 32 : 64;
    EXPECT_EQ(h.htsize, want) << "after " << n << " keys";
    expectBucketRuns(h);
  }
  for (int i = 0; i < 40; i++) EXPECT_EQ(brimla3HashFind(&h, keys[i].c_str(), 0), D(i));
  // Remove in a scattered order, checking the structure as it shrinks.
  for (int i = 0; i < 40; i++) {
    int k = (i * 17) % 40;
    EXPECT_EQ(brimla3HashInsert(&h, keys[k].c_str(), 0, nullptr), D(k));
    expectBucketRuns(h);
  }
  // Removing the last element frees the buckets and resets the table.
  EXPECT_EQ(h.count, 0);
  EXPECT_EQ(h.htsize, 0);
  EXPECT_EQ(h.ht, nullptr);
  EXPECT_EQ(h.first, nullptr);
  brimla3HashClear(&h);
}

TEST(Hash, NewElementGoesInFrontOfItsBucket) {
  HashTable h;
  brimla3HashInit(&h, HASH_STRING, 0);
  // Find two keys that share a bucket of 8 and one that does not.
  std::vector<std::string> keys;
  for (int i = 0; i < 64; i++) keys.push_back(std::string(1, char('a' + i % 26)) + std::to_string(i));
  brimla3HashInsert(&h, keys[0].c_str(), 0, D(0));
  const HashBucket *b0 = nullptr;
  for (int i = 0; i < h.htsize; i++) if (h.ht[i].count) b0 = &h.ht[i];
  ASSERT_NE(b0, nullptr);
  int same = -1;
  for (int i = 1; i < 64 && same < 0; i++) {
    brimla3HashInsert(&h, keys[i].c_str(), 0, D(i));
    if (b0->count == 2) same = i;
    else brimla3HashInsert(&h, keys[i].c_str(), 0, nullptr);
  }
  ASSERT_GE(same, 0);
  EXPECT_EQ(b0->chain->data, D(same));  // the newer key leads its bucket
  EXPECT_EQ(b0->chain->next->data, D(0));
  brimla3HashClear(&h);
}

TEST(Hash, AllocationFailuresLeaveTheTableUnchanged) {
  HashTable h;
  brimla3HashInit(&h, HASH_STRING, 1);
  brimla3_int64 before = brimla3_memory_used();
  // Element, key copy and first bucket array each failing in turn: the data
  // comes back to the caller and nothing is half-inserted or leaked.
  for (int nth = 1; nth <= 3; nth++) {
    AllocFault fault(nth);
    EXPECT_EQ(brimla3HashInsert(&h, "alpha", 0, D(1)), D(1)) << nth;
    EXPECT_EQ(brimla3HashCount(&h), 0);
    EXPECT_EQ(brimla3_memory_used(), before);
  }
  for (int i = 0; i < 8; i++) {
    ASSERT_EQ(brimla3HashInsert(&h, ("k" + std::to_string(i)).c_str(), 0, D(i)), nullptr);
  }
  // The 9th insert wants 16 buckets; that rebuild failing keeps the old
  // array, and every key stays findable.
  {
    AllocFault fault(3);  // element, key, then the bucket array
    EXPECT_EQ(brimla3HashInsert(&h, "k8", 0, D(8)), nullptr);
    EXPECT_EQ(fault.failures(), 1);
  }
  EXPECT_EQ(h.htsize, 8);
  expectBucketRuns(h);
  for (int i = 0; i < 9; i++) EXPECT_EQ(brimla3HashFind(&h, ("k" + std::to_string(i)).c_str(), 0), D(i));
  // The next insert grows it after all.
  EXPECT_EQ(brimla3HashInsert(&h, "k9", 0, D(9)), nullptr);
  EXPECT_EQ(h.htsize, 16);
  expectBucketRuns(h);
  brimla3HashClear(&h);
  EXPECT_EQ(brimla3_memory_used(), before);
}

}  // namespace
