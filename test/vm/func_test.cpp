// SQL function calls through Function, AggStep and AggFinal: arguments and
// results, errors reported by callbacks, auxiliary data of constant
// arguments, collating sequences, aggregate contexts and step counts.

#include <cstring>

#include "api/registry.h"
#include "vm_fixture.h"

namespace {

using C = VmConst;

// A FunctionDef with its name, as the registry would hold it.
struct TestFunc {
  FunctionDef def{};
  char name[16];
  TestFunc(const char *zName, int nArg,
           void (*xFunc)(brimla3_context *, int, brimla3_value **),
           void (*xStep)(brimla3_context *, int, brimla3_value **) = nullptr,
           void (*xFinal)(brimla3_context *) = nullptr, void *pUser = nullptr) {
    strncpy(name, zName, sizeof name - 1);
    name[sizeof name - 1] = 0;
    def.nArg = (int16_t)nArg;
    def.prefEnc = BRIMLA_UTF8;
    def.xFunc = xFunc;
    def.xStep = xStep;
    def.xFinal = xFinal;
    def.pUserData = pUser;
    def.zName = name;
  }
};

class FuncTest : public VmTest {
 protected:
  // Statements refer to the test's function definitions: free them first.
  void finish() {
    while (db.statements) brimla3VdbeFinalize(db.statements);
  }

  // r1.. = args; Function into r10; ResultRow r10.
  std::vector<std::string> call(TestFunc &f, std::vector<VmConst> args, int *pRc = nullptr) {
    for (size_t i = 0; i < args.size(); i++) load(1 + (int)i, args[i]);
    brimla3VdbeAddOp4(v, OP_Function, 0, 1, 10, (const char *)&f.def, P4_FUNCDEF);
    brimla3VdbeChangeP5(v, (uint8_t)args.size());
    brimla3VdbeAddOp2(v, OP_ResultRow, 10, 1);
    brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
    ready(10);
    return rows(pRc);
  }
};

static void twiceFunc(brimla3_context *ctx, int argc, brimla3_value **argv) {
  EXPECT_EQ(argc, 1);
  if (argv[0]->type == BRIMLA_NULL) return;  // result stays NULL
  int factor = *(int *)brimla3_user_data(ctx);
  brimla3_result_int64(ctx, brimla3ValueIntValue(argv[0]) * factor);
}

// Arguments arrive with their type codes; user data reaches the callback.
TEST_F(FuncTest, ScalarCallWithUserData) {
  static int factor = 2;
  TestFunc f("twice", 1, twiceFunc, nullptr, nullptr, &factor);
  EXPECT_EQ(call(f, {C::Int(21)}), std::vector<std::string>{"i:42"});
  finish();
}

TEST_F(FuncTest, NullResultByDefault) {
  static int factor = 2;
  TestFunc f("twice", 1, twiceFunc, nullptr, nullptr, &factor);
  EXPECT_EQ(call(f, {C::Null()}), std::vector<std::string>{"n:NULL"});
  finish();
}

// Every kind of result a callback can set.
TEST_F(FuncTest, ResultSetters) {
  struct {
    void (*xFunc)(brimla3_context *, int, brimla3_value **);
    std::string expect;
  } cases[] = {
      {[](brimla3_context *c, int, brimla3_value **) { brimla3_result_double(c, 2.5); }, "r:2.5"},
      {[](brimla3_context *c, int, brimla3_value **) { brimla3_result_int(c, -3); }, "i:-3"},
      {[](brimla3_context *c, int, brimla3_value **) { brimla3_result_null(c); }, "n:NULL"},
      {[](brimla3_context *c, int, brimla3_value **) {
         brimla3_result_text(c, "hello world", 5, BRIMLA_TRANSIENT);
       }, "t:hello"},
      {[](brimla3_context *c, int, brimla3_value **) {
         brimla3_result_text16le(c, "o\0k\0", 4, BRIMLA_STATIC);
       }, "t:ok"},
      {[](brimla3_context *c, int, brimla3_value **) {
         brimla3_result_blob(c, "xyz", 3, BRIMLA_STATIC);
       }, "b:xyz"},
      {[](brimla3_context *c, int, brimla3_value **) { brimla3_result_zeroblob(c, 3); },
       std::string("b:\0\0\0", 5)},
      {[](brimla3_context *c, int argc, brimla3_value **argv) {
         ASSERT_EQ(argc, 1);
         brimla3_result_value(c, argv[0]);
       }, "t:arg"},
  };
  for (auto &c : cases) {
    v = brimla3VdbeCreate(&db);
    TestFunc f("f", 1, c.xFunc);
    std::vector<std::string> got = call(f, {C::Text("arg")});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.expect);
    finish();
  }
}

