// Hand-built programs through the interpreter: arithmetic, bitwise and
// concatenation results, comparisons under affinities and NULL flags, logic,
// conversions and control flow.

#include <cstdarg>
#include <cstring>

#include "api/registry.h"
#include "util/printf.h"
#include "vm_fixture.h"

// Builds short programs by hand, runs them through the interpreter, and compares the rows, codes
// and registers they leave behind. A test loads constants into registers of the fixture's
// statement v, appends opcodes, calls ready with the highest register used, and then either
// collects the rows as "type:value" strings or steps to a row and inspects raw values. The
// parameterised suites push a table of operands through one fixed program shape. Errors go through
// record_error into two globals, which hold the latest report and are meaningful only after the
// reset that delivers it.
int gVmTestErrCode;
std::string gVmTestErrMsg;

// The connection layer's error recorder, reduced to what the tests check.
void record_error(Connection *db, int code, const char *zFormat, ...) {
  // The code is kept both on the connection and in a global. A null format records the code alone,
  // and the message is cleared first so that text from an earlier error cannot linger.
  db->errCode = code;
  gVmTestErrCode = code;
  gVmTestErrMsg.clear();
  if (zFormat) {
    va_list ap;
    va_start(ap, zFormat);
    // The formatted text is allocated, so it is copied into the string and then freed. A null
    // result leaves the message empty.
    char *z = brimla3VMPrintf(nullptr, zFormat, ap);
    va_end(ap);
    if (z) gVmTestErrMsg = z;
    brimla3_free(z);
  }
}

