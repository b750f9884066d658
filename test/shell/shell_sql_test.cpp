// The shell on real databases: the input loop's statement framing and error
// reports, every display mode on one result, .dump read back into a new
// database, and .import of good and bad files.
#include "shell/shell_fixture.h"

namespace {

// Each test hands arguments and input text to run() and compares the output, error text and exit
// status that come back. Tests that name a.db or b.db build on what earlier runs in the same test
// left there, so the order of those runs matters. writeFile() supplies the files that .read and
// .import take in.
TEST_F(ShellRun, InputLoopFramesStatements) {
  RunResult r = run({}, "select 1\n;\nselect 2\ngo\n  select 3\n  /\nselect 4; -- trailing\n"
                        "select 'a;b';\n/* c */ select 5;\nselect 6");
  // The input ends statements in four ways: a semicolon on its own line, go, an indented slash,
  // and a semicolon with a comment after it. The last select has no terminator, so it is reported
  // instead of run, in the normal output and with status 0.
  EXPECT_EQ(r.out, "1\n2\n3\n4\na;b\n5\nIncomplete SQL: select 6\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ShellRun, SqlErrorsNameTheirLineAndCount) {
  RunResult r = run({}, "select 1;\n\nselect\n nosuch;\nselect 2;\n");
  EXPECT_EQ(r.out, "1\nSQL error near line 3: no such column: nosuch\n2\n");
  EXPECT_EQ(r.status, 1);

  // With -bail the first error ends the run, so no 2 follows.
  RunResult bail = run({"-bail"}, "select nosuch;\nselect 2;\n");
  EXPECT_EQ(bail.out, "SQL error near line 1: no such column: nosuch\n");
  EXPECT_EQ(bail.status, 1);

  // SQL given as an argument has no line number in its message, and the message goes to the error
  // stream, not the output.
  RunResult first = run({":memory:", "select nosuch"}, "");
  EXPECT_EQ(first.err, "SQL error: no such column: nosuch\n");
  EXPECT_EQ(first.status, 1);

  RunResult ok = run({":memory:", "select 1+1"}, "");
  EXPECT_EQ(ok.out, "2\n");
  EXPECT_EQ(ok.status, 0);
}

// zSetup holds the dot commands put in front of the shared query, zOut the whole output expected.
struct ModeCase {
  const char *zSetup;
  const char *zOut;
};

// One result with a NULL, a quote, a number, a text that looks like a
// number and a blob, shown in each mode.
TEST_F(ShellRun, EveryModeOnOneResult) {
  // '0x10' is quoted text, so insert mode must quote it while 1 and -3.5 stay bare. NULL shows as
  // nothing unless .nullvalue or insert mode spells it out.
  const char *zQuery =
      "select 1 as n, NULL as z, 'it''s <a&b>' as t, -3.5 as r, '0x10' as h;\n";
  const ModeCase cases[] = {
      {".mode list\n.header on\n", "n|z|t|r|h\n1||it's <a&b>|-3.5|0x10\n"},
      {".mode line\n.nullvalue NULL\n",
       "    n = 1\n    z = NULL\n    t = it's <a&b>\n    r = -3.5\n    h = 0x10\n"},
      {".mode column\n.header on\n.width 3 2\n",
       "n    z   t           r           h         \n"
       "---  --  ----------  ----------  ----------\n"
       "1        it's <a&b>  -3.5        0x10      \n"},
      {".mode html\n",
       "<TR><TD>1</TD>\n<TD></TD>\n<TD>it's &lt;a&amp;b></TD>\n<TD>-3.5</TD>\n<TD>0x10</TD>\n"
       "</TR>\n"},
      {".mode insert t1\n", "INSERT INTO t1 VALUES(1,NULL,'it''s <a&b>',-3.5,'0x10');\n"},
      {".mode tcl\n", "\"1\"|\"\"|\"it's <a&b>\"|\"-3.5\"|\"0x10\"|\n"},
      {".mode csv\n", "1,,\"it's <a&b>\",-3.5,0x10\n"},
  };
  for (const ModeCase &c : cases) {
    RunResult r = run({}, std::string(c.zSetup) + zQuery);
    EXPECT_EQ(r.out, c.zOut) << c.zSetup;
    EXPECT_EQ(r.err, "") << c.zSetup;
  }
}

TEST_F(ShellRun, DumpReadsBackIntoTheSameDatabase) {
  // The rows cover what a dump can easily lose: a NULL, a doubled quote, a line break inside a
  // text and a blob that starts with a zero byte.
  const char *zSchema =
      "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c);\n"
      "INSERT INTO t VALUES(1, 'x', NULL);\n"
      "INSERT INTO t VALUES(2, 'it''s', 2.5);\n"
      "INSERT INTO t VALUES(3, 'line\nbreak', x'00ff');\n"
      "CREATE INDEX tb ON t(b);\n"
      "CREATE TABLE s(k, v UNIQUE);\n"
      "CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT, w);\n"
      "INSERT INTO seq(w) VALUES('one');\n"
      "CREATE VIEW vt AS SELECT a, b FROM t WHERE a > 1;\n";
  RunResult setup = run({"a.db"}, zSchema);
  ASSERT_EQ(setup.err, "");
  ASSERT_EQ(setup.status, 0) << setup.out;

  RunResult dump = run({"a.db"}, ".dump\n");
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(0u, dump.out.find("BEGIN TRANSACTION;\n"));
  EXPECT_NE(std::string::npos, dump.out.find("INSERT INTO \"t\" VALUES(2,'it''s',2.5);\n"));
  EXPECT_NE(std::string::npos, dump.out.find("CREATE VIEW vt AS SELECT a, b FROM t WHERE a > 1;\n"));
  // "COMMIT;\n" is 8 bytes long, so finding it at size - 8 means nothing follows it.
  EXPECT_EQ(dump.out.size() - 8, dump.out.rfind("COMMIT;\n"));

  writeFile("dump.sql", dump.out);
  RunResult load = run({"b.db"}, ".read dump.sql\n");
  EXPECT_EQ(load.err, "");
  EXPECT_EQ(load.status, 0) << load.out;
  RunResult again = run({"b.db"}, ".dump\n");
  EXPECT_EQ(again.out, dump.out);

  // Patterns select tables by LIKE on their names.
  RunResult part = run({"a.db"}, ".dump s%\n");
  EXPECT_NE(std::string::npos, part.out.find("CREATE TABLE seq("));
  EXPECT_EQ(std::string::npos, part.out.find("CREATE TABLE t("));
}

TEST_F(ShellRun, ImportLoadsRowsInOneTransaction) {
  writeFile("good.txt", "1|one\r\n2|two\r\n3|\n");
  RunResult r = run({"a.db"}, "create table t(a, b);\n.import good.txt t\n"
                              "select a, b, length(b) from t;\n");
  // A length of 3 for both words shows that the carriage return was dropped. The empty field of
  // row 3 loads as an empty text: its length is 0, where NULL would print nothing.
  EXPECT_EQ(r.out, "1|one|3\n2|two|3\n3||0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  writeFile("bad.txt", "4|four\n5|five|extra\n6|six\n");
  RunResult bad = run({"a.db"}, ".import bad.txt t\nselect count(*) from t;\n");
  EXPECT_EQ(bad.err, "bad.txt line 2: expected 2 columns of data but found 3\n");
  EXPECT_EQ(bad.out, "3\n");

  RunResult missing = run({"a.db"}, ".import nosuch.txt t\n.import good.txt nosuch\n");
  EXPECT_EQ(missing.err, "cannot open file: nosuch.txt\nError: no such table: nosuch\n");
  // The exit code counts the failed commands.
  EXPECT_EQ(missing.status, 2);
}

}  // namespace