// Errors from a callback end the run with the callback's message and code.
TEST_F(FuncTest, CallbackErrors) {
  struct {
    void (*xFunc)(brimla3_context *, int, brimla3_value **);
    int code;
    const char *msg;
  } cases[] = {
      {[](brimla3_context *c, int, brimla3_value **) { brimla3_result_error(c, "boom", -1); },
       BRIMLA_ERROR, "boom"},
      {[](brimla3_context *c, int, brimla3_value **) {
         brimla3_result_error16(c, "b\0a\0d\0", 6);
       }, BRIMLA_ERROR, "bad"},
      {[](brimla3_context *c, int, brimla3_value **) {
         brimla3_result_error(c, "not unique", -1);
         brimla3_result_error_code(c, BRIMLA_CONSTRAINT);
       }, BRIMLA_CONSTRAINT, "not unique"},
      {[](brimla3_context *c, int, brimla3_value **) { brimla3_result_error_toobig(c); },
       BRIMLA_TOOBIG, "string or blob too big"},
      {[](brimla3_context *c, int, brimla3_value **) { brimla3_result_error_nomem(c); },
       BRIMLA_NOMEM, nullptr},
  };
  for (auto &c : cases) {
    v = brimla3VdbeCreate(&db);
    TestFunc f("f", 0, c.xFunc);
    int rc;
    EXPECT_TRUE(call(f, {}, &rc).empty());
    EXPECT_EQ(rc, BRIMLA_ERROR);
    EXPECT_EQ(brimla3VdbeResultCode(v), c.code);
    if (c.msg) {
      EXPECT_STREQ(brimla3VdbeErrMsg(v), c.msg);
    }
    finish();
    db.mallocFailed = 0;
  }
}

// Auxiliary data of a constant argument survives from row to row; that of
// other arguments is deleted after each call.
static int gAuxAllocs, gAuxFrees;
static void auxFree(void *p) {
  gAuxFrees++;
  delete (int *)p;
}
static void auxFunc(brimla3_context *ctx, int argc, brimla3_value **) {
  int found = 0;
  for (int i = 0; i < argc; i++) {
    if (brimla3_get_auxdata(ctx, i)) {
      found |= 1 << i;
    } else {
      gAuxAllocs++;
      brimla3_set_auxdata(ctx, i, new int(i), auxFree);
    }
  }
  EXPECT_EQ(brimla3_get_auxdata(ctx, 5), nullptr);
  brimla3_result_int(ctx, found);
}

TEST_F(FuncTest, AuxDataKeptForConstantArguments) {
  gAuxAllocs = gAuxFrees = 0;
  TestFunc f("aux", 2, auxFunc);
  load(1, C::Text("pattern"));
  brimla3VdbeAddOp2(v, OP_Integer, 0, 3);  // loop counter
  int top = brimla3VdbeAddOp2(v, OP_Copy, 3, 2);
  brimla3VdbeAddOp4(v, OP_Function, 0x1, 1, 10, (const char *)&f.def, P4_FUNCDEF);
  brimla3VdbeChangeP5(v, 2);
  brimla3VdbeAddOp2(v, OP_ResultRow, 10, 1);
  brimla3VdbeAddOp2(v, OP_AddImm, 3, 1);
  brimla3VdbeAddOp2(v, OP_Integer, 3, 4);
  brimla3VdbeAddOp3(v, OP_Lt, 4, top, 3);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(10);
  EXPECT_EQ(rows(), (std::vector<std::string>{"i:0", "i:1", "i:1"}));
  EXPECT_EQ(gAuxAllocs, 4);  // argument 0 once, argument 1 every row
  EXPECT_EQ(gAuxFrees, 3);
  finish();
  EXPECT_EQ(gAuxFrees, 4);
}

// A negative index stores nothing and runs the destructor at once.
TEST_F(FuncTest, AuxDataNegativeIndex) {
  gAuxFrees = 0;
  TestFunc f("neg", 0, [](brimla3_context *c, int, brimla3_value **) {
    brimla3_set_auxdata(c, -1, new int(0), auxFree);
    EXPECT_EQ(brimla3_get_auxdata(c, -1), nullptr);
  });
  call(f, {});
  EXPECT_EQ(gAuxFrees, 1);
  finish();
}

