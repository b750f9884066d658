// Name resolution and aggregate collection against hand-made tables: what a
// name binds to (cursor, column, affinity, collation, table), the scopes and
// joins that decide ambiguity, aliases, trigger rows, CHECK restrictions,
// the depth limit on trees far deeper than the stack, and the AggInfo that
// aggregate collection builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/api.h"
#include "compile/expr_harness.h"
#include "util/mem.h"
#include "vm/value.h"
#include "vm/vdbe.h"

namespace {

// A table definition owned by the test (never handed to the engine's free).
struct FakeColumn {
  // The names here are only borrowed; FakeTable duplicates them. A null zColl stands for a column
  // declared without a collation.
  const char *zName;
  char affinity;
  const char *zColl;
};

class FakeTable {
 public:
  // An iPKey of -1 means that no column is an alias for the row id; otherwise it is the zero-based
  // index of the INTEGER PRIMARY KEY column, as with id at 0 in
  // BindsColumnsRowidAndQualifiedNames.
  FakeTable(const char *zName, std::vector<FakeColumn> cols, int iPKey = -1) {
    tab_.zName = strdup(zName);
    tab_.nCol = (int)cols.size();
    tab_.iPKey = iPKey;
    // The vector gets its full size before aCol takes its address below. Growing it later would
    // move the elements and leave aCol dangling.
    cols_.resize(cols.size());
    for (size_t i = 0; i < cols.size(); i++) {
      cols_[i].zName = strdup(cols[i].zName);
      cols_[i].affinity = cols[i].affinity;
      cols_[i].zColl = cols[i].zColl ? strdup(cols[i].zColl) : nullptr;
    }
    tab_.aCol = cols_.data();
    tab_.nRef = 1;
  }
  // Everything released here came from strdup, so it goes back through free and not through the
  // engine's allocator. The engine must have let go of the table by now, which is why release()
  // runs inside each callback.
  ~FakeTable() {
    free(tab_.zName);
    for (ColumnDef &c : cols_) {
      free(c.zName);
      free(c.zColl);
    }
  }
  TableDef *get() { return &tab_; }

 private:
  // Value-initialised, so each field the constructor doesn't set is zero or null when the resolver
  // reads it.
  TableDef tab_{};
  std::vector<ColumnDef> cols_;
};

class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(brimla3_open(":memory:", &db), BRIMLA_OK);
    ctx.db = db;
  }
  void TearDown() override {
    // The message belongs to ctx, not to the connection, and is released while the connection is
    // still open.
    brimla3_free(ctx.zErrMsg);
    brimla3_close(db);
  }

  // Gives the FROM items of the parsed query the fake tables (in order) and
  // cursors 0, 1, ...; the parser must not free them, so release() takes
  // them back before the callback returns.
  static void attach(SelectStmt *p, std::vector<FakeTable *> tables) {
    ASSERT_NE(p->pSrc, nullptr);
    ASSERT_EQ(p->pSrc->nSrc, (int)tables.size());
    for (int i = 0; i < p->pSrc->nSrc; i++) {
      p->pSrc->a[i].pTab = tables[i]->get();
      // The cursor equals the item's position in FROM, so a bound node's iTable tells which item
      // it came from: 0 for the first, 1 for the second.
      p->pSrc->a[i].iCursor = i;
    }
  }
  // Must run before the callback ends, since the parser frees the FROM list afterwards and would
  // otherwise reach a table that lives on the test's stack. A query without FROM has a null pSrc
  // and is left alone.
  static void release(SelectStmt *p) {
    for (int i = 0; p->pSrc && i < p->pSrc->nSrc; i++) p->pSrc->a[i].pTab = nullptr;
  }

  // Gives the newest message, or an empty string when there has been none. A success doesn't clear
  // an earlier message, so the tests read it right after a call that is expected to fail.
  std::string lastError() const { return ctx.zErrMsg ? ctx.zErrMsg : ""; }

  brimla3 *db = nullptr;
  // One context serves a whole test, so messages and counters carry over from one resolution to
  // the next and tests with several cases must allow for that.
  ParseContext ctx{};
};

