// The WHERE planner on hand-made tables: term splitting and derived terms,
// the cost model's choices, ORDER BY by index, join order, the join limit,
// and the shape of the loops it emits.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "api/connection.h"
#include "api/registry.h"
#include "compile/compile.h"
#include "compile/expr.h"
#include "compile/schema.h"
#include "compile/where.h"
#include "support/alloc_fault.h"
#include "util/mem.h"
#include "vm/opcodes.h"
#include "vm/value.h"
#include "vm/vdbe.h"

namespace {

// One hand-made table: columns (name, affinity, collation) and indices
// (column lists). Cursor numbers are the table's position.
struct TableSpec {
  const char *zName;
  std::vector<std::pair<const char *, char>> cols;
  std::vector<const char *> colls;  // per column, null for BINARY
};

class WhereTest : public ::testing::Test {
 protected:
  brimla3 *db = nullptr;
  ParseContext parse{};
  std::vector<TableDef *> tabs;
  std::vector<IndexDef *> idxs;
  FromList *pSrc = nullptr;
  CursorMaskSet maskSet{};
  WhereClause wc{};
  bool wcInit = false;
  ExprNode *pWhere = nullptr;

  void SetUp() override {
    ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
    parse.db = db;
    parse.nTab = 0;
  }
  void TearDown() override {
    // The clause goes before the expression tree, because its terms hold pointers into pWhere.
    // wcInit is set only by analyze, so a test that plans through brimla3WhereBegin leaves wc
    // alone here.
    if (wcInit) brimla3WhereClauseClear(&wc);
    brimla3ExprFree(db, pWhere);
    if (pSrc) {
      brimla3_free(pSrc->a);
      brimla3_free(pSrc);
    }
    // Definitions are released field by field, since they were allocated here and not loaded by
    // the connection. Names and collations point at string literals and are not freed. addIndex
    // leaves zColAff null, so a value found here was stored by the code under test.
    for (IndexDef *p : idxs) {
      brimla3_free(p->aiColumn);
      brimla3_free(p->aiRowEst);
      brimla3_free(p->aSortOrder);
      brimla3_free(p->azColl);
      brimla3_free(p->zColAff);
      brimla3_free(p);
    }
    for (TableDef *p : tabs) {
      brimla3_free(p->aCol);
      brimla3_free(p);
    }
    brimla3_free(parse.zErrMsg);
    brimla3_free(parse.aTableLock);
    if (parse.pVdbe) brimla3VdbeDelete(parse.pVdbe);
    // The connection closes last, because freeing the expressions above still needs db.
    brimla3_close(db);
  }

  TableDef *addTable(const char *zName, std::vector<std::pair<const char *, char>> cols,
                     std::vector<const char *> colls = {}) {
    TableDef *p = (TableDef *)brimla3MallocZero(sizeof(TableDef));
    // The name is not copied: it must outlive the test, which string literals do, and nothing
    // frees it.
    p->zName = const_cast<char *>(zName);
    p->nCol = (int)cols.size();
    p->aCol = (ColumnDef *)brimla3MallocZero((int)(cols.size() * sizeof(ColumnDef)));
    for (size_t i = 0; i < cols.size(); i++) {
      p->aCol[i].zName = const_cast<char *>(cols[i].first);
      p->aCol[i].affinity = cols[i].second;
      // colls may be shorter than cols. Columns past its end get a null collation, which addIndex
      // later turns into BINARY.
      p->aCol[i].zColl = i < colls.size() ? const_cast<char *>(colls[i]) : nullptr;
    }
    // With -1 no column stands for the rowid, so a test reaches the rowid only through col(i, -1).
    // Table roots count up from 2 and index roots from 100, which keeps the numbers apart for the
    // few dozen tables used here.
    p->iPKey = -1;
    p->tnum = 2 + (int)tabs.size();
    tabs.push_back(p);
    return p;
  }

  IndexDef *addIndex(TableDef *pTab, const char *zName, std::vector<int> cols, bool unique = false,
                     std::vector<uint8_t> desc = {}) {
    IndexDef *p = (IndexDef *)brimla3MallocZero(sizeof(IndexDef));
    const int n = (int)cols.size();
    p->zName = const_cast<char *>(zName);
    p->nColumn = n;
    p->aiColumn = (int *)brimla3MallocZero(n * (int)sizeof(int));
    p->aiRowEst = (unsigned *)brimla3MallocZero((n + 1) * (int)sizeof(unsigned));
    p->aSortOrder = (uint8_t *)brimla3MallocZero(n);
    p->azColl = (char **)brimla3MallocZero(n * (int)sizeof(char *));
    // Entry 0 is the row count of the table and entry k the rows expected for one value of the
    // first k columns. An index on (a, b) gets 1000000, 10, 10, and a unique index on (a) gets
    // 1000000, 1. The costs expected in the tests below are computed from these figures.
    p->aiRowEst[0] = 1000000;
    for (int i = 0; i < n; i++) {
      p->aiColumn[i] = cols[i];
      p->aiRowEst[i + 1] = 10;
      p->aSortOrder[i] = i < (int)desc.size() ? desc[i] : 0;
      // cols must hold real column numbers, since each one indexes aCol here; the rowid's -1 is
      // not accepted. The index takes over the column's collation, so an index on a NOCASE column
      // is itself NOCASE.
      const char *zColl = pTab->aCol[cols[i]].zColl;
      p->azColl[i] = const_cast<char *>(zColl ? zColl : "BINARY");
    }
    if (unique) p->aiRowEst[n] = 1;
    p->pTable = pTab;
    p->onError = unique ? ON_ERROR_ABORT : ON_ERROR_NONE;
    p->tnum = 100 + (int)idxs.size();
    // Appended last, so the first index created stays first.
    IndexDef **pp = &pTab->pIndex;
    while (*pp) pp = &(*pp)->pNext;
    *pp = p;
    idxs.push_back(p);
    return p;
  }

  // FROM list over every table made so far, in order; jointypes per item.
  void makeFrom(std::vector<uint8_t> joins = {}) {
    // Only tables that exist at this moment enter the list, so every addTable call has to come
    // first.
    pSrc = (FromList *)brimla3MallocZero(sizeof(FromList));
    pSrc->nSrc = pSrc->nAlloc = (int16_t)tabs.size();
    pSrc->a = (FromItem *)brimla3MallocZero((int)(tabs.size() * sizeof(FromItem)));
    for (size_t i = 0; i < tabs.size(); i++) {
      pSrc->a[i].zName = tabs[i]->zName;
      pSrc->a[i].pTab = tabs[i];
      // The cursor number equals the position in tabs, and cursors enter maskSet in the same
      // order. Table 0 therefore has mask 1, table 1 mask 2, and so on; the tests compare
      // prerequisite masks with these values.
      pSrc->a[i].iCursor = (int)i;
      pSrc->a[i].jointype = i < joins.size() ? joins[i] : 0;
      // Marks every column as read by setting the low nCol bits: 3 columns shift by 61 and leave
      // 7. The shift needs between 1 and 64 columns. A test that wants a covering index narrows
      // this mask afterwards.
      pSrc->a[i].colUsed = ~(uint64_t)0 >> (64 - tabs[i]->nCol);
      brimla3MaskSetAdd(&maskSet, (int)i);
    }
    parse.nTab = (int)tabs.size();
  }

