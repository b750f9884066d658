// The display modes and quoting routines, driven through the row callback
// exactly as the one-shot execution would call it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace {

// Captures everything the callback prints for a header call (no values) and
// a sequence of rows.
class Display {
 public:
  // shell_state_init runs before mode and out are assigned, so nothing it writes can undo them.
  explicit Display(int mode) {
    shell_state_init(&state_);
    state_.mode = mode;
    // The stream keeps the addresses of buf_ and len_ and updates both on a flush or close, so a
    // Display must stay where it was built and not be copied.
    state_.out = open_memstream(&buf_, &len_);
  }
  ~Display() {
    // Closing comes first: the stream still uses the buffer until then, and fclose may store a new
    // address in buf_. Only afterwards does the buffer belong to this object to free.
    fclose(state_.out);
    free(buf_);
    // Released with free, so a test that sets destTable must give it malloc memory such as strdup
    // returns, not a literal.
    free(state_.destTable);
  }
  ShellState &state() { return state_; }
  // Both vectors need the same length, as the column count is taken from values alone. A nullptr
  // among the values stands for SQL NULL.
  void row(std::vector<const char *> values, std::vector<const char *> names) {
    shell_row_callback(&state_, (int)values.size(), const_cast<char **>(values.data()),
                       const_cast<char **>(names.data()));
  }
  void headerOnly(std::vector<const char *> names) {
    shell_row_callback(&state_, (int)names.size(), nullptr, const_cast<char **>(names.data()));
  }
  std::string text() {
    // buf_ and len_ are current only after a flush. The text accumulates, so a second call returns
    // the earlier output again.
    fflush(state_.out);
    return std::string(buf_, len_);
  }

 private:
  ShellState state_;
  char *buf_ = nullptr;
  size_t len_ = 0;
};

struct ModeCase {
  int mode;
  int header;
  const char *expected;
};

// One result with a NULL, an embedded quote, a number and a text with space.
TEST(ShellDisplay, EveryModeOnOneResult) {
  // The NULL in column b prints as nothing except in insert mode, which writes NULL. CSV quotes
  // "it's" and "a b" but not x<y&z. Insert mode prints no header even with header set to 1.
  const ModeCase cases[] = {
      {MODE_LINE, 0, "    a = 1\n    b = \n    c = it's\n\n    a = -3.5\n    b = x<y&z\n    c = a b\n"},
      {MODE_LIST, 1, "a|b|c\n1||it's\n-3.5|x<y&z|a b\n"},
      {MODE_SEMI, 0, "1||it's;\n-3.5|x<y&z|a b;\n"},
      {MODE_HTML, 1,
       "<TR><TH>a</TH><TH>b</TH><TH>c</TH></TR>\n"
       "<TR><TD>1</TD>\n<TD></TD>\n<TD>it's</TD>\n</TR>\n"
       "<TR><TD>-3.5</TD>\n<TD>x&lt;y&amp;z</TD>\n<TD>a b</TD>\n</TR>\n"},
      {MODE_INSERT, 1, "INSERT INTO t VALUES(1,NULL,'it''s');\nINSERT INTO t VALUES(-3.5,'x<y&z','a b');\n"},
      {MODE_TCL, 1, "\"a\"|\"b\"|\"c\"|\n\"1\"|\"\"|\"it's\"|\n\"-3.5\"|\"x<y&z\"|\"a b\"|\n"},
      {MODE_CSV, 1, "a,b,c\n1,,\"it's\"\n-3.5,x<y&z,\"a b\"\n"},
      {MODE_COLUMN, 1,
       "a           b           c         \n"
       "----------  ----------  ----------\n"
       "1                       it's      \n"
       "-3.5        x<y&z       a b       \n"},
  };
  for (const ModeCase &c : cases) {
    // A new Display per mode, because the row count and the automatic column widths carry over
    // from row to row.
    Display d(c.mode);
    d.state().showHeader = c.header;
    if (c.mode == MODE_CSV) d.state().separator[0] = ',';
    if (c.mode == MODE_INSERT) d.state().destTable = strdup("t");
    d.row({"1", nullptr, "it's"}, {"a", "b", "c"});
    d.row({"-3.5", "x<y&z", "a b"}, {"a", "b", "c"});
    EXPECT_EQ(d.text(), c.expected) << "mode " << c.mode;
  }
}