TEST_F(Resolve, BindsColumnsRowidAndQualifiedNames) {
  FakeTable t1("t1", {{"id", AFF_INTEGER, nullptr}, {"a", AFF_TEXT, "NOCASE"},
                      {"b", AFF_NONE, nullptr}, {"c", AFF_REAL, nullptr}},
               /*iPKey=*/0);
  // Ties the fake table to slot 0, so a "main." prefix has a schema to match. With that in place,
  // "main.T1.c" below can fail only because of the alias, not for want of a schema.
  t1.get()->pSchema = db->dbSlots[0].pSchema;
  ASSERT_STREQ(db->dbSlots[0].zName, "main");
  std::string err = withParsedSelect(
      "SELECT A, t1.b, main.T1.c, rowid, t1.oid, id, x.a FROM t1 AS x", [&](ExprParsed &parsed) {
        SelectStmt *p = parsed.pSelect;
        // "x.a" needs the alias; "t1.b" and "main.T1.c" name the table
        // directly, which an aliased item does not answer to.
        attach(p, {&t1});
        NameContext nc{};
        nc.pParse = &ctx;
        nc.pSrcList = p->pSrc;
        ExprList *pList = p->pEList;
        // The query writes "A" while the column is "a", so this also covers matching without
        // regard to case.
        EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[0].pExpr), 0) << lastError();
        EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[1].pExpr), 1);
        EXPECT_EQ(lastError(), "no such column: t1.b");
        EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[2].pExpr), 1);
        EXPECT_EQ(lastError(), "no such column: main.T1.c");
        // These succeed on the same NameContext after two failures, so the return value speaks for
        // the single call and not for errors gathered before it.
        for (int i : {3, 5, 6}) {
          EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[i].pExpr), 0) << i << lastError();
        }
        // The alias hides the table's own name, for the row id too.
        EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[4].pExpr), 1);
        EXPECT_EQ(lastError(), "no such column: t1.oid");
        const ExprNode *pA = pList->a[0].pExpr;
        EXPECT_EQ(pA->op, TK_COLUMN_REF);
        EXPECT_EQ(pA->iTable, 0);
        // Column positions count from zero: id is 0 and a is 1.
        EXPECT_EQ(pA->iColumn, 1);
        EXPECT_EQ(pA->affinity, AFF_TEXT);
        ASSERT_NE(pA->pColl, nullptr);
        EXPECT_STREQ(pA->pColl->zName, "NOCASE");
        EXPECT_EQ(pA->pTab, t1.get());
        for (int i : {3, 5}) {  // rowid, and id (the INTEGER PRIMARY KEY)
          EXPECT_EQ(pList->a[i].pExpr->op, TK_COLUMN_REF);
          // A row id is bound as column -1. The name id would be position 0, but because iPKey is
          // 0 it is bound to the row id, just like the literal word rowid.
          EXPECT_EQ(pList->a[i].pExpr->iColumn, -1) << i;
          EXPECT_EQ(pList->a[i].pExpr->affinity, AFF_INTEGER) << i;
        }
        EXPECT_EQ(pList->a[6].pExpr->iColumn, 1);
        EXPECT_EQ(pList->a[6].pExpr->pLeft, nullptr);  // the DOT's operands are gone
        // Columns 1 used; the row id sets no bit.
        EXPECT_EQ(p->pSrc->a[0].colUsed, (uint64_t)1 << 1);
        release(p);
      });
  EXPECT_EQ(err, "");
}