namespace {

using C = VmConst;

// The type letter in expect matters as much as the value: "i:8" and "r:8.0" are equal numbers but
// different results, and the tables tell them apart.
struct BinaryCase {
  int op;
  VmConst left, right;
  const char *expect;  // "type:value" as VmTest::show prints it
};

class BinaryOpTest : public VmTest, public ::testing::WithParamInterface<BinaryCase> {};

// r1 = left, r2 = right; op P1 = right, P2 = left, P3 = result.
TEST_P(BinaryOpTest, Result) {
  const BinaryCase &c = GetParam();
  load(1, c.left);
  load(2, c.right);
  // The left operand sits in r1 but is passed as P2. With the two swapped, the case 7 / 2 would
  // compute 2 / 7 and give 0 instead of 3.
  brimla3VdbeAddOp3(v, c.op, 2, 1, 3);
  brimla3VdbeAddOp2(v, OP_ResultRow, 3, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(3);
  int rc;
  std::vector<std::string> got = rows(&rc);
  EXPECT_EQ(rc, BRIMLA_DONE);
  // Stops the test unless exactly one row came back, because indexing an empty vector below would
  // be undefined.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], c.expect) << brimla3OpcodeName(c.op);
}

// The two ends of the 64-bit range, used to probe both sides of overflow: (kMax - 1) + 1 still
// fits and stays an integer, while kMax + 1 does not and becomes a real.
constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

// Division truncates toward zero and the remainder takes the sign of the left operand: -7 / 2 = -3
// and -7 % 2 = -1, since -3 * 2 - 1 = -7. Remainder drops fractions before dividing, so 7.5 % 2 is
// 7 % 2 = 1, shown as 1.0 because an operand was real, and 5.5 % 0.4 has divisor 0 and gives NULL.
// kMin with -1 is an edge of its own: the quotient is one more than kMax, so plain C++ integer
// division or remainder would be undefined there.
INSTANTIATE_TEST_SUITE_P(Arithmetic, BinaryOpTest, ::testing::Values(
    BinaryCase{OP_Divide, C::Int(7), C::Int(2), "i:3"},
    BinaryCase{OP_Divide, C::Real(7.0), C::Int(2), "r:3.5"},
    BinaryCase{OP_Divide, C::Int(-7), C::Int(2), "i:-3"},
    BinaryCase{OP_Divide, C::Int(7), C::Int(0), "n:NULL"},
    BinaryCase{OP_Divide, C::Real(7.5), C::Real(0.0), "n:NULL"},
    BinaryCase{OP_Remainder, C::Int(7), C::Int(0), "n:NULL"},
    BinaryCase{OP_Remainder, C::Int(-7), C::Int(2), "i:-1"},
    BinaryCase{OP_Remainder, C::Int(kMin), C::Int(-1), "i:0"},
    BinaryCase{OP_Remainder, C::Real(7.5), C::Int(2), "r:1.0"},
    BinaryCase{OP_Remainder, C::Real(5.5), C::Real(0.4), "n:NULL"},
    // Results that do not fit 64 bits become reals.
    BinaryCase{OP_Add, C::Int(kMax), C::Int(1), "r:9.22337203685478e+18"},
    BinaryCase{OP_Subtract, C::Int(kMin), C::Int(1), "r:-9.22337203685478e+18"},
    BinaryCase{OP_Multiply, C::Int(kMax), C::Int(2), "r:1.84467440737096e+19"},
    BinaryCase{OP_Divide, C::Int(kMin), C::Int(-1), "r:9.22337203685478e+18"},
    BinaryCase{OP_Add, C::Int(kMax - 1), C::Int(1), "i:9223372036854775807"},
    BinaryCase{OP_Subtract, C::Int(-1), C::Int(kMax), "i:-9223372036854775808"},
    // Numeric texts without a real operand give integers.
    BinaryCase{OP_Add, C::Text("5"), C::Text("3"), "i:8"},
    BinaryCase{OP_Add, C::Text("5.0"), C::Int(3), "i:8"},
    BinaryCase{OP_Add, C::Real(5.0), C::Int(3), "r:8.0"},
    BinaryCase{OP_Add, C::Text("9223372036854775807"), C::Int(1), "r:9.22337203685478e+18"},
    BinaryCase{OP_Multiply, C::Text("abc"), C::Int(3), "i:0"},
    BinaryCase{OP_Add, C::Null(), C::Int(1), "n:NULL"},
    BinaryCase{OP_Multiply, C::Int(1), C::Null(), "n:NULL"}));

// Operands are cut to integers first, so "12" | 1.9 is 12 | 1 = 13. A negative count shifts the
// other way: 8 << -2 = 2 and 1 >> -3 = 8. C++ leaves shifts by 64 or more undefined, so these
// cases fix the results: a left shift gives 0, and a right shift fills with the sign, giving -1
// for -8 and 0 for 8.
INSTANTIATE_TEST_SUITE_P(Bitwise, BinaryOpTest, ::testing::Values(
    BinaryCase{OP_BitAnd, C::Int(6), C::Int(3), "i:2"},
    BinaryCase{OP_BitOr, C::Int(6), C::Int(3), "i:7"},
    BinaryCase{OP_BitOr, C::Text("12"), C::Real(1.9), "i:13"},
    BinaryCase{OP_BitAnd, C::Null(), C::Int(1), "n:NULL"},
    BinaryCase{OP_ShiftLeft, C::Int(1), C::Int(63), "i:-9223372036854775808"},
    BinaryCase{OP_ShiftLeft, C::Int(1), C::Int(64), "i:0"},
    BinaryCase{OP_ShiftLeft, C::Int(8), C::Int(-2), "i:2"},
    BinaryCase{OP_ShiftRight, C::Int(-8), C::Int(1), "i:-4"},
    BinaryCase{OP_ShiftRight, C::Int(-8), C::Int(64), "i:-1"},
    BinaryCase{OP_ShiftRight, C::Int(8), C::Int(100), "i:0"},
    BinaryCase{OP_ShiftRight, C::Int(1), C::Int(-3), "i:8"},
    BinaryCase{OP_ShiftRight, C::Int(1), C::Null(), "n:NULL"}));

// Numbers are joined by their text form, so 1 and 2.5 give "12.5", and a blob on the left still
// yields text. Two empty texts give an empty text, which is distinct from the NULL that a NULL on
// either side produces.
INSTANTIATE_TEST_SUITE_P(Concat, BinaryOpTest, ::testing::Values(
    BinaryCase{OP_Concat, C::Text("ab"), C::Text("cd"), "t:abcd"},
    BinaryCase{OP_Concat, C::Int(1), C::Real(2.5), "t:12.5"},
    BinaryCase{OP_Concat, C::Text(""), C::Text(""), "t:"},
    BinaryCase{OP_Concat, C::Blob("xy"), C::Text("z"), "t:xyz"},
    BinaryCase{OP_Concat, C::Text(std::string(20, 'a')), C::Text(std::string(20, 'b')),
               "t:aaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbb"},
    BinaryCase{OP_Concat, C::Null(), C::Text("a"), "n:NULL"},
    BinaryCase{OP_Concat, C::Text("a"), C::Null(), "n:NULL"}));

// And/Or read their inputs by integer value, so 0.5 counts as false.
INSTANTIATE_TEST_SUITE_P(Logic, BinaryOpTest, ::testing::Values(
    BinaryCase{OP_And, C::Real(0.5), C::Int(1), "i:0"},
    BinaryCase{OP_And, C::Int(1), C::Int(7), "i:1"},
    BinaryCase{OP_And, C::Null(), C::Int(0), "i:0"},
    BinaryCase{OP_And, C::Null(), C::Int(1), "n:NULL"},
    BinaryCase{OP_And, C::Int(1), C::Null(), "n:NULL"},
    BinaryCase{OP_Or, C::Null(), C::Int(1), "i:1"},
    BinaryCase{OP_Or, C::Int(0), C::Null(), "n:NULL"},
    BinaryCase{OP_Or, C::Int(0), C::Real(0.5), "i:0"},
    BinaryCase{OP_Or, C::Null(), C::Null(), "n:NULL"}));

// A register that receives a concatenation again and again grows in place
// and keeps every byte.
TEST_F(VmTest, ConcatIntoOwnRegisterAccumulates) {
  load(1, C::Text(""));
  load(2, C::Text("0123456789"));
  brimla3VdbeAddOp2(v, OP_Integer, 0, 3);
  // P2 and P3 are both r1, so the result replaces the very operand it is built from. The old bytes
  // must survive until the new ones have been appended.
  int top = brimla3VdbeAddOp3(v, OP_Concat, 2, 1, 1);
  brimla3VdbeAddOp2(v, OP_AddImm, 3, 1);
  brimla3VdbeAddOp2(v, OP_Integer, 100, 4);
  // Jumps back while r3 < 100. The counter is raised before the test, so the body runs exactly 100
  // times and 100 * 10 bytes make the 1000 checked below.
  brimla3VdbeAddOp3(v, OP_Lt, 4, top, 3);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(4);
  // Steps by hand instead of calling rows, because the checks below need the register's raw bytes
  // while the row is current.
  ASSERT_EQ(step(), BRIMLA_ROW);
  Value *p = brimla3VdbeResultValue(v, 0);
  ASSERT_EQ(p->n, 1000);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(p->bytes[i], '0' + i % 10) << i;
  // A zero byte follows the text and is not counted in n.
  EXPECT_EQ(p->bytes[1000], 0);
  EXPECT_EQ(step(), BRIMLA_DONE);
}

// One case describes both forms of a comparison. They differ when the result is NULL: the store
// form writes NULL, while the jump form must choose a side, which JUMP_IF_NULL decides.
struct CompareCase {
  int op;
  VmConst left, right;
  int p5;             // affinity and flags, without STORE_IN_P2
  const char *store;  // result in store mode: "i:1", "i:0" or "n:NULL"
  bool jumps;         // result in jump mode
};

class CompareTest : public VmTest, public ::testing::WithParamInterface<CompareCase> {};

// r1 = left, r2 = right; the comparison runs twice: storing into r3, and
// jumping over a marker row.
TEST_P(CompareTest, StoreAndJump) {
  const CompareCase &c = GetParam();
  load(1, c.left);
  load(2, c.right);
  // With STORE_IN_P2 set, P2 = 3 names the register that receives the result. In the second pass
  // the flag is absent and P2 is a jump target instead.
  brimla3VdbeAddOp3(v, c.op, 2, 3, 1);
  brimla3VdbeChangeP5(v, (uint8_t)(c.p5 | STORE_IN_P2));
  brimla3VdbeAddOp2(v, OP_ResultRow, 3, 1);
  // Reload: the store pass may have applied affinity in place.
  load(1, c.left);
  load(2, c.right);
  int label = brimla3VdbeMakeLabel(v);
  // The label is a negative placeholder until ready replaces it with the address it was resolved
  // to.
  brimla3VdbeAddOp3(v, c.op, 2, label, 1);
  brimla3VdbeChangeP5(v, (uint8_t)c.p5);
  // The marker tells the two outcomes apart by row count: the stored result is always the first
  // row, so one row in total means the jump was taken and two mean it was not.
  brimla3VdbeAddOp2(v, OP_Integer, 0, 4);
  brimla3VdbeAddOp2(v, OP_ResultRow, 4, 1);  // reached only without a jump
  brimla3VdbeResolveLabel(v, label);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(4);
  std::vector<std::string> got = rows();
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0], c.store) << brimla3OpcodeName(c.op);
  EXPECT_EQ(got.size() == 1, c.jumps) << brimla3OpcodeName(c.op);
}

