// The parser and the parse driver: the whole grammar, precedence (checked on
// the trees the reductions build), fallback keywords, the module-argument
// wildcard, syntax errors, the stack limit, statement tails, and release of
// every value on error and out-of-memory paths.
//
// Grammar acceptance and syntax errors are checked with the action-free
// syntax check, which needs no compiler. Trees are observed on a real
// connection through the ParseContext's SELECT observer, which sees each
// query before it is compiled; errors of the compiler proper (no such table
// and the like) come after that and are ignored where trees are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/connection.h"
#include "compile/compile.h"
#include "parse/parse.h"
#include "util/mem.h"
#include "vm/vdbe.h"

namespace {

// ---- Rendering trees as text ---------------------------------------------------

std::string tokenText(const Token &t) { return t.z ? std::string(t.z, t.n) : std::string(); }

std::string renderSelect(const SelectStmt *p);

std::string renderNode(const ExprNode *p);

bool hasExplicitCollation(const ExprNode *p) { return p && (p->flags & EP_ExplicitCollation); }

// A node, marked "#coll" where COLLATE was applied to it (the flag also
// spreads to the nodes above, which are not marked).
std::string renderExpr(const ExprNode *p) {
  if (!p) return "null";
  bool applied = hasExplicitCollation(p) && !hasExplicitCollation(p->pLeft) &&
                 !hasExplicitCollation(p->pRight);
  return renderNode(p) + (applied ? "#coll" : "");
}

std::string renderNode(const ExprNode *p) {
  switch (p->op) {
    case TK_IDENT: case TK_STRING_LIT: case TK_INTEGER_LIT: case TK_FLOAT_LIT:
    case TK_BLOB_LIT: case TK_NULL: case TK_REGISTER_REF:
      return tokenText(p->token);
    case TK_PARAMETER:
      return tokenText(p->token) + "@" + std::to_string(p->iTable);
    case TK_ALL:
      return "*";
    case TK_CONST_FUNCTION:
      return tokenText(p->token) + "!";
    case TK_FUNCTION_CALL: {
      std::string s = tokenText(p->token) + "(";
      if (p->flags & EP_Distinct) s += "distinct ";
      for (int i = 0; p->pList && i < p->pList->nExpr; i++) {
        if (i) s += ",";
        s += renderExpr(p->pList->a[i].pExpr);
      }
      return s + ")" + ((p->flags & EP_Infix) ? "~" : "");
    }
    case TK_DOT:
      return renderExpr(p->pLeft) + "." + renderExpr(p->pRight);
    case TK_SELECT:
      return "(SELECT " + renderSelect(p->pSelect) + ")";
    case TK_EXISTS:
      return "(EXISTS " + renderSelect(p->pSelect) + ")";
    case TK_CAST:
      return "(CAST " + renderExpr(p->pLeft) + " " + tokenText(p->token) + ")";
    case TK_RAISE:
      return "(RAISE " + std::to_string(p->iColumn) +
             (p->token.z ? " " + tokenText(p->token) : std::string()) + ")";
    default:
      break;
  }
  std::string s = "(";
  s += brimla3ParserSymbolName(p->op);
  if (p->pLeft) s += " " + renderExpr(p->pLeft);
  if (p->pRight) s += " " + renderExpr(p->pRight);
  if (p->pList) {
    s += " [";
    for (int i = 0; i < p->pList->nExpr; i++) {
      if (i) s += " ";
      s += renderExpr(p->pList->a[i].pExpr);
    }
    s += "]";
  }
  if (p->pSelect) s += " {" + renderSelect(p->pSelect) + "}";
  return s + ")";
}

std::string renderList(const ExprList *p) {
  std::string s;
  for (int i = 0; p && i < p->nExpr; i++) {
    if (i) s += ", ";
    s += renderExpr(p->a[i].pExpr);
    if (p->a[i].zName) s += std::string(" AS ") + p->a[i].zName;
    if (p->a[i].sortOrder) s += " DESC";
  }
  return s;
}

std::string renderSelect(const SelectStmt *p) {
  if (!p) return "null";
  std::string s;
  if (p->pPrior) {
    s = renderSelect(p->pPrior) + " " +
        (p->op == TK_ALL ? "UNION ALL" : brimla3ParserSymbolName(p->op)) + " ";
  }
  if (p->isDistinct) s += "DISTINCT ";
  s += renderList(p->pEList);
  if (p->pSrc && p->pSrc->nSrc > 0) {
    s += " FROM ";
    for (int i = 0; i < p->pSrc->nSrc; i++) {
      const FromItem *it = &p->pSrc->a[i];
      if (i) s += " <" + std::to_string(it->jointype) + "> ";
      if (it->zDatabase) s += std::string(it->zDatabase) + ".";
      if (it->zName) s += it->zName;
      if (it->pSelect) s += "(" + renderSelect(it->pSelect) + ")";
      if (it->zAlias) s += std::string(" AS ") + it->zAlias;
      if (it->pOn) s += " ON " + renderExpr(it->pOn);
      if (it->pUsing) {
        s += " USING(";
        for (int j = 0; j < it->pUsing->nId; j++) s += (j ? "," : "") + std::string(it->pUsing->a[j].zName);
        s += ")";
      }
    }
  }
  if (p->pWhere) s += " WHERE " + renderExpr(p->pWhere);
  if (p->pGroupBy) s += " GROUP BY " + renderList(p->pGroupBy);
  if (p->pHaving) s += " HAVING " + renderExpr(p->pHaving);
  if (p->pOrderBy) s += " ORDER BY " + renderList(p->pOrderBy);
  if (p->pLimit) s += " LIMIT " + renderExpr(p->pLimit);
  if (p->pOffset) s += " OFFSET " + renderExpr(p->pOffset);
  return s;
}

// ---- Running the driver ------------------------------------------------------------

struct Parsed {
  int nErr = 0;
  int rc = 0;
  std::string msg;                   // message handed to the caller
  std::vector<std::string> selects;  // every top-level SELECT, rendered
  std::vector<std::string> spans;    // span of each result column of the last SELECT
  size_t tailOffset = 0;             // where the next statement begins
};

void collectSelect(void *pArg, const SelectStmt *p) {
  Parsed *out = (Parsed *)pArg;
  out->selects.push_back(renderSelect(p));
  out->spans.clear();
  for (int i = 0; p->pEList && i < p->pEList->nExpr; i++) {
    out->spans.push_back(tokenText(p->pEList->a[i].pExpr->span));
  }
}

// The connection the driver compiles against: in memory, holding the table
// t(c) and nothing else.
Connection *testDb() {
  static brimla3 *db = [] {
    brimla3 *p = nullptr;
    EXPECT_EQ(BRIMLA_OK, brimla3_open(":memory:", &p));
    EXPECT_EQ(BRIMLA_OK, brimla3_exec(p, "CREATE TABLE t(c)", nullptr, nullptr, nullptr));
    return p;
  }();
  return db;
}

// One call of the driver (one statement at most). A program left behind by
// a successful compile is deleted.
Parsed parseOne(const char *zSql, Connection *db = testDb(), bool observe = true) {
  Parsed out;
  ParseContext ctx{};
  ctx.db = db;
  if (observe) ctx.xSelectParsed = collectSelect;
  ctx.pSelectParsedArg = &out;
  char *zErr = nullptr;
  out.nErr = brimla3ParseSqlText(&ctx, zSql, &zErr);
  out.rc = ctx.rc;
  if (zErr) out.msg = zErr;
  brimla3_free(zErr);
  out.tailOffset = (size_t)(ctx.tail - zSql);
  brimla3VdbeDelete(ctx.pVdbe);
  return out;
}

// The syntax check of a whole text: errors and the message.
Parsed syntaxOf(const std::string &zSql) {
  Parsed out;
  char *zErr = nullptr;
  out.nErr = brimla3ParseSqlSyntax(zSql.c_str(), &zErr);
  if (zErr) out.msg = zErr;
  brimla3_free(zErr);
  return out;
}

// Every statement of the text, as the statement interface runs them; stops
// at the first error.
Parsed parseAll(const char *zSql) {
  Parsed all;
  const char *z = zSql;
  while (*z) {
    Parsed one = parseOne(z);
    all.selects.insert(all.selects.end(), one.selects.begin(), one.selects.end());
    all.spans = one.spans;
    all.nErr = one.nErr;
    all.rc = one.rc;
    all.msg = one.msg;
    if (one.nErr || one.tailOffset == 0) break;
    z += one.tailOffset;
  }
  return all;
}

// The rendering of `SELECT <expr>` as parsed; a parse that stops before the
// query is complete gives the error.
std::string exprOf(const std::string &zExpr) {
  Parsed p = parseOne(("SELECT " + zExpr).c_str());
  if (p.selects.size() == 1) return p.selects[0];
  if (p.nErr) return "error: " + p.msg;
  return "no select";
}

// ---- Acceptance of the whole grammar -------------------------------------------------

const char *const kAcceptedStatements[] = {
    // Framing and transactions.
    "", ";;;", "SELECT 1", "SELECT 1;", "EXPLAIN SELECT 1", "EXPLAIN QUERY PLAN SELECT 1",
    "BEGIN", "BEGIN DEFERRED", "BEGIN IMMEDIATE TRANSACTION", "BEGIN EXCLUSIVE TRANSACTION tx",
    "COMMIT", "END TRANSACTION", "ROLLBACK TRANSACTION t1",
    // CREATE TABLE with every column and table constraint.
    "CREATE TABLE t(a)",
    "CREATE TEMP TABLE IF NOT EXISTS main.t(a INTEGER PRIMARY KEY DESC ON CONFLICT REPLACE "
    "AUTOINCREMENT, b VARCHAR(10) NOT NULL ON CONFLICT FAIL, c DECIMAL(10, -2) DEFAULT -1.5)",
    "CREATE TEMPORARY TABLE t(a unsigned big int DEFAULT +3, b DEFAULT 'x' COLLATE nocase, "
    "c DEFAULT (1 + 2) CHECK (c > 0), d DEFAULT CURRENT_TIMESTAMP, e DEFAULT NULL, f DEFAULT yes)",
    "CREATE TABLE t(a CONSTRAINT nn NOT NULL CONSTRAINT u UNIQUE ON CONFLICT IGNORE NULL)",
    "CREATE TABLE t(a REFERENCES p(x COLLATE binary DESC) ON DELETE CASCADE ON UPDATE SET NULL "
    "ON INSERT SET DEFAULT MATCH full ON DELETE RESTRICT NOT DEFERRABLE INITIALLY DEFERRED)",
    "CREATE TABLE t(a REFERENCES p DEFERRABLE INITIALLY IMMEDIATE, b DEFERRABLE)",
    "CREATE TABLE t(a, b, CONSTRAINT pk PRIMARY KEY (a, b AUTOINCREMENT) ON CONFLICT ABORT, "
    "UNIQUE (b) ON CONFLICT ROLLBACK, CHECK (a <> b) ON CONFLICT IGNORE, "
    "FOREIGN KEY (a, b) REFERENCES p(x, y) ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED "
    "CONSTRAINT x PRIMARY KEY(a))",
    "CREATE TABLE t(a, b, FOREIGN KEY (b) REFERENCES p)",
    "CREATE TABLE t AS SELECT * FROM s",
    "CREATE TABLE \"quoted name\"([col 1] `t t`, 'c2')",
    // Views, drops.
    "CREATE VIEW v AS SELECT 1", "CREATE TEMP VIEW IF NOT EXISTS d.v AS SELECT a FROM t",
    "DROP TABLE t", "DROP TABLE IF EXISTS d.t", "DROP VIEW v", "DROP VIEW IF EXISTS v",
    // SELECT in every shape.
    "SELECT DISTINCT a, b AS x, c y, 'z' AS \"w\", * , t.* FROM t",
    "SELECT ALL a FROM t1, t2 AS x, d.t3 y JOIN t4 ON t4.a = x.a LEFT JOIN t5 USING (a, b) "
    "NATURAL LEFT OUTER JOIN t6 CROSS JOIN t7 INNER JOIN t8",
    "SELECT * FROM (SELECT 1) AS s, (t1 JOIN t2) AS j, ((SELECT 2)) q",
    "SELECT a FROM t WHERE a > 1 GROUP BY a, b HAVING count(*) > 1 ORDER BY a DESC, b ASC, c "
    "LIMIT 10 OFFSET 5",
    "SELECT 1 LIMIT 10, 5",
    "SELECT 1 UNION SELECT 2 UNION ALL SELECT 3 EXCEPT SELECT 4 INTERSECT SELECT 5",
    "SELECT a FROM t ORDER BY a COLLATE nocase LIMIT -1",
    // DELETE, UPDATE, INSERT.
    "DELETE FROM t", "DELETE FROM d.t WHERE a = 1",
    "UPDATE t SET a = 1", "UPDATE OR ROLLBACK d.t SET a = a + 1, b = 'x' WHERE c",
    "UPDATE OR IGNORE t SET a = 1", "UPDATE OR REPLACE t SET a = 1",
    "UPDATE OR ABORT t SET a = 1", "UPDATE OR FAIL t SET a = 1",
    "INSERT INTO t VALUES (1, 'two', x'03', 4.5, NULL, ?)",
    "INSERT OR REPLACE INTO d.t (a, b) VALUES (1, 2)", "REPLACE INTO t SELECT * FROM s",
    "INSERT INTO t (a) SELECT 1 UNION SELECT 2", "INSERT INTO t DEFAULT VALUES",
    "INSERT OR IGNORE INTO t (a) DEFAULT VALUES",
    // Expressions of every kind.
    "SELECT NULL, 1, 1.5, x'00', 'str', CURRENT_DATE, CURRENT_TIME, a, left, t.a, d.t.a",
    "SELECT ?, ?3, :n, @m, $v, a COLLATE binary, CAST(a AS text), CAST(1 AS varchar(10))",
    "SELECT f(), f(DISTINCT a), g(ALL a, b), count(*), max(a, b, c)",
    "SELECT a AND b OR c, a > b, a <= b, a < b, a >= b, a != b, a == b, a = b, a <> b",
    "SELECT a & b | c << 1 >> 2, a + b - c * d / e % f || g",
    "SELECT a LIKE b, a NOT LIKE b ESCAPE c, a GLOB b, a NOT REGEXP b, a MATCH b, a NOT MATCH b",
    "SELECT a ISNULL, a NOTNULL, a IS NULL, a NOT NULL, a IS NOT NULL",
    "SELECT NOT a, ~a, -a, +a, a BETWEEN 1 AND 2, a NOT BETWEEN 1 AND 2",
    "SELECT a IN (1, 2), a NOT IN (), a IN (SELECT b FROM t), a NOT IN t, a IN d.t",
    "SELECT (SELECT 1), EXISTS (SELECT 1), (a)",
    "SELECT CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' ELSE 'z' END, CASE WHEN a THEN b END",
    // Indices, REINDEX, PRAGMA.
    "CREATE INDEX i ON t(a)",
    "CREATE UNIQUE INDEX IF NOT EXISTS d.i ON t(a COLLATE nocase DESC, b ASC, c)",
    "DROP INDEX i", "DROP INDEX IF EXISTS d.i", "REINDEX", "REINDEX nocase", "REINDEX d.t",
    "PRAGMA cache_size", "PRAGMA d.cache_size = 100", "PRAGMA cache_size = -100",
    "PRAGMA cache_size = +100", "PRAGMA synchronous = ON", "PRAGMA synchronous = off",
    "PRAGMA encoding = 'UTF-8'", "PRAGMA table_info(t)", "PRAGMA x(1.5)", "PRAGMA x = -1.5",
    // Triggers.
    "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END",
    "CREATE TEMP TRIGGER IF NOT EXISTS d.tr BEFORE UPDATE OF a, b ON d.t FOR EACH ROW "
    "WHEN new.a > 1 BEGIN UPDATE OR FAIL t2 SET a = new.a WHERE b = old.b; "
    "INSERT INTO t3 (a) VALUES (new.a); REPLACE INTO t3 SELECT * FROM t4; "
    "DELETE FROM t5 WHERE a = old.a; SELECT RAISE(IGNORE); "
    "SELECT RAISE(ABORT, 'msg'), RAISE(FAIL, msg), RAISE(ROLLBACK, \"m\"); END",
    "CREATE TRIGGER tr INSTEAD OF DELETE ON v BEGIN END",
    "CREATE TRIGGER tr UPDATE ON t BEGIN SELECT 1; SELECT 2; END",
    "DROP TRIGGER tr", "DROP TRIGGER IF EXISTS d.tr",
    // ATTACH, DETACH, ANALYZE, VACUUM, ALTER.
    "ATTACH 'file.db' AS aux", "ATTACH DATABASE 'f' AS aux KEY 'secret'",
    "DETACH aux", "DETACH DATABASE aux",
    "ANALYZE", "ANALYZE t", "ANALYZE d.t", "VACUUM", "VACUUM main",
    "ALTER TABLE t RENAME TO u", "ALTER TABLE d.t ADD COLUMN c INTEGER DEFAULT 0",
    "ALTER TABLE t ADD c",
    // Virtual tables.
    "CREATE VIRTUAL TABLE v USING m", "CREATE VIRTUAL TABLE d.v USING m()",
    "CREATE VIRTUAL TABLE v USING m(a, b c, 'x')",
};

TEST(Parser, AcceptsEveryProductionFamily) {
  for (const char *zSql : kAcceptedStatements) {
    Parsed p = syntaxOf(zSql);
    EXPECT_EQ(p.nErr, 0) << zSql << "\n  -> " << p.msg;
  }
  // All of them in one text.
  std::string all;
  for (const char *zSql : kAcceptedStatements) all += std::string(zSql) + ";\n";
  EXPECT_EQ(syntaxOf(all).nErr, 0);
}

// Every prefix of every accepted statement, cut at each token, compiled on
// the test connection: whatever the reductions built before the parse
// stopped is released (checked by the sanitizer build), and a cut inside a
// statement is an error.
TEST(Parser, EveryCutStatementReleasesItsTrees) {
  int nCut = 0;
  for (const char *zSql : kAcceptedStatements) {
    std::string text = zSql;
    const unsigned char *z = (const unsigned char *)text.c_str();
    for (size_t i = 0; z[i];) {
      int cls;
      i += (size_t)brimla3NextToken(&z[i], &cls);
      std::string prefix = text.substr(0, i);
      Parsed p = parseOne(prefix.c_str());
      if (syntaxOf(prefix).nErr) {
        EXPECT_GT(p.nErr, 0) << prefix;
        nCut++;
      }
    }
  }
  EXPECT_GT(nCut, 500);
}

// Several statements in one text: each call compiles one and leaves the tail.
TEST(Parser, StatementTails) {
  const char *zSql = "SELECT 1; SELECT 2 ;SELECT 3";
  Parsed p = parseOne(zSql);
  EXPECT_EQ(p.rc, BRIMLA_DONE);
  EXPECT_EQ(p.nErr, 0);
  EXPECT_STREQ(zSql + p.tailOffset, " SELECT 2 ;SELECT 3");
  p = parseOne(zSql + 9);
  EXPECT_STREQ(zSql + 9 + p.tailOffset, "SELECT 3");
  // The final statement needs no semicolon; the tail is the end of the text.
  p = parseOne("SELECT 3");
  EXPECT_EQ(p.rc, BRIMLA_DONE);
  EXPECT_EQ(p.tailOffset, 8u);
  // Empty texts and bare semicolons compile nothing and report nothing.
  for (const char *z : {"", " ", ";", ";;  ;", "-- c", "/* c */ ;"}) {
    p = parseOne(z);
    EXPECT_EQ(p.nErr, 0) << z;
    EXPECT_EQ(p.rc, BRIMLA_OK) << z;
    EXPECT_TRUE(p.selects.empty()) << z;
  }
}

// ---- Precedence and tree shapes -----------------------------------------------------

struct ShapeCase {
  const char *zExpr;
  const char *zTree;
};

const ShapeCase kShapeCases[] = {
    {"a OR b AND NOT c = d + e * f || g",
     "(OR a (AND b (NOT (EQ c (PLUS d (STAR e (CONCAT f g)))))))"},
    {"a = b < c", "(EQ a (LT b c))"},
    {"a < b = c", "(EQ (LT a b) c)"},
    {"a - b - c", "(MINUS (MINUS a b) c)"},
    {"a / b * c % d", "(PERCENT (STAR (SLASH a b) c) d)"},
    {"a & b << c + d", "(SHL (BIT_AND a b) (PLUS c d))"},
    {"a | b = c & d", "(EQ (BIT_OR a b) (BIT_AND c d))"},
    {"a LIKE b < c", "(LT LIKE(b,a)~ c)"},
    {"a LIKE b || c", "LIKE((CONCAT b c),a)~"},
    {"a LIKE b AND c", "(AND LIKE(b,a)~ c)"},
    {"x LIKE 'a%' ESCAPE '\\'", "LIKE('a%',x,'\\')~"},
    {"a NOT GLOB b", "(NOT GLOB(b,a)~)"},
    {"a MATCH b", "MATCH(b,a)~"},
    {"NOT a = b", "(NOT (EQ a b))"},
    {"NOT a AND b", "(AND (NOT a) b)"},
    {"a AND b NOT NULL", "(AND a (NOTNULL b))"},
    {"a = b NOT NULL", "(NOTNULL (EQ a b))"},
    {"a IS NULL OR b IS NOT NULL", "(OR (ISNULL a) (NOTNULL b))"},
    {"a ISNULL = b NOTNULL", "(NOTNULL (EQ (ISNULL a) b))"},
    {"-a * b", "(STAR (NEGATE a) b)"},
    {"- - a", "(NEGATE (NEGATE a))"},
    {"~a + +b", "(PLUS (TILDE a) (POSITIVE b))"},
    {"x BETWEEN a AND b AND c", "(AND (BETWEEN x [a b]) c)"},
    {"x NOT BETWEEN 1 AND 2 AND c", "(AND (NOT (BETWEEN x [1 2])) c)"},
    {"x BETWEEN a + 1 AND b * 2", "(BETWEEN x [(PLUS a 1) (STAR b 2)])"},
    {"x BETWEEN a AND b OR c", "(OR (BETWEEN x [a b]) c)"},
    {"x BETWEEN a = b AND c", "(BETWEEN x [(EQ a b) c])"},
    {"a = b IN (1, 2)", "(IN (EQ a b) [1 2])"},
    {"a IN (1) AND b NOT IN (SELECT c)", "(AND (IN a [1]) (NOT (IN b {c})))"},
    {"a IN t", "(IN a {* FROM t})"},
    {"a IN d.t", "(IN a {* FROM d.t})"},
    {"(a OR b) AND c", "(AND (OR a b) c)"},
    {"CASE a WHEN 1 THEN 2 ELSE 3 END", "(CASE a 3 [1 2])"},
    {"CASE WHEN a THEN b WHEN c THEN d END", "(CASE [a b c d])"},
    {"CAST(a + 1 AS unsigned int)", "(CAST (PLUS a 1) unsigned int)"},
    {"count(DISTINCT a) + f()", "(PLUS count(distinct a) f())"},
    {"count(*)", "count()"},
    {"replace(a, 'x', 'y')", "replace(a,'x','y')"},
    {"like(a, b)", "like(a,b)"},
    {"d.t.c + t.c", "(PLUS d.t.c t.c)"},
    {"\"x\" || [y] || `z`", "(CONCAT (CONCAT \"x\" [y]) `z`)"},
    {"CURRENT_TIME", "CURRENT_TIME!"},
    {"EXISTS (SELECT 1) OR (SELECT 2)", "(OR (EXISTS 1) (SELECT 2))"},
    // COLLATE binds tighter than every two-operand operator, looser than a
    // unary one.
    {"-a COLLATE binary", "(NEGATE a)#coll"},
    {"a || b COLLATE nocase", "(CONCAT a b#coll)"},
    {"a = b COLLATE nocase AND c", "(AND (EQ a b#coll) c)"},
    {"x LIKE 'a%' ESCAPE '\\' < 1", "(LT LIKE('a%',x,'\\')~ 1)"},
};

TEST(Parser, PrecedenceShapes) {
  for (const ShapeCase &c : kShapeCases) {
    EXPECT_EQ(exprOf(c.zExpr), c.zTree) << c.zExpr;
  }
}

TEST(Parser, SelectClauses) {
  EXPECT_EQ(exprOf("1 LIMIT 10, 5"), "1 LIMIT 5 OFFSET 10");
  EXPECT_EQ(exprOf("1 LIMIT 5 OFFSET 10"), "1 LIMIT 5 OFFSET 10");
  EXPECT_EQ(exprOf("a AS x, b y, c FROM t AS u WHERE a GROUP BY b HAVING c ORDER BY a DESC, b"),
            "a AS x, b AS y, c FROM t AS u WHERE a GROUP BY b HAVING c ORDER BY a DESC, b");
  // Join types sit on the item right of the join words: LEFT OUTER = 0x28.
  EXPECT_EQ(exprOf("* FROM a LEFT OUTER JOIN b ON a.x = b.x, c NATURAL JOIN d USING (k)"),
            "* FROM a <40> b ON (EQ a.x b.x) <1> c <4> d USING(k)");
  EXPECT_EQ(exprOf("* FROM (a CROSS JOIN b), (SELECT 1) s"),
            "* FROM (* FROM a <3> b) <1> (1) AS s");
  // A compound is a chain from its last arm.
  EXPECT_EQ(exprOf("1 UNION ALL SELECT 2 EXCEPT SELECT 3"), "1 UNION ALL 2 EXCEPT 3");
  // Result columns keep the source text of each expression as their span.
  Parsed p = parseOne("SELECT a  +  b, f(x, y), -x, x NOT NULL, CAST(x AS int), (a), t.*");
  ASSERT_EQ(p.spans.size(), 7u);
  EXPECT_EQ(p.spans[0], "a  +  b");
  EXPECT_EQ(p.spans[1], "f(x, y)");
  EXPECT_EQ(p.spans[2], "-x");
  EXPECT_EQ(p.spans[3], "x NOT NULL");
  EXPECT_EQ(p.spans[4], "CAST(x AS int)");
  EXPECT_EQ(p.spans[5], "(a)");
}

TEST(Parser, ParameterNumbers) {
  EXPECT_EQ(exprOf("?, ?5, :a, ?, :a, @a, $a::b(x)"),
            "?@1, ?5@5, :a@6, ?@7, :a@6, @a@8, $a::b(x)@9");
  Parsed p = parseOne("SELECT ?0");
  EXPECT_EQ(p.msg, "variable number must be between ?1 and ?999");
  p = parseOne("SELECT ?1000");
  EXPECT_EQ(p.msg, "variable number must be between ?1 and ?999");
  p = parseOne("SELECT ?999, ?");
  EXPECT_EQ(p.msg, "too many SQL variables");
  EXPECT_EQ(parseOne("SELECT ?999").nErr, 0);
}

// ---- Fallback keywords and the wildcard ------------------------------------------------

TEST(Parser, FallbackKeywordsAsNames) {
  EXPECT_EQ(syntaxOf("CREATE TABLE replace(desc, key)").nErr, 0);
  EXPECT_EQ(exprOf("key, desc, replace.asc FROM replace AS offset WHERE end = row"),
            "key, desc, replace.asc FROM replace AS offset WHERE (EQ end row)");
  EXPECT_EQ(exprOf("explain, query, plan, begin, deferred, temp, abort, after, analyze FROM "
                   "trigger, view, virtual"),
            "explain, query, plan, begin, deferred, temp, abort, after, analyze FROM "
            "trigger <1> view <1> virtual");
  EXPECT_EQ(exprOf("match, like, glob FROM pragma"), "match, like, glob FROM pragma");
  // Where the keyword meaning is possible it wins: CAST( and CURRENT_TIME.
  EXPECT_EQ(exprOf("current_time, like FROM t"), "current_time!, like FROM t");
  EXPECT_EQ(syntaxOf("SELECT cast FROM t").msg, "near \"FROM\": syntax error");
  // Keywords of the reserved kind are not names.
  Parsed p = syntaxOf("CREATE TABLE select(x)");
  EXPECT_EQ(p.msg, "near \"select\": syntax error");
  p = syntaxOf("SELECT a FROM t WHERE from = 1");
  EXPECT_EQ(p.msg, "near \"from\": syntax error");
}

TEST(Parser, AnyTokenInModuleArguments) {
  const char *kArgs[] = {
      "CREATE VIRTUAL TABLE v USING m(a b c, 'x', 1 + 2, SELECT FROM WHERE)",
      "CREATE VIRTUAL TABLE v USING m(col text (with, nested), tokenize = porter)",
      "CREATE VIRTUAL TABLE v USING m(, ,)",
      // Any class but END_OF_INPUT matches the wildcard, a semicolon too.
      "CREATE VIRTUAL TABLE v USING m(a; b)",
  };
  for (const char *z : kArgs) EXPECT_EQ(syntaxOf(z).nErr, 0) << z;
  // Parentheses inside an argument do not nest beyond one level.
  EXPECT_EQ(syntaxOf("CREATE VIRTUAL TABLE v USING m(a(b(c)))").msg,
            "near \")\": syntax error");
}

// ---- Errors ---------------------------------------------------------------------------------

struct ErrorCase {
  const char *zSql;
  const char *zMessage;
  bool fromReduction;  // reported by a reduce action, not by the automaton
};

const ErrorCase kErrorCases[] = {
    // The implicit semicolon carries the last real token.
    {"SELECT", "near \"SELECT\": syntax error", false},
    {"SELECT 1 FROM", "near \"FROM\": syntax error", false},
    {"SELECT (1, 2)", "near \",\": syntax error", false},
    {"SELECT a IS b", "near \"b\": syntax error", false},
    {"SELECT * FROM t WHERE", "near \"WHERE\": syntax error", false},
    {"SELEC 1", "near \"SELEC\": syntax error", false},
    {"CREATE TABLE t(a,)", "near \")\": syntax error", false},
    {"INSERT INTO t VALUES", "near \"VALUES\": syntax error", false},
    {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1;", "near \";\": syntax error", false},
    {"SELECT 1 +", "near \"+\": syntax error", false},
    {"SELECT 1 2", "near \"2\": syntax error", false},
    {"DROP t", "near \"t\": syntax error", false},
    {"SELECT 1; SELECT 2 3", "near \"3\": syntax error", false},
    // Bad tokens stop the parse at once.
    {"SELECT !x", "unrecognized token: \"!x\"", false},
    {"SELECT 1e", "unrecognized token: \"1e\"", false},
    {"SELECT 'abc", "unrecognized token: \"'abc\"", false},
    {"SELECT x'0A1'", "unrecognized token: \"x'0A1'\"", false},
    {"SELECT : FROM t", "unrecognized token: \":\"", false},
    {"SELECT 12abc FROM (((", "unrecognized token: \"12abc\"", false},
    // Errors of the reductions.
    {"SELECT #12", "near \"#12\": syntax error", true},
    {"SELECT * FROM a RIGHT JOIN b", "RIGHT and FULL OUTER JOINs are not currently supported", true},
    {"SELECT * FROM a FULL OUTER JOIN b", "RIGHT and FULL OUTER JOINs are not currently supported", true},
    {"SELECT * FROM a INNER OUTER JOIN b", "unknown or unsupported join type: INNER OUTER", true},
    {"SELECT * FROM a LEFT foo bar JOIN b", "unknown or unsupported join type: LEFT foo bar", true},
};

TEST(Parser, SyntaxAndReductionErrors) {
  for (const ErrorCase &c : kErrorCases) {
    if (!c.fromReduction) {
      Parsed p = syntaxOf(c.zSql);
      EXPECT_EQ(p.msg, c.zMessage) << c.zSql;
      EXPECT_EQ(p.nErr, 1) << c.zSql;
    }
    // Compiling reports the same, and the statement fails. (Texts of two
    // statements stop after the first here.)
    if (c.fromReduction || strncmp(c.zSql, "SELECT", 6) == 0) {
      Parsed p = parseAll(c.zSql);
      EXPECT_EQ(p.msg, c.zMessage) << c.zSql;
      EXPECT_EQ(p.nErr, 1) << c.zSql;
      EXPECT_EQ(p.rc, BRIMLA_ERROR) << c.zSql;
    }
  }
  // An error in a later statement leaves the earlier one compiled.
  Parsed p = parseAll("SELECT 1; SELEC 2; SELECT 3");
  EXPECT_EQ(p.selects.size(), 1u);
  EXPECT_EQ(p.msg, "near \"SELEC\": syntax error");
}

// The driver feeds the implicit end-of-statement with the last token read,
// which may be white space.
// Blanks and comments after the last token are not what the error names.
TEST(Parser, ImplicitEndNamesLastRealToken) {
  EXPECT_EQ(syntaxOf("SELECT").msg, "near \"SELECT\": syntax error");
  EXPECT_EQ(syntaxOf("SELECT 1 + ").msg, "near \"+\": syntax error");
  EXPECT_EQ(syntaxOf("SELECT 1 + -- c").msg, "near \"+\": syntax error");
}

TEST(Parser, FunctionArgumentLimit) {
  std::string args100 = "max(1";
  for (int i = 1; i < 100; i++) args100 += ",1";
  EXPECT_EQ(parseOne(("SELECT " + args100 + ")").c_str()).nErr, 0);
  Parsed p = parseOne(("SELECT " + args100 + ",1)").c_str());
  EXPECT_EQ(p.msg, "too many arguments on function max");
}

TEST(Parser, ListLimits) {
  std::string set = "UPDATE t SET c=1";
  for (int i = 1; i < 2001; i++) set += ",c=1";
  EXPECT_EQ(parseOne(set.c_str()).msg, "too many columns in set list");
  std::string index = "CREATE INDEX i ON t(c";
  for (int i = 1; i < 2001; i++) index += ",c";
  EXPECT_EQ(parseOne((index + ")").c_str()).msg, "too many columns in index");
}

// ---- The stack limit ---------------------------------------------------------------------

TEST(Parser, StackOverflowAtDeepNesting) {
  // Shallow nesting parses; about a hundred parentheses exceed the stack.
  std::string ok = "SELECT " + std::string(80, '(') + "1" + std::string(80, ')');
  EXPECT_EQ(syntaxOf(ok).nErr, 0);
  std::string deep = "SELECT " + std::string(120, '(') + "1" + std::string(120, ')');
  Parsed p = syntaxOf(deep);
  EXPECT_EQ(p.msg, "parser stack overflow");
  EXPECT_EQ(p.nErr, 1);
  // Values on the stack at the overflow (trees inside the nesting) are released.
  std::string withValues = "SELECT a + b, f(x) FROM t WHERE c IN (";
  for (int i = 0; i < 60; i++) withValues += "x + (";
  withValues += "1";
  EXPECT_EQ(parseOne(withValues.c_str()).msg, "parser stack overflow");
  // Left-deep chains do not grow the stack.
  std::string chain = "SELECT 1";
  for (int i = 0; i < 5000; i++) chain += "+1";
  EXPECT_EQ(syntaxOf(chain).nErr, 0);
}

// ---- The engine, fed directly -------------------------------------------------------------

Token tok(const char *z) {
  Token t{};
  t.z = z;
  t.n = (unsigned)strlen(z);
  return t;
}

// A context on the test connection; whatever the reductions left in it is
// released at the end of the scope.
struct EngineContext {
  ParseContext ctx{};
  EngineContext() { ctx.db = testDb(); }
  ~EngineContext() {
    brimla3ParseContextCleanup(&ctx);
    brimla3VdbeDelete(ctx.pVdbe);
    brimla3_free(ctx.zErrMsg);
  }
};

TEST(ParserEngine, EndOfInputErrorAndRelease) {
  EngineContext e;
  ParserEngine *p = brimla3ParserNew(brimla3_malloc);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(brimla3ParserStackDepth(p), 0);
  brimla3ParserFeed(p, TK_SELECT, tok("SELECT"), &e.ctx);
  brimla3ParserFeed(p, TK_IDENT, tok("a"), &e.ctx);
  brimla3ParserFeed(p, TK_PLUS, tok("+"), &e.ctx);
  EXPECT_GT(brimla3ParserStackDepth(p), 3);
  // END_OF_INPUT with an empty token: reported as an empty token; the
  // stack (holding the tree of "a") is emptied.
  brimla3ParserFeed(p, TK_END_OF_INPUT, Token{}, &e.ctx);
  EXPECT_STREQ(e.ctx.zErrMsg, "near \"\": syntax error");
  EXPECT_EQ(e.ctx.parseErrorSeen, 1);
  EXPECT_EQ(brimla3ParserStackDepth(p), 0);
  brimla3ParserDelete(p, brimla3_free);
}

TEST(ParserEngine, DeleteReleasesPartialParse) {
  EngineContext e;
  ParserEngine *p = brimla3ParserNew(brimla3_malloc);
  const char *const kTokens[] = {"SELECT", "f", "(", "x", ",", "y", "AND", "z"};
  const int kClasses[] = {TK_SELECT, TK_IDENT, TK_LPAREN, TK_IDENT,
                          TK_COMMA,  TK_IDENT, TK_AND,    TK_IDENT};
  for (int i = 0; i < 8; i++) brimla3ParserFeed(p, kClasses[i], tok(kTokens[i]), &e.ctx);
  EXPECT_EQ(e.ctx.nErr, 0);
  brimla3ParserDelete(p, brimla3_free);  // leaks would show under the sanitizer
  brimla3ParserDelete(nullptr, brimla3_free);
}

TEST(ParserEngine, AcceptEmptiesTheStack) {
  EngineContext e;
  ParserEngine *p = brimla3ParserNew(brimla3_malloc);
  brimla3ParserFeed(p, TK_SEMICOLON, tok(";"), &e.ctx);
  brimla3ParserFeed(p, TK_END_OF_INPUT, tok(";"), &e.ctx);
  EXPECT_EQ(brimla3ParserStackDepth(p), 0);
  EXPECT_EQ(e.ctx.nErr, 0);
  brimla3ParserDelete(p, brimla3_free);
}

// Without actions the automaton builds nothing, even for trees of every
// kind, and still finds the same errors.
TEST(ParserEngine, SyntaxOnlyRunsNoAction) {
  ParseContext ctx{};  // no connection: no action may run
  ParserEngine *p = brimla3ParserNew(brimla3_malloc);
  brimla3ParserSetSyntaxOnly(p, 1);
  const char *const kTokens[] = {"CREATE", "TABLE", "x", "(", "a", ")", ";", ""};
  const int kClasses[] = {TK_CREATE, TK_TABLE,     TK_IDENT,    TK_LPAREN,
                          TK_IDENT,  TK_RPAREN,    TK_SEMICOLON, TK_END_OF_INPUT};
  for (int i = 0; i < 8; i++) brimla3ParserFeed(p, kClasses[i], tok(kTokens[i]), &ctx);
  EXPECT_EQ(ctx.nErr, 0);
  EXPECT_EQ(ctx.rc, BRIMLA_OK);
  EXPECT_EQ(brimla3ParserStackDepth(p), 0);
  brimla3ParserDelete(p, brimla3_free);
  EXPECT_EQ(syntaxOf("SELECT a FROM t; DELETE FROM u WHERE x; SELECT 1 1").msg,
            "near \"1\": syntax error");
}

// ---- The connection: interrupts and exhausted memory ----------------------------------------

TEST(ParseDriver, InterruptAtWhiteSpace) {
  Connection *db = testDb();
  db->interrupted = 1;
  db->activeStatements = 1;  // a running statement keeps the flag set
  Parsed p = parseOne("SELECT 1", db);
  EXPECT_EQ(p.rc, BRIMLA_INTERRUPT);
  EXPECT_EQ(p.msg, "interrupt");
  // Without running statements the flag is cleared first.
  db->activeStatements = 0;
  p = parseOne("SELECT 1", db);
  EXPECT_EQ(p.nErr, 0);
  EXPECT_EQ(db->interrupted, 0);
}

// Every allocation of a parse in turn fails: each run ends in success or
// BRIMLA_NOMEM (an allocation that may fail harmlessly leaves success),
// never a crash or a leak (checked by the sanitizer build).
TEST(ParseDriver, OutOfMemoryAtEveryAllocation) {
  const char *zSql =
      "CREATE TRIGGER tr AFTER UPDATE OF c ON t WHEN new.c > :x BEGIN "
      "UPDATE t SET c = (SELECT max(c) FROM t WHERE c IN (1, 2)) WHERE c LIKE 'x%'; "
      "INSERT INTO t SELECT c FROM t ORDER BY 1 LIMIT 3; END";
  int nFailures = 0;
  for (int nth = 1; nth < 1000; nth++) {
    brimla3 *db = nullptr;
    ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
    ASSERT_EQ(BRIMLA_OK, brimla3_exec(db, "CREATE TABLE t(c)", nullptr, nullptr, nullptr));
    ParseContext ctx{};
    ctx.db = db;
    char *zErr = nullptr;
    brimla3FaultSimConfig(nth, 0);
    int nErr = brimla3ParseSqlText(&ctx, zSql, &zErr);
    bool injected = brimla3FaultSimFailureCount() > 0;
    brimla3FaultSimConfig(0, 0);
    brimla3VdbeDelete(ctx.pVdbe);
    brimla3_free(zErr);
    brimla3_close(db);
    if (!injected) {
      EXPECT_EQ(nErr, 0);
      EXPECT_EQ(ctx.rc, BRIMLA_DONE);
      break;
    }
    nFailures++;
    EXPECT_TRUE(ctx.rc == BRIMLA_NOMEM || (ctx.rc == BRIMLA_DONE && nErr == 0))
        << "allocation " << nth << ": rc " << ctx.rc;
  }
  EXPECT_GT(nFailures, 20);
}

}  // namespace