TEST_F(Resolve, DatabaseQualifiedNamesWithoutAlias) {
  FakeTable t1("t1", {{"c", AFF_REAL, nullptr}});
  t1.get()->pSchema = db->dbSlots[0].pSchema;
  std::string err = withParsedSelect("SELECT main.t1.c, temp.t1.c FROM t1", [&](ExprParsed &parsed) {
    SelectStmt *p = parsed.pSelect;
    attach(p, {&t1});
    NameContext nc{};
    nc.pParse = &ctx;
    nc.pSrcList = p->pSrc;
    EXPECT_EQ(brimla3ResolveExpr(&nc, p->pEList->a[0].pExpr), 0) << lastError();
    EXPECT_EQ(p->pEList->a[0].pExpr->affinity, AFF_REAL);
    // The table and column names match here as well; only the schema differs, because pSchema
    // points at slot 0 while "temp" names another slot. The message repeats the name as it was
    // written, prefix included.
    EXPECT_EQ(brimla3ResolveExpr(&nc, p->pEList->a[1].pExpr), 1);
    EXPECT_EQ(lastError(), "no such column: temp.t1.c");
    release(p);
  });
  EXPECT_EQ(err, "");
}

// One query over t1 and t2 with the expected result of resolving its first column. zError is
// compared only when rc is nonzero.
struct JoinCase {
  const char *zSql;
  int rc;
  const char *zError;
};

TEST_F(Resolve, JoinedColumnsAreNotAmbiguous) {
  FakeTable t1("t1", {{"x", AFF_NONE, nullptr}, {"y", AFF_NONE, nullptr}});
  FakeTable t2("t2", {{"x", AFF_NONE, nullptr}, {"z", AFF_NONE, nullptr}});
  // Both tables have x, so a bare x is ambiguous unless the join merges the two: NATURAL does so
  // for every shared name, USING only for the names it lists, hence USING (z) doesn't help x. A
  // bare rowid over two tables is reported as missing rather than ambiguous, while t2.rowid is
  // fine, and z occurs in one table only.
  const JoinCase cases[] = {
      {"SELECT x FROM t1, t2", 1, "ambiguous column name: x"},
      {"SELECT x FROM t1 NATURAL JOIN t2", 0, ""},
      {"SELECT x FROM t1 JOIN t2 USING (x)", 0, ""},
      {"SELECT x FROM t1 JOIN t2 USING (z)", 1, "ambiguous column name: x"},
      {"SELECT rowid FROM t1, t2", 1, "no such column: rowid"},
      {"SELECT t2.rowid FROM t1, t2", 0, ""},
      {"SELECT z FROM t1, t2", 0, ""},
      {"SELECT w FROM t1, t2", 1, "no such column: w"},
  };
  for (const JoinCase &c : cases) {
    std::string err = withParsedSelect(c.zSql, [&](ExprParsed &parsed) {
      SelectStmt *p = parsed.pSelect;
      attach(p, {&t1, &t2});
      NameContext nc{};
      nc.pParse = &ctx;
      nc.pSrcList = p->pSrc;
      EXPECT_EQ(brimla3ResolveExpr(&nc, p->pEList->a[0].pExpr), c.rc) << c.zSql;
      // ctx is shared by all the cases, so after a success lastError() still holds the message of
      // an earlier case and must not be compared.
      if (c.rc) {
        EXPECT_EQ(lastError(), c.zError) << c.zSql;
      } else {
        EXPECT_EQ(p->pEList->a[0].pExpr->op, TK_COLUMN_REF) << c.zSql;
      }
      // The same two fake tables are attached again for the next case, so each round has to detach
      // them from its own tree.
      release(p);
    });
    EXPECT_EQ(err, "") << c.zSql;
  }
}

TEST_F(Resolve, DoubleQuotedWordsAndBackquotes) {
  FakeTable t("t", {{"x", AFF_INTEGER, nullptr}});
  std::string err = withParsedSelect("SELECT \"x\", \"y\", `x`, `y` FROM t", [&](ExprParsed &parsed) {
    SelectStmt *p = parsed.pSelect;
    attach(p, {&t});
    NameContext nc{};
    nc.pParse = &ctx;
    nc.pSrcList = p->pSrc;
    ExprList *pList = p->pEList;
    EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[0].pExpr), 0);
    EXPECT_EQ(pList->a[0].pExpr->op, TK_COLUMN_REF);
    EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[1].pExpr), 0);
    // Only double quotes have this fallback. The backquoted y further down is always taken as an
    // identifier and therefore fails.
    EXPECT_EQ(pList->a[1].pExpr->op, TK_STRING_LIT);  // names no column: a string
    EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[2].pExpr), 0);
    EXPECT_EQ(pList->a[2].pExpr->op, TK_COLUMN_REF);
    EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[3].pExpr), 1);
    EXPECT_EQ(lastError(), "no such column: y");
    release(p);
  });
  EXPECT_EQ(err, "");
}

