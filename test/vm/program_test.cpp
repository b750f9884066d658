// Program building, making ready, halting and reset, the EXPLAIN listing,
// the rowid queue and context stack, progress and interruption.

#include <cstdio>
#include <cstring>
#include <string>

#include "api/registry.h"
#include "util/printf.h"
#include "vm/record.h"
#include "vm_fixture.h"

namespace {

using C = VmConst;

// Every opcode number has the name the listing prints, and operator opcodes
// share their numbers with the parser's token codes.
TEST(OpcodeTable, NumbersNamesAndProperties) {
  static const char *const kExpected =
      "1 VNext 01, 2 Column, 3 SetCookie 10, 4 Sequence 02, 5 MoveGt 11, 6 RowKey 02, 7 SCopy, "
      "8 OpenWrite, 9 If 05, 10 VRowid 02, 11 CollSeq, 12 OpenRead, 13 Expire, 14 AutoCommit, "
      "15 IntegrityCk, 16 Not 04, 17 Sort 01, 18 Copy, 19 Trace, 20 Function, 21 IfNeg 05, "
      "22 Noop, 23 Return, 24 NewRowid 02, 25 Variable 02, 26 String 02, 27 RealAffinity 04, "
      "28 VRename, 29 ParseSchema, 30 VOpen, 31 Close, 32 CreateIndex 02, 33 IsUnique 11, "
      "34 NotFound 11, 35 Int64 02, 36 MustBeInt 05, 37 Halt, 38 Rowid 02, 39 IdxLT 11, "
      "40 AddImm 04, 41 Statement, 42 RowData 02, 43 MemMax 0C, 44 NotExists 11, 45 Gosub 01, "
      "46 Integer 02, 47 Prev 01, 48 VColumn, 49 CreateTable 02, 50 Last 01, 51 IncrVacuum 01, "
      "52 IdxRowid 02, 53 ResetCount, 54 FifoWrite 04, 55 ContextPush, 56 DropTrigger, "
      "57 DropIndex, 58 IdxGE 11, 59 IdxDelete 08, 60 Or 2C, 61 And 2C, 62 Vacuum, 63 MoveLe 11, "
      "64 IfNot 05, 65 IsNull 05, 66 NotNull 05, 67 Ne 15, 68 Eq 15, 69 Gt 15, 70 Le 15, "
      "71 Lt 15, 72 Ge 15, 73 DropTable, 74 BitAnd 2C, 75 BitOr 2C, 76 ShiftLeft 2C, "
      "77 ShiftRight 2C, 78 Add 2C, 79 Subtract 2C, 80 Multiply 2C, 81 Divide 2C, "
      "82 Remainder 2C, 83 Concat 2C, 84 MakeRecord, 85 ResultRow, 86 Delete, 87 BitNot 04, "
      "88 String8 02, 89 AggFinal, 90 Goto 01, 91 TableLock, 92 FifoRead 01, 93 Clear, "
      "94 MoveLt 11, 95 VerifyCookie, 96 AggStep, 97 SetNumColumns, 98 Transaction, "
      "99 VFilter 01, 100 VDestroy, 101 ContextPop, 102 Next 01, 103 IdxInsert 08, 104 Insert, "
      "105 Destroy 02, 106 ReadCookie 02, 107 ForceInt 05, 108 LoadAnalysis, 109 Explain, "
      "110 OpenPseudo, 111 OpenEphemeral, 112 Null 02, 113 Move, 114 Blob 02, 115 Rewind 01, "
      "116 MoveGe 11, 117 VBegin, 118 VUpdate, 119 IfZero 05, 120 VCreate, 121 Found 11, "
      "122 IfPos 05, 123 NullRow, 125 Real 02, 138 ToText 04, 139 ToBlob 04, 140 ToNumeric 04, "
      "141 ToInt 04, 142 ToReal 04";
  std::string want[OP_MAX + 1];
  unsigned props[OP_MAX + 1] = {};
  want[0] = "?";
  for (int i = 124; i <= 137; i++) {
    if (i != 125) want[i] = "NotUsed_" + std::to_string(i);
  }
  const char *z = kExpected;
  while (*z) {
    int num, used = 0;
    char name[32];
    ASSERT_EQ(sscanf(z, "%d %31[A-Za-z0-9]%n", &num, name, &used), 2);
    z += used;
    want[num] = name;
    unsigned p = 0;
    if (*z == ' ') {
      sscanf(z, " %x%n", &p, &used);
      z += used;
    }
    props[num] = p;
    while (*z == ',' || *z == ' ') z++;
  }
  for (int i = 0; i <= OP_MAX; i++) {
    EXPECT_EQ(want[i], brimla3OpcodeName(i)) << i;
    EXPECT_EQ(props[i], brimla3OpcodeProps(i)) << i;
  }
  EXPECT_STREQ(brimla3OpcodeName(143), "?");
  static_assert(OP_Add == 78 && OP_Concat == 83 && OP_String8 == 88 && OP_Real == 125);
}

// Labels used before and after resolution, instruction lists with inner
// jumps, and patching.
TEST_F(VmTest, LabelsListsAndPatching) {
  int l1 = brimla3VdbeMakeLabel(v);
  int l2 = brimla3VdbeMakeLabel(v);
  EXPECT_EQ(l1, -1);
  EXPECT_EQ(l2, -2);
  brimla3VdbeAddOp2(v, OP_Goto, 0, l2);  // 0
  brimla3VdbeResolveLabel(v, l1);
  brimla3VdbeAddOp2(v, OP_Integer, 1, 1);  // 1
  static const VdbeOpList kList[] = {
      {OP_Integer, 5, 0, 0},  // 2: r1 = 5 ... as P2 of a non-jump is a register
      {OP_Goto, 0, -4, 0},    // 3: jump to the list's 4th entry (address 5)
      {OP_Integer, 9, 1, 0},  // 4: skipped
      {OP_Noop, 0, 0, 0},     // 5
  };
  int first = brimla3VdbeAddOpList(v, 4, kList);
  EXPECT_EQ(first, 2);
  brimla3VdbeChangeP2(v, first, 1);
  EXPECT_EQ(brimla3VdbeGetOp(v, 3)->p2, 5);
  int jumpAddr = brimla3VdbeAddOp2(v, OP_Goto, 0, 0);  // 6: patched below
  brimla3VdbeAddOp2(v, OP_Integer, 77, 1);             // 7: skipped
  brimla3VdbeJumpHere(v, jumpAddr);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);  // 8
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);       // 9
  brimla3VdbeResolveLabel(v, l2);
  brimla3VdbeAddOp2(v, OP_Goto, 0, l1);  // 10
  // Patching outside the program is ignored.
  brimla3VdbeChangeP1(v, 99, 1);
  brimla3VdbeChangeP2(v, -5, 1);
  EXPECT_EQ(brimla3VdbeGetOp(v, 11), nullptr);
  EXPECT_EQ(brimla3VdbeGetOp(v, -1), nullptr);
  EXPECT_EQ(brimla3VdbeCurrentAddr(v), 11);
  ready(1);
  EXPECT_EQ(brimla3VdbeGetOp(v, 0)->p2, 10);
  EXPECT_EQ(brimla3VdbeGetOp(v, 10)->p2, 1);
  EXPECT_EQ(rows(), std::vector<std::string>{"i:5"});
}

