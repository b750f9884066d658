// Code generation for expressions, run on the register machine: every
// operator over NULLs and mixed types, literals at the integer limits, CAST,
// CASE, BETWEEN, IN under three-valued logic, functions, parameters of every
// form, and the errors of code generation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api.h"
#include "compile/expr_harness.h"
#include "util/mem.h"
#include "vm/vdbe.h"

namespace {

// Each test gets its own in-memory database and hands expression text to value(), which returns
// the result as one string with its type in front: i: integer, r: real, t: text, b: blob in hex,
// or a bare NULL. The tables therefore check type as well as value: 7 / 2 must be i:3, while 7.0 /
// 2 must be r:3.5. Failures come back through the same string, so an expected error is just
// another table row.
class ExprCode : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(brimla3_open(":memory:", &db), BRIMLA_OK); }
  void TearDown() override { brimla3_close(db); }

  // The single value of "SELECT <expr>", or the error text.
  std::string value(const std::string &zExpr, const ExprOptions &opt = {}) {
    // The order of the checks matters: an error before execution leaves no row to look at, so it
    // is tested first, then the step result, then the row. The prefixes "error: " and "run error:
    // " keep the two stages apart. A row that does not hold exactly one value gives "?", which no
    // table expects.
    ExprRun run = runExprs(db, zExpr, opt);
    if (!run.error.empty()) return "error: " + run.error;
    if (run.stepRc != BRIMLA_ROW) return "run error: " + run.runError;
    return run.row.size() == 1 ? run.row[0] : "?";
  }

  brimla3 *db = nullptr;
};

// Both members point at string literals, which live as long as the program, so copying a Case into
// a vector is harmless.
struct Case {
  const char *zExpr;
  const char *zExpected;
};

// The evaluator is passed in because value() is protected: this free function could not call it
// through t, whereas a lambda written in a test body, which belongs to a class derived from the
// fixture, can.
void expectCases(ExprCode *t, const std::vector<Case> &cases,
                 const std::function<std::string(const char *)> &eval) {
  (void)t;
  // EXPECT rather than ASSERT, so that one wrong row does not hide the rows after it; the
  // expression text is printed to tell them apart.
  for (const Case &c : cases) EXPECT_EQ(eval(c.zExpr), c.zExpected) << c.zExpr;
}

TEST_F(ExprCode, NullLogicAndTests) {
  // AND and OR give a definite answer as soon as one operand decides it: NULL AND 0 is 0 and NULL
  // OR 1 is 1, but NULL AND 1 stays NULL. 'abc' has no leading number and counts as 0, so NOT
  // 'abc' is 1. The IS forms answer 0 or 1 even for NULL.
  expectCases(this,
              {
                  {"NULL AND 0", "i:0"},
                  {"NULL AND 1", "NULL"},
                  {"0 AND NULL", "i:0"},
                  {"NULL OR 1", "i:1"},
                  {"NULL OR 0", "NULL"},
                  {"NOT NULL", "NULL"},
                  {"NOT 0", "i:1"},
                  {"NOT 'abc'", "i:1"},
                  {"1 = NULL", "NULL"},
                  {"NULL <> NULL", "NULL"},
                  {"NULL IS NULL", "i:1"},
                  {"1 ISNULL", "i:0"},
                  {"NULL NOTNULL", "i:0"},
                  {"1 IS NOT NULL", "i:1"},
                  {"NULL + 1", "NULL"},
                  {"NULL || 'a'", "NULL"},
                  {"-NULL", "NULL"},
                  {"~NULL", "NULL"},
              },
              [&](const char *z) { return value(z); });
}

TEST_F(ExprCode, ArithmeticBitwiseAndConcat) {
  // Integer division truncates toward zero and the remainder takes the sign of the left operand:
  // -7 = 3 * -2 - 1, hence -1. The right shift keeps the sign, so -16 >> 2 is -4. Text operands
  // become the number they start with, integer or real as written: '3' + 4 is i:7, '1.5' * 3 is
  // r:4.5.
  expectCases(this,
              {
                  {"1 + 2 * 3", "i:7"},
                  {"7 / 2", "i:3"},
                  {"7.0 / 2", "r:3.5"},
                  {"-7 % 3", "i:-1"},
                  {"1 / 0", "NULL"},
                  {"'3' + 4", "i:7"},
                  {"'1.5' * 3", "r:4.5"},
                  {"'abc' + 1", "i:1"},
                  {"6 & 3", "i:2"},
                  {"6 | 3", "i:7"},
                  {"1 << 3", "i:8"},
                  {"-16 >> 2", "i:-4"},
                  {"~5", "i:-6"},
                  {"'ab' || 1 || 2.5", "t:ab12.5"},
                  {"-(2 - 5)", "i:3"},
                  {"+'x'", "t:x"},
              },
              [&](const char *z) { return value(z); });
}