TEST_F(Resolve, AliasesOfResultColumns) {
  FakeTable t("t", {{"a", AFF_INTEGER, nullptr}, {"x", AFF_NONE, nullptr}});
  std::string err = withParsedSelect(
      "SELECT a AS y, count(*) AS n, y > 1, sum(n) > 1, n FROM t", [&](ExprParsed &parsed) {
        SelectStmt *p = parsed.pSelect;
        attach(p, {&t});
        ExprList *pList = p->pEList;
        NameContext nc{};
        nc.pParse = &ctx;
        nc.pSrcList = p->pSrc;
        nc.allowAgg = 1;
        // Items 0 and 1 are resolved first because the later items refer to them by alias: y must
        // copy a node that is already bound, and n must already be known to contain an aggregate.
        ASSERT_EQ(brimla3ResolveExpr(&nc, pList->a[0].pExpr), 0);
        ASSERT_EQ(brimla3ResolveExpr(&nc, pList->a[1].pExpr), 0);
        EXPECT_TRUE(pList->a[1].pExpr->flags & EP_HasAggregate);
        // The scope records that an aggregate was seen, besides the flag on the expression itself.
        EXPECT_TRUE(nc.hasAgg);
        // The scope of WHERE: aliases visible, aggregates not allowed.
        NameContext where{};
        where.pParse = &ctx;
        where.pSrcList = p->pSrc;
        where.pEList = pList;
        ExprNode *pY = pList->a[2].pExpr;
        ASSERT_EQ(brimla3ResolveExpr(&where, pY), 0) << lastError();
        EXPECT_EQ(pY->pLeft->op, TK_COLUMN_REF);  // a copy of "a"
        EXPECT_EQ(pY->pLeft->iColumn, 0);
        EXPECT_EQ(pY->pLeft->affinity, AFF_INTEGER);
        // Item 4 is the bare alias n, which stands for count(*). This scope leaves allowAgg at
        // zero, so reaching an aggregate through its alias is refused just as a direct call would
        // be out of place.
        EXPECT_EQ(brimla3ResolveExpr(&where, pList->a[4].pExpr), 1);
        EXPECT_EQ(lastError(), "misuse of aliased aggregate n");
        // HAVING allows aggregates, but not inside an aggregate's arguments.
        NameContext having = where;
        having.allowAgg = 1;
        // The copy takes over whatever error count the scope above has gathered, so it is set back
        // to zero before use.
        having.nErr = 0;
        // sum(n) would expand to sum(count(*)), an aggregate nested in another, so it fails
        // although this scope accepts aggregates at its top level.
        EXPECT_EQ(brimla3ResolveExpr(&having, pList->a[3].pExpr), 1);
        EXPECT_EQ(lastError(), "misuse of aliased aggregate n");
        release(p);
      });
  EXPECT_EQ(err, "");
}

