// Allocation-failure injection for tests: an RAII scope over the allocator's
// fault hook, and a loop that fails each allocation of an operation in turn.
//
//   AllocFaultLoop loop;                       // once, or persist = true
//   loop.run([&](int nth) { ... operation ...; check error or success; });
//
// After each iteration the loop checks that the bytes in use went back to
// where they were (nothing leaked on the failure path). The loop ends with
// the first run in which no injected failure happened: the operation then
// ran to completion with every earlier allocation failed once.
#pragma once

#include <functional>

#include "brimla3.h"

class AllocFault {
 public:
  // The nth allocation from now fails (and every later one with persist).
  explicit AllocFault(int nth, bool persist = false);
  AllocFault(const AllocFault &) = delete;
  AllocFault &operator=(const AllocFault &) = delete;
  ~AllocFault();  // switches injection off

  // Failures injected so far in this scope.
  int failures() const;
  bool fired() const { return failures() > 0; }
};

// Holds injection off for one scope (benign allocations in test code).
class AllocFaultSuspend {
 public:
  AllocFaultSuspend();
  AllocFaultSuspend(const AllocFaultSuspend &) = delete;
  AllocFaultSuspend &operator=(const AllocFaultSuspend &) = delete;
  ~AllocFaultSuspend();
};

struct AllocFaultLoop {
  bool persist = false;     // fail every allocation from the nth on
  bool checkLeaks = true;   // expect brimla3_memory_used to return to its start
  int maxIterations = 100000;

  // Calls body(nth) for nth = 1, 2, ... with the nth allocation failing,
  // until a run completes with no injected failure. Returns the number of
  // runs that had a failure injected. Reports a GoogleTest failure on a leak
  // or when maxIterations is reached.
  int run(const std::function<void(int nth)> &body) const;
};

// Bytes currently handed out by the engine allocator.
inline brimla3_int64 allocBytesInUse() { return brimla3_memory_used(); }
