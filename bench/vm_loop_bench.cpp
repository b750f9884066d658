// Interpreter loop speed: a program that counts to 10 million with one Add,
// one Lt (compare and jump) per iteration, timed end to end. Prints the
// instructions executed per second (best of a few runs).

#include <chrono>
#include <cstdio>

#include "api/connection.h"
#include "vm/vdbe.h"
#include "vm/vdbe_int.h"

int main() {
  constexpr int kIterations = 10000000;
  Connection db{};
  Statement *v = brimla3VdbeCreate(&db);
  if (!v) return 1;
  brimla3VdbeAddOp2(v, OP_Integer, 0, 1);            // r1 = counter
  brimla3VdbeAddOp2(v, OP_Integer, kIterations, 2);  // r2 = limit
  brimla3VdbeAddOp2(v, OP_Integer, 1, 3);            // r3 = step
  int loop = brimla3VdbeAddOp3(v, OP_Add, 3, 1, 1);  // r1 = r1 + r3
  brimla3VdbeAddOp3(v, OP_Lt, 2, loop, 1);           // if r1 < r2 goto loop
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  brimla3VdbeMakeReady(v, 3, 0, 0, 0);

  // Best of several runs, so that a busy machine disturbs the figure less.
  constexpr int kRuns = 5;
  double best = 0;
  for (int run = 0; run < kRuns; run++) {
    db.activeStatements++;
    v->pc = 0;
    auto start = std::chrono::steady_clock::now();
    int rc = brimla3VdbeExec(v);
    auto stop = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(stop - start).count();
    if (rc != BRIMLA_ROW || brimla3VdbeResultValue(v, 0)->integer != kIterations) {
      std::fprintf(stderr, "unexpected result %d\n", rc);
      return 1;
    }
    if (run == 0 || seconds < best) best = seconds;
    brimla3VdbeReset(v);
  }
  double nInstructions = 2.0 * kIterations + 4;
  std::printf("vm_loop: %d iterations, %.0f instructions, best of %d runs %.3f s: "
              "%.0f instructions/s\n",
              kIterations, nInstructions, kRuns, best, nInstructions / best);
  brimla3VdbeFinalize(v);
  return 0;
}