// Affinity decides what is compared. Under TEXT, 10 becomes "10" and sorts before "9" by its first
// character, even when both operands are integers; under NUMERIC, "9" becomes 9 and 10 < 9 is
// false. Without conversion the type decides: numbers sort before text and text before blobs, so
// 10 < "9" and "zzz" < blob "a" hold whatever the contents. With NULLS_EQUAL, NULL equals NULL and
// sorts below 0, so the stored result is 1 or 0 instead of NULL.
INSTANTIATE_TEST_SUITE_P(Compare, CompareTest, ::testing::Values(
    CompareCase{OP_Lt, C::Int(10), C::Text("9"), AFF_TEXT, "i:1", true},
    CompareCase{OP_Lt, C::Int(10), C::Text("9"), AFF_NUMERIC, "i:0", false},
    CompareCase{OP_Lt, C::Int(10), C::Text("9"), AFF_INTEGER, "i:0", false},
    CompareCase{OP_Gt, C::Text("10"), C::Real(9.5), AFF_REAL, "i:1", true},
    CompareCase{OP_Lt, C::Int(10), C::Text("9"), AFF_NONE, "i:1", true},
    CompareCase{OP_Lt, C::Int(10), C::Text("9"), 0, "i:1", true},
    CompareCase{OP_Lt, C::Int(10), C::Int(9), AFF_TEXT, "i:1", true},
    CompareCase{OP_Lt, C::Int(1), C::Real(1.5), AFF_NUMERIC, "i:1", true},
    CompareCase{OP_Eq, C::Int(1), C::Real(1.0), 0, "i:1", true},
    CompareCase{OP_Ne, C::Int(1), C::Text("1"), 0, "i:1", true},
    CompareCase{OP_Le, C::Text("abc"), C::Text("abd"), 0, "i:1", true},
    CompareCase{OP_Ge, C::Text("abc"), C::Text("ab"), 0, "i:1", true},
    CompareCase{OP_Lt, C::Text("zzz"), C::Blob("a"), 0, "i:1", true},
    CompareCase{OP_Gt, C::Int(-5), C::Int(-6), 0, "i:1", true},
    CompareCase{OP_Ge, C::Int(-6), C::Int(-5), 0, "i:0", false},
    // NULL operands.
    CompareCase{OP_Eq, C::Null(), C::Null(), 0, "n:NULL", false},
    CompareCase{OP_Eq, C::Null(), C::Null(), JUMP_IF_NULL, "n:NULL", true},
    CompareCase{OP_Ne, C::Int(1), C::Null(), JUMP_IF_NULL, "n:NULL", true},
    CompareCase{OP_Ne, C::Int(1), C::Null(), 0, "n:NULL", false},
    CompareCase{OP_Eq, C::Null(), C::Null(), NULLS_EQUAL, "i:1", true},
    CompareCase{OP_Eq, C::Null(), C::Int(0), NULLS_EQUAL, "i:0", false},
    CompareCase{OP_Lt, C::Null(), C::Int(0), NULLS_EQUAL, "i:1", true},
    CompareCase{OP_Ne, C::Text("x"), C::Null(), NULLS_EQUAL | JUMP_IF_NULL, "i:1", true}));