// Many instructions and labels force the arrays to grow.
TEST_F(VmTest, LongProgramGrows) {
  const int n = 5000;
  for (int i = 0; i < n; i++) {
    int label = brimla3VdbeMakeLabel(v);
    brimla3VdbeAddOp2(v, OP_Goto, 0, label);
    brimla3VdbeAddOp2(v, OP_Integer, 1, 1);  // skipped
    brimla3VdbeResolveLabel(v, label);
    brimla3VdbeAddOp2(v, OP_AddImm, 2, 1);
  }
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 2);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(2);
  EXPECT_EQ(rows(), std::vector<std::string>{"n:NULL|i:5000"});
}

// P4 of every owned kind is freed with the program (checked by the leak
// checker) and replaced kinds free the old P4; ChangeToNoop frees too.
TEST_F(VmTest, P4KindsAndOwnership) {
  int a = brimla3VdbeAddOp4(v, OP_Noop, 0, 0, 0, "copied text", 0);
  EXPECT_EQ(brimla3VdbeGetOp(v, a)->p4type, P4_DYNAMIC);
  EXPECT_STREQ(brimla3VdbeGetOp(v, a)->p4.z, "copied text");
  brimla3VdbeChangeP4(v, a, "abcdef", 3);
  EXPECT_STREQ(brimla3VdbeGetOp(v, a)->p4.z, "abc");
  brimla3VdbeChangeP4(v, a, (const char *)(intptr_t)-42, P4_INT32);
  EXPECT_EQ(brimla3VdbeGetOp(v, a)->p4type, P4_INT32);
  EXPECT_EQ(brimla3VdbeGetOp(v, a)->p4.i, -42);
  brimla3VdbeChangeP4(v, a, nullptr, P4_DYNAMIC);
  EXPECT_EQ(brimla3VdbeGetOp(v, a)->p4type, P4_NOTUSED);

  KeyInfo *pKey = brimla3KeyInfoAlloc(&db, 2);
  int b = brimla3VdbeAddOp4(v, OP_Noop, 0, 0, 0, (const char *)pKey, P4_KEYINFO);
  EXPECT_EQ(brimla3VdbeGetOp(v, b)->p4type, P4_KEYINFO);
  EXPECT_NE(brimla3VdbeGetOp(v, b)->p4.pKeyInfo, pKey);  // copied; still ours
  EXPECT_EQ(brimla3VdbeGetOp(v, b)->p4.pKeyInfo->nField, 2);
  brimla3VdbeChangeP4(v, b, (const char *)pKey, P4_KEYINFO_HANDOFF);  // now the program's
  EXPECT_EQ(brimla3VdbeGetOp(v, b)->p4type, P4_KEYINFO);
  EXPECT_EQ(brimla3VdbeGetOp(v, b)->p4.pKeyInfo, pKey);

  Value *pMem = brimla3ValueNew(&db);
  brimla3ValueSetStr(pMem, -1, std::string(100, 'x').c_str(), BRIMLA_UTF8, BRIMLA_TRANSIENT);
  int c = brimla3VdbeAddOp4(v, OP_Noop, 0, 0, 0, (const char *)pMem, P4_MEM);
  char *zPrinted = brimla3MPrintf(&db, "%s-%d", "fmt", 7);
  brimla3VdbeAddOp4(v, OP_Noop, 0, 0, 0, zPrinted, P4_MPRINTF);
  brimla3VdbeChangeToNoop(v, c, 1);
  EXPECT_EQ(brimla3VdbeGetOp(v, c)->p4type, P4_NOTUSED);
  // An ephemeral function definition belongs to the program.
  FunctionDef *pFunc = (FunctionDef *)brimla3MallocZero(sizeof(FunctionDef) + 8);
  pFunc->ephemeral = 1;
  pFunc->zName = (char *)(pFunc + 1);
  strcpy(pFunc->zName, "eph");
  brimla3VdbeAddOp4(v, OP_Noop, 0, 0, 0, (const char *)pFunc, P4_FUNCDEF);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(1);
  EXPECT_EQ(rows().size(), 0u);
}

