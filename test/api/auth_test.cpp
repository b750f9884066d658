// The authorizer callback through the public header: which actions each
// statement asks about and with what arguments, deny / ignore / illegal
// answers, column reads turned into NULL, the authorization context of
// triggers and views, silence while the schema loads, and expiry of
// statements prepared under the old rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "brimla3.h"
#include "support/sql_text.h"
#include "support/tempdir.h"

namespace {

// One authorizer: records every call as "code|arg1|arg2|db|context" ("-" for
// null) and answers `answer` for calls that match the filter (code, and arg2
// when given), BRIMLA_OK otherwise.
struct AuthLog {
  std::vector<std::string> calls;
  int matchCode = -1;
  std::string matchArg2;
  int answer = BRIMLA_OK;

  static std::string text(const char *z) { return z ? z : "-"; }
  static int callback(void *pArg, int code, const char *z1, const char *z2, const char *zDb,
                      const char *zCtx) {
    AuthLog *p = (AuthLog *)pArg;
    p->calls.push_back(std::to_string(code) + "|" + text(z1) + "|" + text(z2) + "|" + text(zDb) +
                       "|" + text(zCtx));
    if (code != p->matchCode) return BRIMLA_OK;
    if (!p->matchArg2.empty() && p->matchArg2 != text(z2)) return BRIMLA_OK;
    return p->answer;
  }
  // Calls other than column reads (the operation checks only).
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const std::string &c : calls) {
      if (c.rfind("20|", 0) != 0) out.push_back(c);
    }
    return out;
  }
  bool saw(const std::string &call) const {
    for (const std::string &c : calls) {
      if (c == call) return true;
    }
    return false;
  }
};