// A collating sequence in P4 decides text comparisons.
static int reverseCollate(void *, int n1, const void *z1, int n2, const void *z2) {
  // Compares the common prefix and then the lengths, with both answers negated. "a" against "b"
  // gives a positive number, and with equal prefixes the longer text sorts first: "ab" against "a"
  // gives 1 - 2 = -1.
  int n = n1 < n2 ? n1 : n2;
  int c = memcmp(z1, z2, (size_t)n);
  return c ? -c : n2 - n1;
}

TEST_F(VmTest, CompareUsesCollatingSequence) {
  // Static storage keeps the object alive after the test body returns, since its address is handed
  // to a program that belongs to the fixture.
  static CollSeq reverse = {(char *)"reverse", BRIMLA_UTF8, COLL_USER, nullptr, reverseCollate,
                            nullptr};
  load(1, C::Text("a"));
  load(2, C::Text("b"));
  // Asks whether r1 < r2, that is "a" < "b". Byte order would answer 1, so the expected 0 shows
  // that the sequence in P4 was consulted. P4 is passed as a character pointer whatever it holds,
  // and P4_COLLSEQ says how to read it.
  brimla3VdbeAddOp4(v, OP_Lt, 2, 3, 1, (const char *)&reverse, P4_COLLSEQ);
  brimla3VdbeChangeP5(v, STORE_IN_P2);
  brimla3VdbeAddOp2(v, OP_ResultRow, 3, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(3);
  EXPECT_EQ(rows(), std::vector<std::string>{"i:0"});
}

struct UnaryCase {
  int op;
  VmConst in;
  const char *expect;
};

class UnaryOpTest : public VmTest, public ::testing::WithParamInterface<UnaryCase> {};

// The opcode works in place on r1.
TEST_P(UnaryOpTest, InPlace) {
  const UnaryCase &c = GetParam();
  load(1, c.in);
  brimla3VdbeAddOp1(v, c.op, 1);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(1);
  EXPECT_EQ(rows(), std::vector<std::string>{c.expect}) << brimla3OpcodeName(c.op);
}

INSTANTIATE_TEST_SUITE_P(Unary, UnaryOpTest, ::testing::Values(
    UnaryCase{OP_Not, C::Int(0), "i:1"},
    UnaryCase{OP_Not, C::Real(0.5), "i:1"},
    UnaryCase{OP_Not, C::Int(-3), "i:0"},
    UnaryCase{OP_Not, C::Null(), "n:NULL"},
    UnaryCase{OP_BitNot, C::Int(0), "i:-1"},
    UnaryCase{OP_BitNot, C::Text("5"), "i:-6"},
    UnaryCase{OP_BitNot, C::Null(), "n:NULL"},
    UnaryCase{OP_ToText, C::Int(12), "t:12"},
    UnaryCase{OP_ToText, C::Real(0.5), "t:0.5"},
    UnaryCase{OP_ToText, C::Blob("hi"), "t:hi"},
    UnaryCase{OP_ToText, C::Null(), "n:NULL"},
    UnaryCase{OP_ToBlob, C::Int(12), "b:12"},
    UnaryCase{OP_ToBlob, C::Text("ab"), "b:ab"},
    UnaryCase{OP_ToNumeric, C::Text("1e3"), "i:1000"},
    UnaryCase{OP_ToNumeric, C::Text("2.5"), "r:2.5"},
    UnaryCase{OP_ToNumeric, C::Text("abc"), "i:0"},
    UnaryCase{OP_ToInt, C::Text("12.7"), "i:12"},
    UnaryCase{OP_ToInt, C::Real(-3.9), "i:-3"},
    UnaryCase{OP_ToInt, C::Real(1e300), "i:9223372036854775807"},
    UnaryCase{OP_ToReal, C::Int(3), "r:3.0"},
    UnaryCase{OP_ToReal, C::Text("x"), "r:0.0"},
    UnaryCase{OP_RealAffinity, C::Int(4), "r:4.0"},
    UnaryCase{OP_RealAffinity, C::Text("4"), "t:4"},
    UnaryCase{OP_AddImm, C::Text("40"), "i:40"}));

// If/IfNot decide by the real value (0.5 is true); P3 says where NULL goes.
TEST_F(VmTest, IfAndIfNotTruth) {
  // Text counts by its numeric value, so "0.0" and "x1" are both false. NULL is neither true nor
  // false: with p3 = 0 both opcodes fall through, and with p3 = 1 both jump.
  struct {
    VmConst in;
    int p3;
    bool ifJumps, ifNotJumps;
  } cases[] = {
      {C::Real(0.5), 0, true, false}, {C::Int(0), 0, false, true},
      {C::Text("0.0"), 0, false, true}, {C::Text("x1"), 0, false, true},
      {C::Null(), 0, false, false},   {C::Null(), 1, true, true},
  };
  for (auto &c : cases) {
    for (int op : {OP_If, OP_IfNot}) {
      // Each combination needs a fresh program. The statement that v pointed to before stays in
      // the connection's list.
      v = brimla3VdbeCreate(&db);
      load(1, c.in);
      int label = brimla3VdbeMakeLabel(v);
      // Falling through reaches the Halt without a row, while the jump lands on the ResultRow, so
      // one row means the jump was taken.
      brimla3VdbeAddOp3(v, op, 1, label, c.p3);
      brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
      brimla3VdbeResolveLabel(v, label);
      brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);
      brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
      ready(1);
      bool jumped = rows().size() == 1;
      EXPECT_EQ(jumped, op == OP_If ? c.ifJumps : c.ifNotJumps)
          << brimla3OpcodeName(op) << " " << show(&v->aMem[1]) << " p3=" << c.p3;
    }
  }
}