// A name found in an enclosing scope counts in every scope up to that one,
// which is how a subquery is known to be correlated.
TEST_F(Resolve, EnclosingScopesCountReferences) {
  FakeTable outer("outer_t", {{"o", AFF_NONE, nullptr}});
  FakeTable inner("inner_t", {{"i", AFF_NONE, nullptr}});
  std::string err = withParsedSelect("SELECT o, i, outer_t.o FROM inner_t", [&](ExprParsed &parsed) {
    SelectStmt *p = parsed.pSelect;
    attach(p, {&inner});
    // A one-item FROM list built by hand to act as the enclosing query. The item has no name or
    // alias of its own, so "outer_t" can match only through the table attached to it.
    FromList *pOuterSrc = brimla3FromListAdd(&ctx, nullptr, nullptr, nullptr);
    ASSERT_NE(pOuterSrc, nullptr);
    pOuterSrc->a[0].pTab = outer.get();
    // Different from the inner table's cursor 0, so an iTable of 7 proves that the name was found
    // in the outer scope.
    pOuterSrc->a[0].iCursor = 7;
    NameContext top{};
    top.pParse = &ctx;
    top.pSrcList = pOuterSrc;
    NameContext sub{};
    sub.pParse = &ctx;
    sub.pSrcList = p->pSrc;
    // pNext leads outwards: a name not found in sub is looked up in top next.
    sub.pNext = &top;
    ExprList *pList = p->pEList;
    EXPECT_EQ(brimla3ResolveExpr(&sub, pList->a[0].pExpr), 0);
    EXPECT_EQ(pList->a[0].pExpr->iTable, 7);
    // The counts after each name are: o gives sub 1 and top 1, since it passes through sub on its
    // way out; i gives sub 2 and leaves top at 1, since it is found inside; outer_t.o raises top
    // to 2.
    EXPECT_EQ(sub.nRef, 1);
    EXPECT_EQ(top.nRef, 1);
    EXPECT_EQ(brimla3ResolveExpr(&sub, pList->a[1].pExpr), 0);
    EXPECT_EQ(sub.nRef, 2);
    EXPECT_EQ(top.nRef, 1);
    EXPECT_EQ(brimla3ResolveExpr(&sub, pList->a[2].pExpr), 0);
    EXPECT_EQ(top.nRef, 2);
    // The list is freed by the engine on the next line, so the test's table has to be detached
    // first.
    pOuterSrc->a[0].pTab = nullptr;
    brimla3FromListFree(db, pOuterSrc);
    release(p);
  });
  EXPECT_EQ(err, "");
}

TEST_F(Resolve, TriggerRows) {
  FakeTable t("t", {{"id", AFF_INTEGER, nullptr}, {"a", AFF_TEXT, nullptr}}, 0);
  TriggerFrame frame{};
  frame.pTab = t.get();
  frame.newIdx = 5;
  // A negative index means that this kind of row doesn't exist for the trigger, as OLD doesn't for
  // an INSERT. That is why old.a fails below although the table has a column a.
  frame.oldIdx = -1;
  ctx.pTriggerStack = &frame;
  std::string err = withParsedSelect("SELECT new.a, NEW.id, new.rowid, old.a, new.zz",
                                     [&](ExprParsed &parsed) {
    ExprList *pList = parsed.pSelect->pEList;
    NameContext nc{};
    nc.pParse = &ctx;
    // There is no FROM clause and nc has no pSrcList, so these names can be found only through the
    // trigger frame. All three bind to cursor 5, taken from newIdx.
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[i].pExpr), 0) << i << lastError();
      EXPECT_EQ(pList->a[i].pExpr->iTable, 5);
    }
    EXPECT_EQ(pList->a[0].pExpr->iColumn, 1);
    EXPECT_EQ(pList->a[0].pExpr->affinity, AFF_TEXT);
    EXPECT_EQ(pList->a[1].pExpr->iColumn, -1);
    EXPECT_EQ(pList->a[2].pExpr->iColumn, -1);
    // Bit 1 comes from new.a and bit 0 stands for column 0, id, even though id is bound as column
    // -1. This differs from colUsed on a FROM item, where the row id sets no bit.
    EXPECT_EQ(frame.newColMask, 0x3u);
    EXPECT_EQ(frame.oldColMask, 0u);
    EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[3].pExpr), 1);
    EXPECT_EQ(lastError(), "no such column: old.a");
    EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[4].pExpr), 1);
    EXPECT_EQ(lastError(), "no such column: new.zz");
  });
  EXPECT_EQ(err, "");
  // The frame is a local of this test, so ctx must not keep pointing at it once the test returns.
  ctx.pTriggerStack = nullptr;
}

