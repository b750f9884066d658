// Mutexes: recursive mutexes on POSIX threads, created on demand (kinds 0 and
// 1) or taken from a fixed process-wide set of static mutexes (kinds 2 to 6).
//
// Every mutex is recursive: the owning thread may enter again and must leave
// as often as it entered. Static mutexes are never freed.
#pragma once

#include <cstdint>

struct Mutex;

enum : int {
  MUTEX_FAST = 0,           // dynamic
  MUTEX_RECURSIVE = 1,      // dynamic
  MUTEX_STATIC_MASTER = 2,  // static: process-wide engine state
  MUTEX_STATIC_MEM = 3,     // static: the allocator's counters and alarm
  MUTEX_STATIC_MEM2 = 4,    // static: spare
  MUTEX_STATIC_PRNG = 5,    // static: the random generator
  MUTEX_STATIC_LRU = 6,     // static: local-time conversion and other globals
};

// A new dynamic mutex (kind 0 or 1), or the static mutex of that kind (2..6).
// Null when a dynamic mutex cannot be allocated or the kind is out of range.
Mutex *brimla3MutexAlloc(int kind);
// Frees a dynamic mutex (it must not be held). Null and static mutexes: no-op.
void brimla3MutexFree(Mutex *p);
// A null mutex is accepted by enter, leave and try (no locking at all).
void brimla3MutexEnter(Mutex *p);
void brimla3MutexLeave(Mutex *p);
// Non-blocking enter: BRIMLA_OK when entered (also recursively by the owner),
// BRIMLA_BUSY when another thread holds it.
int brimla3MutexTry(Mutex *p);
// For asserts: 1 when the calling thread holds p (a null p counts as held).
int brimla3MutexHeld(Mutex *p);
// For asserts: 1 when the calling thread does not hold p (null: 1).
int brimla3MutexNotheld(Mutex *p);

// Holds a mutex for one scope. A null mutex is a no-op.
class MutexGuard {
 public:
  explicit MutexGuard(Mutex *p) : p_(p) { brimla3MutexEnter(p_); }
  MutexGuard(const MutexGuard &) = delete;
  MutexGuard &operator=(const MutexGuard &) = delete;
  ~MutexGuard() { brimla3MutexLeave(p_); }

 private:
  Mutex *p_;
};