// Control flow: Gosub/Return, the integer tests, IsNull over a range.
TEST_F(VmTest, ControlFlowOpcodes) {
  // r1 counts down from 3; each pass calls a subroutine that adds 10 to r2.
  brimla3VdbeAddOp2(v, OP_Integer, 3, 1);
  brimla3VdbeAddOp2(v, OP_Integer, 0, 2);
  // The address of the next instruction, the IfZero below. A backward target is already known, so
  // it needs no label; forward ones do.
  int loop = brimla3VdbeCurrentAddr(v);
  int sub = brimla3VdbeMakeLabel(v);
  int done = brimla3VdbeMakeLabel(v);
  // Tested before the body, so r1 = 3, 2, 1 makes three passes and 0 leaves the loop, with r2 = 3
  // * 10 = 30.
  brimla3VdbeAddOp2(v, OP_IfZero, 1, done);
  brimla3VdbeAddOp2(v, OP_Gosub, 0, sub);
  brimla3VdbeAddOp2(v, OP_AddImm, 1, -1);
  // Also keeps the loop from running into the subroutine behind it, which is entered only by
  // Gosub. Return continues at the AddImm that follows the Gosub.
  brimla3VdbeAddOp2(v, OP_Goto, 0, loop);
  brimla3VdbeResolveLabel(v, sub);
  brimla3VdbeAddOp2(v, OP_AddImm, 2, 10);
  brimla3VdbeAddOp0(v, OP_Return);
  brimla3VdbeResolveLabel(v, done);
  brimla3VdbeAddOp2(v, OP_ResultRow, 2, 1);
  // IfPos / IfNeg on r2 = 30 and on -1.
  int skip1 = brimla3VdbeMakeLabel(v);
  // r1 is 0 by now, so a missed jump here or below would add an "i:0" row and break the final
  // comparison.
  brimla3VdbeAddOp2(v, OP_IfPos, 2, skip1);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);  // not reached
  brimla3VdbeResolveLabel(v, skip1);
  brimla3VdbeAddOp2(v, OP_Integer, -1, 3);
  int skip2 = brimla3VdbeMakeLabel(v);
  brimla3VdbeAddOp2(v, OP_IfNeg, 3, skip2);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);  // not reached
  brimla3VdbeResolveLabel(v, skip2);
  // IsNull r3..r5 with r5 NULL jumps; IsNull r2..r3 does not.
  brimla3VdbeAddOp2(v, OP_Null, 0, 5);
  brimla3VdbeAddOp2(v, OP_Integer, 7, 4);
  int skip3 = brimla3VdbeMakeLabel(v);
  // P3 counts the registers: r3, r4 and r5 hold -1, 7 and NULL, and a single NULL among them is
  // enough to jump.
  brimla3VdbeAddOp3(v, OP_IsNull, 3, skip3, 3);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);  // not reached
  brimla3VdbeResolveLabel(v, skip3);
  int skip4 = brimla3VdbeMakeLabel(v);
  brimla3VdbeAddOp3(v, OP_IsNull, 2, skip4, 2);
  brimla3VdbeAddOp2(v, OP_NotNull, 4, skip4);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);  // not reached
  brimla3VdbeResolveLabel(v, skip4);
  brimla3VdbeAddOp2(v, OP_ResultRow, 4, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(5);
  EXPECT_EQ(rows(), (std::vector<std::string>{"i:30", "i:7"}));
}