TEST_F(Resolve, CheckConstraintsRefuseParametersAndSubqueries) {
  std::string err = withParsedSelect("SELECT ? > 1, (SELECT 1), 1 IN (SELECT 2)",
                                     [&](ExprParsed &parsed) {
    ExprList *pList = parsed.pSelect->pEList;
    NameContext nc{};
    nc.pParse = &ctx;
    // This flag alone turns on the restrictions: a parameter, a scalar subquery and the subquery
    // on the right of IN are each refused, even when buried inside a larger expression such as "?
    // > 1".
    nc.isCheck = 1;
    EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[0].pExpr), 1);
    EXPECT_EQ(lastError(), "parameters prohibited in CHECK constraints");
    EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[1].pExpr), 1);
    EXPECT_EQ(lastError(), "subqueries prohibited in CHECK constraints");
    EXPECT_EQ(brimla3ResolveExpr(&nc, pList->a[2].pExpr), 1);
  });
  EXPECT_EQ(err, "");
}

// "1+1+...+1" with n terms is a left-deep tree of height n.
std::string additionChain(int nTerm) {
  // The first term is already here, so the loop adds n - 1 more: 3 gives "SELECT 1+1+1", and 1
  // gives "SELECT 1" with a tree of height 1.
  std::string s = "SELECT 1";
  // Eight characters for "SELECT 1" and two for each further term, so the string doesn't regrow
  // while the long chains are built.
  s.reserve((size_t)nTerm * 2 + 8);
  for (int i = 1; i < nTerm; i++) s += "+1";
  return s;
}

TEST_F(Resolve, DepthLimitAtTheBoundary) {
  for (int nTerm : {1000, 1001}) {
    std::string err = withParsedSelect(additionChain(nTerm), [&](ExprParsed &parsed) {
      ExprNode *p = parsed.pSelect->pEList->a[0].pExpr;
      EXPECT_EQ(p->nHeight, nTerm);
      NameContext nc{};
      nc.pParse = &ctx;
      // The limit is inclusive: a height of 1000 passes and 1001 is the first to fail.
      EXPECT_EQ(brimla3ResolveExpr(&nc, p), nTerm > 1000 ? 1 : 0) << nTerm;
      // The running total must return to its starting value after success and failure alike, or
      // later expressions in the same parse would be charged for this one.
      EXPECT_EQ(ctx.nHeight, 0);
    });
    EXPECT_EQ(err, "");
  }
  // Read after the loop, so this is the message left by the 1001-term round; the 1000-term round
  // before it gave none.
  EXPECT_EQ(lastError(), "Expression tree is too large (maximum depth 1000)");
}

// The running total counts the trees being resolved around this one (the
// expressions of enclosing queries).
TEST_F(Resolve, DepthLimitCountsEnclosingTrees) {
  std::string err = withParsedSelect(additionChain(600), [&](ExprParsed &parsed) {
    NameContext nc{};
    nc.pParse = &ctx;
    // Pretends that trees of total height 500 are already being resolved. The chain of 600 would
    // fit by itself, but 500 + 600 = 1100 exceeds 1000.
    ctx.nHeight = 500;
    EXPECT_EQ(brimla3ResolveExpr(&nc, parsed.pSelect->pEList->a[0].pExpr), 1);
    // A refusal takes back only its own share of the total and leaves the 500 of the enclosing
    // trees in place.
    EXPECT_EQ(ctx.nHeight, 500);
    ctx.nHeight = 0;
  });
  EXPECT_EQ(err, "");
}

