// The function and collation registries as the compiler sees them, and the
// affinity rules of declared types and comparisons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "api/api.h"
#include "compile/expr.h"
#include "util/mem.h"
#include "vm/value.h"

namespace {

void fnNoop(brimla3_context *, int, brimla3_value **) {}
void fnFinal(brimla3_context *) {}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(brimla3_open(":memory:", &db), BRIMLA_OK); }
  void TearDown() override { brimla3_close(db); }
  brimla3 *db = nullptr;
};

// Candidates score 4 for the exact count (1 for any count) plus 2 for the
// same encoding (1 for the other UTF-16 order); the first best one wins.
TEST_F(Registry, FunctionLookupByCountAndEncoding) {
  ASSERT_EQ(brimla3_create_function(db, "f", 1, BRIMLA_UTF8, (void *)1, fnNoop, nullptr, nullptr),
            BRIMLA_OK);
  ASSERT_EQ(brimla3_create_function(db, "f", -1, BRIMLA_UTF16LE, (void *)2, fnNoop, nullptr,
                                    nullptr),
            BRIMLA_OK);
  ASSERT_EQ(brimla3_create_function(db, "f", 2, BRIMLA_UTF16BE, (void *)3, nullptr, fnNoop,
                                    fnFinal),
            BRIMLA_OK);
  struct Case {
    int nArg;
    uint8_t enc;
    intptr_t expected;
  };
  const Case cases[] = {
      {1, BRIMLA_UTF8, 1},     // exact
      {3, BRIMLA_UTF8, 2},     // only the any-count one takes 3 arguments
      {2, BRIMLA_UTF16LE, 3},  // count beats encoding
      {2, BRIMLA_UTF8, 3},
      {-1, BRIMLA_UTF16BE, 3}, // any count requested: encoding decides
      {1, BRIMLA_UTF16LE, 1},  // 4 + 0 beats 1 + 2
  };
  for (const Case &c : cases) {
    FunctionDef *p = brimla3FunctionFind(db, "F", 1, c.nArg, c.enc, 0);
    ASSERT_NE(p, nullptr) << c.nArg << " " << (int)c.enc;
    EXPECT_EQ((intptr_t)p->pUserData, c.expected) << c.nArg << " " << (int)c.enc;
  }
  EXPECT_EQ(brimla3FunctionFind(db, "g", 1, 1, BRIMLA_UTF8, 0), nullptr);
  // Creating adds an empty definition, which plain lookups never answer.
  FunctionDef *pNew = brimla3FunctionFind(db, "f", 1, 3, BRIMLA_UTF8, 1);
  ASSERT_NE(pNew, nullptr);
  EXPECT_EQ(pNew->nArg, 3);
  EXPECT_EQ(pNew->xFunc, nullptr);
  // The empty definition is now the best fit for three arguments, and it
  // hides the any-count one: no call can use it.
  EXPECT_EQ(brimla3FunctionFind(db, "f", 1, 3, BRIMLA_UTF8, 0), nullptr);
}

TEST_F(Registry, BuiltInFunctionsAreFoundWithoutRegardToCase) {
  FunctionDef *pLike = brimla3FunctionFind(db, "LIKE", 4, 2, BRIMLA_UTF8, 0);
  ASSERT_NE(pLike, nullptr);
  FunctionDef *pCount = brimla3FunctionFind(db, "Count", 5, 0, BRIMLA_UTF8, 0);
  ASSERT_NE(pCount, nullptr);
  EXPECT_EQ(pCount->xFunc, nullptr);  // an aggregate
  EXPECT_NE(pCount->xStep, nullptr);
}