TEST_F(ExprCode, LiteralsAtTheIntegerLimits) {
  // The digits 9223372036854775808 alone are one past the largest integer and become a real. With
  // a minus in front they are the smallest integer, so the sign must be taken together with the
  // literal; negating afterwards would give a real. One further down, -9223372036854775809 is a
  // real again.
  expectCases(this,
              {
                  {"2147483647", "i:2147483647"},
                  {"2147483648", "i:2147483648"},
                  {"-2147483648", "i:-2147483648"},
                  {"9223372036854775807", "i:9223372036854775807"},
                  {"-9223372036854775808", "i:-9223372036854775808"},
                  {"9223372036854775808", "r:9.22337203685478e+18"},
                  {"-9223372036854775809", "r:-9.22337203685478e+18"},
                  {"-1.5", "r:-1.5"},
                  {"1e3", "r:1000.0"},
                  {"x'4142'", "b:4142"},
                  {"x''", "b:"},
                  {"'it''s'", "t:it's"},
              },
              [&](const char *z) { return value(z); });
}

// Literals have no affinity, so a number and a text never compare equal;
// numbers sort before texts and texts before blobs.
TEST_F(ExprCode, ComparisonsOfLiterals) {
  // '2' < '10' is 0 because texts compare byte by byte and '2' sorts after '1', while the numbers
  // 2 < 10 give 1. In 2 > 1 = 1 the > binds tighter, so it reads (2 > 1) = 1.
  expectCases(this,
              {
                  {"1 = 1.0", "i:1"},
                  {"1 = '1'", "i:0"},
                  {"'2' < '10'", "i:0"},
                  {"2 < 10", "i:1"},
                  {"1 < 'a'", "i:1"},
                  {"'zzz' < x'00'", "i:1"},
                  {"'abc' = 'ABC'", "i:0"},
                  {"'abc' >= 'abc'", "i:1"},
                  {"2 > 1 = 1", "i:1"},
                  {"x'01' = x'01'", "i:1"},
              },
              [&](const char *z) { return value(z); });
}

TEST_F(ExprCode, CastToEveryAffinity) {
  // FLOATING POINT yields an integer because the type name contains INT, inside POINT, and that
  // decides before FLOA is considered. A number cast to BLOB goes through its text: 1 becomes '1',
  // the byte 31 in hex.
  expectCases(this,
              {
                  {"CAST('12abc' AS INTEGER)", "i:12"},
                  {"CAST(1.9 AS INT)", "i:1"},
                  {"CAST(x'41' AS TEXT)", "t:A"},
                  {"CAST(12 AS VARCHAR(10))", "t:12"},
                  {"CAST(1 AS BLOB)", "b:31"},
                  {"CAST('1.5' AS REAL)", "r:1.5"},
                  {"CAST(3 AS DOUBLE PRECISION)", "r:3.0"},
                  {"CAST('12' AS NUMERIC)", "i:12"},
                  {"CAST('7' AS FLOATING POINT)", "i:7"},
                  {"CAST(NULL AS TEXT)", "NULL"},
              },
              [&](const char *z) { return value(z); });
}

TEST_F(ExprCode, CaseWithAndWithoutOperand) {
  // With an operand, each WHEN is compared as by =, so NULL does not match WHEN NULL and the ELSE
  // value 0 results. Without one, each WHEN is a condition, and both NULL and 'x' (0 as a number)
  // fail it. When nothing matches and there is no ELSE, the result is NULL.
  expectCases(this,
              {
                  {"CASE 1 WHEN 1 THEN 'a' ELSE 'b' END", "t:a"},
                  {"CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", "t:b"},
                  {"CASE 3 WHEN 1 THEN 'a' END", "NULL"},
                  {"CASE NULL WHEN NULL THEN 1 ELSE 0 END", "i:0"},
                  {"CASE 'A' WHEN 'a' THEN 1 ELSE 0 END", "i:0"},
                  {"CASE WHEN NULL THEN 1 END", "NULL"},
                  {"CASE WHEN 0 THEN 1 WHEN 1 THEN 2 ELSE 3 END", "i:2"},
                  {"CASE WHEN 'x' THEN 1 ELSE 2 END", "i:2"},
              },
              [&](const char *z) { return value(z); });
}

