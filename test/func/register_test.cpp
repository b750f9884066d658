// Registration of the built-in functions, against a recording stand-in for
// the connection layer's function registry.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "api/connection.h"
#include "api/registry.h"
#include "compile/compile.h"
#include "func/func.h"
#include "func/func_int.h"
#include "parse/tokens.h"
#include "util/ctype.h"

namespace {

// Every definition the registration created, in creation order. Lookups
// find the newest definition with that name (any case) and exactly that
// argument count, which is all the registration relies on.
struct FakeRegistry {
  // A deque keeps the addresses of its elements when it grows at the end, so pointers handed out
  // by FakeFind stay valid during later registrations. Entry i of names belongs to entry i of
  // defs, and the two must grow together.
  std::deque<FunctionDef> defs;
  std::deque<std::string> names;
  std::vector<std::string> log;  // "name/nArg" per registration call
  int overloadResult = BRIMLA_OK;
  std::vector<std::string> overloads;
};
FakeRegistry *gRegistry = nullptr;

// Runs from the back so that the newest definition wins, and returns null when nothing fits.
// Comparing lengths first lets callers pass a name without a terminator: "LIKEx" with nName 4
// finds "like".
FunctionDef *FakeFind(const char *zName, int nName, int nArg) {
  for (size_t i = gRegistry->defs.size(); i-- > 0;) {
    const std::string &n = gRegistry->names[i];
    if ((int)n.size() == nName && brimla3StrNICmp(n.c_str(), zName, nName) == 0 &&
        gRegistry->defs[i].nArg == nArg) {
      return &gRegistry->defs[i];
    }
  }
  return nullptr;
}

}  // namespace

// A second registration with the same name and argument count updates the existing definition
// instead of adding one, so earlier pointers see the new callbacks and user data. The log still
// gets an entry for each call, which is what the order test compares.
int brimla3CreateFunc(Connection *, const char *zName, int nArg, int enc, void *pUserData,
                      void (*xFunc)(brimla3_context *, int, brimla3_value **),
                      void (*xStep)(brimla3_context *, int, brimla3_value **),
                      void (*xFinal)(brimla3_context *)) {
  EXPECT_EQ(BRIMLA_UTF8, enc);
  gRegistry->log.push_back(std::string(zName) + "/" + std::to_string(nArg));
  FunctionDef *pDef = FakeFind(zName, (int)strlen(zName), nArg);
  if (!pDef) {
    gRegistry->defs.emplace_back();
    gRegistry->names.emplace_back(zName);
    pDef = &gRegistry->defs.back();
    pDef->nArg = (int16_t)nArg;
    pDef->prefEnc = BRIMLA_UTF8;
  }
  // Cleared on each registration, so LIKE flags have to be set after this call to last.
  pDef->likeFlags = 0;
  pDef->pUserData = pUserData;
  pDef->xFunc = xFunc;
  pDef->xStep = xStep;
  pDef->xFinal = xFinal;
  return BRIMLA_OK;
}

// A pure lookup: it ignores its last argument, creates nothing and returns null for an unknown
// name.
FunctionDef *brimla3FunctionFind(Connection *, const char *zName, int nName, int nArg, uint8_t enc,
                                 int) {
  EXPECT_EQ(BRIMLA_UTF8, enc);
  return FakeFind(zName, nName, nArg);
}

// Registers a marker entry whose only purpose is to show in the log where this step runs; the
// callback is just some valid function.
void brimla3AlterFunctions(Connection *db) {
  brimla3CreateFunc(db, "brimla_rename_table", 2, BRIMLA_UTF8, nullptr, brimla3FuncTypeof,
                    nullptr, nullptr);
}
void brimla3AttachFunctions(Connection *db) {
  brimla3CreateFunc(db, "brimla_attach", 3, BRIMLA_UTF8, nullptr, brimla3FuncTypeof, nullptr,
                    nullptr);
}
// Records the request without adding a definition, so overloads are checked apart from the log.
extern "C" int brimla3_overload_function(brimla3 *, const char *zName, int nArg) {
  gRegistry->overloads.push_back(std::string(zName) + "/" + std::to_string(nArg));
  return gRegistry->overloadResult;
}

