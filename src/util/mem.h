// Memory: the accounting allocator's internal helpers and the
// connection-aware wrappers every engine layer allocates through.
//
// The public allocator (brimla3_malloc, brimla3_realloc, brimla3_free, the
// usage counters and the alarm) is declared in brimla3.h. Every block carries
// an 8-byte header in front of the caller's address holding the requested
// size, so brimla3MallocSize and the usage counters need no lookup.
//
// Connection-aware wrappers: when db->mallocFailed is already set they return
// null without allocating; when an allocation fails they set it. A null db
// means a plain allocation. The flag is turned into BRIMLA_NOMEM by the api
// exit filter. A request of 0 bytes or less yields null without setting the
// flag (nothing was asked for, nothing failed).
#pragma once

#include <cstddef>
#include <cstdint>
#include "brimla3.h"

struct Connection;

// A zero-filled block of n bytes, or null (n <= 0 or out of memory).
void *brimla3MallocZero(int n);

void *brimla3DbMallocRaw(Connection *db, int n);
void *brimla3DbMallocZero(Connection *db, int n);
// Resize p to n bytes (n <= 0 frees p and gives null, as brimla3_realloc).
// On failure p is untouched and still owned by the caller.
void *brimla3DbRealloc(Connection *db, void *p, int n);
// As brimla3DbRealloc, but on failure (or with db's flag already set) p is
// freed, so that `p = brimla3DbReallocOrFree(db, p, n)` never leaks.
void *brimla3DbReallocOrFree(Connection *db, void *p, int n);
// Copy of a zero-terminated string; null z gives null without setting the flag.
char *brimla3DbStrDup(Connection *db, const char *z);
// Copy of the first n bytes of z plus a terminating zero (n < 0: strlen(z)).
char *brimla3DbStrNDup(Connection *db, const char *z, int n);
// *pz becomes the concatenation of z and the further strings given, up to a
// null argument; the old *pz is freed. On failure *pz is null (and db's flag
// set when db is given).
void brimla3SetString(char **pz, Connection *db, const char *z, ...);
// The size requested for a block handed out by the allocator (0 for null).
int brimla3MallocSize(const void *p);

// ---- Failure injection (tests) --------------------------------------------
// The nth allocation or resize from now fails (nth = 1: the very next one).
// persist = 1: every one after it fails too. nth <= 0 switches injection off.
// A failed injected request never reaches the heap and leaves counters alone.
void brimla3FaultSimConfig(int nth, int persist);
// Number of requests failed by injection since the last brimla3FaultSimConfig.
int brimla3FaultSimFailureCount();
// Requests made while suspended are never failed and do not count towards
// nth; use it around allocations whose failure is benign (cached extras).
// Calls nest.
void brimla3FaultSimSuspend();
void brimla3FaultSimResume();

// ---- RAII ------------------------------------------------------------------
// Deleter for unique_ptr-style ownership of allocator blocks.
struct BrimlaFree {
  void operator()(void *p) const { brimla3_free(p); }
};

// One owned allocator block. Moves, never copies; frees on destruction.
class BrimlaBuffer {
 public:
  BrimlaBuffer() = default;
  explicit BrimlaBuffer(void *p) : p_(p) {}
  BrimlaBuffer(const BrimlaBuffer &) = delete;
  BrimlaBuffer &operator=(const BrimlaBuffer &) = delete;
  BrimlaBuffer(BrimlaBuffer &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  BrimlaBuffer &operator=(BrimlaBuffer &&o) noexcept {
    if (this != &o) { brimla3_free(p_); p_ = o.p_; o.p_ = nullptr; }
    return *this;
  }
  ~BrimlaBuffer() { brimla3_free(p_); }

  void *get() const { return p_; }
  char *str() const { return static_cast<char *>(p_); }
  explicit operator bool() const { return p_ != nullptr; }
  // Hand ownership back to the caller.
  void *release() { void *p = p_; p_ = nullptr; return p; }
  void reset(void *p = nullptr) { if (p != p_) { brimla3_free(p_); p_ = p; } }

 private:
  void *p_ = nullptr;
};