// MustBeInt: integers (also 3.0 and '7') pass as pure integers, others jump
// or, without a target, fail with "datatype mismatch".
TEST_F(VmTest, MustBeInt) {
  load(1, C::Text("7"));
  // P2 = 0 means there is no jump target, so a value that is not an integer would end the run with
  // an error here.
  brimla3VdbeAddOp2(v, OP_MustBeInt, 1, 0);
  load(2, C::Real(3.0));
  brimla3VdbeAddOp2(v, OP_MustBeInt, 2, 0);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 2);
  load(3, C::Real(3.5));
  int label = brimla3VdbeMakeLabel(v);
  // 3.5 has a fraction and takes the jump. Falling through would reach the Halt and end the run
  // normally, which the expected error code below rules out.
  brimla3VdbeAddOp2(v, OP_MustBeInt, 3, label);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  brimla3VdbeResolveLabel(v, label);
  load(4, C::Text("x"));
  brimla3VdbeAddOp2(v, OP_MustBeInt, 4, 0);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(4);
  int rc;
  EXPECT_EQ(rows(&rc), std::vector<std::string>{"i:7|i:3"});
  // The step answers only the general error code. The specific one is kept in v->rc and returned
  // by the reset, which also reports it with its message, so the two globals are checked after
  // that call.
  EXPECT_EQ(rc, BRIMLA_ERROR);
  EXPECT_EQ(v->rc, BRIMLA_MISMATCH);
  EXPECT_EQ(brimla3VdbeReset(v), BRIMLA_MISMATCH);
  EXPECT_EQ(gVmTestErrCode, BRIMLA_MISMATCH);
  EXPECT_EQ(gVmTestErrMsg, "datatype mismatch");
}