TEST_F(ExprCode, Between) {
  // The range test behaves like x >= low AND x <= high, including its NULL rules. For 2 BETWEEN
  // NULL AND 1 the second half is false, so the whole is 0; with an upper bound of 3 it is NULL
  // AND 1, which is NULL.
  expectCases(this,
              {
                  {"2 BETWEEN 1 AND 3", "i:1"},
                  {"3 BETWEEN 1 AND 3", "i:1"},
                  {"4 BETWEEN 1 AND 3", "i:0"},
                  {"5 NOT BETWEEN 1 AND 3", "i:1"},
                  {"NULL BETWEEN 1 AND 3", "NULL"},
                  {"2 BETWEEN NULL AND 1", "i:0"},
                  {"2 BETWEEN NULL AND 3", "NULL"},
                  {"'b' BETWEEN 'a' AND 'c'", "i:1"},
              },
              [&](const char *z) { return value(z); });
}

// IN over lists follows three-valued logic: not found with a NULL in the
// list is NULL, so NOT IN is never true then; a NULL tested value is NULL
// except against an empty list.
TEST_F(ExprCode, InListUnderThreeValuedLogic) {
  // A match wins over a NULL elsewhere in the list: 2 IN (1, 2, NULL) is 1. Members are compared
  // without conversion, so the text '1' does not match 1, but 1.0 does because numbers compare by
  // value.
  expectCases(this,
              {
                  {"1 IN (1, 2)", "i:1"},
                  {"3 IN (1, 2)", "i:0"},
                  {"1 IN (2, NULL)", "NULL"},
                  {"1 NOT IN (2, NULL)", "NULL"},
                  {"2 IN (1, 2, NULL)", "i:1"},
                  {"2 NOT IN (1, 2, NULL)", "i:0"},
                  {"NULL IN (1)", "NULL"},
                  {"NULL NOT IN (1)", "NULL"},
                  {"NULL IN ()", "i:0"},
                  {"NULL NOT IN ()", "i:1"},
                  {"1 IN ()", "i:0"},
                  {"'1' IN (1)", "i:0"},
                  {"1.0 IN (1)", "i:1"},
                  {"'a' IN ('A', 'a')", "i:1"},
              },
              [&](const char *z) { return value(z); });
}

// Longer lists go through an ephemeral index; the answers must not change.
TEST_F(ExprCode, InLongListThroughAnIndex) {
  // An index lookup says only whether the key was found. The case of 9 against a list ending in
  // NULL checks that a miss is still turned into NULL, not 0, and '1' checks that the key is not
  // converted to a number on the way in.
  expectCases(this,
              {
                  {"5 IN (1, 2, 3, 4, 5, 6, 7, 8)", "i:1"},
                  {"9 IN (1, 2, 3, 4, 5, 6, 7, 8)", "i:0"},
                  {"9 IN (1, 2, 3, 4, 5, 6, 7, NULL)", "NULL"},
                  {"9 NOT IN (1, 2, 3, 4, 5, 6, 7, NULL)", "NULL"},
                  {"NULL IN (1, 2, 3, 4, 5, 6, 7, 8)", "NULL"},
                  {"'1' IN (1, 2, 3, 4, 5, 6, 7, 8)", "i:0"},
              },
              [&](const char *z) { return value(z); });
}

TEST_F(ExprCode, FunctionsAndInfixCalls) {
  // length() counts characters of a text but bytes of a blob, giving 3 + 2. With ESCAPE '!', the
  // pattern 'a!%' means a literal percent sign. max() with several arguments is an ordinary
  // function here, not an aggregate.
  expectCases(this,
              {
                  {"abs(-3)", "i:3"},
                  {"coalesce(NULL, NULL, 'z')", "t:z"},
                  {"length('abc') + length(x'0102')", "i:5"},
                  {"'a' LIKE 'A'", "i:1"},
                  {"'a' NOT LIKE 'A'", "i:0"},
                  {"'a' GLOB 'A'", "i:0"},
                  {"'a%' LIKE 'a!%' ESCAPE '!'", "i:1"},
                  {"max(1, 5, 3)", "i:5"},
                  {"typeof(1.5)", "t:real"},
              },
              [&](const char *z) { return value(z); });
}