// Making ready drops Statement instructions unless something can roll a
// statement back (an ABORT constraint halt, Destroy, VRename, VUpdate).
// Any writing program may fail after its first write (a function's error, a
// mismatch, a damaged page), so its Statement instruction always stays.
TEST_F(VmTest, StatementJournalAlwaysKept) {
  brimla3VdbeAddOp1(v, OP_Statement, 0);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(1);
  EXPECT_EQ(brimla3VdbeGetOp(v, 0)->opcode, OP_Statement);
  EXPECT_EQ(rows().size(), 0u);
}

// Halt with an error code and message; reset hands both to the connection
// and makes the program runnable again with its parameters kept.
TEST_F(VmTest, HaltWithErrorAndReset) {
  brimla3VdbeAddOp2(v, OP_Variable, 1, 1);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);
  brimla3VdbeAddOp4(v, OP_Halt, BRIMLA_CONSTRAINT, 2, 0, "column x is not unique", 0);
  ready(1, 0, 1);
  brimla3ValueSetInt64(brimla3VdbeParam(v, 1), 11);
  EXPECT_EQ(brimla3VdbeState(v), VDBE_STATE_RUN);
  EXPECT_EQ(rows(), std::vector<std::string>{"i:11"});
  EXPECT_EQ(brimla3VdbeState(v), VDBE_STATE_HALT);
  EXPECT_EQ(brimla3VdbeResultCode(v), BRIMLA_CONSTRAINT);
  EXPECT_STREQ(brimla3VdbeErrMsg(v), "column x is not unique");
  EXPECT_EQ(db.activeStatements, 0);
  EXPECT_EQ(brimla3VdbeReset(v), BRIMLA_CONSTRAINT);
  EXPECT_EQ(gVmTestErrCode, BRIMLA_CONSTRAINT);
  EXPECT_EQ(gVmTestErrMsg, "column x is not unique");
  EXPECT_EQ(brimla3VdbeState(v), VDBE_STATE_RUN);
  EXPECT_EQ(brimla3VdbeProgramCounter(v), -1);
  EXPECT_EQ(brimla3VdbeErrMsg(v), nullptr);
  EXPECT_EQ(brimla3VdbeDataCount(v), 0);
  int rc;
  EXPECT_EQ(rows(&rc), std::vector<std::string>{"i:11"});
  EXPECT_EQ(rc, BRIMLA_ERROR);
  // Reset in the middle of a run: the statement stops counting as running.
  brimla3VdbeReset(v);
  ASSERT_EQ(step(), BRIMLA_ROW);
  EXPECT_EQ(db.activeStatements, 1);
  brimla3VdbeReset(v);
  EXPECT_EQ(db.activeStatements, 0);
  // A successful run records OK.
  Statement *w = brimla3VdbeCreate(&db);
  brimla3VdbeAddOp2(w, OP_Halt, 0, 0);
  brimla3VdbeMakeReady(w, 0, 0, 0, 0);
  db.activeStatements++;
  w->pc = 0;
  EXPECT_EQ(brimla3VdbeExec(w), BRIMLA_DONE);
  EXPECT_EQ(brimla3VdbeFinalize(w), BRIMLA_OK);
  EXPECT_EQ(gVmTestErrCode, BRIMLA_OK);
}

