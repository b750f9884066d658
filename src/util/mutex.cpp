// Recursive mutexes on POSIX threads: dynamic ones allocated on demand and
// the five process-wide static ones.
//
// Every Mutex wraps a PTHREAD_MUTEX_RECURSIVE mutex. The nesting count and
// the owner are kept beside it only so that brimla3MutexHeld can answer for
// asserts; the pthread mutex itself does the recursion.
#include "util/mutex.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <new>

#include "brimla3.h"

struct Mutex {
  pthread_mutex_t mutex;
  int kind;
  std::atomic<int> nRef;            // times the owner has entered
  std::atomic<pthread_t> owner;     // meaningful only while nRef > 0
};

static_assert(std::atomic<pthread_t>::is_always_lock_free, "owner must be lock-free");

static Mutex mutexStaticSet[5];
static pthread_once_t mutexStaticOnce = PTHREAD_ONCE_INIT;

static void mutexInitRecord(Mutex *p, int kind) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&p->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  p->kind = kind;
  p->nRef.store(0, std::memory_order_relaxed);
  p->owner.store(pthread_t(), std::memory_order_relaxed);
}

static void mutexInitStatics() {
  for (int i = 0; i < 5; i++) mutexInitRecord(&mutexStaticSet[i], i + 2);
}

Mutex *brimla3MutexAlloc(int kind) {
  if (kind == MUTEX_FAST || kind == MUTEX_RECURSIVE) {
    Mutex *p = (Mutex *)brimla3_malloc((int)sizeof(Mutex));
    if (!p) return nullptr;
    new (p) Mutex();
    mutexInitRecord(p, kind);
    return p;
  }
  if (kind < MUTEX_STATIC_MASTER || kind > MUTEX_STATIC_LRU) return nullptr;
  pthread_once(&mutexStaticOnce, mutexInitStatics);
  return &mutexStaticSet[kind - 2];
}

void brimla3MutexFree(Mutex *p) {
  if (!p || p->kind >= MUTEX_STATIC_MASTER) return;
  pthread_mutex_destroy(&p->mutex);
  p->~Mutex();
  brimla3_free(p);
}

void brimla3MutexEnter(Mutex *p) {
  if (!p) return;
  pthread_mutex_lock(&p->mutex);
  p->owner.store(pthread_self(), std::memory_order_relaxed);
  p->nRef.fetch_add(1, std::memory_order_relaxed);
}

int brimla3MutexTry(Mutex *p) {
  if (!p) return BRIMLA_OK;
  if (pthread_mutex_trylock(&p->mutex) != 0) return BRIMLA_BUSY;
  p->owner.store(pthread_self(), std::memory_order_relaxed);
  p->nRef.fetch_add(1, std::memory_order_relaxed);
  return BRIMLA_OK;
}

void brimla3MutexLeave(Mutex *p) {
  if (!p) return;
  p->nRef.fetch_sub(1, std::memory_order_relaxed);
  pthread_mutex_unlock(&p->mutex);
}

int brimla3MutexHeld(Mutex *p) {
  if (!p) return 1;
  return p->nRef.load(std::memory_order_relaxed) > 0 &&
         pthread_equal(p->owner.load(std::memory_order_relaxed), pthread_self());
}

int brimla3MutexNotheld(Mutex *p) {
  if (!p) return 1;
  return !(p->nRef.load(std::memory_order_relaxed) > 0 &&
           pthread_equal(p->owner.load(std::memory_order_relaxed), pthread_self()));
}