TEST_F(ExprCode, ParametersOfEveryForm) {
  ExprOptions opt;
  opt.bind = [](brimla3_stmt *pStmt) {
    // The count is the highest number in use, not the number of distinct parameters: nothing
    // refers to 4, yet it counts and can be bound.
    ASSERT_EQ(brimla3_bind_parameter_count(pStmt), 7);
    EXPECT_EQ(brimla3_bind_parameter_index(pStmt, ":a"), 3);
    EXPECT_EQ(brimla3_bind_parameter_index(pStmt, "@b"), 6);
    EXPECT_EQ(brimla3_bind_parameter_index(pStmt, "$c"), 7);
    EXPECT_STREQ(brimla3_bind_parameter_name(pStmt, 2), "?2");
    // Each parameter is bound to ten times its number, so the result row shows directly which
    // number each expression read; 40 must not appear.
    for (int i = 1; i <= 7; i++) brimla3_bind_int(pStmt, i, i * 10);
  };
  // ? is 1, ?2 is 2, :a is 3, ?5 is 5, the second :a reuses 3, @b is 6 and
  // $c is 7.
  ExprRun run = runExprs(db, "?, ?2, :a, ?5, :a, @b, $c", opt);
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.stepRc, BRIMLA_ROW);
  EXPECT_EQ(run.row, (std::vector<std::string>{"i:10", "i:20", "i:30", "i:50", "i:30", "i:60",
                                               "i:70"}));
  // An unbound parameter is NULL.
  EXPECT_EQ(value("? IS NULL"), "i:1");
}

TEST_F(ExprCode, ParameterNumberLimits) {
  EXPECT_EQ(value("?1000"), "error: parse: variable number must be between ?1 and ?999");
  EXPECT_EQ(value("?0"), "error: parse: variable number must be between ?1 and ?999");
  EXPECT_EQ(value("?999 IS NULL"), "i:1");
  // ?999 takes the last permitted number, so the next parameter, whether a plain ? or a new name,
  // would need 1000 and is refused.
  ExprRun tooMany = runExprs(db, "?999, ?", {});
  EXPECT_EQ(tooMany.error, "parse: too many SQL variables");
  tooMany = runExprs(db, "?999, :name", {});
  EXPECT_EQ(tooMany.error, "parse: too many SQL variables");
  // Parameter numbers continue after the highest one used so far.
  ExprRun run = runExprs(db, "?5, ?", {});
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.row, (std::vector<std::string>{"NULL", "NULL"}));
}

TEST_F(ExprCode, CollationOfAnOperandDecidesTheComparison) {
  CollSeq *pNocase = brimla3CollSeqFind(db, BRIMLA_UTF8, "NOCASE", -1, 0);
  CollSeq *pRtrim = brimla3CollSeqFind(db, BRIMLA_UTF8, "RTRIM", -1, 0);
  ASSERT_NE(pNocase, nullptr);
  ASSERT_NE(pRtrim, nullptr);
  // Attaches an explicit collation to the left (or right) operand of the
  // first result expression, as COLLATE would.
  auto collate = [](CollSeq *pColl, bool right) {
    ExprOptions opt;
    // The captures are by value because this hook runs inside value(), after collate has returned
    // and its parameters are gone.
    opt.beforeResolve = [pColl, right](ExprList *pList) {
      ExprNode *p = pList->a[0].pExpr;
      if (p->op == TK_NOT) p = p->pLeft;
      ExprNode *pSide = right ? p->pRight : p->pLeft;
      // For IN, CASE and BETWEEN the tested value is always the left child, so the right argument
      // has no effect for them.
      if (p->op == TK_IN || p->op == TK_CASE || p->op == TK_BETWEEN) pSide = p->pLeft;
      pSide->pColl = pColl;
      pSide->flags |= EP_ExplicitCollation;
    };
    return opt;
  };
  EXPECT_EQ(value("'abc' = 'ABC'", collate(pNocase, false)), "i:1");
  EXPECT_EQ(value("'abc' = 'ABC'", collate(pNocase, true)), "i:1");
  // Under plain byte order 'a' sorts after 'A' and this would be 0; ignoring case, the third
  // letters decide, c before d.
  EXPECT_EQ(value("'abc' < 'ABD'", collate(pNocase, false)), "i:1");
  EXPECT_EQ(value("'abc' = 'abc   '", collate(pRtrim, false)), "i:1");
  // RTRIM ignores only spaces at the very end; here an x follows them, so they count.
  EXPECT_EQ(value("'abc' = 'abc  x'", collate(pRtrim, false)), "i:0");
  EXPECT_EQ(value("'A' IN ('x', 'a')", collate(pNocase, false)), "i:1");
  EXPECT_EQ(value("'B' BETWEEN 'a' AND 'c'", collate(pNocase, false)), "i:1");
  EXPECT_EQ(value("CASE 'A' WHEN 'a' THEN 1 ELSE 0 END", collate(pNocase, false)), "i:1");
}