// Virtual-table instructions (not built yet) stop with an error instead of
// running half-built.
TEST_F(VmTest, UnavailableOpcodeHalts) {
  brimla3VdbeAddOp3(v, OP_VFilter, 0, 2, 0);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(1, 1);
  EXPECT_EQ(step(), BRIMLA_ERROR);
  EXPECT_EQ(brimla3VdbeResultCode(v), BRIMLA_ERROR);
  EXPECT_STREQ(brimla3VdbeErrMsg(v), "virtual tables are not supported");
}

// Statements live in the connection's list, newest first; finalising one
// unlinks it; Swap keeps list links and SQL text in place.
TEST_F(VmTest, StatementListAndSwap) {
  brimla3VdbeSetSql(v, "SELECT 1", -1);
  Statement *w = brimla3VdbeCreate(&db);
  brimla3VdbeSetSql(w, "SELECT 2 extra", 8);
  EXPECT_EQ(db.statements, w);
  EXPECT_EQ(brimla3VdbeNext(w), v);
  brimla3VdbeAddOp2(v, OP_Integer, 1, 1);
  brimla3VdbeAddOp2(w, OP_Integer, 2, 1);
  brimla3VdbeSwap(v, w);
  EXPECT_EQ(brimla3VdbeGetOp(v, 0)->p1, 2);
  EXPECT_STREQ(brimla3VdbeSql(v), "SELECT 1");
  EXPECT_STREQ(brimla3VdbeSql(w), "SELECT 2");
  EXPECT_EQ(db.statements, w);
  EXPECT_EQ(brimla3VdbeNext(w), v);
  brimla3VdbeExpireAll(&db);
  EXPECT_TRUE(brimla3VdbeExpired(v) && brimla3VdbeExpired(w));
  EXPECT_EQ(brimla3VdbeFinalize(w), BRIMLA_OK);
  EXPECT_EQ(db.statements, v);
  EXPECT_EQ(brimla3VdbeNext(v), nullptr);
}

