// Tokenizer and keyword lookup: every token rule, including the bad-token
// cases, and every keyword with its class.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parse/parse.h"

namespace {

// Feeds literal texts to brimla3NextToken and brimla3KeywordLookup and compares the results with
// values written out by hand. A TokenCase row checks the one token at the start of its text, while
// the tiling test calls the tokenizer repeatedly and adds each returned length to an offset to
// reach the next token. The keyword tests bypass the tokenizer and pass a word with an explicit
// length, where TK_IDENT means that no keyword matched. The tests share only constant data, so
// their order does not matter.
struct TokenCase {
  const char *zText;  // text starting with the token (zero-terminated)
  int cls;            // expected class
  int n;              // expected length
};

// Text left over after n bytes shows where a token must stop: "1.2.3" gives a float of 3 bytes
// ("1.2") and leaves ".3" for the next call. Bad tokens have exact lengths too, because a caller
// skips by them: "1e+" is bad for 2 bytes, without the sign, while "x'0A1'" is bad for all 6, its
// odd digit count spoiling the whole literal.
const TokenCase kTokenCases[] = {
    // White space runs; vertical tab only inside a run.
    {" \t\n\f\r x", TK_WHITESPACE, 6},
    {" \v y", TK_WHITESPACE, 3},
    {"\v", TK_BAD_TOKEN, 1},
    // Comments and minus.
    {"-- note\nselect", TK_COMMENT, 7},
    {"-- to the end", TK_COMMENT, 13},
    {"-1", TK_MINUS, 1},
    {"/* c */x", TK_COMMENT, 7},
    {"/**/", TK_COMMENT, 4},
    {"/*/ x */", TK_COMMENT, 8},  // "/*/" does not close itself
    {"/* open", TK_COMMENT, 7},
    {"/*", TK_SLASH, 1},
    {"/ 2", TK_SLASH, 1},
    // One-byte operators.
    {"(", TK_LPAREN, 1}, {")", TK_RPAREN, 1}, {";", TK_SEMICOLON, 1}, {"+", TK_PLUS, 1},
    {"*", TK_STAR, 1}, {"%", TK_PERCENT, 1}, {",", TK_COMMA, 1}, {"&", TK_BIT_AND, 1},
    {"~", TK_TILDE, 1},
    // Comparisons and shifts.
    {"=1", TK_EQ, 1}, {"==1", TK_EQ, 2}, {"<=", TK_LE, 2}, {"<>", TK_NE, 2}, {"<<", TK_SHL, 2},
    {"<1", TK_LT, 1}, {">=", TK_GE, 2}, {">>", TK_SHR, 2}, {">1", TK_GT, 1}, {"!=", TK_NE, 2},
    {"!x", TK_BAD_TOKEN, 2}, {"!", TK_BAD_TOKEN, 1}, {"||", TK_CONCAT, 2}, {"|1", TK_BIT_OR, 1},
    // Quoted texts: all three quotes give STRING_LIT; doubled quotes stay inside.
    {"'abc' x", TK_STRING_LIT, 5},
    {"'it''s'", TK_STRING_LIT, 7},
    {"\"a b\"", TK_STRING_LIT, 5},
    {"`a``b` ", TK_STRING_LIT, 6},
    {"'open", TK_BAD_TOKEN, 5},
    {"\"open", TK_BAD_TOKEN, 5},
    // Dots and numbers.
    {".", TK_DOT, 1}, {".x", TK_DOT, 1}, {".5", TK_FLOAT_LIT, 2}, {"123 ", TK_INTEGER_LIT, 3},
    {"1.5", TK_FLOAT_LIT, 3}, {"1.e5", TK_FLOAT_LIT, 4}, {"1e5", TK_FLOAT_LIT, 3},
    {"1E+5", TK_FLOAT_LIT, 4}, {"2.5e-3)", TK_FLOAT_LIT, 6}, {"1e", TK_BAD_TOKEN, 2},
    {"1e+", TK_BAD_TOKEN, 2}, {"12abc", TK_BAD_TOKEN, 5}, {"1.2.3", TK_FLOAT_LIT, 3},
    // Bracketed identifiers.
    {"[a b] x", TK_IDENT, 5}, {"[open", TK_BAD_TOKEN, 5},
    // Parameters and register references.
    {"? ", TK_PARAMETER, 1}, {"?17,", TK_PARAMETER, 3}, {":aaa ", TK_PARAMETER, 4},
    {"@x", TK_PARAMETER, 2}, {"$x::y(z) ", TK_PARAMETER, 8}, {"$a::b", TK_PARAMETER, 5},
    {"$f(a b)", TK_BAD_TOKEN, 4}, {"$f(a", TK_BAD_TOKEN, 4}, {"$(x)", TK_BAD_TOKEN, 1},
    {":", TK_BAD_TOKEN, 1}, {"$", TK_BAD_TOKEN, 1}, {"@ ", TK_BAD_TOKEN, 1},
    {"#12 ", TK_REGISTER_REF, 3}, {"#a", TK_PARAMETER, 2}, {"#", TK_BAD_TOKEN, 1},
    // Blobs, and x as an identifier.
    {"x'0A'", TK_BLOB_LIT, 5}, {"X'aBcD' ", TK_BLOB_LIT, 7}, {"x''", TK_BLOB_LIT, 3},
    {"x'0A1'", TK_BAD_TOKEN, 6}, {"x'GG'", TK_BAD_TOKEN, 5}, {"x'0A", TK_BAD_TOKEN, 4},
    {"xyz ", TK_IDENT, 3}, {"x", TK_IDENT, 1},
    // Words: identifiers and keywords; bytes from 0x80 are identifier bytes.
    {"abc_1$ ", TK_IDENT, 6}, {"\xc3\xa9t\xc3\xa9", TK_IDENT, 5}, {"_x", TK_IDENT, 2},
    {"select ", TK_SELECT, 6}, {"SeLeCt", TK_SELECT, 6}, {"TEMPORARY", TK_TEMP, 9},
    {"temp", TK_TEMP, 4},
    // Anything else is one bad byte.
    {"\x01", TK_BAD_TOKEN, 1}, {"\x7f", TK_BAD_TOKEN, 1}, {"^", TK_BAD_TOKEN, 1},
    {"{", TK_BAD_TOKEN, 1},
};

TEST(Tokenizer, EveryRule) {
  for (const TokenCase &c : kTokenCases) {
    // Reset for each row, so a call that leaves cls unset cannot pass on the result of the row
    // before.
    int cls = -1;
    // The table holds plain char, which may be signed; the tokenizer reads unsigned bytes, so 0xc3
    // arrives as 195 and not as a negative value.
    int n = brimla3NextToken((const unsigned char *)c.zText, &cls);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the text
    // identifies the row.
    EXPECT_EQ(cls, c.cls) << "text: " << c.zText;
    EXPECT_EQ(n, c.n) << "text: " << c.zText;
  }
}

// Every token of a text covers it exactly and never runs past the end.
TEST(Tokenizer, TokensTileTheText) {
  // By the rules in the table above this splits into 34 tokens, 12 of them whitespace. It ends in
  // a comment without a newline, so the last token has to stop at the terminating zero.
  const char *zSql =
      "SELECT a.b, 'x''y', x'00ff', ?1, :n, [q] FROM t /* c */ WHERE a<>1 -- end";
  const unsigned char *z = (const unsigned char *)zSql;
  size_t len = strlen(zSql);
  size_t i = 0;
  int nTokens = 0;
  while (z[i]) {
    int cls;
    int n = brimla3NextToken(&z[i], &cls);
    // A length of 0 would leave i in place and loop forever, so this must be an ASSERT, which
    // leaves the test at once.
    ASSERT_GE(n, 1);
    // The message prints the rest of the statement from the bad token on, which shows where the
    // split went wrong.
    ASSERT_NE(cls, TK_BAD_TOKEN) << (const char *)&z[i];
    i += (size_t)n;
    nTokens++;
  }
  // The loop only shows that a zero byte was reached; equality with len shows that it was the
  // terminator of this text.
  EXPECT_EQ(i, len);
  // A loose lower bound below the actual 34: it catches neighbouring tokens being merged into a
  // few long ones, which would still add up to len.
  EXPECT_GT(nTokens, 30);
}

// zWord is written in upper case, since the test derives the lower-case and lengthened spellings
// from it. Several words may share one cls: TEMP and TEMPORARY both give TK_TEMP, and LEFT and
// CROSS both give TK_JOIN_WORD.
struct KeywordCase {
  const char *zWord;
  int cls;
};

TEST(KeywordLookup, EveryKeywordAndGroup) {
  const KeywordCase kCases[] = {
      {"ABORT", TK_ABORT}, {"ADD", TK_ADD}, {"AFTER", TK_AFTER}, {"ALL", TK_ALL},
      {"ALTER", TK_ALTER}, {"ANALYZE", TK_ANALYZE}, {"AND", TK_AND}, {"AS", TK_AS},
      {"ASC", TK_ASC}, {"ATTACH", TK_ATTACH}, {"AUTOINCREMENT", TK_AUTOINCREMENT},
      {"BEFORE", TK_BEFORE}, {"BEGIN", TK_BEGIN}, {"BETWEEN", TK_BETWEEN}, {"BY", TK_BY},
      {"CASCADE", TK_CASCADE}, {"CASE", TK_CASE}, {"CAST", TK_CAST}, {"CHECK", TK_CHECK},
      {"COLLATE", TK_COLLATE}, {"COLUMN", TK_COLUMN}, {"COMMIT", TK_COMMIT},
      {"CONFLICT", TK_CONFLICT}, {"CONSTRAINT", TK_CONSTRAINT}, {"CREATE", TK_CREATE},
      {"CROSS", TK_JOIN_WORD}, {"CURRENT_DATE", TK_TIME_WORD}, {"CURRENT_TIME", TK_TIME_WORD},
      {"CURRENT_TIMESTAMP", TK_TIME_WORD}, {"DATABASE", TK_DATABASE}, {"DEFAULT", TK_DEFAULT},
      {"DEFERRABLE", TK_DEFERRABLE}, {"DEFERRED", TK_DEFERRED}, {"DELETE", TK_DELETE},
      {"DESC", TK_DESC}, {"DETACH", TK_DETACH}, {"DISTINCT", TK_DISTINCT}, {"DROP", TK_DROP},
      {"EACH", TK_EACH}, {"ELSE", TK_ELSE}, {"END", TK_END}, {"ESCAPE", TK_ESCAPE},
      {"EXCEPT", TK_EXCEPT}, {"EXCLUSIVE", TK_EXCLUSIVE}, {"EXISTS", TK_EXISTS},
      {"EXPLAIN", TK_EXPLAIN}, {"FAIL", TK_FAIL}, {"FOR", TK_FOR}, {"FOREIGN", TK_FOREIGN},
      {"FROM", TK_FROM}, {"FULL", TK_JOIN_WORD}, {"GLOB", TK_LIKE_WORD}, {"GROUP", TK_GROUP},
      {"HAVING", TK_HAVING}, {"IF", TK_IF}, {"IGNORE", TK_IGNORE}, {"IMMEDIATE", TK_IMMEDIATE},
      {"IN", TK_IN}, {"INDEX", TK_INDEX}, {"INITIALLY", TK_INITIALLY}, {"INNER", TK_JOIN_WORD},
      {"INSERT", TK_INSERT}, {"INSTEAD", TK_INSTEAD}, {"INTERSECT", TK_INTERSECT},
      {"INTO", TK_INTO}, {"IS", TK_IS}, {"ISNULL", TK_ISNULL}, {"JOIN", TK_JOIN},
      {"KEY", TK_KEY}, {"LEFT", TK_JOIN_WORD}, {"LIKE", TK_LIKE_WORD}, {"LIMIT", TK_LIMIT},
      {"MATCH", TK_MATCH}, {"NATURAL", TK_JOIN_WORD}, {"NOT", TK_NOT}, {"NOTNULL", TK_NOTNULL},
      {"NULL", TK_NULL}, {"OF", TK_OF}, {"OFFSET", TK_OFFSET}, {"ON", TK_ON}, {"OR", TK_OR},
      {"ORDER", TK_ORDER}, {"OUTER", TK_JOIN_WORD}, {"PLAN", TK_PLAN}, {"PRAGMA", TK_PRAGMA},
      {"PRIMARY", TK_PRIMARY}, {"QUERY", TK_QUERY}, {"RAISE", TK_RAISE},
      {"REFERENCES", TK_REFERENCES}, {"REGEXP", TK_LIKE_WORD}, {"REINDEX", TK_REINDEX},
      {"RENAME", TK_RENAME}, {"REPLACE", TK_REPLACE}, {"RESTRICT", TK_RESTRICT},
      {"RIGHT", TK_JOIN_WORD}, {"ROLLBACK", TK_ROLLBACK}, {"ROW", TK_ROW},
      {"SELECT", TK_SELECT}, {"SET", TK_SET}, {"TABLE", TK_TABLE}, {"TEMP", TK_TEMP},
      {"TEMPORARY", TK_TEMP}, {"THEN", TK_THEN}, {"TO", TK_TO},
      {"TRANSACTION", TK_TRANSACTION}, {"TRIGGER", TK_TRIGGER}, {"UNION", TK_UNION},
      {"UNIQUE", TK_UNIQUE}, {"UPDATE", TK_UPDATE}, {"USING", TK_USING}, {"VACUUM", TK_VACUUM},
      {"VALUES", TK_VALUES}, {"VIEW", TK_VIEW}, {"VIRTUAL", TK_VIRTUAL}, {"WHEN", TK_WHEN},
      {"WHERE", TK_WHERE},
  };
  // Guards against a row getting lost in an edit; adding or removing a keyword means changing this
  // count as well.
  ASSERT_EQ(sizeof kCases / sizeof kCases[0], 116u);
  for (const KeywordCase &c : kCases) {
    std::string upper = c.zWord;
    std::string lower;
    // Only A to Z move by 32 ('A' 65 becomes 'a' 97). The range check keeps the underscore of
    // CURRENT_DATE, which would otherwise turn from 95 into 127.
    for (char ch : upper) lower += (char)(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    EXPECT_EQ(brimla3KeywordLookup(upper.data(), (int)upper.size()), c.cls) << upper;
    EXPECT_EQ(brimla3KeywordLookup(lower.data(), (int)lower.size()), c.cls) << lower;
    // A keyword followed by more letters, or cut short, is a plain word.
    std::string longer = upper + "X";
    // The match must cover the full given length: "INX" is a plain word although it starts with
    // IN.
    EXPECT_EQ(brimla3KeywordLookup(longer.data(), (int)longer.size()), TK_IDENT) << longer;
  }
}

TEST(KeywordLookup, NonKeywords) {
  // Near misses: one letter too many (SELECTS), one too few (NUL), or the front part of longer
  // keywords (CURRENT). In "EN\xc4" and "selec\xd4" the last byte is D or T with the top bit set,
  // so a lookup that dropped that bit would wrongly find END or SELECT.
  const char *kWords[] = {"a", "I", "x", "abc", "SELECTS", "NUL", "TEMPO", "CURRENT", "ROWID",
                          "\xc9ND", "EN\xc4", "selec\xd4"};
  for (const char *z : kWords) {
    EXPECT_EQ(brimla3KeywordLookup(z, (int)strlen(z)), TK_IDENT) << z;
  }
  // Words shorter than 2 bytes are never keywords, whatever follows them.
  EXPECT_EQ(brimla3KeywordLookup("ON", 1), TK_IDENT);
}

}  // namespace