// A tree 100000 deep is parsed, copied, compared, walked, refused by the
// resolver and by the code generator, and freed, all without deep recursion.
TEST_F(Resolve, TreeFarDeeperThanTheStack) {
  std::string err = withParsedSelect(additionChain(100000), [&](ExprParsed &parsed) {
    ExprNode *p = parsed.pSelect->pEList->a[0].pExpr;
    EXPECT_EQ(p->nHeight, 100000);
    EXPECT_EQ(brimla3ExprConstantTest(p, CONST_TEST_CONSTANT), 1);
    ExprNode *pCopy = brimla3ExprCopy(db, p);
    ASSERT_NE(pCopy, nullptr);
    EXPECT_EQ(brimla3ExprSame(p, pCopy), 1);
    NameContext nc{};
    nc.pParse = &ctx;
    // The copy goes to the resolver so that p stays unresolved for the code generator below.
    EXPECT_EQ(brimla3ResolveExpr(&nc, pCopy), 1);
    EXPECT_EQ(lastError(), "Expression tree is too large (maximum depth 1000)");
    // Code for a tree that never went through the resolver.
    ParseContext code{};
    code.db = db;
    code.pVdbe = brimla3VdbeCreate(db);
    // Counting up before use makes register 1 the target, the first one of this fresh context.
    brimla3CodeExpr(&code, p, ++code.nMem);
    brimla3CodeJumpIfTrue(&code, p, brimla3VdbeMakeLabel(code.pVdbe), 0);
    // Each of the two generator calls refuses the tree on its own and adds one error, so the depth
    // check doesn't rely on the resolver having run first.
    EXPECT_EQ(code.nErr, 2);
    EXPECT_STREQ(code.zErrMsg, "Expression tree is too large (maximum depth 1000)");
    brimla3VdbeDelete(code.pVdbe);
    // TearDown frees only the message of ctx; this second context has its own.
    brimla3_free(code.zErrMsg);
    // The copy belongs to the test, whereas p still belongs to the parsed statement.
    brimla3ExprFree(db, pCopy);
  });
  EXPECT_EQ(err, "");
}

TEST_F(Resolve, AggregateCollection) {
  FakeTable t("t", {{"a", AFF_INTEGER, nullptr}, {"b", AFF_INTEGER, nullptr},
                    {"c", AFF_INTEGER, nullptr}});
  std::string err = withParsedSelect(
      "SELECT a, count(*), sum(b), SUM(b), count(DISTINCT a), c + sum(b) FROM t GROUP BY a",
      [&](ExprParsed &parsed) {
        SelectStmt *p = parsed.pSelect;
        attach(p, {&t});
        NameContext nc{};
        nc.pParse = &ctx;
        nc.pSrcList = p->pSrc;
        nc.allowAgg = 1;
        ASSERT_EQ(brimla3ResolveExprList(&nc, p->pEList), 0) << lastError();
        NameContext group{};
        group.pParse = &ctx;
        group.pSrcList = p->pSrc;
        // The GROUP BY term is bound in a scope of its own without allowAgg. It has to be bound
        // before collection, so that the result column a can be recognised as the same column.
        ASSERT_EQ(brimla3ResolveExprList(&group, p->pGroupBy), 0);
        AggInfo *pInfo = (AggInfo *)brimla3DbMallocZero(db, (int)sizeof(AggInfo));
        ASSERT_NE(pInfo, nullptr);
        pInfo->pGroupBy = p->pGroupBy;
        // Starts at 1, for the single GROUP BY term. Collection raises it for each column needed
        // outside the aggregates that isn't a grouping term, so c takes sorter column 1 and the
        // total becomes 2.
        pInfo->nSortingColumn = p->pGroupBy->nExpr;
        nc.pAggInfo = pInfo;
        // Collection hands out registers and cursors from these counters, so the values before the
        // call show what it allocated.
        const int nMem = ctx.nMem;
        const int nTab = ctx.nTab;
        ASSERT_EQ(brimla3CollectAggregatesList(&nc, p->pEList), 0);
        // Columns a and c; those inside an aggregate's arguments (b) are read
        // by the accumulating code itself. a is the GROUP BY term.
        EXPECT_EQ(pInfo->nColumn, 2);
        EXPECT_EQ(pInfo->aCol[0].iColumn, 0);
        EXPECT_EQ(pInfo->aCol[0].iSorterColumn, 0);
        EXPECT_EQ(pInfo->aCol[1].iColumn, 2);
        EXPECT_EQ(pInfo->aCol[1].iSorterColumn, 1);
        EXPECT_EQ(pInfo->nSortingColumn, 2);
        // count(*), sum(b) (written twice, in two cases), count(DISTINCT a).
        EXPECT_EQ(pInfo->nFunc, 3);
        EXPECT_EQ(pInfo->aFunc[0].iDistinct, -1);
        // Only the DISTINCT aggregate needs a cursor of its own to detect repeated values. It
        // takes the first free number, which is the old nTab, while -1 marks an aggregate without
        // one.
        EXPECT_EQ(pInfo->aFunc[2].iDistinct, nTab);
        EXPECT_NE(pInfo->aFunc[1].pFunc, nullptr);
        // SUM(b) and the sum(b) inside "c + sum(b)" both point at accumulator 1, so equal calls
        // are computed once however they are written and however deep they sit.
        EXPECT_EQ(p->pEList->a[3].pExpr->iAgg, 1);
        EXPECT_EQ(p->pEList->a[5].pExpr->pRight->iAgg, 1);
        EXPECT_EQ(p->pEList->a[0].pExpr->op, TK_AGG_COLUMN);
        EXPECT_EQ(p->pEList->a[5].pExpr->pLeft->op, TK_AGG_COLUMN);
        // Every column and accumulator has its own register.
        EXPECT_EQ(ctx.nMem, nMem + 5);
        // In the accumulating pass a column reads its register; the
        // accumulator's register is the call's value.
        ParseContext code{};
        code.db = db;
        code.pVdbe = brimla3VdbeCreate(db);
        // 99 is only a suggested target. The value is already in a register, so that register's
        // number comes back and nothing is copied, which the program address still being 0
        // confirms.
        EXPECT_EQ(brimla3CodeExpr(&code, p->pEList->a[0].pExpr, 99), pInfo->aCol[0].iMem);
        EXPECT_EQ(brimla3CodeExpr(&code, p->pEList->a[2].pExpr, 99), pInfo->aFunc[1].iMem);
        EXPECT_EQ(brimla3VdbeCurrentAddr(code.pVdbe), 0);
        brimla3VdbeDelete(code.pVdbe);
        brimla3AggInfoFree(db, pInfo);
        release(p);
      });
  EXPECT_EQ(err, "");
}

}  // namespace