// ForceInt: the smallest integer >= the value (P3 = 0) or > it (P3 = 1).
TEST_F(VmTest, ForceInt) {
  // A fraction already rounds up past the value, so 2.5 gives 3 for both settings of P3, while 3.0
  // gives 3 or 4. Rounding is toward positive infinity, hence -2.5 gives -2. Text without a number
  // and NULL have no such integer and jump.
  struct {
    VmConst in;
    int p3;
    const char *expect;
  } cases[] = {
      {C::Int(5), 0, "i:5"},          {C::Int(5), 1, "i:6"},
      {C::Real(2.5), 0, "i:3"},       {C::Real(2.5), 1, "i:3"},
      {C::Real(3.0), 0, "i:3"},       {C::Real(3.0), 1, "i:4"},
      {C::Real(-2.5), 0, "i:-2"},     {C::Text("4.2"), 0, "i:5"},
      {C::Text("abc"), 0, "jump"},    {C::Null(), 0, "jump"},
  };
  for (auto &c : cases) {
    v = brimla3VdbeCreate(&db);
    load(1, c.in);
    int label = brimla3VdbeMakeLabel(v);
    brimla3VdbeAddOp3(v, OP_ForceInt, 1, label, c.p3);
    brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);
    brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
    brimla3VdbeResolveLabel(v, label);
    // The jump target halts without a row, so an empty result stands for the jump in the
    // comparison below.
    brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
    ready(1);
    std::vector<std::string> got = rows();
    EXPECT_EQ(got.empty() ? std::string("jump") : got[0], c.expect) << "p3=" << c.p3;
  }
}

