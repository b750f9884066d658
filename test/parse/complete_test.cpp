// The completeness test: strings, quoted identifiers, both comment kinds,
// semicolons inside CREATE TRIGGER bodies, EXPLAIN CREATE TRIGGER, and
// incomplete text.
#include <gtest/gtest.h>

#include <string>

#include "brimla3.h"

namespace {

struct CompleteCase {
  const char *zSql;
  int expected;
};

const CompleteCase kCompleteCases[] = {
    {"", 1},
    {"   \n\t ", 1},
    {";", 1},
    {"select 1;", 1},
    {"select 1", 0},
    {"select 1; select 2", 0},
    {"select 1; -- trailing", 1},
    {"select 1 -- note;", 0},
    {"select 1; /* c */", 1},
    {"/* x", 0},
    {"select 1; /* x", 0},
    {"/* ; */", 1},
    {"select 'abc;", 0},
    {"select 'abc;';", 1},
    {"select 'it''s';", 1},
    {"select \"a;b\";", 1},
    {"select \"a;b", 0},
    {"select `a;b`;", 1},
    {"select [a;b];", 1},
    {"select [a;b", 0},
    {"select 1;\n", 1},
    {"CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1;", 0},
    {"CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; END;", 1},
    {"create temp trigger t after insert on x begin select 1; end ;", 1},
    {"CREATE TEMPORARY TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; END", 0},
    {"CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; END; SELECT 2", 0},
    // Semicolons inside the body do not end the statement; END must follow a ';'.
    {"CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; SELECT 2;", 0},
    {"CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; SELECT 2; END;", 1},
    {"CREATE TRIGGER t BEFORE DELETE ON x BEGIN SELECT 'end;'; END;", 1},
    {"CREATE TRIGGER t BEFORE DELETE ON x BEGIN SELECT 1; /* c */ END -- c\n;", 1},
    {"CREATE TRIGGER t BEFORE DELETE ON x BEGIN SELECT 1; x END;", 0},
    {"EXPLAIN CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1;", 0},
    {"EXPLAIN CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; END;", 1},
    // CREATE TABLE named trigger... is not a trigger body.
    {"CREATE TABLE trigger(a);", 1},
    {"CREATE TABLE t(a); CREATE", 0},
    // Only whole words count: "triggers" and "ending" are plain words.
    {"CREATE triggers;", 1},
    {"SELECT ending;", 1},
    {"select 1e5;", 1},
};

TEST(Complete, Table) {
  for (const CompleteCase &c : kCompleteCases) {
    EXPECT_EQ(brimla3_complete(c.zSql), c.expected) << "sql: " << c.zSql;
  }
}

TEST(Complete, Utf16AgreesWithUtf8) {
  for (const CompleteCase &c : kCompleteCases) {
    std::u16string text;
    for (const char *z = c.zSql; *z; z++) text += (char16_t)(unsigned char)*z;
    EXPECT_EQ(brimla3_complete16(text.c_str()), c.expected) << "sql: " << c.zSql;
  }
  // Characters beyond ASCII convert to UTF-8 identifier bytes.
  const char16_t kWide[] = u"select '\u00e9\u4e2d';";
  EXPECT_EQ(brimla3_complete16(kWide), 1);
  const char16_t kOpen[] = u"select '\u00e9\u4e2d;";
  EXPECT_EQ(brimla3_complete16(kOpen), 0);
}

}  // namespace