// Column names: constant text referenced, owned text taken over, other text
// copied; a second SetNumCols replaces the first.
TEST_F(VmTest, ColumnNames) {
  ASSERT_EQ(brimla3VdbeSetNumCols(v, 3), BRIMLA_OK);
  brimla3VdbeSetColName(v, 0, COLNAME_NAME, "a", P4_STATIC);
  brimla3VdbeSetColName(v, 1, COLNAME_NAME, brimla3DbStrDup(&db, "b"), P4_DYNAMIC);
  brimla3VdbeSetColName(v, 2, COLNAME_DECLTYPE, "INTEGER junk", 7);
  EXPECT_EQ(VmTest::show(brimla3VdbeColName(v, 0, COLNAME_NAME)), "t:a");
  EXPECT_EQ(VmTest::show(brimla3VdbeColName(v, 1, COLNAME_NAME)), "t:b");
  EXPECT_EQ(VmTest::show(brimla3VdbeColName(v, 2, COLNAME_DECLTYPE)), "t:INTEGER");
  EXPECT_EQ(VmTest::show(brimla3VdbeColName(v, 2, COLNAME_NAME)), "n:NULL");
  EXPECT_EQ(brimla3VdbeColName(v, 3, COLNAME_NAME), nullptr);
  ASSERT_EQ(brimla3VdbeSetNumCols(v, 1), BRIMLA_OK);
  EXPECT_EQ(brimla3VdbeNumCols(v), 1);
  EXPECT_EQ(VmTest::show(brimla3VdbeColName(v, 0, COLNAME_NAME)), "n:NULL");
}

// The whole EXPLAIN listing of a small program, P4 kinds included.
TEST_F(VmTest, ExplainListing) {
  static CollSeq binary = {(char *)"BINARY", BRIMLA_UTF8, COLL_BINARY, nullptr, nullptr, nullptr};
  static CollSeq nocase = {(char *)"NOCASE", BRIMLA_UTF8, COLL_NOCASE, nullptr, nullptr, nullptr};
  static CollSeq longName = {(char *)"abcdefghij", BRIMLA_UTF8, COLL_USER, nullptr, nullptr,
                             nullptr};
  static char twiceName[] = "twice";
  static FunctionDef twice = {1, BRIMLA_UTF8, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr, nullptr, twiceName};
  KeyInfo *k1 = brimla3KeyInfoAlloc(&db, 3);
  k1->aColl[1] = &nocase;
  k1->aSortOrder[1] = 1;
  KeyInfo *k2 = brimla3KeyInfoAlloc(&db, 3);
  for (int i = 0; i < 3; i++) k2->aColl[i] = &longName;
  int64_t *pI64 = (int64_t *)brimla3_malloc(8);
  *pI64 = 12345678901234;
  double *pReal = (double *)brimla3_malloc(8);
  *pReal = 0.1;
  Value *pMem = brimla3ValueNew(&db);
  brimla3ValueSetInt64(pMem, -7);

  brimla3VdbeAddOp2(v, OP_Integer, 5, 1);
  brimla3VdbeAddOp4(v, OP_String8, 0, 2, 0, "hello", 0);
  brimla3VdbeAddOp4(v, OP_Int64, 0, 3, 0, (const char *)pI64, P4_INT64);
  brimla3VdbeAddOp4(v, OP_Real, 0, 4, 0, (const char *)pReal, P4_REAL);
  brimla3VdbeAddOp4(v, OP_Function, 0, 1, 5, (const char *)&twice, P4_FUNCDEF);
  brimla3VdbeChangeP5(v, 1);
  brimla3VdbeAddOp4(v, OP_Lt, 2, 9, 1, (const char *)&binary, P4_COLLSEQ);
  brimla3VdbeChangeP5(v, AFF_NUMERIC | JUMP_IF_NULL);
  brimla3VdbeAddOp4(v, OP_OpenRead, 1, 2, 0, (const char *)k1, P4_KEYINFO_HANDOFF);
  brimla3VdbeAddOp4(v, OP_OpenRead, 2, 3, 0, (const char *)k2, P4_KEYINFO_HANDOFF);
  brimla3VdbeAddOp4(v, OP_Column, 0, 1, 6, (const char *)pMem, P4_MEM);
  brimla3VdbeAddOp4(v, OP_Noop, 0, 0, 0, (const char *)(intptr_t)77, P4_INT32);
  brimla3VdbeAddOp4(v, OP_Halt, 0, 0, 0, "done", P4_STATIC);
  ready(6, 3, 0, 1);

  std::string listing;
  int rc;
  while ((rc = list()) == BRIMLA_ROW) {
    ASSERT_EQ(brimla3VdbeDataCount(v), 8);
    for (int i = 0; i < 8; i++) {
      listing += (i ? " " : "") + show(brimla3VdbeResultValue(v, i));
    }
    listing += "\n";
  }
  EXPECT_EQ(rc, BRIMLA_DONE);
  EXPECT_EQ(listing,
            "i:0 t:Integer i:5 i:1 i:0 t: t:00 n:NULL\n"
            "i:1 t:String8 i:0 i:2 i:0 t:hello t:00 n:NULL\n"
            "i:2 t:Int64 i:0 i:3 i:0 t:12345678901234 t:00 n:NULL\n"
            "i:3 t:Real i:0 i:4 i:0 t:0.1 t:00 n:NULL\n"
            "i:4 t:Function i:0 i:1 i:5 t:twice(1) t:01 n:NULL\n"
            "i:5 t:Lt i:2 i:9 i:1 t:collseq(BINARY) t:6b n:NULL\n"
            "i:6 t:OpenRead i:1 i:2 i:0 t:keyinfo(3,nil,-NOCASE,nil) t:00 n:NULL\n"
            "i:7 t:OpenRead i:2 i:3 i:0 t:keyinfo(3,abcdefghij,...) t:00 n:NULL\n"
            "i:8 t:Column i:0 i:1 i:6 t:-7 t:00 n:NULL\n"
            "i:9 t:Noop i:0 i:0 i:0 t:77 t:00 n:NULL\n"
            "i:10 t:Halt i:0 i:0 i:0 t:done t:00 n:NULL\n");
}