TEST_F(ExprCode, ErrorsOfResolutionAndCode) {
  // Backquotes always make a name, so `x` fails as a missing column, whereas a double-quoted "x"
  // that matches no column falls back to the text x.
  expectCases(this,
              {
                  {"nosuch(1)", "error: no such function: nosuch"},
                  {"abs(1, 2)", "error: wrong number of arguments to function abs()"},
                  {"coalesce(1)", "error: wrong number of arguments to function coalesce()"},
                  {"count(*)", "error: misuse of aggregate function count()"},
                  {"RAISE(ABORT, 'boom')",
                   "error: RAISE() may only be used within a trigger-program"},
                  {"x", "error: no such column: x"},
                  {"t.x", "error: no such column: t.x"},
                  {"d.t.x", "error: no such column: d.t.x"},
                  {"`x`", "error: no such column: x"},
                  {"\"x\"", "t:x"},
              },
              [&](const char *z) { return value(z); });
  // An aggregate that resolution allowed but no aggregate bookkeeping took:
  // reported with the call's text.
  ExprOptions allow;
  allow.allowAgg = true;
  EXPECT_EQ(value("count(*)", allow), "error: misuse of aggregate: count(*)");
  // Allowing aggregates covers the outer max() only. An aggregate inside another's argument is
  // still refused, with the same wording resolution uses for count() above.
  EXPECT_EQ(value("max(min(1))", allow), "error: misuse of aggregate function min()");
}

// A subquery result lives in its own register: coded once, the node keeps
// pointing at it, and a second coding of the same node emits nothing more.
TEST_F(ExprCode, CodeExprCachedTurnsTheNodeIntoARegister) {
  std::string err = withParsedSelect("SELECT 1 + 2", [&](ExprParsed &parsed) {
    // The context is built by hand, so the program and any error message belong to this test and
    // are released at the end of the lambda. The checks in between are EXPECTs, which do not
    // return early and skip that.
    ParseContext ctx{};
    ctx.db = db;
    ctx.pVdbe = brimla3VdbeCreate(db);
    ExprNode *p = parsed.pSelect->pEList->a[0].pExpr;
    const int target = ++ctx.nMem;
    brimla3CodeExprCached(&ctx, p, target);
    EXPECT_EQ(p->op, TK_REGISTER_REF);
    const int nOp = brimla3VdbeCurrentAddr(ctx.pVdbe);
    // The second call asks for target but gets the node's own register, so a caller must use the
    // returned register and not assume the one it asked for. The unchanged program address below
    // shows that no instruction was added.
    EXPECT_EQ(brimla3CodeExpr(&ctx, p, target), p->iTable);
    EXPECT_EQ(brimla3VdbeCurrentAddr(ctx.pVdbe), nOp);
    EXPECT_NE(p->iTable, target);
    brimla3VdbeDelete(ctx.pVdbe);
    brimla3_free(ctx.zErrMsg);
  });
  EXPECT_EQ(err, "");
}