struct Db {
  brimla3 *db = nullptr;
  explicit Db(const char *zName = ":memory:") { EXPECT_EQ(BRIMLA_OK, brimla3_open(zName, &db)); }
  ~Db() { EXPECT_EQ(BRIMLA_OK, brimla3_close(db)); }
  int exec(const std::string &sql) { return brimla3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  void ok(const std::string &sql) { ASSERT_EQ(BRIMLA_OK, exec(sql)) << sql << ": " << brimla3_errmsg(db); }
  void authorize(AuthLog *pLog) {
    ASSERT_EQ(BRIMLA_OK, brimla3_set_authorizer(db, pLog ? AuthLog::callback : nullptr, pLog));
  }
  // Every row of a query, values joined by "|"; "error: <message>" when it fails.
  std::vector<std::string> rows(const std::string &sql) { return sqlRows(db, sql); }
};

using Calls = std::vector<std::string>;

// ---- Which actions each statement asks about ----------------------------

struct ActionCase {
  const char *setup;  // run before the authorizer is installed
  const char *sql;
  Calls expected;     // the operation checks, in order (column reads left out)
};

TEST(Authorizer, ActionsAndArguments) {
  const ActionCase cases[] = {
      {"", "CREATE TABLE t(a, b)",
       {"18|brimla_master|-|main|-", "2|t|-|main|-"}},
      {"", "CREATE TEMP TABLE t(a)",
       {"18|brimla_temp_master|-|temp|-", "4|t|-|temp|-"}},
      {"CREATE TABLE t(a)", "CREATE VIEW v AS SELECT a FROM t",
       {"18|brimla_master|-|main|-", "8|v|-|main|-"}},
      {"CREATE TABLE t(a)", "CREATE TEMP VIEW v AS SELECT 1",
       {"18|brimla_temp_master|-|temp|-", "6|v|-|temp|-"}},
      {"CREATE TABLE t(a)", "CREATE INDEX i ON t(a)",
       {"18|brimla_master|-|main|-", "1|i|t|main|-", "27|i|-|main|-"}},
      {"CREATE TEMP TABLE t(a)", "CREATE INDEX i ON t(a)",
       {"18|brimla_temp_master|-|temp|-", "3|i|t|temp|-", "27|i|-|temp|-"}},
      {"CREATE TABLE t(a)", "DROP TABLE t",
       {"9|brimla_master|-|main|-", "11|t|-|main|-", "9|t|-|main|-"}},
      {"CREATE TEMP TABLE t(a)", "DROP TABLE t",
       {"9|brimla_temp_master|-|temp|-", "13|t|-|temp|-", "9|t|-|temp|-"}},
      {"CREATE VIEW v AS SELECT 1", "DROP VIEW v",
       {"9|brimla_master|-|main|-", "17|v|-|main|-", "9|v|-|main|-"}},
      {"CREATE TEMP VIEW v AS SELECT 1", "DROP VIEW v",
       {"9|brimla_temp_master|-|temp|-", "15|v|-|temp|-", "9|v|-|temp|-"}},
      {"CREATE TABLE t(a); CREATE INDEX i ON t(a)", "DROP INDEX i",
       {"9|brimla_master|-|main|-", "10|i|t|main|-"}},
      {"CREATE TEMP TABLE t(a); CREATE INDEX i ON t(a)", "DROP INDEX i",
       {"9|brimla_temp_master|-|temp|-", "12|i|t|temp|-"}},
      {"CREATE TABLE t(a)", "CREATE TRIGGER r AFTER INSERT ON t BEGIN SELECT 1; END",
       {"7|r|t|main|-", "18|brimla_master|-|main|-"}},
      {"CREATE TABLE t(a)", "CREATE TEMP TRIGGER r AFTER INSERT ON t BEGIN SELECT 1; END",
       {"5|r|t|temp|-", "18|brimla_master|-|main|-"}},
      {"CREATE TABLE t(a); CREATE TRIGGER r AFTER INSERT ON t BEGIN SELECT 1; END",
       "DROP TRIGGER r", {"16|r|t|main|-", "9|brimla_master|-|main|-"}},
      {"CREATE TABLE t(a)", "INSERT INTO t VALUES(1)", {"18|t|-|main|-"}},
      {"CREATE TABLE t(a)", "DELETE FROM t", {"9|t|-|main|-"}},
      {"CREATE TABLE t(a, b, c)", "UPDATE t SET c = 1, a = 2",
       {"23|t|a|main|-", "23|t|c|main|-"}},
      {"", "SELECT 1", {"21|-|-|-|-"}},
      {"", "SELECT abs(-1)", {"21|-|-|-|-", "31|-|abs|-|-"}},
      {"", "BEGIN", {"22|BEGIN|-|-|-"}},
      {"BEGIN", "COMMIT", {"22|COMMIT|-|-|-"}},
      {"BEGIN", "ROLLBACK", {"22|ROLLBACK|-|-|-"}},
      {"", "PRAGMA cache_size = 100", {"19|cache_size|100|-|-"}},
      {"", "PRAGMA main.cache_size", {"19|cache_size|-|-|-"}},
      {"", "PRAGMA temp.cache_size", {"19|cache_size|-|temp|-"}},
      {"", "ATTACH ':memory:' AS aux", {"24|:memory:|-|-|-"}},
      {"ATTACH ':memory:' AS aux", "DETACH aux", {"25|aux|-|-|-"}},
      {"CREATE TABLE t(a); CREATE INDEX i ON t(a)", "ANALYZE t", {"28|t|-|main|-"}},
      {"CREATE TABLE t(a); CREATE INDEX i ON t(a)", "REINDEX i", {"27|i|-|main|-"}},
      {"CREATE TABLE t(a)", "ALTER TABLE t RENAME TO u", {"26|main|t|-|-"}},
      {"CREATE TABLE t(a)", "ALTER TABLE t ADD COLUMN b", {"26|main|t|-|-"}},
  };
  for (const ActionCase &c : cases) {
    Db h;
    h.ok(c.setup);
    AuthLog log;
    h.authorize(&log);
    EXPECT_EQ(BRIMLA_OK, h.exec(c.sql)) << c.sql << ": " << brimla3_errmsg(h.db);
    // Statements the compiler generates itself (schema-table updates) ask
    // nothing: the statement's own checks are all there is.
    EXPECT_EQ(c.expected, log.operations()) << c.sql;
  }
}

// ---- Answers ----------------------------------------------------------------

TEST(Authorizer, DenyFailsThePrepareWithAuth) {
  Db h;
  h.ok("CREATE TABLE t1(a, b); INSERT INTO t1 VALUES(1, 2)");
  AuthLog log;
  log.matchCode = BRIMLA_SELECT;
  log.answer = BRIMLA_DENY;
  h.authorize(&log);
  brimla3_stmt *pStmt = nullptr;
  EXPECT_EQ(BRIMLA_AUTH, brimla3_prepare_v2(h.db, "SELECT a FROM t1", -1, &pStmt, nullptr));
  EXPECT_EQ(nullptr, pStmt);
  EXPECT_STREQ("not authorized", brimla3_errmsg(h.db));
  EXPECT_EQ(BRIMLA_AUTH, brimla3_errcode(h.db));
  // Subqueries are selects too.
  EXPECT_EQ(Calls{"error: not authorized"}, h.rows("INSERT INTO t1 SELECT * FROM t1"));
  // Everything else still works, and the data is untouched.
  h.ok("INSERT INTO t1 VALUES(3, 4)");
  h.authorize(nullptr);
  EXPECT_EQ((Calls{"1|2", "3|4"}), h.rows("SELECT * FROM t1 ORDER BY a"));
}

TEST(Authorizer, DenyOfEachWriteKeepsTheData) {
  const struct {
    int code;
    const char *sql;
  } cases[] = {
      {BRIMLA_INSERT, "INSERT INTO t VALUES(9)"},
      {BRIMLA_DELETE, "DELETE FROM t"},
      {BRIMLA_UPDATE, "UPDATE t SET a = 9"},
      {BRIMLA_DROP_TABLE, "DROP TABLE t"},
      {BRIMLA_CREATE_INDEX, "CREATE INDEX i ON t(a)"},
      {BRIMLA_CREATE_TABLE, "CREATE TABLE u(x)"},
      {BRIMLA_TRANSACTION, "BEGIN"},
      {BRIMLA_PRAGMA, "PRAGMA user_version = 5"},
      {BRIMLA_ATTACH, "ATTACH ':memory:' AS aux"},
      {BRIMLA_ALTER_TABLE, "ALTER TABLE t RENAME TO u"},
  };
  for (const auto &c : cases) {
    Db h;
    h.ok("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
    AuthLog log;
    log.matchCode = c.code;
    log.answer = BRIMLA_DENY;
    h.authorize(&log);
    EXPECT_EQ(BRIMLA_AUTH, h.exec(c.sql)) << c.sql;
    EXPECT_STREQ("not authorized", brimla3_errmsg(h.db)) << c.sql;
    h.authorize(nullptr);
    EXPECT_EQ((Calls{"table|t", "1"}),
              h.rows("SELECT type || '|' || name FROM brimla_master UNION ALL "
                     "SELECT a FROM t"))
        << c.sql;
    EXPECT_EQ(Calls{"0"}, h.rows("PRAGMA user_version")) << c.sql;
    EXPECT_EQ(1, brimla3_get_autocommit(h.db)) << c.sql;
  }
}

TEST(Authorizer, IgnoredColumnReadsYieldNull) {
  Db h;
  h.ok("CREATE TABLE t1(a, b); INSERT INTO t1 VALUES(1, 'secret'); INSERT INTO t1 VALUES(2, 'x')");
  AuthLog log;
  log.matchCode = BRIMLA_READ;
  log.matchArg2 = "b";
  log.answer = BRIMLA_IGNORE;
  h.authorize(&log);
  EXPECT_EQ((Calls{"1|NULL", "2|NULL"}), h.rows("SELECT a, b FROM t1 ORDER BY a"));
  EXPECT_TRUE(log.saw("20|t1|b|main|-"));
  // Everywhere a column is read: WHERE, expressions, ORDER BY, subqueries.
  EXPECT_EQ((Calls{"1", "2"}), h.rows("SELECT a FROM t1 WHERE b IS NULL ORDER BY a"));
  EXPECT_EQ(Calls{}, h.rows("SELECT a FROM t1 WHERE b = 'secret'"));
  EXPECT_EQ(Calls{"NULL"}, h.rows("SELECT (SELECT max(b) FROM t1)"));
  EXPECT_EQ((Calls{"1|NULL", "2|NULL"}), h.rows("SELECT * FROM t1 ORDER BY a"));
  // An ignored read inside UPDATE and DELETE: the row is matched as NULL.
  h.ok("DELETE FROM t1 WHERE b = 'x'");
  h.authorize(nullptr);
  EXPECT_EQ((Calls{"1|secret", "2|x"}), h.rows("SELECT a, b FROM t1 ORDER BY a"));
}

TEST(Authorizer, RowidReadsAreNamed) {
  Db h;
  h.ok("CREATE TABLE plain(x); CREATE TABLE keyed(id INTEGER PRIMARY KEY, y);"
       "INSERT INTO plain VALUES(1); INSERT INTO keyed VALUES(5, 6)");
  AuthLog log;
  h.authorize(&log);
  EXPECT_EQ(Calls{"1"}, h.rows("SELECT rowid FROM plain"));
  EXPECT_TRUE(log.saw("20|plain|ROWID|main|-"));
  EXPECT_EQ((Calls{"5|5"}), h.rows("SELECT oid, id FROM keyed"));
  EXPECT_TRUE(log.saw("20|keyed|id|main|-"));
  EXPECT_FALSE(log.saw("20|keyed|ROWID|main|-"));
}

TEST(Authorizer, DeniedColumnReadsNameTheColumn) {
  Db h;
  h.ok("CREATE TABLE t1(a, b); CREATE TEMP TABLE t2(c)");
  AuthLog log;
  log.matchCode = BRIMLA_READ;
  log.answer = BRIMLA_DENY;
  h.authorize(&log);
  EXPECT_EQ(Calls{"error: access to t1.b is prohibited"}, h.rows("SELECT b FROM t1"));
  EXPECT_EQ(BRIMLA_AUTH, brimla3_errcode(h.db));
  EXPECT_EQ(Calls{"error: access to temp.t2.c is prohibited"}, h.rows("SELECT c FROM t2"));
  h.ok("ATTACH ':memory:' AS aux");
  EXPECT_EQ(Calls{"error: access to main.t1.a is prohibited"}, h.rows("SELECT a FROM t1"));
  // A statement that reads nothing is not affected.
  EXPECT_EQ(Calls{"1"}, h.rows("SELECT 1"));
}

TEST(Authorizer, IllegalAnswerIsReportedAndDenies) {
  Db h;
  h.ok("CREATE TABLE t1(a)");
  for (int code : {BRIMLA_SELECT, BRIMLA_READ, BRIMLA_INSERT}) {
    AuthLog log;
    log.matchCode = code;
    log.answer = 7;
    h.authorize(&log);
    brimla3_stmt *pStmt = nullptr;
    const char *zSql = code == BRIMLA_INSERT ? "INSERT INTO t1 VALUES(1)" : "SELECT a FROM t1";
    EXPECT_EQ(BRIMLA_ERROR, brimla3_prepare_v2(h.db, zSql, -1, &pStmt, nullptr)) << code;
    EXPECT_EQ(nullptr, pStmt);
    EXPECT_STREQ("illegal return value (7) from the authorization function - should be "
                 "BRIMLA_OK, BRIMLA_IGNORE, or BRIMLA_DENY",
                 brimla3_errmsg(h.db))
        << code;
  }
  h.authorize(nullptr);
  EXPECT_EQ(Calls{"0"}, h.rows("SELECT count(*) FROM t1"));
}

TEST(Authorizer, IgnoredOperationsAreLeftOut) {
  Db h;
  h.ok("CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 2)");
  AuthLog log;
  log.answer = BRIMLA_IGNORE;
  // UPDATE: an ignored column stays as it was, the others change.
  log.matchCode = BRIMLA_UPDATE;
  log.matchArg2 = "a";
  h.authorize(&log);
  h.ok("UPDATE t SET a = 10, b = 20");
  // INSERT and DELETE: the statement does nothing, without an error.
  log.matchArg2 = "";
  log.matchCode = BRIMLA_INSERT;
  h.ok("INSERT INTO t VALUES(3, 4)");
  log.matchCode = BRIMLA_DELETE;
  h.ok("DELETE FROM t");
  // A statement's query is left out: no rows, no error. A query whose rows
  // another statement consumes cannot be left out alone: that is refused.
  log.matchCode = BRIMLA_SELECT;
  EXPECT_EQ(Calls{}, h.rows("SELECT * FROM t"));
  EXPECT_EQ(Calls{}, h.rows("SELECT a FROM t WHERE a IN (SELECT a FROM t)"));
  EXPECT_EQ(Calls{"error: not authorized"}, h.rows("INSERT INTO t SELECT * FROM t"));
  // A function call becomes NULL.
  log.matchCode = BRIMLA_FUNCTION;
  EXPECT_EQ(Calls{"NULL"}, h.rows("SELECT upper('x')"));
  h.authorize(nullptr);
  EXPECT_EQ((Calls{"1|20"}), h.rows("SELECT a, b FROM t"));
}

// An ignored INTEGER PRIMARY KEY or indexed column keeps the row where it
// was and its index entries right.
TEST(Authorizer, IgnoredKeyColumnsStayPut) {
  Db h;
  h.ok("CREATE TABLE k(id INTEGER PRIMARY KEY, u UNIQUE, v); INSERT INTO k VALUES(1, 'a', 'x');"
       "CREATE INDEX kv ON k(v)");
  AuthLog log;
  log.matchCode = BRIMLA_UPDATE;
  log.answer = BRIMLA_IGNORE;
  log.matchArg2 = "id";
  h.authorize(&log);
  h.ok("UPDATE k SET id = 7, v = v || '!'");
  log.matchArg2 = "u";
  h.ok("UPDATE k SET u = 'b', v = v || '!'");
  h.authorize(nullptr);
  EXPECT_EQ((Calls{"1|a|x!!"}), h.rows("SELECT * FROM k"));
  EXPECT_EQ((Calls{"1"}), h.rows("SELECT id FROM k WHERE u = 'a'"));
  EXPECT_EQ((Calls{"1"}), h.rows("SELECT id FROM k WHERE v = 'x!!'"));
  EXPECT_EQ((Calls{"ok"}), h.rows("PRAGMA integrity_check"));
}

TEST(Authorizer, DeniedFunctionNamesIt) {
  Db h;
  AuthLog log;
  log.matchCode = BRIMLA_FUNCTION;
  log.answer = BRIMLA_DENY;
  h.authorize(&log);
  EXPECT_EQ(Calls{"error: not authorized to use function: upper"}, h.rows("SELECT upper('x')"));
}

// Whatever the callback answers about whichever action, the statement fails
// with BRIMLA_AUTH (denial) or runs with parts left out (ignore), and the
// file stays sound and its schema still loads. Each statement runs once to
// learn the actions it asks about, then once per action and answer.
TEST(Authorizer, NoAnswerDamagesTheDatabase) {
  const struct {
    const char *setup;
    const char *sql;
  } cases[] = {
      {"", "CREATE TABLE u AS SELECT * FROM t"},
      {"", "CREATE UNIQUE INDEX i ON t(a)"},
      {"CREATE INDEX i ON t(a); CREATE TRIGGER r AFTER INSERT ON t BEGIN SELECT 1; END;"
       "CREATE TEMP TRIGGER tr AFTER DELETE ON t BEGIN SELECT 1; END",
       "DROP TABLE t"},
      {"CREATE TABLE log(x); CREATE TRIGGER r AFTER INSERT ON t BEGIN INSERT INTO log "
       "VALUES(new.a); DELETE FROM log WHERE x < 0; UPDATE log SET x = x WHERE x = 0; END",
       "INSERT INTO t SELECT a + 10, b FROM t"},
      {"CREATE TABLE k(a INTEGER PRIMARY KEY, b UNIQUE); INSERT INTO k VALUES(1, 2)",
       "UPDATE k SET a = a + 1, b = (SELECT max(b) + 1 FROM k)"},
      {"CREATE VIEW v AS SELECT * FROM t; CREATE TRIGGER vd INSTEAD OF DELETE ON v BEGIN "
       "DELETE FROM t WHERE a = old.a; END",
       "DELETE FROM v WHERE a IN (SELECT a FROM t)"},
      {"CREATE INDEX i ON t(b)", "ALTER TABLE t RENAME TO u"},
      {"", "ALTER TABLE t ADD COLUMN c DEFAULT 5"},
      {"CREATE INDEX i ON t(a)", "ANALYZE; REINDEX"},
      {"CREATE TABLE s(a INTEGER PRIMARY KEY AUTOINCREMENT, b)", "INSERT INTO s(b) VALUES(1)"},
      {"CREATE INDEX i ON t(a)", "VACUUM"},
  };
  TempDir dir;
  const std::string path = dir.path("sweep.db");
  // Runs one case on a fresh file with the given authorizer; answers the result.
  auto runCase = [&](const char *setup, const char *sql, AuthLog *pLog) {
    std::remove(path.c_str());
    Db h(path.c_str());
    h.ok(std::string("CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 2);") + setup);
    h.authorize(pLog);
    return h.exec(sql);
  };
  for (const auto &c : cases) {
    AuthLog probe;
    ASSERT_EQ(BRIMLA_OK, runCase(c.setup, c.sql, &probe)) << c.sql;
    std::vector<int> codes;
    for (const std::string &call : probe.calls) {
      const int code = std::stoi(call);
      if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    for (int code : codes) {
      for (int answer : {BRIMLA_IGNORE, BRIMLA_DENY}) {
        AuthLog log;
        log.matchCode = code;
        log.answer = answer;
        const int rc = runCase(c.setup, c.sql, &log);
        // An ignored query that feeds a statement is refused; an ignored
        // read may make a value NULL that the statement then rejects.
        if (answer == BRIMLA_DENY) {
          EXPECT_EQ(BRIMLA_AUTH, rc) << c.sql << " denying " << code;
        }
        Db check(path.c_str());
        EXPECT_EQ((Calls{"ok"}), check.rows("PRAGMA integrity_check"))
            << c.sql << " answering " << answer << " to " << code;
      }
    }
  }
}

// ---- Context, schema loading, expiry ---------------------------------------

TEST(Authorizer, ContextNamesTheTriggerOrView) {
  Db h;
  h.ok("CREATE TABLE t(a); CREATE TABLE audit(x);"
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO audit VALUES(new.a); END;"
       "CREATE VIEW v AS SELECT a FROM t;"
       "CREATE TRIGGER vd INSTEAD OF DELETE ON v BEGIN DELETE FROM t WHERE a = old.a; END;"
       "INSERT INTO t VALUES(1)");
  AuthLog log;
  h.authorize(&log);
  h.ok("INSERT INTO t VALUES(2)");
  EXPECT_TRUE(log.saw("18|t|-|main|-"));
  EXPECT_TRUE(log.saw("18|audit|-|main|tr"));
  EXPECT_TRUE(log.saw("20|t|a|main|tr"));  // new.a inside the trigger program
  log.calls.clear();
  h.ok("DELETE FROM v WHERE a = 1");
  EXPECT_TRUE(log.saw("9|v|-|main|-"));
  EXPECT_TRUE(log.saw("20|t|a|main|v"));   // the view's query, run for the delete
  EXPECT_TRUE(log.saw("9|t|-|main|vd"));
  // Outside those, the context is back to none.
  log.calls.clear();
  EXPECT_EQ((Calls{"2"}), h.rows("SELECT a FROM t"));
  EXPECT_EQ((Calls{"21|-|-|-|-", "20|t|a|main|-"}), log.calls);
  h.authorize(nullptr);
  EXPECT_EQ((Calls{"1", "2"}), h.rows("SELECT x FROM audit ORDER BY x"));
}

TEST(Authorizer, NothingIsAskedWhileTheSchemaLoads) {
  TempDir dir;
  const std::string path = dir.path("auth.db");
  {
    Db h(path.c_str());
    h.ok("CREATE TABLE t(a, b); CREATE INDEX i ON t(a); CREATE VIEW v AS SELECT a FROM t;"
         "CREATE TRIGGER r AFTER INSERT ON t BEGIN SELECT 1; END; INSERT INTO t VALUES(1, 2)");
  }
  Db h(path.c_str());
  AuthLog log;
  log.matchCode = BRIMLA_CREATE_TABLE;  // would break loading if it were asked
  log.answer = BRIMLA_DENY;
  h.authorize(&log);
  EXPECT_EQ((Calls{"1"}), h.rows("SELECT a FROM v"));
  for (const std::string &c : log.calls) {
    const int code = std::stoi(c);
    EXPECT_TRUE(code == BRIMLA_SELECT || code == BRIMLA_READ) << c;
  }
  // The view's columns were computed without asking; the query that uses it
  // asks about what it reads, in the view's context.
  EXPECT_TRUE(log.saw("20|t|a|main|v"));
}

TEST(Authorizer, SettingItExpiresPreparedStatements) {
  Db h;
  h.ok("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(h.db, "SELECT a FROM t", -1, &pStmt, nullptr));
  AuthLog log;
  log.matchCode = BRIMLA_READ;
  log.answer = BRIMLA_DENY;
  h.authorize(&log);
  EXPECT_TRUE(brimla3_expired(pStmt));
  // Compiled again under the new rules, which refuse it: the failed
  // recompilation answers BRIMLA_SCHEMA with the compiler's message.
  EXPECT_EQ(BRIMLA_SCHEMA, brimla3_step(pStmt));
  EXPECT_STREQ("access to t.a is prohibited", brimla3_errmsg(h.db));
  // Removing the authorizer expires it again; now it runs.
  h.authorize(nullptr);
  brimla3_reset(pStmt);
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  EXPECT_EQ(1, brimla3_column_int(pStmt, 0));
  brimla3_finalize(pStmt);
}

}  // namespace