// EXPLAIN QUERY PLAN lists only Explain instructions, three columns each.
TEST_F(VmTest, ExplainQueryPlanListing) {
  brimla3VdbeAddOp2(v, OP_Integer, 1, 1);
  brimla3VdbeAddOp4(v, OP_Explain, 0, 0, 0, "TABLE t1", 0);
  brimla3VdbeAddOp2(v, OP_Integer, 2, 1);
  brimla3VdbeAddOp4(v, OP_Explain, 1, 1, 0, "TABLE t2 WITH INDEX i2", 0);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(1, 0, 0, 2);
  std::vector<std::string> got;
  int rc;
  while ((rc = list()) == BRIMLA_ROW) {
    ASSERT_EQ(brimla3VdbeDataCount(v), 3);
    got.push_back(show(brimla3VdbeResultValue(v, 0)) + " " + show(brimla3VdbeResultValue(v, 1)) +
                  " " + show(brimla3VdbeResultValue(v, 2)));
  }
  EXPECT_EQ(rc, BRIMLA_DONE);
  EXPECT_EQ(got, (std::vector<std::string>{"i:0 i:0 t:TABLE t1", "i:1 i:1 t:TABLE t2 WITH INDEX i2"}));
  // Interrupted listing fails; a listing of a halted statement is misuse.
  brimla3VdbeReset(v);
  db.interrupted = 1;
  EXPECT_EQ(list(), BRIMLA_ERROR);
  EXPECT_EQ(brimla3VdbeResultCode(v), BRIMLA_INTERRUPT);
  db.interrupted = 0;
  v->magic = VDBE_STATE_HALT;
  EXPECT_EQ(brimla3VdbeList(v), BRIMLA_MISUSE);
  v->magic = VDBE_STATE_RUN;
}

// The queue hands entries back in order across page boundaries, also when
// reads and writes interleave.
TEST(RowQueue, FifoOrderAcrossPages) {
  RowQueue q;
  brimla3RowQueueInit(&q);
  int64_t out;
  EXPECT_EQ(brimla3RowQueuePop(&q, &out), BRIMLA_DONE);
  int64_t next = 0, expect = 0;
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 70000; i++) ASSERT_EQ(brimla3RowQueuePush(&q, next++), BRIMLA_OK);
    EXPECT_EQ(q.nEntry, next - expect);
    for (int i = 0; i < 50000; i++) {
      ASSERT_EQ(brimla3RowQueuePop(&q, &out), BRIMLA_OK);
      ASSERT_EQ(out, expect++);
    }
  }
  while (brimla3RowQueuePop(&q, &out) == BRIMLA_OK) ASSERT_EQ(out, expect++);
  EXPECT_EQ(expect, next);
  EXPECT_EQ(q.pFirst, nullptr);
  EXPECT_EQ(q.pLast, nullptr);
  // Reusable after emptying; Clear frees what is left.
  ASSERT_EQ(brimla3RowQueuePush(&q, -5), BRIMLA_OK);
  ASSERT_EQ(brimla3RowQueuePop(&q, &out), BRIMLA_OK);
  EXPECT_EQ(out, -5);
  for (int i = 0; i < 100; i++) brimla3RowQueuePush(&q, i);
  brimla3RowQueueClear(&q);
  EXPECT_EQ(q.nEntry, 0);
}