TEST(ShellDisplay, LineModeAlignsNamesToLongest) {
  Display d(MODE_LINE);
  // "longname" has 8 characters, so "a" gets 7 spaces in front. In the line case above, short
  // names are padded to 5.
  d.row({"1", "2"}, {"a", "longname"});
  EXPECT_EQ(d.text(), "       a = 1\nlongname = 2\n");
}

TEST(ShellDisplay, ColumnWidthsCutButExplainWidens) {
  Display col(MODE_COLUMN);
  col.state().colWidth[0] = 3;
  col.row({"abcdef"}, {"x"});
  EXPECT_EQ(col.text(), "abc\n");

  Display ex(MODE_EXPLAIN);
  ex.state().colWidth[0] = 3;
  ex.row({"abcdef"}, {"x"});
  // The same width of 3 that cut the text above grows here to the 6 characters of the value.
  EXPECT_EQ(ex.text(), "abcdef\n");

  // Automatic width comes from the first row; later rows are cut to it.
  Display autow(MODE_COLUMN);
  // 12 characters set the width to 12, so the next row keeps "hello world," and loses the rest.
  autow.row({"hello world!"}, {"x"});
  autow.row({"hello world, again"}, {"x"});
  EXPECT_EQ(autow.text(), "hello world!\nhello world,\n");
}

TEST(ShellDisplay, SecondStatementOfOneTextPrintsNoHeader) {
  Display d(MODE_LIST);
  d.state().showHeader = 1;
  d.row({"1"}, {"a"});
  d.row({"2"}, {"b"});  // rowCount is not reset between statements of one text
  EXPECT_EQ(d.text(), "a\n1\n2\n");
}

TEST(ShellDisplay, EmptyResultPrintsHeaderOnly) {
  Display d(MODE_COLUMN);
  d.state().showHeader = 1;
  d.headerOnly({"name"});
  // "name" is padded to 10, the least automatic width, and the rule below it has the same length.
  EXPECT_EQ(d.text(), "name      \n----------\n");
}

TEST(ShellQuoting, CsvFields) {
  Display d(MODE_CSV);
  strcpy(d.state().separator, ",");
  shell_print_csv_field(&d.state(), "", 1);
  shell_print_csv_field(&d.state(), nullptr, 1);
  shell_print_csv_field(&d.state(), "a\"b", 1);
  shell_print_csv_field(&d.state(), "x,y", 0);
  // The empty string gives a pair of quotes but NULL gives nothing, which keeps the two apart. The
  // last argument decides whether a separator follows, so "x,y" ends the text without one.
  EXPECT_EQ(d.text(), "\"\",,\"a\"\"b\",\"x,y\"");
}

TEST(ShellQuoting, EscapedStringUsesOctalForUnprintable) {
  Display d(MODE_TCL);
  shell_print_escaped_string(d.state().out, "a\\b\t\n\r\x01\xff");
  // Three octal digits per unprintable byte: 0xff is 255, hence \377, which needs the byte read as
  // unsigned.
  EXPECT_EQ(d.text(), "\"a\\\\b\\t\\n\\r\\001\\377\"");
}

TEST(ShellQuoting, NumberTest) {
  // A point needs digits on both sides, so "1." and ".5" fail, and an exponent needs at least one
  // digit. "1e10" counts as real although its value is whole.
  struct {
    const char *text;
    int isNumber;
    int isReal;
  } cases[] = {{"12", 1, 0},   {"-3.5", 1, 1}, {"1e10", 1, 1}, {"+7", 1, 0},  {"1.", 0, 0},
               {"0x10", 0, 0}, {"", 0, 0},     {"1e", 0, 0},   {".5", 0, 0},  {"2E-3", 1, 1}};
  for (const auto &c : cases) {
    int isReal = -1;
    EXPECT_EQ(shell_text_is_number(c.text, &isReal), c.isNumber) << c.text;
    // For text that is no number isReal is not compared, so the third column of those rows has no
    // effect.
    if (c.isNumber) {
      EXPECT_EQ(isReal, c.isReal) << c.text;
    }
  }
}

TEST(ShellQuoting, SqlStringDoublesQuotes) {
  Display d(MODE_LIST);
  shell_print_sql_string(d.state().out, "it's 'x'");
  shell_print_sql_string(d.state().out, "plain");
  // The three quotes after x are the doubled inner quote and the closing one. Nothing is printed
  // between the two calls.
  EXPECT_EQ(d.text(), "'it''s ''x'''" "'plain'");
}

}  // namespace