namespace {

// The trees are compared as parsed, without being resolved, so f, g and a need not exist.
TEST(ExprSame, StructureNamesAndCollations) {
  std::string err = withParsedSelect(
      "SELECT f(a, 1), F(a, 1), f(a, 2), f(DISTINCT a, 1), g(a, 1), a + 1, a - 1, (SELECT 1), "
      "(SELECT 1)",
      [&](ExprParsed &parsed) {
        ExprList *pList = parsed.pSelect->pEList;
        auto same = [pList](int i, int j) {
          return brimla3ExprSame(pList->a[i].pExpr, pList->a[j].pExpr);
        };
        EXPECT_EQ(same(0, 1), 1);  // names compare without regard to case
        EXPECT_EQ(same(0, 2), 0);
        EXPECT_EQ(same(0, 3), 0);  // DISTINCT
        EXPECT_EQ(same(0, 4), 0);
        EXPECT_EQ(same(5, 6), 0);
        EXPECT_EQ(same(7, 8), 0);  // subqueries are never the same
        EXPECT_EQ(brimla3ExprSame(nullptr, nullptr), 1);
        EXPECT_EQ(brimla3ExprSame(pList->a[0].pExpr, nullptr), 0);
        // An explicit collation makes a different expression.
        ExprNode *pArg = pList->a[1].pExpr->pList->a[0].pExpr;
        // Static, so the pointer stored in the tree stays valid after the callback returns and the
        // parser takes the tree back.
        static CollSeq fake{};
        pArg->pColl = &fake;
        pArg->flags |= EP_ExplicitCollation;
        // Items 0 and 1 compared equal at the start, so the collation just set on one argument is
        // the only possible cause of the difference.
        EXPECT_EQ(same(0, 1), 0);
      });
  EXPECT_EQ(err, "");
}

}  // namespace