// Move empties its source; Copy is independent; SCopy borrows.
TEST_F(VmTest, MoveCopySCopy) {
  load(1, C::Text(std::string(40, 'q')));
  brimla3VdbeAddOp2(v, OP_Copy, 1, 2);
  brimla3VdbeAddOp2(v, OP_SCopy, 1, 3);
  // Comes after both copies because it empties r1, the register they read from.
  brimla3VdbeAddOp2(v, OP_Move, 1, 4);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 4);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(4);
  ASSERT_EQ(step(), BRIMLA_ROW);
  EXPECT_TRUE(v->aMem[1].flags & Value::Null);
  EXPECT_EQ(show(&v->aMem[2]), "t:" + std::string(40, 'q'));
  // Compares addresses, not contents: equal text in a different buffer shows that Copy made its
  // own bytes.
  EXPECT_NE(v->aMem[2].bytes, v->aMem[4].bytes);
  EXPECT_TRUE(v->aMem[3].flags & Value::Ephemeral);
  EXPECT_EQ(show(&v->aMem[4]), "t:" + std::string(40, 'q'));
  EXPECT_EQ(step(), BRIMLA_DONE);
}

// MemMax keeps the larger integer; Variable reads a bound parameter, whose
// name comes from the instruction's text.
TEST_F(VmTest, MemMaxAndVariable) {
  brimla3VdbeAddOp2(v, OP_Integer, 5, 1);
  brimla3VdbeAddOp2(v, OP_Integer, 9, 2);
  // The larger of r1 = 5 and r2 = 9 is written to r1, so both registers show 9 in the row.
  brimla3VdbeAddOp2(v, OP_MemMax, 1, 2);
  brimla3VdbeAddOp4(v, OP_Variable, 2, 3, 0, ":two", 0);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 3);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  // The third argument sets the number of parameters, here 2. Parameter 1 is in range but no
  // instruction names it, and 3 is out of range; both give a null name.
  ready(3, 0, 2);
  EXPECT_EQ(brimla3VdbeParamName(v, 1), nullptr);
  EXPECT_STREQ(brimla3VdbeParamName(v, 2), ":two");
  EXPECT_EQ(brimla3VdbeParamName(v, 3), nullptr);
  // Bound after ready, which sets up the parameter count, and before the first step, which reads
  // the value.
  brimla3ValueSetStr(brimla3VdbeParam(v, 2), -1, "param", BRIMLA_UTF8, BRIMLA_TRANSIENT);
  EXPECT_EQ(rows(), std::vector<std::string>{"i:9|i:9|t:param"});
}

// String8 in a UTF-16 connection rewrites itself into String with the
// translated text, once.
TEST_F(VmTest, String8TranslatesOnceForUtf16) {
  // Set before the program is built and run. The text in P4 is still UTF-8: "h" followed by a
  // two-byte character.
  db.enc = BRIMLA_UTF16LE;
  int addr = brimla3VdbeAddOp4(v, OP_String8, 0, 1, 0, "h\xc3\xa9", 0);
  brimla3VdbeAddOp2(v, OP_ResultRow, 1, 1);
  brimla3VdbeAddOp2(v, OP_Halt, 0, 0);
  ready(1);
  ASSERT_EQ(step(), BRIMLA_ROW);
  // Looked up only after the first step, since running the instruction is what rewrites it. P1 now
  // holds the length in bytes: two characters of two bytes each make 4.
  Instruction *pOp = brimla3VdbeGetOp(v, addr);
  EXPECT_EQ(pOp->opcode, OP_String);
  EXPECT_EQ(pOp->p1, 4);
  Value *p = brimla3VdbeResultValue(v, 0);
  EXPECT_EQ(p->encoding, BRIMLA_UTF16LE);
  ASSERT_EQ(p->n, 4);
  // Low byte first, each character is followed by a zero byte. A string comparison would stop at
  // the first zero, so the bytes are compared by count.
  EXPECT_EQ(memcmp(p->bytes, "h\0\xe9\0", 4), 0);
  EXPECT_EQ(show(p), "t:h\xc3\xa9");
  EXPECT_EQ(step(), BRIMLA_DONE);
  // A second run uses the rewritten instruction.
  brimla3VdbeReset(v);
  // Had the rewritten instruction been translated again, UTF-16 bytes would be read as UTF-8 and
  // the text would no longer match.
  ASSERT_EQ(step(), BRIMLA_ROW);
  EXPECT_EQ(show(brimla3VdbeResultValue(v, 0)), "t:h\xc3\xa9");
}

}  // namespace