// FifoWrite/FifoRead through a program, with ContextPush/ContextPop saving
// and restoring the queue, the last rowid and the change counter.
TEST_F(VmTest, FifoAndContextStack) {
  brimla3VdbeAddOp2(v, OP_Integer, 1, 1);
  brimla3VdbeAddOp1(v, OP_FifoWrite, 1);
  brimla3VdbeAddOp2(v, OP_Integer, 2, 1);
  brimla3VdbeAddOp1(v, OP_FifoWrite, 1);
  brimla3VdbeAddOp0(v, OP_ContextPush);
  brimla3VdbeAddOp2(v, OP_Integer, 99, 1);
  brimla3VdbeAddOp1(v, OP_FifoWrite, 1);
  int inner = brimla3VdbeCurrentAddr(v);
  int innerDone = brimla3VdbeMakeLabel(v);
  brimla3VdbeAddOp2(v, OP_FifoRead, 2, innerDone);
  brimla3VdbeAddOp2(v, OP_ResultRow, 2, 1);
  brimla3VdbeAddOp2(v, OP_Goto, 0, inner);
  brimla3VdbeResolveLabel(v, innerDone);
  brimla3VdbeAddOp0(v, OP_ContextPop);
  int outer = brimla3VdbeCurrentAddr(v);
  int outerDone = brimla3VdbeMakeLabel(v);
  brimla3VdbeAddOp2(v, OP_FifoRead, 2, outerDone);
  brimla3VdbeAddOp2(v, OP_ResultRow, 2, 1);
  brimla3VdbeAddOp2(v, OP_Goto, 0, outer);
  brimla3VdbeResolveLabel(v, outerDone);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(2);
  db.lastRowid = 5;
  v->nChange = 3;
  ASSERT_EQ(step(), BRIMLA_ROW);
  EXPECT_EQ(show(brimla3VdbeResultValue(v, 0)), "i:99");
  db.lastRowid = 500;  // changed inside the "trigger"
  v->nChange = 30;
  std::vector<std::string> rest = rows();
  EXPECT_EQ(rest, (std::vector<std::string>{"i:1", "i:2"}));
  EXPECT_EQ(db.lastRowid, 5);
  EXPECT_EQ(v->nChange, 3);
}

// A run abandoned with queue entries and pushed contexts frees them on reset.
TEST_F(VmTest, ResetFreesQueueAndContexts) {
  brimla3VdbeAddOp2(v, OP_Integer, 1, 1);
  for (int i = 0; i < 3; i++) {
    brimla3VdbeAddOp1(v, OP_FifoWrite, 1);
    brimla3VdbeAddOp0(v, OP_ContextPush);
    brimla3VdbeAddOp1(v, OP_FifoWrite, 1);
  }
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(1);
  ASSERT_EQ(step(), BRIMLA_ROW);
  EXPECT_EQ(v->contextStackTop, 3);
  brimla3VdbeReset(v);
  EXPECT_EQ(v->contextStackTop, 0);
  EXPECT_EQ(v->sFifo.nEntry, 0);
}

