// Interpreter speed, three figures (best of a few runs each):
// - the bare loop: a program counting to 10 million with one Add and one Lt
//   (compare and jump) per iteration, in instructions per second;
// - inserts: 200,000 rows of five columns through NewRowid, MakeRecord and
//   Insert in one transaction, in rows per second;
// - scans: a full scan of that table reading three columns per row through
//   the row-header cache, in rows per second.

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "api/connection.h"
#include "btree/btree.h"
#include "vm/vdbe.h"
#include "vm/vdbe_int.h"

static double benchSeconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a ready program to its end; answers the number of rows it produced,
// or -1 on failure.
static long benchRun(Connection *db, Statement *v) {
  db->activeStatements++;
  v->pc = 0;
  long nRow = 0;
  int rc;
  while ((rc = brimla3VdbeExec(v)) == BRIMLA_ROW) nRow++;
  long result = rc == BRIMLA_DONE ? nRow : -1;
  brimla3VdbeReset(v);
  return result;
}

static int benchCursors() {
  constexpr int kRows = 200000;
  constexpr int kRuns = 3;
  char zPath[] = "/tmp/brimla-vm-bench-XXXXXX";
  int fd = mkstemp(zPath);
  if (fd < 0) return 1;
  close(fd);
  Connection db{};
  DbSlot slots[2] = {};
  db.dbSlots = slots;
  db.dbCount = 2;
  slots[0].zName = const_cast<char *>("main");
  double bestInsert = 0, bestScan = 0;
  for (int run = 0; run < kRuns; run++) {
    unlink(zPath);
    if (btree_open(zPath, &db, &slots[0].pBt, 0,
                   BRIMLA_OPEN_READWRITE | BRIMLA_OPEN_CREATE | BRIMLA_OPEN_MAIN_DB)) {
      return 1;
    }
    btree_set_cache_size(slots[0].pBt, 4000);
    // r1 root, r2 counter, r3 limit, r4 rowid, r5..r9 fields, r10 record.
    Statement *v = brimla3VdbeCreate(&db);
    brimla3VdbeAddOp2(v, OP_Transaction, 0, 1);
    brimla3VdbeAddOp2(v, OP_CreateTable, 0, 1);
    brimla3VdbeAddOp3(v, OP_OpenWrite, 0, 1, 0);
    brimla3VdbeChangeP5(v, 1);
    brimla3VdbeAddOp2(v, OP_Integer, 0, 2);
    brimla3VdbeAddOp2(v, OP_Integer, kRows, 3);
    int loop = brimla3VdbeAddOp2(v, OP_AddImm, 2, 1);
    brimla3VdbeAddOp2(v, OP_NewRowid, 0, 4);
    brimla3VdbeAddOp4(v, OP_String8, 0, 5, 0, "a short text value", 0);
    brimla3VdbeAddOp3(v, OP_Multiply, 2, 2, 6);
    brimla3VdbeAddOp2(v, OP_Integer, 7, 7);
    brimla3VdbeAddOp4(v, OP_String8, 0, 8, 0, "another column of text", 0);
    brimla3VdbeAddOp2(v, OP_SCopy, 2, 9);
    brimla3VdbeAddOp3(v, OP_MakeRecord, 5, 5, 10);
    brimla3VdbeAddOp3(v, OP_Insert, 0, 10, 4);
    brimla3VdbeChangeP5(v, 0x08);
    brimla3VdbeAddOp3(v, OP_Lt, 3, loop, 2);
    brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);
    brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
    brimla3VdbeMakeReady(v, 10, 1, 0, 0);
    auto start = std::chrono::steady_clock::now();
    if (benchRun(&db, v) != 1) return 1;
    double seconds = benchSeconds(start);
    if (run == 0 || seconds < bestInsert) bestInsert = seconds;
    brimla3VdbeFinalize(v);

    v = brimla3VdbeCreate(&db);
    brimla3VdbeAddOp2(v, OP_Transaction, 0, 0);
    brimla3VdbeAddOp4(v, OP_OpenRead, 0, 2, 0, (const char *)(intptr_t)5, P4_INT32);
    int rewind = brimla3VdbeAddOp2(v, OP_Rewind, 0, 0);
    int top = brimla3VdbeAddOp3(v, OP_Column, 0, 1, 1);
    brimla3VdbeAddOp3(v, OP_Column, 0, 3, 2);
    brimla3VdbeAddOp3(v, OP_Column, 0, 4, 3);
    brimla3VdbeAddOp3(v, OP_Add, 3, 4, 4);
    brimla3VdbeAddOp2(v, OP_Next, 0, top);
    brimla3VdbeJumpHere(v, rewind);
    brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
    brimla3VdbeMakeReady(v, 4, 1, 0, 0);
    start = std::chrono::steady_clock::now();
    if (benchRun(&db, v) != 0) return 1;
    seconds = benchSeconds(start);
    if (run == 0 || seconds < bestScan) bestScan = seconds;
    brimla3VdbeFinalize(v);
    btree_close(slots[0].pBt);
    slots[0].pBt = nullptr;
  }
  unlink(zPath);
  std::printf("vm_insert: %d rows of 5 columns, best of %d runs %.3f s: %.0f rows/s\n", kRows,
              kRuns, bestInsert, kRows / bestInsert);
  std::printf("vm_scan: %d rows, 3 columns each, best of %d runs %.3f s: %.0f rows/s\n", kRows,
              kRuns, bestScan, kRows / bestScan);
  return 0;
}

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
  return benchCursors();
}