TEST_F(Registry, CollationFindAndCreate) {
  CollSeq *pDefault = brimla3CollSeqFind(db, BRIMLA_UTF8, nullptr, 0, 0);
  ASSERT_NE(pDefault, nullptr);
  EXPECT_STREQ(pDefault->zName, "BINARY");
  EXPECT_EQ(pDefault, db->pDfltColl);
  EXPECT_EQ(brimla3CollSeqFind(db, BRIMLA_UTF8, "nocase", -1, 0),
            brimla3CollSeqFind(db, BRIMLA_UTF8, "NOCASE", -1, 0));
  EXPECT_EQ(brimla3CollSeqFind(db, BRIMLA_UTF8, "zz", -1, 0), nullptr);
  CollSeq *p16 = brimla3CollSeqFind(db, BRIMLA_UTF16BE, "zz", 2, 1);
  ASSERT_NE(p16, nullptr);
  EXPECT_EQ(p16->enc, BRIMLA_UTF16BE);
  EXPECT_EQ(p16->xCmp, nullptr);
  CollSeq *p8 = brimla3CollSeqFind(db, BRIMLA_UTF8, "ZZ", 2, 0);
  ASSERT_NE(p8, nullptr);
  EXPECT_EQ(p8->zName, p16->zName);  // one name shared by the three
  EXPECT_EQ(brimla3CollSeqReady(db, p8, nullptr, 0), nullptr);
}

int cmpReverse(void *, int n1, const void *z1, int n2, const void *z2) {
  int n = n1 < n2 ? n1 : n2;
  int rc = memcmp(z2, z1, (size_t)n);
  return rc ? rc : n2 - n1;
}

int destroyed = 0;
void destroyCounter(void *) { destroyed++; }

struct NeededLog {
  int calls = 0;
  std::string name;
};

void onNeeded(void *pArg, brimla3 *db, int, const char *zName) {
  NeededLog *log = (NeededLog *)pArg;
  log->calls++;
  log->name = zName;
  if (strcmp(zName, "rev") == 0) {
    brimla3_create_collation(db, zName, BRIMLA_UTF8, nullptr, cmpReverse);
  }
}

TEST_F(Registry, CollationReadyAsksTheCallbackThenBorrows) {
  NeededLog log;
  ASSERT_EQ(brimla3_collation_needed(db, &log, onNeeded), BRIMLA_OK);
  CollSeq *pRev = brimla3CollSeqReady(db, nullptr, "rev", 3);
  ASSERT_NE(pRev, nullptr);
  EXPECT_EQ(pRev->xCmp, cmpReverse);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.name, "rev");
  // Registered only for UTF-16BE: the UTF-8 slot borrows the compare
  // without the destructor, so the user data is destroyed once.
  destroyed = 0;
  ASSERT_EQ(brimla3_create_collation_v2(db, "be_only", BRIMLA_UTF16BE, nullptr, cmpReverse,
                                        destroyCounter),
            BRIMLA_OK);
  CollSeq *p8 = brimla3CollSeqReady(db, nullptr, "be_only", -1);
  ASSERT_NE(p8, nullptr);
  EXPECT_EQ(p8->xCmp, cmpReverse);
  EXPECT_EQ(p8->xDel, nullptr);
  EXPECT_EQ(brimla3CollSeqReady(db, nullptr, "missing", -1), nullptr);
  EXPECT_EQ(log.name, "missing");
  brimla3_close(db);
  db = nullptr;
  EXPECT_EQ(destroyed, 1);
  ASSERT_EQ(brimla3_open(":memory:", &db), BRIMLA_OK);
}

TEST_F(Registry, CollationCheckReportsOnce) {
  ParseContext ctx{};
  ctx.db = db;
  EXPECT_EQ(brimla3CollSeqCheck(&ctx, nullptr), 0);
  EXPECT_EQ(brimla3CollSeqCheck(&ctx, db->pDfltColl), 0);
  CollSeq *pEmpty = brimla3CollSeqFind(db, BRIMLA_UTF8, "nowhere", -1, 1);
  EXPECT_EQ(brimla3CollSeqCheck(&ctx, pEmpty), 1);
  EXPECT_STREQ(ctx.zErrMsg, "no such collation sequence: nowhere");
  brimla3ReportCompileError(&ctx, "other");
  EXPECT_EQ(brimla3CollSeqCheck(&ctx, pEmpty), 1);
  EXPECT_STREQ(ctx.zErrMsg, "other");  // the first message stays
  EXPECT_EQ(ctx.nErr, 3);
  brimla3_free(ctx.zErrMsg);
}

