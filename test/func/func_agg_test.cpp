// The aggregates: steps over rows of arguments, then the final callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "func/func_int.h"
#include "func_harness.h"
#include "util/ctype.h"

namespace {

// Drives aggregate step and final callbacks over small sets of rows and compares the rendered
// result with an expected string such as "i:3" or "error:integer overflow". RunAgg builds the rows
// in a fresh FuncHarness, feeds them through the step, then the final, and renders the outcome.
// RunAggOn sits on top and decodes strings into single-argument rows, while tests that need no
// argument or two per row call RunAgg directly. No accumulator outlives its run, so the cases do
// not depend on each other.
typedef void (*StepFn)(brimla3_context *, int, brimla3_value **);
typedef void (*FinalFn)(brimla3_context *);

struct AggFns {
  StepFn step;
  FinalFn final;
};
// Sum, total and avg share one step and differ only in the final, so a change to the step's
// accumulated state has to suit all three.
const AggFns kSum = {brimla3AggSumStep, brimla3AggSumFinal};
const AggFns kTotal = {brimla3AggSumStep, brimla3AggTotalFinal};
const AggFns kAvg = {brimla3AggSumStep, brimla3AggAvgFinal};
const AggFns kCount = {brimla3AggCountStep, brimla3AggCountFinal};
const AggFns kMinMax = {brimla3AggMinMaxStep, brimla3AggMinMaxFinal};
const AggFns kConcat = {brimla3AggGroupConcatStep, brimla3AggGroupConcatFinal};

// Runs one aggregate over single-argument rows built by `make`.
template <typename MakeRow>
std::string RunAgg(const AggFns &fns, int nRow, MakeRow make, void *pUser = nullptr,
                   CollSeq *pColl = nullptr) {
  // Owns the Values that the row pointers refer to, so it has to outlive the Aggregate call.
  FuncHarness h;
  std::vector<std::vector<Value *>> rows;
  for (int i = 0; i < nRow; i++) rows.push_back(make(h, i));
  h.Aggregate(fns.step, fns.final, rows, pUser, pColl);
  return FuncResultString(h);
}

// Rows from a list of coded values: "i:5", "r:1.5", "t:x", "NULL".
std::string RunAggOn(const AggFns &fns, const std::vector<std::string> &values,
                     void *pUser = nullptr, CollSeq *pColl = nullptr) {
  return RunAgg(
      fns, (int)values.size(),
      [&](FuncHarness &h, int i) -> std::vector<Value *> {
        const std::string &s = values[i];
        // Tested before the prefixes, since "NULL" has no "x:" form to decode.
        if (s == "NULL") return {h.Null()};
        if (s[0] == 'i') return {h.Int(std::stoll(s.substr(2)))};
        if (s[0] == 'r') return {h.Real(std::stod(s.substr(2)))};
        // The bytes after the prefix are taken as they stand, not as hex: "x:z" is the single byte
        // 7A.
        if (s[0] == 'x') return {h.Blob(s.substr(2))};
        return {h.Text(s.substr(2))};
      },
      pUser, pColl);
}

// An integer overflow sticks: max, 1, -1 fails although the exact total fits, while max, -1, 1
// never leaves the range. Once a real has been seen the sum is a real, so 0.5, max, 1 gives 2^63
// as a double instead of an error. Total turns the same overflow into a real.
TEST(FuncAgg, SumTotalAvg) {
  struct Case {
    const AggFns *fns;
    std::vector<std::string> rows;
    std::string expected;
  } cases[] = {
      {&kSum, {"i:1", "i:2"}, "i:3"},
      {&kSum, {"i:1", "r:2.0"}, "r:3"},
      {&kSum, {"i:1", "NULL", "t:12"}, "i:13"},      // '12' counts as an integer
      {&kSum, {"t:1.5", "i:1"}, "r:2.5"},
      {&kSum, {"t:abc", "i:1"}, "r:1"},              // a non-number text adds 0.0
      {&kSum, {}, "NULL"},
      {&kSum, {"NULL", "NULL"}, "NULL"},
      {&kSum, {"i:9223372036854775807", "i:1"}, "error:integer overflow"},
      {&kSum, {"i:-9223372036854775808", "i:-1"}, "error:integer overflow"},
      {&kSum, {"i:9223372036854775807", "i:1", "i:-1"}, "error:integer overflow"},
      {&kSum, {"i:9223372036854775807", "i:-1", "i:1"}, "i:9223372036854775807"},
      {&kSum, {"r:0.5", "i:9223372036854775807", "i:1"}, "r:9.2233720368547758e+18"},
      {&kTotal, {}, "r:0"},
      {&kTotal, {"NULL"}, "r:0"},
      {&kTotal, {"i:9223372036854775807", "i:1"}, "r:9.2233720368547758e+18"},
      {&kTotal, {"i:1", "i:2"}, "r:3"},
      {&kAvg, {}, "NULL"},
      {&kAvg, {"NULL"}, "NULL"},
      {&kAvg, {"i:1", "i:2", "NULL"}, "r:1.5"},
      {&kCount, {}, "i:0"},
      {&kCount, {"i:1", "NULL", "t:", "NULL"}, "i:2"},
  };
  for (const Case &c : cases) {
    std::string rows;
    for (const std::string &r : c.rows) rows += r + " ";
    EXPECT_EQ(c.expected, RunAggOn(*c.fns, c.rows)) << rows;
  }
}

// With empty rows the step gets an argument count of 0 and counts rows; with one argument it skips
// NULLs.
TEST(FuncAgg, CountWithoutArgument) {
  EXPECT_EQ("i:4", RunAgg(kCount, 4, [](FuncHarness &, int) { return std::vector<Value *>{}; }));
}

int NocaseCmp(void *, int n1, const void *z1, int n2, const void *z2) {
  int n = n1 < n2 ? n1 : n2;
  int r = brimla3StrNICmp((const char *)z1, (const char *)z2, n);
  // When the shared prefix ties, the shorter text sorts first: "a" against "AB" gives 1 - 2 = -1.
  return r ? r : n1 - n2;
}

TEST(FuncAgg, MinMax) {
  // One step and final pair serves both directions; a null user data pointer selects min and a
  // non-null one max.
  void *kMin = nullptr;
  void *kMax = (void *)1;
  // Mixed types order as NULL < numbers < texts < blobs; NULLs are skipped.
  std::vector<std::string> mixed = {"NULL", "t:b", "i:10", "x:z", "r:2.5", "NULL", "t:a"};
  EXPECT_EQ("r:2.5", RunAggOn(kMinMax, mixed, kMin));
  EXPECT_EQ("b:7A", RunAggOn(kMinMax, mixed, kMax));
  EXPECT_EQ("NULL", RunAggOn(kMinMax, {"NULL", "NULL"}, kMax));
  EXPECT_EQ("NULL", RunAggOn(kMinMax, {}, kMin));
  // Of equal values the first is kept.
  EXPECT_EQ("i:1", RunAggOn(kMinMax, {"i:1", "r:1.0"}, kMin));
  EXPECT_EQ("i:1", RunAggOn(kMinMax, {"i:1", "r:1.0"}, kMax));
  // The collation the compiler hands over decides among texts.
  CollSeq nocase = {(char *)"NOCASE", BRIMLA_UTF8, COLL_NOCASE, nullptr, NocaseCmp, nullptr};
  // Without a collation bytes decide: 'a' (0x61) is above 'B' (0x42).
  EXPECT_EQ("t:a", RunAggOn(kMinMax, {"t:a", "t:B"}, kMax));
  EXPECT_EQ("t:B", RunAggOn(kMinMax, {"t:a", "t:B"}, kMax, &nocase));
  // A long text kept across steps survives the rows it came from.
  std::string longText(200, 'q');
  // 'q' sorts after 'a' and 'b', so the middle row wins and must be held through the third step.
  EXPECT_EQ("t:" + longText, RunAggOn(kMinMax, {"t:a", "t:" + longText, "t:b"}, kMax));
}

TEST(FuncAgg, GroupConcat) {
  EXPECT_EQ("t:a,b", RunAggOn(kConcat, {"t:a", "NULL", "t:b"}));
  EXPECT_EQ("t:a", RunAggOn(kConcat, {"t:", "t:a"}));  // no separator while empty
  EXPECT_EQ("t:a,,b", RunAggOn(kConcat, {"t:a", "t:", "t:b"}));
  EXPECT_EQ("t:1,2.5", RunAggOn(kConcat, {"i:1", "r:2.5"}));
  // Empty texts alone give an empty text, not the NULL that rows of only NULLs give.
  EXPECT_EQ("t:", RunAggOn(kConcat, {"t:", "t:"}));
  EXPECT_EQ("NULL", RunAggOn(kConcat, {"NULL"}));
  EXPECT_EQ("NULL", RunAggOn(kConcat, {}));

  auto withSep = [](const char *sep) {
    return [sep](FuncHarness &h, int i) -> std::vector<Value *> {
      // Indexed by row number, so withSep supports at most three rows.
      static const char *const kVals[] = {"a", "b", "c"};
      return {h.Text(kVals[i]), sep ? h.Text(sep) : h.Null()};
    };
  };
  EXPECT_EQ("t:a-b-c", RunAgg(kConcat, 3, withSep("-")));
  EXPECT_EQ("t:a, b, c", RunAgg(kConcat, 3, withSep(", ")));
  EXPECT_EQ("t:abc", RunAgg(kConcat, 3, withSep(nullptr)));  // NULL separator adds nothing
  EXPECT_EQ("t:abc", RunAgg(kConcat, 3, withSep("")));

  // Many rows: the builder grows on the heap.
  std::string expected;
  // Gives 6890 digits plus 1999 commas, 8889 bytes in total.
  for (int i = 0; i < 2000; i++) expected += (i ? "," : "") + std::to_string(i);
  EXPECT_EQ("t:" + expected, RunAgg(kConcat, 2000, [](FuncHarness &h, int i) {
              return std::vector<Value *>{h.Int(i)};
            }));
}

}  // namespace
