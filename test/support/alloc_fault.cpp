// Allocation-failure injection fixtures over the util allocator's hook.
#include "support/alloc_fault.h"

#include <gtest/gtest.h>

#include "util/mem.h"

// Arms the allocator's fault hook for the lifetime of a scope object, and run() opens one such
// scope per pass to fail allocation 1, 2, 3 and so on. The setting is global and the destructor
// switches it off instead of restoring an earlier one, so these scopes must not be nested.
AllocFault::AllocFault(int nth, bool persist) { brimla3FaultSimConfig(nth, persist ? 1 : 0); }
AllocFault::~AllocFault() { brimla3FaultSimConfig(0, 0); }
int AllocFault::failures() const { return brimla3FaultSimFailureCount(); }

AllocFaultSuspend::AllocFaultSuspend() { brimla3FaultSimSuspend(); }
AllocFaultSuspend::~AllocFaultSuspend() { brimla3FaultSimResume(); }

int AllocFaultLoop::run(const std::function<void(int nth)> &body) const {
  for (int nth = 1; nth <= maxIterations; nth++) {
    brimla3_int64 before = brimla3_memory_used();
    int nFailed;
    {
      AllocFault fault(nth, persist);
      body(nth);
      nFailed = fault.failures();
    }
    if (checkLeaks) {
      EXPECT_EQ(brimla3_memory_used(), before) << "bytes leaked with allocation " << nth << " failing";
    }
    // A pass without a failure means body made fewer than nth allocations. With three allocations,
    // pass 4 is the clean one and the answer is 3.
    if (nFailed == 0) return nth - 1;
  }
  ADD_FAILURE() << "operation still allocating after " << maxIterations << " injected failures";
  return maxIterations;
}
