// The parse driver: runs the tokenizer and a fresh parser over one SQL text.
//
// One call compiles at most one statement: the reduction that completes a
// statement on its semicolon sets pParse->rc to BRIMLA_DONE, the loop stops
// with pParse->tail just past that semicolon, and the caller resumes there
// for the next statement. A text that ends without a semicolon gets one
// (carrying the last token read, so messages name the last real text), and
// then END_OF_INPUT.
//
// The syntax check runs the same loop with an action-free parser: no
// statement completes, so it reads the whole text.
#include "api/connection.h"
#include "compile/compile.h"
#include "parse/parse.h"
#include "util/mem.h"
#include "util/printf.h"

// The standard message of a result code. It belongs to the library
// interface; a build without that module (parse-only tools and tests) falls
// back to a generic text.
const char *brimla3ErrStr(int rc) __attribute__((weak));

static const char *parseResultText(int rc) {
  if (brimla3ErrStr) return brimla3ErrStr(rc);
  return rc == BRIMLA_NOMEM ? "out of memory" : "unknown error";
}

static void parseSetCallerMessage(Connection *db, char **pzErrMsg, char *zMsg) {
  if (!pzErrMsg) {
    brimla3_free(zMsg);
    return;
  }
  brimla3_free(*pzErrMsg);
  *pzErrMsg = zMsg;
  (void)db;
}

// Tokenizes zSql and feeds the parser until a statement completes, an error
// stops the parse or the text ends; then releases the parser. Returns the
// errors counted so far (a bad token); the caller finishes the bookkeeping.
static int parseFeedText(ParseContext *pParse, ParserEngine *pEngine, const char *zSql,
                         char **pzErrMsg) {
  Connection *db = pParse->db;
  int nErr = 0;
  int lastClass = -1;  // no class fed yet
  const unsigned char *z = (const unsigned char *)zSql;
  int i = 0;
  while ((!db || !db->mallocFailed) && z[i] != 0) {
    int cls;
    int n = brimla3NextToken(&z[i], &cls);
    Token tok;
    tok.z = (const char *)&z[i];
    tok.n = (unsigned)n;
    tok.dyn = 0;
    i += n;
    if (cls == TK_WHITESPACE || cls == TK_COMMENT) {
      if (db && db->interrupted) {
        pParse->rc = BRIMLA_INTERRUPT;
        parseSetCallerMessage(db, pzErrMsg, brimla3MPrintf(db, "interrupt"));
        break;
      }
      continue;
    }
    if (cls == TK_BAD_TOKEN) {
      if (pzErrMsg) {
        parseSetCallerMessage(db, pzErrMsg, brimla3MPrintf(db, "unrecognized token: \"%T\"", &tok));
      }
      nErr++;
      break;
    }
    // The implicit semicolon at the end of the text carries the last real
    // token, so an error there names what the user wrote, never a blank.
    pParse->lastToken = tok;
    if (cls == TK_SEMICOLON) pParse->tail = (const char *)&z[i];
    brimla3ParserFeed(pEngine, cls, tok, pParse);
    lastClass = cls;
    if (pParse->rc != BRIMLA_OK) break;
  }
  if (z[i] == 0 && nErr == 0 && pParse->rc == BRIMLA_OK) {
    if (lastClass != TK_SEMICOLON) {
      brimla3ParserFeed(pEngine, TK_SEMICOLON, pParse->lastToken, pParse);
      pParse->tail = (const char *)&z[i];
    }
    brimla3ParserFeed(pEngine, TK_END_OF_INPUT, pParse->lastToken, pParse);
  }
  brimla3ParserDelete(pEngine, brimla3_free);
  return nErr;
}

// Hands the context's message (if any) to the caller and counts it.
static int parseMoveMessage(ParseContext *pParse, char **pzErrMsg) {
  if (!pParse->zErrMsg) return 0;
  if (pzErrMsg && *pzErrMsg == nullptr) {
    *pzErrMsg = pParse->zErrMsg;
  } else {
    brimla3_free(pParse->zErrMsg);
  }
  pParse->zErrMsg = nullptr;
  return 1;
}

int brimla3ParseSqlText(ParseContext *pParse, const char *zSql, char **pzErrMsg) {
  Connection *db = pParse->db;

  if (db && db->activeStatements == 0) db->interrupted = 0;
  pParse->rc = BRIMLA_OK;
  pParse->tail = zSql;
  pParse->zSqlStart = zSql;

  ParserEngine *pEngine = brimla3ParserNew(brimla3_malloc);
  if (!pEngine) {
    if (db) db->mallocFailed = 1;
    pParse->rc = BRIMLA_NOMEM;
    return BRIMLA_NOMEM;
  }
  int nErr = parseFeedText(pParse, pEngine, zSql, pzErrMsg);

  if (db && db->mallocFailed) pParse->rc = BRIMLA_NOMEM;
  if (pParse->rc != BRIMLA_OK && pParse->rc != BRIMLA_DONE && pParse->zErrMsg == nullptr) {
    pParse->zErrMsg = brimla3MPrintf(db, "%s", parseResultText(pParse->rc));
  }
  nErr += parseMoveMessage(pParse, pzErrMsg);
  brimla3ParseContextCleanup(pParse);
  if (nErr > 0 && (pParse->rc == BRIMLA_OK || pParse->rc == BRIMLA_DONE)) {
    pParse->rc = BRIMLA_ERROR;
  }
  return nErr;
}

int brimla3ParseSqlSyntax(const char *zSql, char **pzErrMsg) {
  // No action runs, so the context only collects the error report; there is
  // nothing under construction to clean up afterwards.
  ParseContext ctx{};
  ctx.tail = zSql;
  ctx.zSqlStart = zSql;
  ParserEngine *pEngine = brimla3ParserNew(brimla3_malloc);
  if (!pEngine) {
    if (pzErrMsg && *pzErrMsg == nullptr) *pzErrMsg = brimla3MPrintf(nullptr, "out of memory");
    return 1;
  }
  brimla3ParserSetSyntaxOnly(pEngine, 1);
  int nErr = parseFeedText(&ctx, pEngine, zSql, pzErrMsg);
  return nErr + parseMoveMessage(&ctx, pzErrMsg);
}
