// The SQL front end: what other modules may call.
//
// - The tokenizer (brimla3NextToken) and the keyword lookup
//   (brimla3KeywordLookup) are pure functions over the caller's text; they
//   never copy or allocate. They also serve CREATE TABLE text quoting and the
//   ALTER TABLE rename rewriting, which scan SQL token by token.
// - The parse driver (brimla3ParseSqlText) runs the table-driven LALR(1)
//   parser over one SQL text; its reductions build expression trees and
//   lists and call the compiler's entry points (compile/compile.h), which
//   emit code into the ParseContext.
// - The syntax check (brimla3ParseSqlSyntax) runs the same automaton
//   without reduce actions: it needs no connection and builds nothing.
// - The parser engine itself (brimla3ParserNew/Feed/Delete) is exposed for
//   the driver and for tests that feed token streams directly.
// - brimla_complete (brimla3.h) tells whether a text ends a statement.
#pragma once

#include "parse/token.h"
#include "parse/tokens.h"

struct ParseContext;

// Identifier characters: ASCII letters and digits, '_', '$', and every byte
// from 0x80 up. Bytes 0x00-0x1F and 0x7F never are.
extern const unsigned char brimla3IdCharTable[96];  // bytes 0x20..0x7F
inline bool brimla3IsIdChar(unsigned char c) {
  return c >= 0x80 || (c >= 0x20 && brimla3IdCharTable[c - 0x20] != 0);
}

// The length (at least 1) of the token starting at z, its class stored in
// *pTokenClass. REQUIRES: z points into zero-terminated text and *z != 0.
int brimla3NextToken(const unsigned char *z, int *pTokenClass);

// The class of a word of n bytes: its keyword class when it is one of the
// keywords (ASCII case ignored), else TK_IDENT. Words shorter than 2 bytes
// are always TK_IDENT.
int brimla3KeywordLookup(const char *z, int n);

// Tokenizes zSql and feeds it to a fresh parser whose reductions compile
// statements into pParse; stops after the first statement that completes
// (pParse->rc becomes BRIMLA_DONE, pParse->tail points just past its
// semicolon) or at the first error. Returns the number of errors (0 on
// success). pzErrMsg may be null; when it is not null and *pzErrMsg is still
// null at the end, it receives the error message (the caller frees it with
// brimla3_free).
int brimla3ParseSqlText(ParseContext *pParse, const char *zSql, char **pzErrMsg);

// Checks the syntax of a whole SQL text (every statement in it) without
// running any reduce action: nothing is built or compiled and no connection
// is needed. Reports the first bad token, syntax error or stack overflow
// exactly as brimla3ParseSqlText would. Returns the number of errors (0 or
// 1); *pzErrMsg as for brimla3ParseSqlText.
int brimla3ParseSqlSyntax(const char *zSql, char **pzErrMsg);

// ---- The parser engine ----------------------------------------------------
struct ParserEngine;

// An empty parser, allocated with xMalloc; null when memory is exhausted.
ParserEngine *brimla3ParserNew(void *(*xMalloc)(int));
// Runs every reduction the token triggers, then shifts it or reports
// "near \"%T\": syntax error". Class TK_END_OF_INPUT finishes the parse.
void brimla3ParserFeed(ParserEngine *p, int tokenClass, Token token, ParseContext *pParse);
// With on set, reductions pop and push but run no actions (a syntax check).
void brimla3ParserSetSyntaxOnly(ParserEngine *p, int on);
// Releases every value still on the stack, then the parser, with xFree.
// Null p is accepted.
void brimla3ParserDelete(ParserEngine *p, void (*xFree)(void *));
// Entries currently on the parser's stack (tests; 0 for a fresh parser).
int brimla3ParserStackDepth(const ParserEngine *p);
// Name of a grammar symbol (token class or nonterminal), for traces.
const char *brimla3ParserSymbolName(int symbol);

// Limit of the parser's stack; a parse that needs more reports
// "parser stack overflow".
constexpr int PARSER_STACK_DEPTH = 100;
