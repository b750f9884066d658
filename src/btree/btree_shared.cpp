// Shared-cache mode: connections of one process that open the same file
// share one BtreeFile (and so one page cache), and coordinate through table
// locks kept in memory instead of file locks.
//
// A table lock is (Btree, root page, READ or WRITE). A request conflicts
// when another Btree is the exclusive owner of the file, or holds a lock on
// the same table unless both locks are READ. A connection that reads
// uncommitted data takes no READ locks except on the schema table (root 1).
// Locks are kept at the highest type asked for and released together at the
// end of the transaction. Without shared cache none of this applies: every
// function here answers BRIMLA_OK at once for a Btree that is not sharable.
#include "api/api.h"
#include "api/connection.h"
#include "btree/btree_int.h"
#include "util/mem.h"
#include "util/mutex.h"

// Connection flag: this connection never shares a cache.
static constexpr uint32_t kConnPrivateCache = 0x100000;

// Process-wide switch and the list of sharable files (under the static
// master mutex).
static int btreeSharedCacheEnabled = 0;
static BtreeFile *btreeSharedList = nullptr;

int btree_enable_shared_cache(int enable) {
  btreeSharedCacheEnabled = enable ? 1 : 0;
  return BRIMLA_OK;
}

int brimla3BtreeMayShare(const char *zFilename, Connection *db) {
  if (!btreeSharedCacheEnabled || zFilename == nullptr || zFilename[0] == 0) return 0;
  if (strcmp(zFilename, ":memory:") == 0) return 0;
  return db == nullptr || (db->flags & kConnPrivateCache) == 0;
}

BtreeFile *brimla3BtreeFindShared(const char *zFullPath, Vfs *pVfs) {
  MutexGuard guard(brimla3MutexAlloc(MUTEX_STATIC_MASTER));
  for (BtreeFile *pBt = btreeSharedList; pBt; pBt = pBt->pNextShared) {
    if (pager_vfs(pBt->pPager) == pVfs && strcmp(pager_filename(pBt->pPager), zFullPath) == 0) {
      pBt->nRef++;
      return pBt;
    }
  }
  return nullptr;
}

void brimla3BtreeAddShared(BtreeFile *pBt) {
  MutexGuard guard(brimla3MutexAlloc(MUTEX_STATIC_MASTER));
  pBt->pNextShared = btreeSharedList;
  btreeSharedList = pBt;
}

int brimla3BtreeReleaseShared(BtreeFile *pBt) {
  MutexGuard guard(brimla3MutexAlloc(MUTEX_STATIC_MASTER));
  if (--pBt->nRef > 0) return 0;
  for (BtreeFile **pp = &btreeSharedList; *pp; pp = &(*pp)->pNextShared) {
    if (*pp == pBt) {
      *pp = pBt->pNextShared;
      break;
    }
  }
  return 1;
}

// ---- table locks ---------------------------------------------------------

static int btreeReadsUncommitted(const Btree *p) {
  return p->db && (p->db->flags & CONN_READ_UNCOMMITTED) != 0;
}

int brimla3BtreeQueryTableLock(Btree *p, Pgno iTab, uint8_t eLock) {
  BtreeFile *pBt = p->pBt;
  if (!p->sharable) return BRIMLA_OK;
  if (pBt->pExclusive && pBt->pExclusive != p) return BRIMLA_LOCKED;
  if (eLock == BTREE_READ_LOCK && btreeReadsUncommitted(p) && iTab != 1) return BRIMLA_OK;
  for (BtreeLock *pLock = pBt->pLock; pLock; pLock = pLock->pNext) {
    if (pLock->pBtree != p && pLock->iTable == iTab &&
        (pLock->eLock != eLock || eLock != BTREE_READ_LOCK)) {
      return BRIMLA_LOCKED;
    }
  }
  return BRIMLA_OK;
}