// These functions are exercised on a zeroed context with no database or program. New registers are
// numbered upward from 1 through nMem; given-back ones are reused first. Single registers and runs
// are cached separately.
TEST(TempRegisters, CacheRulesAndRanges) {
  ParseContext ctx{};
  const int a = brimla3TempRegTake(&ctx);
  const int b = brimla3TempRegTake(&ctx);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  brimla3TempRegGive(&ctx, b);
  brimla3TempRegGive(&ctx, 0);  // never cached
  // Had 0 been cached it would turn up in one of these two takes. Instead the first reuses 2 and
  // the second, with the cache empty, allocates 3.
  EXPECT_EQ(brimla3TempRegTake(&ctx), b);
  EXPECT_EQ(brimla3TempRegTake(&ctx), 3);
  // At most 8 registers are kept.
  for (int r = 10; r < 20; r++) brimla3TempRegGive(&ctx, r);
  // The cache was empty before the loop, so of the ten registers offered, 10 to 19, eight are kept
  // and the other two are simply not reused.
  EXPECT_EQ(ctx.nTempReg, 8);

  // The cached single registers are not drawn on for a run: four new ones, 4 to 7, follow the 3
  // allocated so far.
  const int run = brimla3TempRangeTake(&ctx, 4);
  EXPECT_EQ(run, 4);
  EXPECT_EQ(ctx.nMem, 7);
  brimla3TempRangeGive(&ctx, run, 4);
  EXPECT_EQ(brimla3TempRangeTake(&ctx, 3), run);       // from the front of the cached run
  const int nMemBefore = ctx.nMem;
  EXPECT_EQ(brimla3TempRangeTake(&ctx, 2), nMemBefore + 1);  // too short: new registers
  brimla3TempRangeGive(&ctx, 100, 1);                  // shorter than the cached one: ignored
  // Taking three of the four registers left only 7 (4 + 3) in the cache. Neither the request for
  // two nor the offer of the single register 100 displaces it.
  EXPECT_EQ(ctx.iRangeReg, run + 3);
}

}  // namespace

namespace {

// Through the public interface: a WHERE or result expression 100000 levels
// deep is refused with the depth message, not a crash.
TEST(ExprDepth, PrepareRefusesTreesFarDeeperThanTheStack) {
  brimla3 *db = nullptr;
  ASSERT_EQ(brimla3_open(":memory:", &db), BRIMLA_OK);
  ASSERT_EQ(brimla3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), BRIMLA_OK);
  std::string chain = "1";
  chain.reserve(200010);
  // Addition groups to the left, so every "+1" puts one more level on top of the tree: 100000
  // terms in 199999 characters, which the reserve above covers.
  for (int i = 1; i < 100000; i++) chain += "+1";
  // The deep expression is placed as a result column, in a WHERE clause, and in the WHERE clause
  // of a nested subquery, so that the limit is checked in each position.
  for (const std::string &sql :
       {"SELECT " + chain, "SELECT x FROM t WHERE " + chain + " > 0",
        "SELECT x FROM t WHERE x IN (SELECT x FROM t WHERE " + chain + ")"}) {
    brimla3_stmt *pStmt = nullptr;
    EXPECT_EQ(brimla3_prepare_v2(db, sql.c_str(), -1, &pStmt, nullptr), BRIMLA_ERROR);
    EXPECT_EQ(pStmt, nullptr);
    EXPECT_STREQ(brimla3_errmsg(db), "Expression tree is too large (maximum depth 1000)");
  }
  brimla3_close(db);
}

}  // namespace

namespace {

// Every allocation of resolution and code generation failing in turn: each
// run ends in "nomem" or the right row, and nothing leaks.
TEST_F(ExprCode, ExhaustedMemoryDuringResolutionAndCode) {
  // The list mixes constructs that allocate differently: a long IN list, function calls,
  // concatenation, a cast and a short IN list. 9 is not found in a list holding NULL, so the CASE
  // condition is NULL and ELSE gives '3y'.
  const char *zList =
      "CASE WHEN 9 IN (1, 2, 3, 4, 5, 6, 7, NULL) THEN 'x' ELSE abs(-3) || 'y' END, "
      "2 BETWEEN 1 AND 3, CAST('5' AS INTEGER) + 1, 'a' LIKE 'A', 3 IN (1, 2, 3), -(2.5)";
  const std::vector<std::string> expected = {"t:3y", "i:1", "i:6", "i:1", "i:1", "r:-2.5"};
  int nNomem = 0;
  // The failing allocation moves one further on each round. Once nth lies beyond the last
  // allocation a run makes, that run succeeds, its row is checked and the loop ends.
  for (int nth = 1; nth < 1000; nth++) {
    const brimla3_int64 nUsed = brimla3_memory_used();
    ExprOptions opt;
    opt.faultNth = nth;
    ExprRun run = runExprs(db, zList, opt);
    // Compared before the result is looked at, so that failed runs and the successful one are both
    // held to giving back all they took.
    EXPECT_EQ(brimla3_memory_used(), nUsed) << "allocation " << nth;
    if (run.error == "nomem") {
      nNomem++;
      continue;
    }
    ASSERT_EQ(run.error, "") << "allocation " << nth;
    EXPECT_EQ(run.row, expected);
    break;
  }
  // Guards against a fault that never fires: the first run would then succeed and the loop would
  // end having tested nothing.
  EXPECT_GT(nNomem, 5);
}

}  // namespace