TEST(Affinity, OfDeclaredTypes) {
  struct Case {
    const char *zType;
    char aff;
  };
  const Case cases[] = {
      {"VARCHAR(10)", AFF_TEXT},  {"NCHAR", AFF_TEXT},        {"CLOB", AFF_TEXT},
      {"text", AFF_TEXT},         {"BIGINT", AFF_INTEGER},    {"INT", AFF_INTEGER},
      {"DOUBLE PRECISION", AFF_REAL}, {"REAL", AFF_REAL},     {"float", AFF_REAL},
      {"BLOB", AFF_NONE},         {"FLOATING POINT", AFF_INTEGER},
      {"DECIMAL(10,2)", AFF_NUMERIC}, {"BOOLEAN", AFF_NUMERIC}, {"", AFF_NUMERIC},
      {"CHARINT", AFF_INTEGER},   {"BLOBTEXT", AFF_TEXT},     {"REALBLOB", AFF_NONE},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(brimla3AffinityOfTypeName(c.zType, (int)strlen(c.zType)), c.aff) << c.zType;
  }
  // Only the given length counts.
  EXPECT_EQ(brimla3AffinityOfTypeName("TEXTINT", 4), AFF_TEXT);
}

TEST(Affinity, OfComparisons) {
  auto node = [](char aff) {
    ExprNode n{};
    n.op = TK_COLUMN_REF;
    n.affinity = aff;
    return n;
  };
  struct Case {
    char left, right, expected;
  };
  const Case cases[] = {
      {AFF_TEXT, AFF_TEXT, AFF_NONE},        {AFF_TEXT, AFF_NONE, AFF_NONE},
      {AFF_TEXT, AFF_INTEGER, AFF_NUMERIC},  {AFF_REAL, AFF_NONE, AFF_NUMERIC},
      {AFF_TEXT, 0, AFF_TEXT},               {0, AFF_INTEGER, AFF_INTEGER},
      {0, 0, AFF_NONE},                      {AFF_NONE, AFF_NONE, AFF_NONE},
  };
  for (const Case &c : cases) {
    ExprNode l = node(c.left), r = node(c.right);
    ExprNode cmp{};
    cmp.op = TK_EQ;
    cmp.pLeft = &l;
    cmp.pRight = &r;
    EXPECT_EQ(brimla3AffinityOfComparison(&cmp), c.expected)
        << (int)c.left << " " << (int)c.right;
  }
  ExprNode l = node(AFF_TEXT), r = node(AFF_TEXT);
  ExprNode cmp{};
  cmp.op = TK_EQ;
  cmp.pLeft = &l;
  cmp.pRight = &r;
  EXPECT_EQ(brimla3AffinityAcceptsIndex(&cmp, AFF_INTEGER), 1);  // NONE takes any index
  l.affinity = AFF_INTEGER;
  r.affinity = 0;
  EXPECT_EQ(brimla3AffinityAcceptsIndex(&cmp, AFF_REAL), 1);
  EXPECT_EQ(brimla3AffinityAcceptsIndex(&cmp, AFF_TEXT), 0);
  l.affinity = AFF_TEXT;
  EXPECT_EQ(brimla3AffinityAcceptsIndex(&cmp, AFF_TEXT), 1);
  EXPECT_EQ(brimla3AffinityAcceptsIndex(&cmp, AFF_NONE), 0);
  // CAST takes its type's affinity.
  ExprNode cast{};
  cast.op = TK_CAST;
  cast.token.z = "REAL";
  cast.token.n = 4;
  EXPECT_EQ(brimla3ExprAffinityOf(&cast), AFF_REAL);
}

}  // namespace