namespace {

class RegisterTest : public ::testing::Test {
 protected:
  void SetUp() override { gRegistry = &registry_; }
  void TearDown() override { gRegistry = nullptr; }
  FunctionDef *Find(const char *zName, int nArg) {
    return FakeFind(zName, (int)strlen(zName), nArg);
  }
  FakeRegistry registry_;
  Connection db_;
};

TEST_F(RegisterTest, OrderUserDataAndFlags) {
  Vfs vfs{};
  // Must be set before registration, because the date functions are expected to carry this pointer
  // as their user data.
  db_.pVfs = &vfs;
  brimla3RegisterBuiltinFunctions(&db_);

  // Built from the same tables the registration reads, so adding a row to a table needs no change
  // here. What is fixed is the order of the groups: scalars, the two markers, aggregates, date
  // functions, then like and glob.
  std::vector<std::string> expected;
  for (int i = 0; i < brimla3BuiltinScalarCount; i++) {
    expected.push_back(std::string(brimla3BuiltinScalars[i].zName) + "/" +
                       std::to_string(brimla3BuiltinScalars[i].nArg));
  }
  expected.push_back("brimla_rename_table/2");
  expected.push_back("brimla_attach/3");
  for (int i = 0; i < brimla3BuiltinAggregateCount; i++) {
    expected.push_back(std::string(brimla3BuiltinAggregates[i].zName) + "/" +
                       std::to_string(brimla3BuiltinAggregates[i].nArg));
  }
  for (int i = 0; i < brimla3BuiltinDateFuncCount; i++) {
    expected.push_back(std::string(brimla3BuiltinDateFuncs[i].zName) + "/" +
                       std::to_string(brimla3BuiltinDateFuncs[i].nArg));
  }
  expected.insert(expected.end(), {"like/2", "like/3", "glob/2"});
  EXPECT_EQ(expected, registry_.log);
  EXPECT_EQ(std::vector<std::string>{"MATCH/2"}, registry_.overloads);

  // User data: small numbers, the connection, the Vfs.
  EXPECT_EQ((void *)1, Find("max", -1)->pUserData);
  EXPECT_EQ((void *)3, Find("trim", 2)->pUserData);
  EXPECT_EQ(&db_, Find("last_insert_rowid", 0)->pUserData);
  EXPECT_EQ(&db_, Find("load_extension", 2)->pUserData);
  EXPECT_EQ(&vfs, Find("strftime", -1)->pUserData);
  EXPECT_EQ(&vfs, Find("current_date", 0)->pUserData);

  // The collation flag lands on exactly the flagged rows.
  for (const char *zName : {"typeof", "substr", "coalesce", "sum", "group_concat"}) {
    // Covers the variable-argument form -1 and counts 0 to 3; combinations that were never
    // registered are skipped.
    for (int nArg = -1; nArg <= 3; nArg++) {
      FunctionDef *pDef = Find(zName, nArg);
      if (pDef) {
        EXPECT_EQ(0, pDef->needCollSeq) << zName << "/" << nArg;
      }
    }
  }
  EXPECT_EQ(1, Find("min", -1)->needCollSeq);
  EXPECT_EQ(1, Find("min", 0)->needCollSeq);
  EXPECT_EQ(1, Find("max", 1)->needCollSeq);
  EXPECT_EQ(1, Find("ifnull", 2)->needCollSeq);
  EXPECT_EQ(1, Find("nullif", 2)->needCollSeq);
  // Rows without callbacks exist as definitions.
  EXPECT_FALSE(Find("coalesce", 1)->xFunc);

  // LIKE is case-insensitive by default.
  EXPECT_EQ(1, Find("like", 2)->likeFlags);
  // Only the two-argument form carries the flag, in line with brimla3LikeFunctionInfo, which turns
  // down three arguments.
  EXPECT_EQ(0, Find("like", 3)->likeFlags);
  EXPECT_EQ(3, Find("glob", 2)->likeFlags);
  EXPECT_EQ(&brimla3LikeInfoNorm, Find("like", 3)->pUserData);
  EXPECT_EQ(&brimla3GlobInfo, Find("glob", 2)->pUserData);
  EXPECT_EQ(0, db_.mallocFailed);
}

TEST_F(RegisterTest, CaseSensitiveLikeAndOverloadFailure) {
  // The failing overload step has to show up as mallocFailed on the connection, since registration
  // returns no code here.
  registry_.overloadResult = BRIMLA_NOMEM;
  brimla3RegisterBuiltinFunctions(&db_);
  EXPECT_EQ(1, db_.mallocFailed);

  // Switching the mode replaces the user data of both the two- and three-argument like, so the
  // ESCAPE form cannot keep the old case rule.
  brimla3RegisterLikeFunctions(&db_, 1);
  EXPECT_EQ(3, Find("like", 2)->likeFlags);
  EXPECT_EQ(&brimla3LikeInfoAlt, Find("like", 2)->pUserData);
  EXPECT_EQ(&brimla3LikeInfoAlt, Find("like", 3)->pUserData);
  // Switching back must restore flag and user data together; a flag of 1 beside the case-sensitive
  // matcher would describe the wrong behaviour.
  brimla3RegisterLikeFunctions(&db_, 0);
  EXPECT_EQ(1, Find("like", 2)->likeFlags);
  EXPECT_EQ(&brimla3LikeInfoNorm, Find("like", 2)->pUserData);
}

TEST_F(RegisterTest, IsLikeFunction) {
  brimla3RegisterBuiltinFunctions(&db_);
  // The two argument expressions stay empty; the test varies only their number, the name and the
  // node type.
  ExprListItem items[2] = {};
  ExprList args{};
  args.nExpr = 2;
  args.a = items;
  ExprNode call{};
  call.op = TK_FUNCTION_CALL;
  call.pList = &args;
  call.token.z = "LIKEx";  // the token's length, not a terminator, ends the name
  call.token.n = 4;

  int isNocase = -1;
  char aWc[3] = {0, 0, 0};
  ASSERT_EQ(1, brimla3IsLikeFunction(&db_, &call, &isNocase, aWc));
  EXPECT_EQ(1, isNocase);
  EXPECT_EQ('%', aWc[0]);
  EXPECT_EQ('_', aWc[1]);

  call.token.z = "glob";
  ASSERT_EQ(1, brimla3IsLikeFunction(&db_, &call, &isNocase, aWc));
  EXPECT_EQ(0, isNocase);
  EXPECT_EQ('[', aWc[2]);

  // From here each check breaks one condition: the name, then the argument count, then the node
  // type. The other fields are put back first so that a refusal has a single cause.
  call.token.z = "substr";
  call.token.n = 6;
  EXPECT_EQ(0, brimla3IsLikeFunction(&db_, &call, &isNocase, aWc));
  call.token.z = "like";
  call.token.n = 4;
  args.nExpr = 3;  // like() with an ESCAPE argument
  EXPECT_EQ(0, brimla3IsLikeFunction(&db_, &call, &isNocase, aWc));
  args.nExpr = 2;
  call.op = TK_STRING_LIT;
  EXPECT_EQ(0, brimla3IsLikeFunction(&db_, &call, &isNocase, aWc));
}

}  // namespace
