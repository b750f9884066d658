// Allocation failures inside the functions: every failure of the Nth
// allocation either leaves the right answer or reports "out of memory"
// (result error BRIMLA_NOMEM or the connection's mallocFailed), never a
// crash, a leak or a wrong result.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "func/func.h"
#include "func/func_int.h"
#include "func_harness.h"
#include "util/mem.h"

namespace {

// Builds the arguments of one call (before injection starts) and answers
// the call itself.
typedef std::function<std::function<void()>(FuncHarness &)> FaultPrepare;

struct FaultCase {
  const char *name;
  FaultPrepare prepare;
  std::string expected;
};

// Runs the call with the Nth allocation failing, for N = 1 until a run sees
// no injected failure at all. Answers the number of runs that failed.
int RunWithFaults(const FaultCase &c) {
  for (int nth = 1; nth < 100; nth++) {
    FuncHarness h;
    std::function<void()> call = c.prepare(h);
    brimla3FaultSimConfig(nth, 0);
    call();
    int nFail = brimla3FaultSimFailureCount();
    brimla3FaultSimConfig(0, 0);
    bool failed = h.errCode() == BRIMLA_NOMEM || h.db().mallocFailed;
    if (!failed) {
      EXPECT_EQ(c.expected, FuncResultString(h)) << c.name << " failing allocation " << nth;
    }
    if (nFail == 0) return nth - 1;
    EXPECT_TRUE(failed) << c.name << ": allocation " << nth << " failed unnoticed";
  }
  ADD_FAILURE() << c.name << ": too many allocations";
  return 0;
}

TEST(FuncFaults, ScalarsAndAggregates) {
  const std::string longText(100, 'x');
  std::string concat;
  for (int i = 0; i < 20; i++) concat += (i ? "," : "") + longText;
  void *pLike = const_cast<PatternInfo *>(&brimla3LikeInfoNorm);
  const FaultCase cases[] = {
      {"upper",
       [&](FuncHarness &h) {
         Value *a = h.Text(longText);
         return [&h, a] { h.Call(brimla3FuncUpper, {a}); };
       },
       "t:" + std::string(100, 'X')},
      {"hex",
       [](FuncHarness &h) {
         Value *a = h.Text("abc");
         return [&h, a] { h.Call(brimla3FuncHex, {a}); };
       },
       "t:616263"},
      {"quote",
       [](FuncHarness &h) {
         Value *a = h.Text("it's");
         return [&h, a] { h.Call(brimla3FuncQuote, {a}); };
       },
       "t:'it''s'"},
      {"replace",
       [&](FuncHarness &h) {
         Value *a = h.Text(longText), *b = h.Text("x"), *c = h.Text("yz");
         return [&h, a, b, c] { h.Call(brimla3FuncReplace, {a, b, c}); };
       },
       "t:" + [] { std::string r; for (int i = 0; i < 100; i++) r += "yz"; return r; }()},
      {"trim",
       [](FuncHarness &h) {
         Value *a = h.Text("xyaxy"), *b = h.Text("xy");
         return [&h, a, b] { h.Call(brimla3FuncTrim, {a, b}, (void *)3); };
       },
       "t:a"},
      {"substr",
       [&](FuncHarness &h) {
         Value *a = h.Text(longText), *b = h.Int(2);
         return [&h, a, b] { h.Call(brimla3FuncSubstr, {a, b}); };
       },
       "t:" + std::string(99, 'x')},
      {"like",
       [&](FuncHarness &h) {
         Value *a = h.Text("%b"), *b = h.Int(12345);
         return [&h, a, b, pLike] { h.Call(brimla3FuncLike, {a, b}, pLike); };
       },
       "i:0"},
      {"strftime",
       [](FuncHarness &h) {
         std::string fmt;
         for (int i = 0; i < 10; i++) fmt += "%Y-%m-%d|";
         Value *a = h.Text(fmt), *b = h.Text("2000-01-01");
         return [&h, a, b] { h.Call(brimla3FuncStrftime, {a, b}); };
       },
       "t:2000-01-01|2000-01-01|2000-01-01|2000-01-01|2000-01-01|2000-01-01|2000-01-01|"
       "2000-01-01|2000-01-01|2000-01-01|"},
      {"group_concat",
       [&](FuncHarness &h) {
         std::vector<std::vector<Value *>> rows;
         for (int i = 0; i < 20; i++) rows.push_back({h.Text(longText)});
         return [&h, rows] {
           h.Aggregate(brimla3AggGroupConcatStep, brimla3AggGroupConcatFinal, rows);
         };
       },
       "t:" + concat},
      {"max",
       [&](FuncHarness &h) {
         std::vector<std::vector<Value *>> rows = {{h.Text("a" + longText)},
                                                   {h.Text("b" + longText)}};
         return [&h, rows] {
           h.Aggregate(brimla3AggMinMaxStep, brimla3AggMinMaxFinal, rows, (void *)1);
         };
       },
       "t:b" + longText},
      {"sum",
       [](FuncHarness &h) {
         std::vector<std::vector<Value *>> rows = {{h.Int(2)}, {h.Text("3")}};
         return [&h, rows] { h.Aggregate(brimla3AggSumStep, brimla3AggSumFinal, rows); };
       },
       "i:5"},
  };
  int nInjected = 0;
  for (const FaultCase &c : cases) nInjected += RunWithFaults(c);
  EXPECT_GE(nInjected, 10);  // the injection reached the functions

  // randomblob: a failure is out of memory, a success has the asked length.
  for (int nth = 1; nth < 5; nth++) {
    FuncHarness h;
    Value *pN = h.Int(4);
    brimla3FaultSimConfig(nth, 0);
    h.Call(brimla3FuncRandomBlob, {pN});
    brimla3FaultSimConfig(0, 0);
    if (h.errCode() != BRIMLA_NOMEM && !h.db().mallocFailed) {
      EXPECT_EQ(4u, h.asBlob().size());
    }
  }
}

}  // namespace