  // iCol is a column number, or -1 for the rowid, which has integer affinity and no collation.
  // iCur also indexes tabs, so the table must have been added already.
  ExprNode *col(int iCur, int iCol) {
    ExprNode *p = brimla3ExprNew(&parse, TK_COLUMN_REF, nullptr, nullptr, nullptr);
    p->iTable = iCur;
    p->iColumn = iCol;
    p->pTab = tabs[iCur];
    if (iCol >= 0) {
      p->affinity = tabs[iCur]->aCol[iCol].affinity;
      const char *zColl = tabs[iCur]->aCol[iCol].zColl;
      // Only a column declared with a collation gets pColl; for the others it stays as
      // brimla3ExprNew left it.
      if (zColl) p->pColl = brimla3CollSeqFind(db, BRIMLA_UTF8, zColl, -1, 0);
    } else {
      p->affinity = AFF_INTEGER;
    }
    return p;
  }
  ExprNode *lit(int op, const char *z) {
    Token t{z, (unsigned)strlen(z), 0};
    return brimla3ExprNew(&parse, op, nullptr, nullptr, &t);
  }
  ExprNode *num(const char *z) { return lit(TK_INTEGER_LIT, z); }
  ExprNode *str(const char *z) { return lit(TK_STRING_LIT, z); }
  ExprNode *bin(int op, ExprNode *l, ExprNode *r) { return brimla3ExprNew(&parse, op, l, r, nullptr); }
  ExprNode *between(ExprNode *x, ExprNode *lo, ExprNode *hi) {
    // The tested value is the left operand and the two bounds are the list, low bound first.
    ExprNode *p = bin(TK_BETWEEN, x, nullptr);
    p->pList = brimla3ExprListAdd(&parse, brimla3ExprListAdd(&parse, nullptr, lo, nullptr), hi, nullptr);
    return p;
  }
  ExprNode *call(const char *zName, ExprNode *a, ExprNode *b) {
    Token t{zName, (unsigned)strlen(zName), 0};
    ExprList *pList = brimla3ExprListAdd(&parse, brimla3ExprListAdd(&parse, nullptr, a, nullptr), b, nullptr);
    ExprNode *p = brimla3ExprFunctionCall(&parse, pList, &t);
    // EP_Infix marks the call as written in operator form. For LIKE, GLOB and MATCH the first
    // argument is the pattern and the second the column, so call("glob", P, X) stands for X GLOB
    // P.
    p->flags |= EP_Infix;
    return p;
  }
  ExprNode *in(ExprNode *x, std::vector<ExprNode *> vals) {
    ExprNode *p = bin(TK_IN, x, nullptr);
    for (ExprNode *v : vals) p->pList = brimla3ExprListAdd(&parse, p->pList, v, nullptr);
    return p;
  }

  // Splits and analyses pWhere (kept for the test's lifetime).
  void analyze(ExprNode *p) {
    // This overwrites pWhere and wc without releasing them. A test that analyses several clauses
    // must clear wc and free pWhere between calls; the last pair is left to TearDown.
    pWhere = p;
    brimla3WhereClauseInit(&wc, &parse, &maskSet);
    wcInit = true;
    ASSERT_EQ(BRIMLA_OK, brimla3WhereSplit(&wc, pWhere));
    brimla3WhereAnalyzeAll(&wc);
  }

