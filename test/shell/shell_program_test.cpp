// The brimla program driven as a user drives it: arguments, standard input
// and a private HOME, with standard output, standard error and the exit code
// compared exactly.
#include "shell/shell_fixture.h"

namespace {

const char kUsage[] =
    "Usage: brimla [OPTIONS] FILENAME [SQL]\n"
    "FILENAME is the name of an Brimla database. A new database is created\n"
    "if the file does not previously exist.\n"
    "OPTIONS include:\n"
    "   -init filename       read/process named file\n"
    "   -echo                print commands before execution\n"
    "   -[no]header          turn headers on or off\n"
    "   -bail                stop after hitting an error\n"
    "   -interactive         force interactive I/O\n"
    "   -batch               force batch I/O\n"
    "   -column              set output mode to 'column'\n"
    "   -csv                 set output mode to 'csv'\n"
    "   -html                set output mode to HTML\n"
    "   -line                set output mode to 'line'\n"
    "   -list                set output mode to 'list'\n"
    "   -separator 'x'       set output field separator (|)\n"
    "   -nullvalue 'text'    set text string for NULL values\n"
    "   -version             show Brimla version\n";

struct OptionCase {
  std::vector<std::string> args;
  std::string input;
  std::string out;
  std::string err;
  int status;
};

TEST_F(ShellRun, Options) {
  const OptionCase cases[] = {
      {{"-version"}, "", "3.5.6\n", "", 0},
      {{"-help"}, "", "", kUsage, 1},
      {{"--help"}, "", "", kUsage, 1},
      {{"-bogus"}, "", "", "brimla: unknown option: -bogus\nUse -help for a list of options.\n", 1},
      {{"--bogus"}, "", "", "brimla: unknown option: -bogus\nUse -help for a list of options.\n", 1},
      // The last argument is never taken for an option in the first pass:
      // "-html" alone names the database and also selects html mode.
      {{"-html"}, ".show\n", "", "", 0},
  };
  for (const OptionCase &c : cases) {
    RunResult r = run(c.args, c.input);
    if (c.args[0] == "-html") {
      EXPECT_NE(r.out.find("     mode: html\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.status, 0);
      continue;
    }
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
  }
}

TEST_F(ShellRun, ShowReflectsOptionsAndDotCommands) {
  RunResult r = run({"-separator", ",", "-nullvalue", "N/A", "-header"},
                    ".width 5 0 12\n.show\n");
  EXPECT_EQ(r.out,
            "     echo: off\n"
            "  explain: off\n"
            "  headers: on\n"
            "     mode: list\n"
            "nullvalue: \"N/A\"\n"
            "   output: stdout\n"
            "separator: \",\"\n"
            "    width: 5 \n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ShellRun, DotCommandPrefixesAndModes) {
  RunResult r = run({}, ".mode t\n.show\n.mode ta\n.sh\n.mode bogus\n");
  EXPECT_NE(r.out.find("     mode: tcl\n"), std::string::npos);
  EXPECT_NE(r.out.find("separator: \"\\t\"\n"), std::string::npos);
  EXPECT_EQ(r.err, "mode should be one of: column csv html insert line list tabs tcl\n");
  // A failing dot-command counts as an error for the exit status.
  EXPECT_EQ(r.status, 1);
}

TEST_F(ShellRun, UnknownCommandAndHelp) {
  RunResult r = run({}, ".t\n");
  EXPECT_EQ(r.err, "unknown command or invalid arguments:  \"t\". Enter \".help\" for help\n");
  EXPECT_EQ(r.status, 1);

  RunResult h = run({}, ".h\n");
  EXPECT_EQ(h.err.rfind(".bail ON|OFF           Stop after hitting an error.  Default OFF\n", 0),
            0u);
  EXPECT_EQ(h.status, 0);
}

TEST_F(ShellRun, BailStopsAfterFailingDotCommand) {
  RunResult r = run({"-bail"}, ".nosuch\n.show\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

TEST_F(ShellRun, ExitLeavesTheLoop) {
  RunResult r = run({}, ".exit\n.show\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ShellRun, ResourceFileRunsBeforeInput) {
  writeFile(".brimlarc", ".mode csv\n");
  RunResult r = run({}, ".show\n");
  EXPECT_NE(r.out.find("     mode: csv\n"), std::string::npos) << r.out;
  // Options on the command line override the resource file.
  RunResult o = run({"-line"}, ".show\n");
  EXPECT_NE(o.out.find("     mode: line\n"), std::string::npos) << o.out;
  // -init replaces the resource file.
  writeFile("other.rc", ".mode html\n");
  RunResult i = run({"-init", "other.rc"}, ".show\n");
  EXPECT_NE(i.out.find("     mode: html\n"), std::string::npos) << i.out;
}

TEST_F(ShellRun, FilesThatCannotBeOpened) {
  RunResult r = run({}, ".read nosuch.sql\n.output /nonexistent/dir/x\n.import nosuch.csv t\n");
  EXPECT_NE(r.err.find("can't open \"nosuch.sql\"\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("can't write to \"/nonexistent/dir/x\"\n"), std::string::npos) << r.err;
  EXPECT_GE(r.status, 2);
}

// A listing or a dump that cannot read the database says so and fails the
// command: an empty listing or an empty dump must not pass for success.
TEST_F(ShellRun, ListingsAndDumpOfAFileThatIsNoDatabase) {
  writeFile("junk.db", std::string(2048, 'x'));
  const std::string kMessage = "Error: file is encrypted or is not a database\n";
  for (const char *zCommand : {".tables\n", ".schema\n", ".indices t\n", ".databases\n"}) {
    RunResult r = run({"junk.db"}, zCommand);
    EXPECT_EQ(kMessage, r.err) << zCommand;
    EXPECT_EQ(1, r.status) << zCommand;
  }
  RunResult d = run({"junk.db"}, ".dump\n");
  EXPECT_EQ("BEGIN TRANSACTION;\nCOMMIT;\n", d.out);
  EXPECT_EQ(kMessage, d.err);
  EXPECT_EQ(1, d.status);
  // A readable database dumps with status 0.
  RunResult ok = run({"good.db"}, "CREATE TABLE t(a);\n.dump\n.tables\n");
  EXPECT_EQ("BEGIN TRANSACTION;\nCREATE TABLE t(a);\nCOMMIT;\nt\n", ok.out);
  EXPECT_EQ(0, ok.status) << ok.err;
}

TEST_F(ShellRun, OutputRedirectionAndBack) {
  RunResult r = run({}, ".output out.txt\n.show\n.output stdout\n.echo on\n");
  std::ifstream in(path("out.txt"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("   output: out.txt\n"), std::string::npos) << text;
  EXPECT_EQ(r.out, "");
}

}  // namespace