// A function that asks for a collating sequence gets the one of the
// CollSeq instruction before it; a text result is brought into the
// connection's encoding.
TEST_F(FuncTest, CollatingSequenceAndEncoding) {
  static CollSeq nocase = {(char *)"NOCASE", BRIMLA_UTF8, COLL_NOCASE, nullptr, nullptr, nullptr};
  TestFunc f("coll", 0, [](brimla3_context *c, int, brimla3_value **) {
    FunctionContext *ctx = c;
    brimla3_result_text(c, ctx->pColl ? ctx->pColl->zName : "none", -1, BRIMLA_STATIC);
  });
  f.def.needCollSeq = 1;
  db.enc = BRIMLA_UTF16BE;
  brimla3VdbeAddOp4(v, OP_CollSeq, 0, 0, 0, (const char *)&nocase, P4_COLLSEQ);
  brimla3VdbeAddOp4(v, OP_Function, 0, 1, 10, (const char *)&f.def, P4_FUNCDEF);
  brimla3VdbeAddOp2(v, OP_ResultRow, 10, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(10);
  ASSERT_EQ(step(), BRIMLA_ROW);
  Value *p = brimla3VdbeResultValue(v, 0);
  EXPECT_EQ(p->encoding, BRIMLA_UTF16BE);
  EXPECT_EQ(show(p), "t:NOCASE");
  finish();
}

// sum-like aggregate: an int64 in the aggregate context; NULL when no row
// was stepped.
static void sumStep(brimla3_context *ctx, int, brimla3_value **argv) {
  int64_t *pSum = (int64_t *)brimla3_aggregate_context(ctx, sizeof(int64_t));
  if (!pSum) return;
  EXPECT_EQ(brimla3_aggregate_context(ctx, sizeof(int64_t)), pSum);
  *pSum += brimla3ValueIntValue(argv[0]);
  if (*pSum > 1000) brimla3_result_error(ctx, "sum too large", -1);
}
static void sumFinal(brimla3_context *ctx) {
  int64_t *pSum = (int64_t *)brimla3_aggregate_context(ctx, 0);
  if (pSum) {
    brimla3_result_int64(ctx, *pSum * 100 + brimla3_aggregate_count(ctx));
  }
}
// count-like aggregate: keeps no context, answers the step count.
static void countStep(brimla3_context *, int, brimla3_value **) {}
static void countFinal(brimla3_context *ctx) {
  brimla3_result_int(ctx, brimla3_aggregate_count(ctx));
}

class AggTest : public FuncTest {
 protected:
  TestFunc sum{"mysum", 1, nullptr, sumStep, sumFinal};
  TestFunc cnt{"mycount", 0, nullptr, countStep, countFinal};

  // Steps both aggregates over the values, then finalises them.
  void build(const std::vector<int> &values) {
    load(2, C::Text("stale"));  // what an accumulator held before must not count
    brimla3VdbeAddOp2(v, OP_Null, 0, 1);  // accumulators
    brimla3VdbeAddOp2(v, OP_Null, 0, 2);
    for (int x : values) {
      brimla3VdbeAddOp2(v, OP_Integer, x, 3);
      brimla3VdbeAddOp4(v, OP_AggStep, 0, 3, 1, (const char *)&sum.def, P4_FUNCDEF);
      brimla3VdbeChangeP5(v, 1);
      brimla3VdbeAddOp4(v, OP_AggStep, 0, 3, 2, (const char *)&cnt.def, P4_FUNCDEF);
    }
    brimla3VdbeAddOp4(v, OP_AggFinal, 1, 1, 0, (const char *)&sum.def, P4_FUNCDEF);
    brimla3VdbeAddOp4(v, OP_AggFinal, 2, 0, 0, (const char *)&cnt.def, P4_FUNCDEF);
    brimla3VdbeAddOp2(v, OP_ResultRow, 1, 2);
    brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
    ready(3);
  }
};

TEST_F(AggTest, StepsAndFinal) {
  build({1, 2, 3, 4});
  EXPECT_EQ(rows(), std::vector<std::string>{"i:1004|i:4"});
}

TEST_F(AggTest, FinalWithoutRows) {
  build({});
  EXPECT_EQ(rows(), std::vector<std::string>{"n:NULL|i:0"});
}

TEST_F(AggTest, StepErrorHaltsWithMessage) {
  build({600, 600});
  int rc;
  EXPECT_TRUE(rows(&rc).empty());
  EXPECT_EQ(rc, BRIMLA_ERROR);
  EXPECT_EQ(brimla3VdbeResultCode(v), BRIMLA_ERROR);
  EXPECT_STREQ(brimla3VdbeErrMsg(v), "sum too large");
}

TEST_F(AggTest, FinalErrorHaltsWithMessage) {
  cnt.def.xFinal = [](brimla3_context *ctx) { brimla3_result_error(ctx, "no final", -1); };
  build({1});
  int rc;
  EXPECT_TRUE(rows(&rc).empty());
  EXPECT_EQ(rc, BRIMLA_ERROR);
  EXPECT_EQ(brimla3VdbeResultCode(v), BRIMLA_ERROR);
  EXPECT_STREQ(brimla3VdbeErrMsg(v), "no final");
}

// An aggregate left unfinished by a reset has its context freed (the leak
// checker sees the rest).
TEST_F(AggTest, UnfinishedAggregateFreedByReset) {
  brimla3VdbeAddOp2(v, OP_Null, 0, 1);
  brimla3VdbeAddOp2(v, OP_Integer, 5, 3);
  brimla3VdbeAddOp4(v, OP_AggStep, 0, 3, 1, (const char *)&sum.def, P4_FUNCDEF);
  brimla3VdbeChangeP5(v, 1);
  brimla3VdbeAddOp2(v, OP_ResultRow, 3, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(3);
  ASSERT_EQ(step(), BRIMLA_ROW);
  EXPECT_TRUE(v->aMem[1].flags & Value::AggContext);
  brimla3VdbeReset(v);
  EXPECT_FALSE(v->aMem[1].flags & Value::AggContext);
}

}  // namespace

namespace {

// Every allocation, in building and in running, fails in turn: each attempt
// either completes with the right row or ends with BRIMLA_NOMEM, and leaks
// nothing (checked by the leak checker).
TEST_F(FuncTest, AllocationFailureSweep) {
  static TestFunc upper("longtext", 1, [](brimla3_context *c, int, brimla3_value **argv) {
    // Reading the argument as UTF-8 translates the register in place.
    const char *z = (const char *)brimla3ValueText(argv[0], BRIMLA_UTF8);
    if (!z) return brimla3_result_error_nomem(c);
    std::string s = z + std::string(40, '!');
    brimla3_result_text(c, s.c_str(), -1, BRIMLA_TRANSIENT);
    brimla3_set_auxdata(c, 0, brimla3_malloc(10), brimla3_free);
  });
  static TestFunc sum("mysum", 1, nullptr, sumStep, sumFinal);
  db.enc = BRIMLA_UTF16LE;
  brimla3VdbeFinalize(v);
  int completed = 0;
  int nth = 1;
  for (; nth < 400 && !completed; nth++) {
    brimla3FaultSimConfig(nth, 0);
    db.mallocFailed = 0;
    v = brimla3VdbeCreate(&db);
    if (!v) continue;
    brimla3VdbeSetSql(v, "SELECT sweep", -1);
    brimla3VdbeSetNumCols(v, 2);
    brimla3VdbeSetColName(v, 0, COLNAME_NAME, "a", 0);
    brimla3VdbeAddOp4(v, OP_String8, 0, 1, 0, "a fairly long text of forty bytes......", 0);
    brimla3VdbeAddOp4(v, OP_Function, 1, 1, 2, (const char *)&upper.def, P4_FUNCDEF);
    brimla3VdbeChangeP5(v, 1);
    brimla3VdbeAddOp3(v, OP_Concat, 2, 1, 3);
    brimla3VdbeAddOp0(v, OP_ContextPush);
    for (int i = 0; i < 25; i++) {
      brimla3VdbeAddOp2(v, OP_Integer, i, 4);
      brimla3VdbeAddOp1(v, OP_FifoWrite, 4);
      brimla3VdbeAddOp4(v, OP_AggStep, 0, 4, 5, (const char *)&sum.def, P4_FUNCDEF);
      brimla3VdbeChangeP5(v, 1);
    }
    brimla3VdbeAddOp0(v, OP_ContextPop);
    brimla3VdbeAddOp4(v, OP_AggFinal, 5, 1, 0, (const char *)&sum.def, P4_FUNCDEF);
    brimla3VdbeAddOp2(v, OP_ResultRow, 3, 3);
    brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
    ready(5);
    int rc = BRIMLA_ERROR;
    std::vector<std::string> got;
    if (!db.mallocFailed) got = rows(&rc);
    int failures = brimla3FaultSimFailureCount();
    brimla3FaultSimConfig(0, 0);
    if (rc == BRIMLA_DONE) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], "t:a fairly long text of forty bytes......a fairly long text of "
                        "forty bytes......" + std::string(40, '!') + "|i:24|i:" +
                        std::to_string(300 * 100 + 25));
      completed = failures == 0;
    } else {
      EXPECT_TRUE(db.mallocFailed) << nth;
      EXPECT_EQ(rc, BRIMLA_ERROR) << nth;
    }
    brimla3VdbeFinalize(v);
    EXPECT_EQ(db.activeStatements, 0) << nth;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(nth, 20);  // the program makes at least that many allocations
  db.mallocFailed = 0;
  v = nullptr;
}

}  // namespace