int brimla3BtreeSetTableLock(Btree *p, Pgno iTab, uint8_t eLock) {
  BtreeFile *pBt = p->pBt;
  if (!p->sharable) return BRIMLA_OK;
  if (eLock == BTREE_READ_LOCK && btreeReadsUncommitted(p) && iTab != 1) return BRIMLA_OK;
  for (BtreeLock *pLock = pBt->pLock; pLock; pLock = pLock->pNext) {
    if (pLock->pBtree == p && pLock->iTable == iTab) {
      if (pLock->eLock < eLock) pLock->eLock = eLock;
      return BRIMLA_OK;
    }
  }
  BtreeLock *pNew = (BtreeLock *)brimla3MallocZero(sizeof(BtreeLock));
  if (!pNew) return BRIMLA_NOMEM;
  pNew->pBtree = p;
  pNew->iTable = iTab;
  pNew->eLock = eLock;
  pNew->pNext = pBt->pLock;
  pBt->pLock = pNew;
  return BRIMLA_OK;
}

void brimla3BtreeClearTableLocks(Btree *p) {
  BtreeFile *pBt = p->pBt;
  BtreeLock **pp = &pBt->pLock;
  while (*pp) {
    BtreeLock *pLock = *pp;
    if (pLock->pBtree == p) {
      *pp = pLock->pNext;
      brimla3_free(pLock);
    } else {
      pp = &pLock->pNext;
    }
  }
  if (pBt->pExclusive == p) pBt->pExclusive = nullptr;
}

int brimla3BtreeOtherHoldsLocks(Btree *p) {
  for (BtreeLock *pLock = p->pBt->pLock; pLock; pLock = pLock->pNext) {
    if (pLock->pBtree != p) return 1;
  }
  return 0;
}

int btree_lock_table(Btree *p, int iTable, int isWriteLock) {
  uint8_t eLock = isWriteLock ? BTREE_WRITE_LOCK : BTREE_READ_LOCK;
  int rc = brimla3BtreeQueryTableLock(p, (Pgno)iTable, eLock);
  if (rc == BRIMLA_OK) rc = brimla3BtreeSetTableLock(p, (Pgno)iTable, eLock);
  return rc;
}

int btree_schema_locked(Btree *p) {
  return brimla3BtreeQueryTableLock(p, 1, BTREE_READ_LOCK) != BRIMLA_OK;
}

int brimla3BtreeCheckReadLocks(Btree *p, Pgno iRoot, BtreeCursor *pExcept) {
  if (!p->sharable) return BRIMLA_OK;
  for (BtreeCursor *pCur = p->pBt->pCursor; pCur; pCur = pCur->pNext) {
    if (pCur == pExcept || pCur->pgnoRoot != iRoot || pCur->wrFlag) continue;
    if (pCur->eState != CURSOR_VALID && pCur->eState != CURSOR_REQUIRESEEK) continue;
    if (pCur->pBtree->db == p->db || btreeReadsUncommitted(pCur->pBtree)) continue;
    return BRIMLA_LOCKED;
  }
  return BRIMLA_OK;
}

// ---- mutexes -----------------------------------------------------------

void brimla3BtreeEnter(Btree *p) {
  if (!p->sharable) return;
  if (p->wantToLock++ == 0) brimla3MutexEnter(p->pBt->mutex);
}

void brimla3BtreeLeave(Btree *p) {
  if (!p->sharable || p->wantToLock == 0) return;
  if (--p->wantToLock == 0) brimla3MutexLeave(p->pBt->mutex);
}

// Several B-trees at once, in ascending order of their files' addresses, so
// that two threads never wait for each other's mutexes in opposite order.
void brimla3BtreeEnterAll(Btree **apBt, int n) {
  Btree *aSorted[32];
  int nSorted = 0;
  for (int i = 0; i < n && nSorted < 32; i++) {
    Btree *q = apBt[i];
    if (!q || !q->sharable) continue;
    int j = nSorted++;
    while (j > 0 && (uintptr_t)aSorted[j - 1]->pBt > (uintptr_t)q->pBt) {
      aSorted[j] = aSorted[j - 1];
      j--;
    }
    aSorted[j] = q;
  }
  for (int i = 0; i < nSorted; i++) brimla3BtreeEnter(aSorted[i]);
}

void brimla3BtreeLeaveAll(Btree **apBt, int n) {
  for (int i = 0; i < n; i++) {
    if (apBt[i]) brimla3BtreeLeave(apBt[i]);
  }
}
