// A small in-memory module driven through SQL: the constraints and ORDER BY
// terms it is offered, the filter arguments it receives, joins in both
// orders, and failures of its methods.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "brimla3.h"
#include "support/sql_text.h"

namespace {

// Rows (k, v) with rowid = k; k ascending. Column 0 is k, 1 is v.
struct Table {
  // The callbacks cast the engine's brimla3_vtab pointer straight to Table, so base has to stay
  // the first member.
  brimla3_vtab base;
  std::vector<std::pair<long long, std::string>> rows;
  std::string log;          // what bestIndex and filter saw
  bool useEq = true;        // takes an EQ on k as argvIndex 1
  // Handed to the engine as the omit flag of the EQ constraint: true leaves the test of k to the
  // module, false has the engine test it again on the rows returned.
  bool omitEq = true;
  bool consumeOrder = true; // claims ORDER BY k ASC
  // The value 10 makes vUpdate fail as well. 0 matches no method, so it switches failures off.
  int failAt = 0;           // 1 bestIndex 2 open 3 filter 4 next 5 column 6 rowid 7 begin 8 sync 9 commit
};
struct Cursor {
  // First member for the same reason as in Table: cursor pointers are cast between the two types.
  brimla3_vtab_cursor base;
  // Index into Table::rows. The cursor is at its end once i reaches rows.size().
  size_t i = 0;
  long long eq = 0;
  bool hasEq = false;
};

// The instance vCreate built last. Tests read it right after a CREATE to reach the knobs, and
// expect null again once that instance has been released.
Table *gLast = nullptr;

// Serves as both create and connect. The rows belong to the instance and are generated here, so a
// new table starts with k 1 to 5 and v "v1" to "v5", whatever arguments the statement gave.
int vCreate(brimla3 *db, void *, int, const char *const *, brimla3_vtab **pp, char **) {
  Table *t = new Table();
  for (long long k = 1; k <= 5; k++) t->rows.push_back({k, "v" + std::to_string(k)});
  int rc = brimla3_declare_vtab(db, "CREATE TABLE x(k INTEGER, v TEXT)");
  if (rc != BRIMLA_OK) {
    delete t;
    return rc;
  }
  // Set only after the declaration succeeded, so gLast does not point at the instance deleted on
  // the error path.
  gLast = t;
  *pp = &t->base;
  return BRIMLA_OK;
}
int vDisconnect(brimla3_vtab *p) {
  // With two tables alive, releasing the older one must not clear the pointer to the newer one.
  if (gLast == (Table *)p) gLast = nullptr;
  delete (Table *)p;
  return BRIMLA_OK;
}
// Arms at most one method at a time: the call whose number equals failAt gets an error and a
// message, the others pass. With failAt 3, vFilter leaves "filter failed" in zErrMsg. The previous
// message is freed first, since a table can fail more than once.
int fail(Table *t, int where, const char *what) {
  if (t->failAt != where) return BRIMLA_OK;
  brimla3_free(t->base.zErrMsg);
  t->base.zErrMsg = brimla3_mprintf("%s failed", what);
  return BRIMLA_ERROR;
}
int vBestIndex(brimla3_vtab *p, brimla3_index_info *info) {
  Table *t = (Table *)p;
  t->log += "best(";
  for (int i = 0; i < info->nConstraint; i++) {
    auto &c = info->aConstraint[i];
    t->log += std::to_string(c.iColumn) + ":" + std::to_string(c.op) + (c.usable ? "u" : "") + ",";
    // Relies on idxNum being 0 on entry. Once one EQ on k is taken it is 1, so a second one cannot
    // also claim argvIndex 1. For k=3 AND v='v3' only the constraint on k is taken and the engine
    // tests v itself.
    if (t->useEq && c.usable && c.iColumn == 0 && c.op == BRIMLA_INDEX_CONSTRAINT_EQ &&
        info->idxNum == 0) {
      info->aConstraintUsage[i].argvIndex = 1;
      info->aConstraintUsage[i].omit = t->omitEq;
      info->idxNum = 1;
    }
  }
  t->log += " ob:";
  for (int i = 0; i < info->nOrderBy; i++) {
    t->log += std::to_string(info->aOrderBy[i].iColumn) + (info->aOrderBy[i].desc ? "d" : "a");
  }
  // Rows are stored in ascending k and deletes keep that order, so a single ascending term on k
  // needs no sort. For DESC, or a term on v, the flag stays unset and the engine has to sort.
  if (t->consumeOrder && info->nOrderBy == 1 && info->aOrderBy[0].iColumn == 0 && !info->aOrderBy[0].desc) {
    info->orderByConsumed = 1;
  }
  // The low cost makes a plan that supplies a value for k look better than a full scan, which
  // matters when the planner orders a join.
  info->estimatedCost = info->idxNum ? 1 : 1000;
  t->log += ") ";
  return fail(t, 1, "bestIndex");
}
int vOpen(brimla3_vtab *p, brimla3_vtab_cursor **pp) {
  // Checked before the cursor is allocated, so a failed open leaves nothing to close.
  if (int rc = fail((Table *)p, 2, "open")) return rc;
  *pp = &(new Cursor())->base;
  return BRIMLA_OK;
}
int vClose(brimla3_vtab_cursor *c) {
  delete (Cursor *)c;
  return BRIMLA_OK;
}
// idxNum is the plan number vBestIndex chose: 1 means argv[0] holds the wanted k, 0 means a full
// scan.
int vFilter(brimla3_vtab_cursor *pc, int idxNum, const char *, int argc, brimla3_value **argv) {
  Cursor *c = (Cursor *)pc;
  Table *t = (Table *)pc->pVtab;
  t->log += "filter(" + std::to_string(idxNum) + "," + std::to_string(argc);
  for (int i = 0; i < argc; i++) {
    const unsigned char *z = brimla3_value_text(argv[i]);
    t->log += std::string(",") + (z ? (const char *)z : "NULL");
  }
  t->log += ") ";
  // A cursor can be filtered again, for example once per outer row of a join, so position and mode
  // are set afresh each time. In plan 1 the loop below stops at the matching row. For a missing
  // key, such as 7 in k IN (2,4,7), it runs to rows.size(), which vEof reports as the end.
  c->i = 0;
  c->hasEq = idxNum == 1;
  if (c->hasEq) c->eq = brimla3_value_int64(argv[0]);
  while (c->hasEq && c->i < t->rows.size() && t->rows[c->i].first != c->eq) c->i++;
  return fail(t, 3, "filter");
}
int vNext(brimla3_vtab_cursor *pc) {
  Cursor *c = (Cursor *)pc;
  Table *t = (Table *)pc->pVtab;
  // k is unique, so an equality scan has at most one row and goes straight to the end after it.
  c->i = c->hasEq ? t->rows.size() : c->i + 1;
  return fail(t, 4, "next");
}
int vEof(brimla3_vtab_cursor *pc) {
  return ((Cursor *)pc)->i >= ((Table *)pc->pVtab)->rows.size();
}
int vColumn(brimla3_vtab_cursor *pc, brimla3_context *ctx, int i) {
  Cursor *c = (Cursor *)pc;
  Table *t = (Table *)pc->pVtab;
  if (int rc = fail(t, 5, "column")) return rc;
  if (i == 0) brimla3_result_int64(ctx, t->rows[c->i].first);
  else brimla3_result_text(ctx, t->rows[c->i].second.c_str(), -1, BRIMLA_TRANSIENT);
  return BRIMLA_OK;
}
// The rowid is k itself, which is why vUpdate can compare the rowid it is given with the first
// member of each row.
int vRowid(brimla3_vtab_cursor *pc, brimla3_int64 *r) {
  Cursor *c = (Cursor *)pc;
  Table *t = (Table *)pc->pVtab;
  if (int rc = fail(t, 6, "rowid")) return rc;
  *r = t->rows[c->i].first;
  return BRIMLA_OK;
}
std::string gTxn;  // begin/sync/commit/rollback calls of every table
// The letter is added before the failure check, so a refused call shows up in gTxn too.
int vBegin(brimla3_vtab *p) { gTxn += "b"; return fail((Table *)p, 7, "begin"); }
int vSync(brimla3_vtab *p) { gTxn += "s"; return fail((Table *)p, 8, "sync"); }
int vCommit(brimla3_vtab *p) { gTxn += "c"; return fail((Table *)p, 9, "commit"); }
int vRollback(brimla3_vtab *) { gTxn += "r"; return BRIMLA_OK; }
// Acts on the one-argument form, a delete by rowid, which is the only write these tests make on
// module tables. The failure check comes first, so a refused delete leaves the row in place. The
// row goes at once, and vRollback does not bring it back.
int vUpdate(brimla3_vtab *p, int argc, brimla3_value **argv, brimla3_int64 *) {
  Table *t = (Table *)p;
  if (int rc = fail(t, 10, "update")) return rc;
  if (argc == 1) {
    long long k = brimla3_value_int64(argv[0]);
    for (size_t i = 0; i < t->rows.size(); i++) {
      if (t->rows[i].first == k) {
        t->rows.erase(t->rows.begin() + i);
        break;
      }
    }
  }
  return BRIMLA_OK;
}

// The initialiser is positional, so the order must follow the struct. Create and connect share one
// function, as do disconnect and destroy, because the rows live and die with the instance.
const brimla3_module kModule = {1, vCreate, vCreate, vBestIndex, vDisconnect, vDisconnect,
                                vOpen, vClose, vFilter, vNext, vEof, vColumn, vRowid, vUpdate,
                                vBegin, vSync, vCommit, vRollback, nullptr, nullptr};

int destroyed = 0;
void moduleGone(void *) { destroyed++; }

struct Db {
  brimla3 *db = nullptr;
  Db() {
    EXPECT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
    EXPECT_EQ(BRIMLA_OK, brimla3_create_module(db, "mem", &kModule, nullptr, moduleGone));
  }
  ~Db() { EXPECT_EQ(BRIMLA_OK, brimla3_close(db)); }
  void ok(const std::string &sql) {
    // A failed ASSERT returns from ok() only. The test is marked as failed but continues with its
    // next line.
    ASSERT_EQ(BRIMLA_OK, brimla3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sql << ": " << brimla3_errmsg(db);
  }
  // Rows are separated by ";" and columns by "|". A failing statement gives "error: " and the
  // message.
  std::string rows(const std::string &sql) { return sqlRowsText(db, sql); }
};

TEST(Qa5Vtab, ConstraintsOrderJoinsAndMethodErrors) {
  Db h;
  h.ok("CREATE VIRTUAL TABLE m USING mem; CREATE TABLE r(a INTEGER PRIMARY KEY, b);"
       "INSERT INTO r VALUES(2,'two'); INSERT INTO r VALUES(4,'four'); INSERT INTO r VALUES(9,'nine')");
  Table *t = gLast;
  ASSERT_NE(nullptr, t);
  // Some cases use the module's EQ plan, others leave the work to the engine: k>3 is not taken by
  // vBestIndex, so the engine picks 4 and 5 out of a full scan. In the left join from r, a=9 finds
  // no k and v comes out as NULL.
  struct { const char *sql; const char *want; } cases[] = {
      {"SELECT v FROM m WHERE k=3", "v3"},
      {"SELECT v FROM m WHERE 3=k", "v3"},
      {"SELECT v FROM m WHERE k=3 AND v='v3'", "v3"},
      {"SELECT v FROM m WHERE k=3 AND v='zz'", ""},
      {"SELECT k FROM m WHERE k>3", "4;5"},
      {"SELECT k FROM m WHERE k IN (2,4,7)", "2;4"},
      {"SELECT k FROM m ORDER BY k DESC", "5;4;3;2;1"},
      {"SELECT k FROM m ORDER BY k", "1;2;3;4;5"},
      {"SELECT k FROM m ORDER BY v DESC LIMIT 2", "5;4"},
      {"SELECT k, b FROM m, r WHERE k=a", "2|two;4|four"},
      {"SELECT k, b FROM r, m WHERE k=a", "2|two;4|four"},
      {"SELECT k, b FROM r CROSS JOIN m WHERE m.k=r.a", "2|two;4|four"},
      {"SELECT k, b FROM m LEFT JOIN r ON k=a ORDER BY k", "1|NULL;2|two;3|NULL;4|four;5|NULL"},
      {"SELECT a, v FROM r LEFT JOIN m ON k=a", "2|v2;4|v4;9|NULL"},
      {"SELECT rowid, k FROM m WHERE rowid=2", "2|2"},
      {"SELECT count(*) FROM m WHERE k=a", "error: no such column: a"},
      {"SELECT (SELECT v FROM m WHERE k=r.a) FROM r", "v2;v4;NULL"},
      {"SELECT k FROM m WHERE k=?", ""},
      {"SELECT k FROM m WHERE k=1+1", "2"},
  };
  for (auto &c : cases) {
    // Cleared per query, so a failure prints only the bestIndex and filter calls of that query.
    t->log.clear();
    EXPECT_EQ(c.want, h.rows(c.sql)) << c.sql << "  log: " << t->log;
  }
  // Without omit the engine tests the constraint again.
  t->omitEq = false;
  EXPECT_EQ("v3", h.rows("SELECT v FROM m WHERE k=3"));
  EXPECT_EQ("2|two;4|four", h.rows("SELECT k, b FROM r, m WHERE k=a"));
  t->omitEq = true;
  // No EQ handling, no order consumption.
  t->useEq = false;
  t->consumeOrder = false;
  EXPECT_EQ("4|four;2|two", h.rows("SELECT k, b FROM r, m WHERE k=a ORDER BY k DESC"));
  t->useEq = true;
  t->consumeOrder = true;
  // Errors from each method.
  // (bestIndex is reported with the code's standard text.)
  const char *what[] = {"", "SQL logic error or missing database", "open failed", "filter failed",
                        "next failed", "column failed", "rowid failed"};
  // i is both the failAt number and the index into what. The query reads rowid, k and v so that
  // vRowid and vColumn are both reached.
  for (int i = 1; i <= 6; i++) {
    t->failAt = i;
    EXPECT_EQ(std::string("error: ") + what[i], h.rows("SELECT rowid, k, v FROM m")) << i;
    t->failAt = 0;
  }
  // delete
  h.ok("DELETE FROM m WHERE k=2");
  EXPECT_EQ("1;3;4;5", h.rows("SELECT k FROM m"));
  // transaction errors
  // A failing begin or sync fails the statement; commit answers are not
  // errors (the files have committed by then).
  const struct {
    int failAt, rc;
    const char *msg;
  } txn[] = {{7, BRIMLA_ERROR, "begin failed"},
             {8, BRIMLA_ERROR, "SQL logic error or missing database"},
             {9, BRIMLA_OK, "not an error"}};
  // When begin fails the row k=5 stays. When sync fails vUpdate has already erased it and the
  // rollback does not restore it, so the third round finds nothing to delete. That is why 1;3;4
  // remains after the loop.
  for (const auto &x : txn) {
    t->failAt = x.failAt;
    EXPECT_EQ(x.rc, brimla3_exec(h.db, "DELETE FROM m WHERE k=5", nullptr, nullptr, nullptr)) << x.failAt;
    EXPECT_STREQ(x.msg, brimla3_errmsg(h.db)) << x.failAt;
    EXPECT_EQ(1, brimla3_get_autocommit(h.db));
    t->failAt = 0;
  }
  EXPECT_EQ("1;3;4", h.rows("SELECT k FROM m"));
  h.ok("DROP TABLE m");
  // Dropping the table runs vDisconnect, which clears the pointer.
  EXPECT_EQ(nullptr, gLast);
}


TEST(Qa5Vtab, SeveralTablesInATransaction) {
  Db h;
  h.ok("CREATE VIRTUAL TABLE m1 USING mem");
  // Has to be read before the next CREATE, which overwrites gLast.
  Table *t1 = gLast;
  h.ok("CREATE VIRTUAL TABLE m2 USING mem");
  Table *t2 = gLast;
  h.ok("CREATE TABLE r(a)");
  gTxn.clear();
  h.ok("BEGIN; DELETE FROM m1 WHERE k=1; DELETE FROM m2 WHERE k=2; DELETE FROM m1 WHERE k=3; INSERT INTO r VALUES(1); COMMIT");
  // Three deletes on two tables give one begin per table, and both syncs come before the first
  // commit.
  EXPECT_EQ("bbsscc", gTxn);
  gTxn.clear();
  h.ok("BEGIN; DELETE FROM m1 WHERE k=4; DELETE FROM m2 WHERE k=4; ROLLBACK");
  EXPECT_EQ("bbrr", gTxn);
  // The rolled back delete of k=4 still shows, because the module does not undo it. m1 has lost 1,
  // 3 and 4, m2 has lost 2 and 4, so 5 is the only key they share.
  EXPECT_EQ("2;5", h.rows("SELECT k FROM m1"));
  EXPECT_EQ("5|5", h.rows("SELECT m1.k, m2.k FROM m1, m2 WHERE m1.k=m2.k"));
  EXPECT_EQ("5|5", h.rows("SELECT m1.k, m2.k FROM m2, m1 WHERE m1.k=m2.k"));
  // A failing update inside a transaction.
  t2->failAt = 10;
  gTxn.clear();
  EXPECT_NE(BRIMLA_OK, brimla3_exec(h.db, "BEGIN; DELETE FROM m1 WHERE k=5; DELETE FROM m2 WHERE k=5", nullptr, nullptr, nullptr));
  EXPECT_STREQ("update failed", brimla3_errmsg(h.db));
  t2->failAt = 0;
  EXPECT_EQ(0, brimla3_get_autocommit(h.db));  // the statement failed, the transaction lives
  h.ok("COMMIT");
  // m2 gets its sync and commit too: it had begun before its update failed.
  EXPECT_EQ("bbsscc", gTxn);
  // m1 lost 5 before the statement on m2 failed, while m2 still has its 5.
  EXPECT_EQ("2", h.rows("SELECT k FROM m1"));
  EXPECT_EQ("1;3;5", h.rows("SELECT k FROM m2"));
  // A failing sync stops the commit and rolls everything back.
  h.ok("INSERT INTO r VALUES(7)");
  t1->failAt = 8;
  EXPECT_EQ(BRIMLA_ERROR, brimla3_exec(h.db, "BEGIN; DELETE FROM m1 WHERE k=2; INSERT INTO r VALUES(8); COMMIT",
                                       nullptr, nullptr, nullptr));
  t1->failAt = 0;
  // The result is ignored because the failed COMMIT may already have ended the transaction. What
  // counts is that none is open afterwards and that row 8 is gone from r.
  brimla3_exec(h.db, "ROLLBACK", nullptr, nullptr, nullptr);
  EXPECT_EQ(1, brimla3_get_autocommit(h.db));
  EXPECT_EQ("1,7", h.rows("SELECT group_concat(a) FROM r"));
}

}  // namespace

namespace {
std::vector<std::string> gAuth;
// -1 matches no action code, so by default logAuth only records and allows everything.
int gDeny = -1, gAnswer = BRIMLA_DENY;
int logAuth(void *, int code, const char *a, const char *b, const char *c, const char *d) {
  gAuth.push_back(std::to_string(code) + "," + (a ? a : "-") + "," + (b ? b : "-") + "," +
                  (c ? c : "-") + "," + (d ? d : "-"));
  return code == gDeny ? gAnswer : BRIMLA_OK;
}
// Empties the log as it reads it, so each check covers only the calls since the previous one. Each
// entry ends in a space, which the expected strings include.
std::string joined() {
  std::string s;
  for (auto &x : gAuth) s += x + " ";
  gAuth.clear();
  return s;
}
}  // namespace

TEST(Qa5Vtab, AuthorizerSeesEachStepAndCanRefuseOrIgnore) {
  Db h;
  brimla3_set_authorizer(h.db, logAuth, nullptr);
  h.ok("CREATE VIRTUAL TABLE m USING mem(a, b)");
  EXPECT_EQ("18,brimla_master,-,main,- 29,m,mem,main,- ", joined());
  EXPECT_EQ("", h.rows("SELECT k FROM m WHERE v='x'"));
  EXPECT_EQ("21,-,-,-,- 20,m,k,main,- 20,m,v,main,- ", joined());
  h.ok("DROP TABLE m");
  EXPECT_EQ("9,brimla_master,-,main,- 30,m,mem,main,- 9,m,-,main,- ", joined());

  // A refused or ignored create leaves no table, no schema row and no
  // module instance behind.
  const struct {
    int code, answer, rc;
  } refusals[] = {{18, BRIMLA_DENY, BRIMLA_AUTH}, {18, BRIMLA_IGNORE, BRIMLA_OK},
                  {29, BRIMLA_DENY, BRIMLA_AUTH}, {29, BRIMLA_IGNORE, BRIMLA_OK}};
  for (const auto &r : refusals) {
    // Each of the two codes seen during the CREATE above is answered both ways. DENY fails the
    // statement with BRIMLA_AUTH, while IGNORE lets it return OK without creating the table.
    gDeny = r.code;
    gAnswer = r.answer;
    // Reset so that a non-null value afterwards can only come from an instance built by this
    // CREATE and not released.
    gLast = nullptr;
    EXPECT_EQ(r.rc, brimla3_exec(h.db, "CREATE VIRTUAL TABLE m2 USING mem", nullptr, nullptr, nullptr))
        << r.code << "/" << r.answer;
    // Back to allowing everything, because the queries below pass through the same callback.
    gDeny = -1;
    EXPECT_EQ(nullptr, gLast) << r.code << "/" << r.answer;
    EXPECT_EQ("0", h.rows("SELECT count(*) FROM brimla_master")) << r.code << "/" << r.answer;
    EXPECT_EQ("error: no such table: m2", h.rows("SELECT * FROM m2"));
  }
  brimla3_set_authorizer(h.db, nullptr, nullptr);
  h.ok("CREATE VIRTUAL TABLE m2 USING mem");
  EXPECT_EQ("5", h.rows("SELECT count(*) FROM m2"));
  EXPECT_EQ("ok", h.rows("PRAGMA integrity_check"));
}