  // Terms derived from term i.
  std::vector<const ClauseTerm *> childrenOf(int i) {
    // The pointers refer to entries of wc.a itself, so they hold only until the clause is cleared
    // or gains terms.
    std::vector<const ClauseTerm *> out;
    for (int j = 0; j < wc.nTerm; j++) {
      if (wc.a[j].iParent == i) out.push_back(&wc.a[j]);
    }
    return out;
  }
};

// ---- Terms ----------------------------------------------------------------------

TEST_F(WhereTest, SplitsOnAndAndCommutesComparisons) {
  addTable("t", {{"a", AFF_INTEGER}, {"b", AFF_INTEGER}});
  addTable("u", {{"c", AFF_INTEGER}});
  makeFrom();
  // 5 < t.a AND t.b = u.c AND t.a IS NULL
  analyze(bin(TK_AND, bin(TK_AND, bin(TK_LT, num("5"), col(0, 0)), bin(TK_EQ, col(0, 1), col(1, 0))),
              bin(TK_ISNULL, col(0, 0), nullptr)));
  // Splitting fills entries 0 to 2 in the order written, and analysis appends derived terms behind
  // them. That is why the indices of the original terms can be relied on below.
  ASSERT_EQ(4, wc.nTerm);  // three terms and the commuted copy of b = c
  // The lone comparison is commuted in place: t.a > 5.
  EXPECT_EQ(TK_GT, wc.a[0].pExpr->op);
  // Cursor 0 and column 0 name t.a, which stood on the right of 5 < t.a. Swapping the sides turns
  // < into >, and a constant on the right needs no other table, so prereqRight is 0.
  EXPECT_EQ(0, wc.a[0].leftCursor);
  EXPECT_EQ(0, wc.a[0].leftColumn);
  EXPECT_EQ(WO_GT, wc.a[0].eOperator);
  EXPECT_EQ(0u, wc.a[0].prereqRight);
  // t.b = u.c serves t (right side needs u) and its copy serves u.
  EXPECT_EQ(WO_EQ, wc.a[1].eOperator);
  EXPECT_EQ(0, wc.a[1].leftCursor);
  // Mask 2 is table u, so this term can drive a lookup in t only once u has a row. The copy below
  // has the sides swapped and mask 1, for the opposite join order.
  EXPECT_EQ(2u, wc.a[1].prereqRight);
  EXPECT_TRUE(wc.a[1].flags & TERM_COPIED);
  EXPECT_EQ(1, wc.a[1].nChild);
  auto kids = childrenOf(1);
  ASSERT_EQ(1u, kids.size());
  EXPECT_EQ(1, kids[0]->leftCursor);
  EXPECT_EQ(1u, kids[0]->prereqRight);
  EXPECT_TRUE(kids[0]->flags & TERM_VIRTUAL);
  EXPECT_EQ(WO_ISNULL, wc.a[2].eOperator);
}

TEST_F(WhereTest, ComparisonOfOneTableWithItselfIsNotUsable) {
  addTable("t", {{"a", AFF_INTEGER}, {"b", AFF_INTEGER}});
  makeFrom();
  // In t.a = t.b + 1 the right side needs the very row being looked for, so it cannot supply a
  // search key. The term keeps cursor -1 and operator 0 and can only be tested on rows already
  // read.
  analyze(bin(TK_EQ, col(0, 0), bin(TK_PLUS, col(0, 1), num("1"))));
  ASSERT_EQ(1, wc.nTerm);
  EXPECT_EQ(-1, wc.a[0].leftCursor);
  EXPECT_EQ(0, wc.a[0].eOperator);
}

TEST_F(WhereTest, BetweenDerivesTwoBounds) {
  addTable("t", {{"a", AFF_INTEGER}});
  makeFrom();
  analyze(between(col(0, 0), num("1"), num("5")));
  auto kids = childrenOf(0);
  // The BETWEEN stays as term 0 and gains t.a >= 1 and t.a <= 5 as children, in that order. nChild
  // counts them, which ties the original to its derived terms.
  ASSERT_EQ(2u, kids.size());
  EXPECT_EQ(WO_GE, kids[0]->eOperator);
  EXPECT_EQ(WO_LE, kids[1]->eOperator);
  EXPECT_EQ(2, wc.a[0].nChild);
}

TEST_F(WhereTest, OrOfEqualitiesOnOneColumnBecomesIn) {
  struct Case {
    const char *name;
    int shape;          // which OR to build
    bool expectIn;
    int nValues;
  } cases[] = {
      {"x=1 OR x=2 OR x=3", 0, true, 3},
      {"x=1 OR y=2", 1, false, 0},
      {"x=1 OR x>2", 2, false, 0},
      {"1=x OR x=2 (commuted)", 3, true, 2},
      {"x=y.c OR x=2 (copied term)", 4, true, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh clause, so the fixture is torn down and set up by hand. Every freed
    // pointer has to be reset before SetUp, parse included, or the next TearDown would free it
    // again. The final TearDown then belongs to the last case.
    TearDown();
    tabs.clear();
    idxs.clear();
    pSrc = nullptr;
    maskSet = {};
    wcInit = false;
    pWhere = nullptr;
    parse = {};
    SetUp();
    addTable("t", {{"x", AFF_INTEGER}, {"y", AFF_INTEGER}});
    addTable("u", {{"c", AFF_INTEGER}});
    makeFrom();
    ExprNode *p = nullptr;
    switch (c.shape) {
      case 0:
        p = bin(TK_OR, bin(TK_OR, bin(TK_EQ, col(0, 0), num("1")), bin(TK_EQ, col(0, 0), num("2"))),
                bin(TK_EQ, col(0, 0), num("3")));
        break;
      case 1: p = bin(TK_OR, bin(TK_EQ, col(0, 0), num("1")), bin(TK_EQ, col(0, 1), num("2"))); break;
      case 2: p = bin(TK_OR, bin(TK_EQ, col(0, 0), num("1")), bin(TK_GT, col(0, 0), num("2"))); break;
      case 3: p = bin(TK_OR, bin(TK_EQ, num("1"), col(0, 0)), bin(TK_EQ, col(0, 0), num("2"))); break;
      // The equality t.x = u.c is itself copied when the OR's parts are analysed, since either
      // side could be looked up. The rewrite must still recognise t.x as the shared column and
      // build t.x IN (u.c, 2), hence two values.
      case 4: p = bin(TK_OR, bin(TK_EQ, col(0, 0), col(1, 0)), bin(TK_EQ, col(0, 0), num("2"))); break;
    }
    analyze(p);
    auto kids = childrenOf(0);
    if (!c.expectIn) {
      EXPECT_TRUE(kids.empty());
      continue;
    }
    ASSERT_EQ(1u, kids.size());
    EXPECT_EQ(WO_IN, kids[0]->eOperator);
    EXPECT_EQ(0, kids[0]->leftCursor);
    EXPECT_EQ(0, kids[0]->leftColumn);
    ASSERT_NE(nullptr, kids[0]->pExpr->pList);
    // The list holds one value per equality, so x=1 OR x=2 OR x=3 must give exactly three.
    EXPECT_EQ(c.nValues, kids[0]->pExpr->pList->nExpr);
  }
}

TEST_F(WhereTest, LikeAndGlobPrefixRanges) {
  struct Case {
    const char *fn;
    const char *pattern;
    const char *coll;   // column collation
    char aff;
    const char *lo;     // expected bounds, null when no range
    const char *hi;
    // True when the two bounds accept exactly what the pattern accepts. 'abc*' is the same as >=
    // 'abc' AND < 'abd', while 'ab?d*' only narrows the scan to 'ab' up to 'ac' and must still be
    // tested on each row.
    bool complete;
  } cases[] = {
      {"glob", "'abc*'", nullptr, AFF_TEXT, "abc", "abd", true},
      {"glob", "'ab?d*'", nullptr, AFF_TEXT, "ab", "ac", false},
      {"like", "'abc%'", nullptr, AFF_TEXT, nullptr, nullptr, false},     // LIKE ignores case, BINARY
      // NOCASE: the lower bound upper case, the upper bound lower case, so
      // that as blobs they enclose every spelling; the LIKE is still tested.
      {"like", "'abc%'", "NOCASE", AFF_TEXT, "ABC", "abd", false},
      {"like", "'Zeb%'", "NOCASE", AFF_TEXT, "ZEB", "zec", false},
      {"like", "'a@%'", "NOCASE", AFF_TEXT, "A@", "aA", false},          // '@'+1 = 'A' 
      {"glob", "'abc*'", "NOCASE", AFF_TEXT, nullptr, nullptr, false},   // case-sensitive, NOCASE
      {"glob", "'*abc'", nullptr, AFF_TEXT, nullptr, nullptr, false},    // no prefix
      {"glob", "'ab\xff*'", nullptr, AFF_TEXT, nullptr, nullptr, false}, // 0xFF cannot be raised
      {"glob", "'1*'", nullptr, AFF_NUMERIC, nullptr, nullptr, false},   // integers are not text
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + c.pattern + (c.coll ? c.coll : ""));
    // Only the clause, expression, table and FROM list are replaced between cases; the connection
    // and parse stay. The clause is cleared first because its terms point into pWhere.
    if (wcInit) {
      brimla3WhereClauseClear(&wc);
      wcInit = false;
    }
    brimla3ExprFree(db, pWhere);
    pWhere = nullptr;
    for (TableDef *p : tabs) {
      brimla3_free(p->aCol);
      brimla3_free(p);
    }
    tabs.clear();
    if (pSrc) {
      brimla3_free(pSrc->a);
      brimla3_free(pSrc);
    }
    maskSet = {};
    addTable("t", {{"name", c.aff}}, {c.coll});
    makeFrom();
    analyze(call(c.fn, str(c.pattern), col(0, 0)));
    auto kids = childrenOf(0);
    int nRange = 0;
    // The loop walks the whole clause rather than kids, because bounds that do not fully replace
    // the pattern are added without a parent. For 'ab?d*' there are two range terms but no
    // children.
    for (int j = 1; j < wc.nTerm; j++) {
      const ClauseTerm *t = &wc.a[j];
      if (t->eOperator & (WO_GE | WO_LT)) {
        EXPECT_TRUE(t->flags & TERM_LIKE);
      }
      if (t->eOperator == WO_GE) {
        // The "?" stands for a missing expectation, so an unwanted range shows up as a text
        // mismatch instead of building a string from null.
        EXPECT_EQ(std::string(c.lo ? c.lo : "?"), std::string(t->pExpr->pRight->token.view()));
        nRange++;
      } else if (t->eOperator == WO_LT) {
        EXPECT_EQ(std::string(c.hi ? c.hi : "?"), std::string(t->pExpr->pRight->token.view()));
        nRange++;
      }
    }
    EXPECT_EQ(c.lo ? 2 : 0, nRange);
    EXPECT_EQ(c.complete ? 2u : 0u, kids.size());
    // With nChild at 0 the pattern term does not count as answered by its bounds, so it remains to
    // be tested.
    EXPECT_EQ(c.complete ? 2 : 0, wc.a[0].nChild);
  }
}

// ---- Cost model -------------------------------------------------------------------

TEST_F(WhereTest, LogEstimate) {
  // The estimate is the smallest n of at least 1 for which 10 to the power n reaches the argument:
  // 10 gives 1, 11 gives 2, and 1000001 just passes six powers and gives 7.
  EXPECT_EQ(1, brimla3WhereLogEst(1));
  EXPECT_EQ(1, brimla3WhereLogEst(10));
  EXPECT_EQ(2, brimla3WhereLogEst(11));
  EXPECT_EQ(7, brimla3WhereLogEst(1000001));
}

TEST_F(WhereTest, CostChoices) {
  TableDef *t = addTable("t", {{"a", AFF_INTEGER}, {"b", AFF_INTEGER}, {"c", AFF_TEXT}});
  makeFrom();
  IndexDef *pIdx = nullptr;
  uint32_t flags = 0;
  int nEq = 0;

  // No index and no rowid term: a free full scan.
  analyze(bin(TK_EQ, col(0, 0), num("1")));
  // The mask ~0 marks every table as not yet placed, so only terms with constant right sides are
  // usable in this test. The null argument means that no ORDER BY is asked for.
  EXPECT_EQ(0, brimla3WhereTableCost(&wc, &pSrc->a[0], ~0ull, nullptr, &pIdx, &flags, &nEq));
  EXPECT_EQ(0u, flags & 0xffff00);
  brimla3WhereClauseClear(&wc);
  brimla3ExprFree(db, pWhere);

  // rowid = 5: one lookup, at most one row.
  analyze(bin(TK_EQ, col(0, -1), num("5")));
  EXPECT_EQ(0, brimla3WhereTableCost(&wc, &pSrc->a[0], ~0ull, nullptr, &pIdx, &flags, &nEq));
  EXPECT_EQ(WHERE_ROWID_EQ | WHERE_UNIQUE, flags);
  brimla3WhereClauseClear(&wc);
  brimla3ExprFree(db, pWhere);

  // rowid > 5 AND rowid < 9: a rowid range at a ninth of a scan.
  analyze(bin(TK_AND, bin(TK_GT, col(0, -1), num("5")), bin(TK_LT, col(0, -1), num("9"))));
  double cost = brimla3WhereTableCost(&wc, &pSrc->a[0], ~0ull, nullptr, &pIdx, &flags, &nEq);
  // Each bound is taken to keep a third of the rows, so two bounds on 1000000 rows leave 1000000 /
  // 3 / 3.
  EXPECT_DOUBLE_EQ(1000000.0 / 9, cost);
  EXPECT_EQ(WHERE_ROWID_RANGE | WHERE_TOP_LIMIT | WHERE_BTM_LIMIT, flags & 0xffff00);
  brimla3WhereClauseClear(&wc);
  brimla3ExprFree(db, pWhere);

  // a = 1 AND b > 5 with an index on (a, b): equality prefix plus range.
  IndexDef *iab = addIndex(t, "iab", {0, 1});
  IndexDef *ib = addIndex(t, "ib", {1});
  analyze(bin(TK_AND, bin(TK_EQ, col(0, 0), num("1")), bin(TK_GT, col(0, 1), num("5"))));
  cost = brimla3WhereTableCost(&wc, &pSrc->a[0], ~0ull, nullptr, &pIdx, &flags, &nEq);
  EXPECT_EQ(iab, pIdx);
  EXPECT_EQ(1, nEq);
  EXPECT_EQ(WHERE_COLUMN_EQ | WHERE_COLUMN_RANGE | WHERE_BTM_LIMIT, flags & 0xffff00);
  // The equality on a leaves 10 rows by the index estimate and the single lower bound on b keeps a
  // third of them. The index on b alone would leave about 333333, so iab wins.
  EXPECT_DOUBLE_EQ(10.0 / 3, cost);
  brimla3WhereClauseClear(&wc);
  brimla3ExprFree(db, pWhere);

  // b > 5 alone: the index on b at a third of the scan.
  analyze(bin(TK_GT, col(0, 1), num("5")));
  cost = brimla3WhereTableCost(&wc, &pSrc->a[0], ~0ull, nullptr, &pIdx, &flags, &nEq);
  EXPECT_EQ(ib, pIdx);
  EXPECT_DOUBLE_EQ(1000000.0 / 3, cost);
  brimla3WhereClauseClear(&wc);
  brimla3ExprFree(db, pWhere);

  // a IN (1,2,3): multiplier 4, cost 10 * 4 * log(4).
  analyze(in(col(0, 0), {num("1"), num("2"), num("3")}));
  cost = brimla3WhereTableCost(&wc, &pSrc->a[0], ~0ull, nullptr, &pIdx, &flags, &nEq);
  EXPECT_EQ(iab, pIdx);
  EXPECT_EQ(WHERE_COLUMN_EQ | WHERE_COLUMN_IN, flags & 0xffff00);
  // The multiplier is the three values plus one. brimla3WhereLogEst(4) is 1, so the product is 10
  // * 4 * 1 = 40.
  EXPECT_DOUBLE_EQ(40, cost);
  brimla3WhereClauseClear(&wc);
  brimla3ExprFree(db, pWhere);

  // A text comparison cannot use an index on an integer column.
  analyze(bin(TK_EQ, col(0, 1), col(0, 2)));
  brimla3WhereTableCost(&wc, &pSrc->a[0], ~0ull, nullptr, &pIdx, &flags, &nEq);
  EXPECT_EQ(nullptr, pIdx);
}

TEST_F(WhereTest, UniqueIndexAndCoveringIndex) {
  TableDef *t = addTable("t", {{"a", AFF_INTEGER}, {"b", AFF_INTEGER}});
  makeFrom();
  // Bit 0 stands for column a, which the index holds, so the table itself need not be read.
  pSrc->a[0].colUsed = 1;  // only column a is read
  IndexDef *ua = addIndex(t, "ua", {0}, true);
  analyze(bin(TK_EQ, col(0, 0), num("7")));
  IndexDef *pIdx = nullptr;
  uint32_t flags = 0;
  int nEq = 0;
  double cost = brimla3WhereTableCost(&wc, &pSrc->a[0], ~0ull, nullptr, &pIdx, &flags, &nEq);
  EXPECT_EQ(ua, pIdx);
  EXPECT_TRUE(flags & WHERE_UNIQUE);
  EXPECT_TRUE(flags & WHERE_IDX_ONLY);
  // A unique match is estimated at 1 row, and the covering index halves the cost to 0.5.
  EXPECT_DOUBLE_EQ(0.5, cost);
}

TEST_F(WhereTest, IndexDeliversOrderBy) {
  TableDef *t = addTable("t", {{"a", AFF_INTEGER}, {"b", AFF_INTEGER}, {"c", AFF_TEXT}},
                         {nullptr, nullptr, "NOCASE"});
  addTable("u", {{"x", AFF_INTEGER}});
  makeFrom();
  IndexDef *iab = addIndex(t, "iab", {0, 1});
  IndexDef *ic = addIndex(t, "ic", {2});
  // This index stores a descending and b ascending. Reading it backwards yields a ascending and b
  // descending, which is the order the last case asks for, hence rev 1.
  IndexDef *iaDesc = addIndex(t, "iad", {0, 1}, false, {1, 0});
  auto orderBy = [&](std::vector<std::pair<ExprNode *, int>> terms) {
    ExprList *p = nullptr;
    for (auto &[e, desc] : terms) {
      p = brimla3ExprListAdd(&parse, p, e, nullptr);
      // The flag is set on the entry just appended, where 1 means descending.
      p->a[p->nExpr - 1].sortOrder = (uint8_t)desc;
    }
    return p;
  };
  struct Case {
    const char *name;
    ExprList *pOrderBy;
    IndexDef *pIdx;
    // The number of leading index columns held to one value by equalities. With a fixed, index (a,
    // b) yields rows in order of b; with 0 it does not, as the two cases on b show.
    int nEq;
    int expect;
    int rev;
  } cases[] = {
      {"a", orderBy({{col(0, 0), 0}}), iab, 0, 1, 0},
      {"a DESC", orderBy({{col(0, 0), 1}}), iab, 0, 1, 1},
      {"a, b", orderBy({{col(0, 0), 0}, {col(0, 1), 0}}), iab, 0, 1, 0},
      {"a, b DESC", orderBy({{col(0, 0), 0}, {col(0, 1), 1}}), iab, 0, 0, 0},
      {"b with a fixed", orderBy({{col(0, 1), 0}}), iab, 1, 1, 0},
      {"b", orderBy({{col(0, 1), 0}}), iab, 0, 0, 0},
      {"a, b, rowid", orderBy({{col(0, 0), 0}, {col(0, 1), 0}, {col(0, -1), 0}}), iab, 0, 1, 0},
      {"a, u.x", orderBy({{col(0, 0), 0}, {col(1, 0), 0}}), iab, 0, 0, 0},
      {"c (NOCASE index)", orderBy({{col(0, 2), 0}}), ic, 0, 1, 0},
      {"a DESC, b on (a DESC, b)", orderBy({{col(0, 0), 0}, {col(0, 1), 1}}), iaDesc, 0, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The direction is meaningful only when the order is delivered, so it is compared only then.
    // Starting at -1 exposes a success that forgets to set it. For a, b DESC neither direction of
    // iab fits, since a backward scan reverses both columns.
    int rev = -1;
    EXPECT_EQ(c.expect,
              brimla3WhereIndexDeliversOrder(&parse, &maskSet, c.pIdx, 0, c.pOrderBy, c.nEq, &rev));
    if (c.expect) {
      EXPECT_EQ(c.rev, rev);
    }
    brimla3ExprListFree(db, c.pOrderBy);
  }
}

// ---- Virtual tables ----------------------------------------------------------------

// The planning record is part of the module interface: fields in order.
static_assert(offsetof(BestIndexInfo, nConstraint) == 0);
// These checks pin only the relative order of the fields, so they hold whatever the pointer size
// or padding.
static_assert(offsetof(BestIndexInfo, aConstraint) < offsetof(BestIndexInfo, nOrderBy));
static_assert(offsetof(BestIndexInfo, nOrderBy) < offsetof(BestIndexInfo, aOrderBy));
static_assert(offsetof(BestIndexInfo, aOrderBy) < offsetof(BestIndexInfo, aConstraintUsage));
static_assert(offsetof(BestIndexInfo, aConstraintUsage) < offsetof(BestIndexInfo, idxNum));
static_assert(offsetof(BestIndexInfo, idxNum) < offsetof(BestIndexInfo, idxStr));
static_assert(offsetof(BestIndexInfo, idxStr) < offsetof(BestIndexInfo, needToFreeIdxStr));
static_assert(offsetof(BestIndexInfo, needToFreeIdxStr) < offsetof(BestIndexInfo, orderByConsumed));
static_assert(offsetof(BestIndexInfo, orderByConsumed) < offsetof(BestIndexInfo, estimatedCost));

TEST_F(WhereTest, VirtualTablePlanningRecord) {
  TableDef *vt = addTable("vt", {{"a", AFF_INTEGER}, {"b", AFF_TEXT}});
  // Set by hand, as there is no module behind this table; only the building and resetting of the
  // planning record is exercised.
  vt->isVirtual = 1;
  addTable("u", {{"c", AFF_INTEGER}});
  makeFrom();
  // vt.a = 1 AND vt.b > u.c AND vt.a IN (1, 2) AND vt.b IS NULL AND match(u.c, vt.b)
  analyze(bin(TK_AND,
              bin(TK_AND,
                  bin(TK_AND, bin(TK_AND, bin(TK_EQ, col(0, 0), num("1")), bin(TK_GT, col(0, 1), col(1, 0))),
                      in(col(0, 0), {num("1"), num("2")})),
                  bin(TK_ISNULL, col(0, 1), nullptr)),
              call("match", col(1, 0), col(0, 1))));
  ExprList *pOrderBy = brimla3ExprListAdd(&parse, nullptr, col(0, 1), nullptr);
  pOrderBy->a[0].sortOrder = 1;
  BestIndexInfo *pInfo = brimla3WhereBuildIndexInfo(&wc, &pSrc->a[0], pOrderBy);
  ASSERT_NE(nullptr, pInfo);
  // One block: record, constraints, ORDER BY entries, usage entries.
  EXPECT_EQ((void *)&pInfo[1], (void *)pInfo->aConstraint);
  EXPECT_EQ((void *)&pInfo->aConstraint[pInfo->nConstraint], (void *)pInfo->aOrderBy);
  EXPECT_EQ((void *)&pInfo->aOrderBy[pInfo->nOrderBy], (void *)pInfo->aConstraintUsage);
  // IN and IS NULL are not offered; the MATCH derived from match() is.
  ASSERT_EQ(3, pInfo->nConstraint);
  // Two of the five ANDed conditions drop out, so the constraints are numbered 0 for vt.a = 1, 1
  // for vt.b > u.c and 2 for the match on vt.b.
  EXPECT_EQ(0, pInfo->aConstraint[0].iColumn);
  EXPECT_EQ(WO_EQ, pInfo->aConstraint[0].op);
  EXPECT_EQ(1, pInfo->aConstraint[1].iColumn);
  EXPECT_EQ(WO_GT, pInfo->aConstraint[1].op);
  EXPECT_EQ(WO_MATCH, pInfo->aConstraint[2].op);
  ASSERT_EQ(1, pInfo->nOrderBy);
  EXPECT_EQ(1, pInfo->aOrderBy[0].iColumn);
  EXPECT_EQ(1, pInfo->aOrderBy[0].desc);

  // With u not placed, only the constant constraint is usable.
  pInfo->idxNum = 7;
  // The record is filled with leftover answers on purpose. One record serves several planning
  // attempts, and each must start with the outputs cleared, or choices made for one join order
  // would leak into the next.
  pInfo->orderByConsumed = 1;
  pInfo->aConstraintUsage[0].argvIndex = 1;
  // The last argument is the mask of tables not yet placed. Constraints 1 and 2 both need u, which
  // is bit 2, so they become usable only when the later call clears that bit.
  brimla3WherePrepareIndexInfo(&wc, pInfo, ~0ull);
  EXPECT_EQ(1, pInfo->aConstraint[0].usable);
  EXPECT_EQ(0, pInfo->aConstraint[1].usable);
  EXPECT_EQ(0, pInfo->aConstraint[2].usable);
  EXPECT_EQ(0, pInfo->idxNum);
  EXPECT_EQ(0, pInfo->orderByConsumed);
  EXPECT_EQ(0, pInfo->aConstraintUsage[0].argvIndex);
  EXPECT_EQ(5e98, pInfo->estimatedCost);
  // Once u is placed, all are.
  brimla3WherePrepareIndexInfo(&wc, pInfo, ~0ull & ~2ull);
  EXPECT_EQ(1, pInfo->aConstraint[1].usable);
  EXPECT_EQ(1, pInfo->aConstraint[2].usable);
  // A single free releases the constraints, ORDER BY entries and usage entries too, because they
  // lie in the same block.
  brimla3_free(pInfo);

  // An ORDER BY that names another table is not offered at all.
  pOrderBy = brimla3ExprListAdd(&parse, pOrderBy, col(1, 0), nullptr);
  pInfo = brimla3WhereBuildIndexInfo(&wc, &pSrc->a[0], pOrderBy);
  ASSERT_NE(nullptr, pInfo);
  // The list is now vt.b DESC, u.c. The virtual table could sort only by the first part, which
  // would not give the requested order, so the record offers none of it.
  EXPECT_EQ(0, pInfo->nOrderBy);
  brimla3_free(pInfo);
  brimla3ExprListFree(db, pOrderBy);
}

// ---- Begin / End -------------------------------------------------------------------

class WhereLoopTest : public WhereTest {
 protected:
  LoopSet *begin(ExprNode *p, ExprList **ppOrderBy = nullptr, uint8_t minMax = 0) {
    pWhere = p;
    // brimla3WhereBegin splits the WHERE for itself, so analyze must not be called as well. pWhere
    // is kept in the fixture, which frees it after the test.
    return brimla3WhereBegin(&parse, pSrc, pWhere, ppOrderBy, minMax);
  }
  std::vector<int> opcodes() {
    int nOp = 0;
    Instruction *a = brimla3VdbeOps(parse.pVdbe, &nOp);
    std::vector<int> out;
    for (int i = 0; i < nOp; i++) out.push_back(a[i].opcode);
    return out;
  }
  int count(int op) {
    int n = 0;
    for (int o : opcodes()) n += o == op;
    return n;
  }
  std::vector<std::string> explainTexts() {
    int nOp = 0;
    Instruction *a = brimla3VdbeOps(parse.pVdbe, &nOp);
    std::vector<std::string> out;
    for (int i = 0; i < nOp; i++) {
      if (a[i].opcode == OP_Explain) out.push_back(a[i].p4.z ? a[i].p4.z : "");
    }
    return out;
  }
};

TEST_F(WhereLoopTest, TooManyTables) {
  for (int i = 0; i < 65; i++) addTable("t", {{"a", AFF_INTEGER}});
  makeFrom();
  // Sets of tables are 64-bit masks with one bit per table, so a 65th table has no bit. The null
  // WHERE leaves the table count as the only thing to object to.
  EXPECT_EQ(nullptr, begin(nullptr));
  ASSERT_NE(nullptr, parse.zErrMsg);
  EXPECT_STREQ("at most 64 tables in a join", parse.zErrMsg);
}

TEST_F(WhereLoopTest, RowidEqualityIsOneLookupWithoutLoop) {
  addTable("t", {{"a", AFF_INTEGER}});
  makeFrom();
  LoopSet *pSet = begin(bin(TK_EQ, col(0, -1), num("5")));
  ASSERT_NE(nullptr, pSet);
  brimla3WhereEnd(pSet);
  // NotExists both seeks the rowid and jumps away when it is absent. At most one row can match, so
  // neither Rewind nor Next is needed.
  EXPECT_EQ(1, count(OP_NotExists));
  EXPECT_EQ(0, count(OP_Next));
  EXPECT_EQ(0, count(OP_Rewind));
  // The term the lookup answers is not tested again.
  EXPECT_EQ(0, count(OP_Ne));
}

TEST_F(WhereLoopTest, ConstantFalseWhereReadsNoTable) {
  addTable("t", {{"a", AFF_INTEGER}});
  makeFrom();
  LoopSet *pSet = begin(num("0"));
  ASSERT_NE(nullptr, pSet);
  brimla3WhereEnd(pSet);
  auto ops = opcodes();
  // The test comes before the table is opened.
  size_t iTest = 0, iOpen = 0;
  for (size_t i = 0; i < ops.size(); i++) {
    // Positions are stored plus one so that 0 can mean not found. The final comparison therefore
    // also fails if no OpenRead was emitted at all.
    if (ops[i] == OP_IfNot && !iTest) iTest = i + 1;
    if (ops[i] == OP_OpenRead && !iOpen) iOpen = i + 1;
  }
  EXPECT_GT(iTest, 0u);
  EXPECT_LT(iTest, iOpen);
}

TEST_F(WhereLoopTest, ExplainTextsAndOrderByCleared) {
  TableDef *t = addTable("t1", {{"a", AFF_INTEGER}, {"b", AFF_INTEGER}});
  addTable("t2", {{"x", AFF_INTEGER}});
  makeFrom();
  pSrc->a[1].zAlias = const_cast<char *>("z");
  addIndex(t, "i1", {0});
  parse.explain = 2;
  ExprList *pOrderBy = brimla3ExprListAdd(&parse, nullptr, col(0, 0), nullptr);
  // brimla3WhereBegin sets the caller's pointer to null to report that the rows already come out
  // sorted. The list still belongs to the caller, so a second pointer is kept to free it.
  ExprList *pKeep = pOrderBy;
  // The condition is t2.rowid = t1.b. t1 runs outside, read through i1 only because that index
  // gives the order of a, and t2 is a rowid lookup that adds at most one row per t1 row, so the
  // order survives.
  LoopSet *pSet = begin(bin(TK_EQ, col(1, -1), col(0, 1)), &pOrderBy);
  ASSERT_NE(nullptr, pSet);
  EXPECT_EQ(nullptr, pOrderBy);
  brimla3WhereEnd(pSet);
  brimla3ExprListFree(db, pKeep);
  auto texts = explainTexts();
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ("TABLE t1 WITH INDEX i1 ORDER BY", texts[0]);
  EXPECT_EQ("TABLE t2 AS z USING PRIMARY KEY", texts[1]);
}

TEST_F(WhereLoopTest, LeftJoinKeepsOrderAndRunsOnceWithNulls) {
  addTable("t", {{"a", AFF_INTEGER}});
  TableDef *u = addTable("u", {{"b", AFF_INTEGER}});
  makeFrom({0, JOIN_LEFT | JOIN_OUTER});
  addIndex(u, "ub", {0});
  // ON u.b IS NULL must not become an index equality on u.
  ExprNode *pOn = bin(TK_ISNULL, col(1, 0), nullptr);
  // The flag and the table number mark the term as part of the ON clause of table 1. An ON term
  // decides whether a row of u matches, not whether the row of t is kept.
  pOn->flags |= EP_FromJoin;
  pOn->iRightJoinTable = 1;
  LoopSet *pSet = begin(pOn);
  ASSERT_NE(nullptr, pSet);
  EXPECT_EQ(0, pSet->a[0].iFrom);
  EXPECT_EQ(1, pSet->a[1].iFrom);
  EXPECT_EQ(nullptr, pSet->a[1].pIdx);
  brimla3WhereEnd(pSet);
  // IfPos tests whether some row of u matched. If none did, NullRow makes u's columns read as NULL
  // and the loop body runs once more for that row of t.
  EXPECT_EQ(1, count(OP_IfPos));
  EXPECT_EQ(1, count(OP_NullRow));
}

TEST_F(WhereLoopTest, JoinPutsTheIndexedTableInside) {
  addTable("t", {{"a", AFF_INTEGER}});
  TableDef *u = addTable("u", {{"b", AFF_INTEGER}});
  addIndex(u, "ub", {0});
  makeFrom();
  // u is first in FROM, but t (no index) goes outside and u is probed.
  std::swap(pSrc->a[0], pSrc->a[1]);
  // The swap moved whole FROM items, cursor numbers included, so the expressions still use cursor
  // 0 for t and 1 for u. iFrom below counts positions in the swapped list: level 0 takes item 1,
  // which is t, and level 1 takes item 0, which is u.
  LoopSet *pSet = begin(bin(TK_EQ, col(0, 0), col(1, 0)));
  ASSERT_NE(nullptr, pSet);
  EXPECT_EQ(1, pSet->a[0].iFrom);
  EXPECT_EQ(0, pSet->a[1].iFrom);
  EXPECT_NE(nullptr, pSet->a[1].pIdx);
  EXPECT_EQ(1, pSet->a[1].nEq);
  brimla3WhereEnd(pSet);
  // IdxGE ends the inner loop once the index has passed the entries equal to t.a.
  EXPECT_EQ(1, count(OP_IdxGE));
}

TEST_F(WhereLoopTest, CoveringIndexNeverTouchesTheTable) {
  TableDef *t = addTable("t", {{"a", AFF_INTEGER}, {"b", AFF_INTEGER}});
  makeFrom();
  pSrc->a[0].colUsed = 1;
  IndexDef *ia = addIndex(t, "ia", {0});
  LoopSet *pSet = begin(bin(TK_GT, col(0, 0), num("5")));
  ASSERT_NE(nullptr, pSet);
  ASSERT_EQ(ia, pSet->a[0].pIdx);
  ASSERT_TRUE(pSet->a[0].flags & WHERE_IDX_ONLY);
  // Copied now because pSet is not to be used after brimla3WhereEnd.
  const int iIdxCur = pSet->a[0].iIdxCur;
  // The caller's row code reads t.a and the rowid from the table cursor.
  brimla3CodeColumnRead(&parse, t, 0, 0, ++parse.nMem);
  brimla3CodeColumnRead(&parse, t, -1, 0, ++parse.nMem);
  brimla3WhereEnd(pSet);
  int nOp = 0;
  Instruction *a = brimla3VdbeOps(parse.pVdbe, &nOp);
  int nOpenTable = 0, nColumnOnIndex = 0, nIdxRowid = 0;
  for (int i = 0; i < nOp; i++) {
    if (a[i].opcode == OP_OpenRead && a[i].p1 == 0) nOpenTable++;
    if (a[i].opcode == OP_Column) {
      EXPECT_NE(0, a[i].p1) << "column read from the table at " << i;
    }
    if (a[i].opcode == OP_Column && a[i].p1 == iIdxCur && a[i].p2 == 0) nColumnOnIndex++;
    if (a[i].opcode == OP_IdxRowid && a[i].p1 == iIdxCur) nIdxRowid++;
    if (a[i].opcode == OP_Rowid) {
      EXPECT_NE(0, a[i].p1);
    }
  }
  EXPECT_EQ(0, nOpenTable);
  // At least one and not exactly one, since the loop may read the index column for its own tests
  // as well.
  EXPECT_GE(nColumnOnIndex, 1);
  EXPECT_EQ(1, nIdxRowid);
}

TEST_F(WhereLoopTest, RowidRangeSeeksAndTestsTheEnd) {
  addTable("t", {{"a", AFF_INTEGER}});
  makeFrom();
  LoopSet *pSet = begin(bin(TK_AND, bin(TK_GT, col(0, -1), num("5")), bin(TK_LE, col(0, -1), num("9"))));
  ASSERT_NE(nullptr, pSet);
  brimla3WhereEnd(pSet);
  int nOp = 0;
  Instruction *a = brimla3VdbeOps(parse.pVdbe, &nOp);
  int iForce = -1, iMove = -1, iTest = -1, iNext = -1;
  for (int i = 0; i < nOp; i++) {
    if (a[i].opcode == OP_ForceInt) iForce = i;
    if (a[i].opcode == OP_MoveGe) iMove = i;
    if (a[i].opcode == OP_Gt) iTest = i;
    if (a[i].opcode == OP_Next) iNext = i;
  }
  ASSERT_GE(iForce, 0);
  EXPECT_EQ(1, a[iForce].p3);  // > 5 starts at 6
  // ForceInt has to come directly before the seek, as it prepares the key. Rowids are integers, so
  // > 5 becomes a seek to the first rowid >= 6.
  EXPECT_EQ(iForce + 1, iMove);
  ASSERT_GT(iTest, iMove);     // rowid > 9 ends the loop
  // The null flag makes the jump happen for a NULL bound too: a comparison with NULL is not true,
  // so such a range must end at once instead of running to the end of the table.
  EXPECT_EQ(AFF_NUMERIC | JUMP_IF_NULL, a[iTest].p5);
  ASSERT_GT(iNext, iTest);
  EXPECT_EQ(iTest - 1, a[iNext].p2);  // back to the Rowid read before the test
  EXPECT_EQ(0, count(OP_Rewind));
}

}  // namespace

// ---- Exhausted memory ------------------------------------------------------------

namespace {

// Planning and running joins, OR and LIKE rewrites, IN loops and LEFT JOINs
// with each allocation failing in turn: an error or the right answer, never
// a crash or a leak.
TEST(WhereFaultTest, EveryAllocationFailureIsClean) {
  brimla3 *db = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
  ASSERT_EQ(BRIMLA_OK, brimla3_exec(db,
                                    "CREATE TABLE t(a INTEGER, b TEXT COLLATE NOCASE, c);"
                                    "CREATE INDEX ta ON t(a); CREATE INDEX tb ON t(b);"
                                    "CREATE TABLE u(x INTEGER PRIMARY KEY, y);"
                                    "INSERT INTO t VALUES(1, 'abc', 5); INSERT INTO t VALUES(2, 'abd', 6);"
                                    "INSERT INTO t VALUES(3, 'xyz', 7); INSERT INTO u VALUES(2, 'two');",
                                    nullptr, nullptr, nullptr));
  struct Case {
    const char *zSql;
    // In the first query 'ab%' keeps rows 1 and 2, whose c values 5 and 6 are in the list; the
    // NULL there rejects no match. Only 2 has a partner in u, so row 1 shows NULL. In the second,
    // u holds just x = 2, and t's c = 6 is among the values 6 and 7 from the subquery.
    const char *zExpect;
  } cases[] = {
      {"SELECT t.a, u.y FROM t LEFT JOIN u ON u.x = t.a "
       "WHERE (t.a = 1 OR t.a = 2 OR t.a = 3) AND t.b LIKE 'ab%' AND t.c IN (5, 6, NULL) "
       "ORDER BY t.a",
       "1|NULL;2|two;"},
      {"SELECT t.a, u.y FROM u, t WHERE t.a = u.x AND t.a BETWEEN 1 AND 2 "
       "AND t.c IN (SELECT c FROM t WHERE a > 1) ORDER BY t.a DESC",
       "2|two;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.zSql);
    // One run first, so that definitions hold their cached affinity strings.
    ASSERT_EQ(BRIMLA_OK, brimla3_exec(db, c.zSql, nullptr, nullptr, nullptr));
    AllocFaultLoop loop;
    loop.run([&](int) {
      brimla3_stmt *pStmt = nullptr;
      int rc = brimla3_prepare_v2(db, c.zSql, -1, &pStmt, nullptr);
      std::string got;
      while (rc == BRIMLA_OK && pStmt) {
        const int s = brimla3_step(pStmt);
        // A result other than a row ends the loop. BRIMLA_DONE leaves rc at OK, and anything else
        // becomes the outcome of the run.
        if (s != BRIMLA_ROW) {
          if (s != BRIMLA_DONE) rc = s;
          break;
        }
        const unsigned char *y = brimla3_column_text(pStmt, 1);
        got += std::to_string(brimla3_column_int(pStmt, 0)) + "|" + (y ? (const char *)y : "NULL") + ";";
      }
      // Finalizing happens on every path, or the statement would count as a leak. Its code is used
      // only if nothing failed earlier, so the first error is the one reported.
      const int rcFinal = brimla3_finalize(pStmt);
      if (rc == BRIMLA_OK) rc = rcFinal;
      {
        // A run-time failure leaves its message on the connection until the
        // next statement succeeds; release it so the byte count compares.
        AllocFaultSuspend suspend;
        brimla3_exec(db, "SELECT 1", nullptr, nullptr, nullptr);
      }
      // Rows are compared only after success, since a run that failed midway may have collected
      // just some of them.
      if (rc == BRIMLA_OK) {
        EXPECT_EQ(c.zExpect, got);
      } else {
        EXPECT_TRUE(rc == BRIMLA_NOMEM || rc == BRIMLA_ERROR) << rc;
      }
    });
  }
  brimla3_close(db);
}

}  // namespace