// ResetCount and Expire.
TEST_F(VmTest, ChangeCountingAndExpire) {
  brimla3VdbeAddOp1(v, OP_ResetCount, 1);
  brimla3VdbeAddOp1(v, OP_Expire, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(1);
  Statement *other = brimla3VdbeCreate(&db);
  v->nChange = 4;
  db.totalChanges = 10;
  EXPECT_EQ(rows().size(), 0u);
  EXPECT_EQ(db.changes, 4);
  EXPECT_EQ(db.totalChanges, 14);
  EXPECT_EQ(v->nChange, 0);
  EXPECT_TRUE(brimla3VdbeExpired(v));
  EXPECT_FALSE(brimla3VdbeExpired(other));
  brimla3VdbeReset(v);
  brimla3VdbeChangeP1(v, 1, 0);
  rows();
  EXPECT_TRUE(brimla3VdbeExpired(other));

  // A counting statement hands its count to the connection when it halts.
  Statement *w = brimla3VdbeCreate(&db);
  brimla3VdbeCountChanges(w);
  brimla3VdbeAddOp2(w, OP_Halt, 0, 0);
  brimla3VdbeMakeReady(w, 1, 0, 0, 0);
  db.activeStatements++;
  w->pc = 0;
  w->nChange = 6;
  EXPECT_EQ(brimla3VdbeExec(w), BRIMLA_DONE);
  EXPECT_EQ(db.changes, 6);
  EXPECT_EQ(db.totalChanges, 20);
}

static int gProgressCalls;
static int gProgressAnswerAt;
static int progressCallback(void *) {
  gProgressCalls++;
  return gProgressCalls == gProgressAnswerAt;
}

// A loop of 3 instructions per pass: the progress callback runs every N
// instructions; a non-zero answer interrupts the run.
TEST_F(VmTest, ProgressHandlerAndInterrupt) {
  brimla3VdbeAddOp2(v, OP_Integer, 0, 1);
  brimla3VdbeAddOp2(v, OP_Integer, 100, 2);
  int loop = brimla3VdbeAddOp2(v, OP_AddImm, 1, 1);
  brimla3VdbeAddOp3(v, OP_Lt, 2, loop, 1);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(2);
  db.xProgress = progressCallback;
  db.nProgressOps = 10;
  gProgressCalls = 0;
  gProgressAnswerAt = 0;
  EXPECT_EQ(rows(), std::vector<std::string>{"i:100"});
  EXPECT_EQ(gProgressCalls, (2 + 200 + 2) / 10);

  brimla3VdbeReset(v);
  gProgressCalls = 0;
  gProgressAnswerAt = 3;
  EXPECT_EQ(step(), BRIMLA_ERROR);
  EXPECT_EQ(brimla3VdbeResultCode(v), BRIMLA_INTERRUPT);
  EXPECT_EQ(gProgressCalls, 3);
  EXPECT_EQ(v->aMem[1].integer, 14);  // 30 instructions: 2 + 14 passes of 2
  db.xProgress = nullptr;

  // The interrupt flag is seen at entry and by Goto in a loop.
  brimla3VdbeReset(v);
  db.interrupted = 1;
  EXPECT_EQ(step(), BRIMLA_ERROR);
  EXPECT_EQ(brimla3VdbeReset(v), BRIMLA_INTERRUPT);
  EXPECT_EQ(gVmTestErrMsg, "interrupted");
  db.interrupted = 0;
  Statement *w = brimla3VdbeCreate(&db);
  int top = brimla3VdbeAddOp2(w, OP_Noop, 0, 0);
  brimla3VdbeAddOp2(w, OP_Goto, 0, top);
  brimla3VdbeMakeReady(w, 1, 0, 0, 0);
  db.xProgress = +[](void *pArg) {
    ((Connection *)pArg)->interrupted = 1;
    return 0;
  };
  db.pProgressArg = &db;
  db.nProgressOps = 1000;
  db.activeStatements++;
  w->pc = 0;
  EXPECT_EQ(brimla3VdbeExec(w), BRIMLA_ERROR);
  EXPECT_EQ(brimla3VdbeResultCode(w), BRIMLA_INTERRUPT);
  db.xProgress = nullptr;
  db.interrupted = 0;
}

// The trace hook sees the text of a Trace instruction.
TEST_F(VmTest, TraceHook) {
  static std::string traced;
  db.xTrace = [](void *, const char *z) { traced += z; };
  brimla3VdbeAddOp4(v, OP_Trace, 0, 0, 0, "SELECT 1", 0);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(1);
  rows();
  EXPECT_EQ(traced, "SELECT 1");
}

// Running out of memory in an instruction ends the run with BRIMLA_NOMEM and
// leaks nothing; the next run after clearing the flag works.
TEST_F(VmTest, OutOfMemoryDuringConcat) {
  load(1, C::Text(std::string(50, 'a')));
  load(2, C::Text(std::string(50, 'b')));
  brimla3VdbeAddOp3(v, OP_Concat, 2, 1, 3);
  brimla3VdbeAddOp2(v, OP_ResultRow, 3, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(3);
  brimla3FaultSimConfig(1, 1);
  int rc = step();
  brimla3FaultSimConfig(0, 0);
  EXPECT_EQ(rc, BRIMLA_ERROR);
  EXPECT_EQ(brimla3VdbeResultCode(v), BRIMLA_NOMEM);
  EXPECT_TRUE(db.mallocFailed);
  EXPECT_EQ(brimla3VdbeReset(v), BRIMLA_NOMEM);
  db.mallocFailed = 0;
  std::vector<std::string> got = rows();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "t:" + std::string(50, 'a') + std::string(50, 'b'));
}

}  // namespace