namespace {

// Candidates of equal score are taken in registration order, so a name whose
// later definitions have no callbacks (they exist to reject those counts)
// still reports a wrong count rather than a missing function.
TEST_F(Registry, EqualScoresGoToTheFirstRegistered) {
  ASSERT_EQ(brimla3_create_function(db, "h", -1, BRIMLA_UTF8, (void *)1, fnNoop, nullptr, nullptr),
            BRIMLA_OK);
  ASSERT_EQ(brimla3_create_function(db, "h", 1, BRIMLA_UTF8, nullptr, nullptr, nullptr, nullptr),
            BRIMLA_OK);
  EXPECT_EQ(brimla3FunctionFind(db, "h", 1, 1, BRIMLA_UTF8, 0), nullptr);
  FunctionDef *pAny = brimla3FunctionFind(db, "h", 1, -1, BRIMLA_UTF8, 0);
  ASSERT_NE(pAny, nullptr);
  EXPECT_EQ((intptr_t)pAny->pUserData, 1);
  // A definition for any count is its own entry, beside the fixed ones.
  ASSERT_EQ(brimla3_create_function(db, "k", 2, BRIMLA_UTF8, (void *)2, fnNoop, nullptr, nullptr),
            BRIMLA_OK);
  ASSERT_EQ(brimla3_create_function(db, "k", -1, BRIMLA_UTF8, (void *)3, fnNoop, nullptr, nullptr),
            BRIMLA_OK);
  EXPECT_EQ((intptr_t)brimla3FunctionFind(db, "k", 1, 2, BRIMLA_UTF8, 0)->pUserData, 2);
  EXPECT_EQ((intptr_t)brimla3FunctionFind(db, "k", 1, 5, BRIMLA_UTF8, 0)->pUserData, 3);
}

}  // namespace

namespace {

int cmpBinary(void *, int n1, const void *z1, int n2, const void *z2) {
  int n = n1 < n2 ? n1 : n2;
  int rc = memcmp(z1, z2, (size_t)n);
  return rc ? rc : n1 - n2;
}

// A column whose collation is not registered on this connection (the
// schema came from one that had it) compares only after it is registered
// again; until then every comparison that needs it is a compile error.
TEST(CollationOfStoredColumns, MissingUntilRegistered) {
  char zPath[] = "/tmp/brimla_expr_collXXXXXX";
  int fd = mkstemp(zPath);
  ASSERT_GE(fd, 0);
  close(fd);
  brimla3 *db = nullptr;
  ASSERT_EQ(brimla3_open(zPath, &db), BRIMLA_OK);
  ASSERT_EQ(brimla3_create_collation(db, "mine", BRIMLA_UTF8, nullptr, cmpBinary), BRIMLA_OK);
  ASSERT_EQ(brimla3_exec(db, "CREATE TABLE t(x TEXT COLLATE mine); INSERT INTO t VALUES('a')",
                         nullptr, nullptr, nullptr),
            BRIMLA_OK)
      << brimla3_errmsg(db);
  brimla3_close(db);

  ASSERT_EQ(brimla3_open(zPath, &db), BRIMLA_OK);
  brimla3_stmt *pStmt = nullptr;
  EXPECT_EQ(brimla3_prepare_v2(db, "SELECT x = 'a' FROM t", -1, &pStmt, nullptr), BRIMLA_ERROR);
  EXPECT_STREQ(brimla3_errmsg(db), "no such collation sequence: mine");
  // Reading the column without comparing it needs no collation.
  ASSERT_EQ(brimla3_prepare_v2(db, "SELECT x FROM t", -1, &pStmt, nullptr), BRIMLA_OK);
  brimla3_finalize(pStmt);
  ASSERT_EQ(brimla3_create_collation(db, "mine", BRIMLA_UTF8, nullptr, cmpBinary), BRIMLA_OK);
  ASSERT_EQ(brimla3_prepare_v2(db, "SELECT x = 'a' FROM t", -1, &pStmt, nullptr), BRIMLA_OK);
  ASSERT_EQ(brimla3_step(pStmt), BRIMLA_ROW);
  EXPECT_EQ(brimla3_column_int(pStmt, 0), 1);
  brimla3_finalize(pStmt);
  brimla3_close(db);
  unlink(zPath);
}

}  // namespace
