// The parser engine: an LALR(1) shift-reduce automaton driven by the tables
// that tools/lalr.py generates from grammar.y at build time.
//
// The engine owns a fixed stack of PARSER_STACK_DEPTH entries, so shifting
// never allocates. Each entry holds a state, the grammar symbol and its
// semantic value. Values of tree kinds that are discarded without reaching
// a reduction (syntax error, stack overflow, destruction) are released by
// the generated destructor.
//
// Finding the action for a token: the state's row; if the token has no
// entry there, the row again with its fallback class (keywords fall back to
// IDENT); then the wildcard class (never for END_OF_INPUT); then the
// state's default action.
#include <cstring>

#include "api/connection.h"
#include "compile/compile.h"
#include "parse/parse.h"
#include "util/mem.h"

namespace {

struct LikeOperator {
  Token op;        // LIKE, GLOB, REGEXP or MATCH as typed
  int negated;     // NOT before the operator
};
struct LimitPair {
  ExprNode *pLimit;
  ExprNode *pOffset;
};
struct TriggerEvent {
  int op;              // TK_DELETE, TK_INSERT or TK_UPDATE
  NameList *pColumns;  // UPDATE OF columns, or null
};
struct RefAction {
  int value;
  int mask;
};

// The semantic value of one stack entry (at most three machine words).
union ParserValue {
  Token tok;
  int i;
  ExprNode *expr;
  ExprList *elist;
  FromList *src;
  NameList *ids;
  SelectStmt *sel;
  TriggerStep *step;
  LikeOperator like;
  LimitPair lim;
  TriggerEvent trigop;
  RefAction ref;
};
static_assert(sizeof(ParserValue) <= 3 * sizeof(void *), "semantic value must stay small");

struct ParserStackEntry {
  uint16_t state;
  uint16_t symbol;     // token class or nonterminal number
  ParserValue value;
};

}  // namespace

struct ParserEngine {
  int errCountdown;        // -1 for a fresh parser; shifts count it down
  int top;                 // index of the top entry, -1 when empty
  uint8_t syntaxOnly;      // reductions run no actions (values stay empty)
  ParseContext *pParse;    // the context of the most recent feed
  ParserStackEntry stack[PARSER_STACK_DEPTH];
};

// ---- Helpers of the reduce actions ---------------------------------------------

// The span from the start of `first` to the end of `last`.
static Token parserSpan(const Token &first, const Token &last) {
  Token t{};
  if (!first.z) return last;
  if (!last.z || last.z < first.z) return first;
  t.z = first.z;
  t.n = (unsigned)((last.z - first.z) + last.n);
  t.dyn = 0;
  return t;
}

// pExpr with pList attached (CASE pairs, IN values, BETWEEN bounds); the
// list is released when there is no node.
static ExprNode *parserAttachList(ParseContext *pParse, ExprNode *pExpr, ExprList *pList) {
  if (!pExpr) {
    brimla3ExprListFree(pParse->db, pList);
    return nullptr;
  }
  pExpr->pList = pList;
  brimla3ExprUpdateHeight(pExpr);
  return pExpr;
}

static ExprNode *parserExprWithList(ParseContext *pParse, int op, ExprNode *pLeft,
                                    ExprList *pList) {
  return parserAttachList(pParse, brimla3ExprNew(pParse, op, pLeft, nullptr, nullptr), pList);
}

// A node holding a subquery (SELECT, EXISTS, IN); the query is released
// when there is no node.
static ExprNode *parserExprWithSelect(ParseContext *pParse, int op, ExprNode *pLeft,
                                      SelectStmt *pSelect) {
  ExprNode *p = brimla3ExprNew(pParse, op, pLeft, nullptr, nullptr);
  if (!p) {
    brimla3SelectStmtFree(pParse->db, pSelect);
    return nullptr;
  }
  p->pSelect = pSelect;
  brimla3ExprUpdateHeight(p);
  return p;
}

// One column of an index (or of a PRIMARY KEY, UNIQUE or FOREIGN KEY list):
// a COLUMN_REF node only when a collation is given, the name as the entry.
static ExprList *parserAddIndexColumn(ParseContext *pParse, ExprList *pList, const Token *pName,
                                      const Token *pColl, int sortOrder) {
  ExprNode *p = nullptr;
  if (pColl->n > 0) {
    p = brimla3ExprNew(pParse, TK_COLUMN_REF, nullptr, nullptr, nullptr);
    p = brimla3ExprSetCollation(pParse, p, pColl);
  }
  pList = brimla3ExprListAdd(pParse, pList, p, pName);
  brimla3ExprListLimit(pParse, pList, MAX_COLUMNS, "index");
  if (pList && pList->nExpr > 0) pList->a[pList->nExpr - 1].sortOrder = (uint8_t)sortOrder;
  return pList;
}

#include "parse/parser_tables.h"

static_assert(PARSER_N_TERMINAL == TK_MAX_TERMINAL + 1, "terminals are the classes 0..138");
static_assert(PARSER_N_SYMBOL < 65536 && PARSER_ACCEPT_ACTION < 65536, "tables use 16 bits");

// ---- Action lookup ---------------------------------------------------------------

static int parserFindAction(int state, int cls) {
  int ofs = kParserShiftOffset[state];
  if (ofs == PARSER_NO_OFFSET) return kParserDefault[state];
  for (;;) {
    int i = ofs + cls;
    if (i >= 0 && i < PARSER_ACTION_COUNT && kParserCheck[i] == cls) return kParserAction[i];
    if (kParserFallback[cls] == 0) break;
    cls = kParserFallback[cls];
  }
  if (PARSER_WILDCARD >= 0 && cls != TK_END_OF_INPUT) {
    int i = ofs + PARSER_WILDCARD;
    if (i >= 0 && i < PARSER_ACTION_COUNT && kParserCheck[i] == PARSER_WILDCARD) {
      return kParserAction[i];
    }
  }
  return kParserDefault[state];
}

// The state reached from `state` over nonterminal `lhs`. Every reduction
// has a goto in the state it uncovers; a miss would be a table fault.
static int parserFindGoto(int state, int lhs) {
  int i = kParserGotoOffset[state] + lhs;
  if (kParserGotoOffset[state] == PARSER_NO_OFFSET || i < 0 || i >= PARSER_ACTION_COUNT ||
      kParserCheck[i] != lhs) {
    return -1;
  }
  return kParserAction[i];
}

// ---- Stack -------------------------------------------------------------------------

static void parserPopAll(ParserEngine *p) {
  while (p->top > 0) {
    ParserStackEntry *e = &p->stack[p->top];
    if (p->pParse) parserDestroyValue(p->pParse, e->symbol, &e->value);
    p->top--;
  }
  p->top = -1;
}

// Pushes one entry; on a full stack releases everything (the new value too)
// and reports the overflow. Returns 0 on success.
static int parserPush(ParserEngine *p, int state, int symbol, ParserValue *pValue) {
  if (p->top + 1 >= PARSER_STACK_DEPTH) {
    parserDestroyValue(p->pParse, symbol, pValue);
    parserPopAll(p);
    brimla3ReportCompileError(p->pParse, "parser stack overflow");
    p->pParse->parseErrorSeen = 1;
    return 1;
  }
  p->top++;
  ParserStackEntry *e = &p->stack[p->top];
  e->state = (uint16_t)state;
  e->symbol = (uint16_t)symbol;
  e->value = *pValue;
  return 0;
}

// ---- Public interface ------------------------------------------------------------------

ParserEngine *brimla3ParserNew(void *(*xMalloc)(int)) {
  ParserEngine *p = (ParserEngine *)xMalloc((int)sizeof(ParserEngine));
  if (!p) return nullptr;
  p->errCountdown = -1;
  p->top = -1;
  p->syntaxOnly = 0;
  p->pParse = nullptr;
  return p;
}

void brimla3ParserSetSyntaxOnly(ParserEngine *p, int on) { p->syntaxOnly = on ? 1 : 0; }

int brimla3ParserStackDepth(const ParserEngine *p) { return p ? p->top + 1 : 0; }

void brimla3ParserFeed(ParserEngine *p, int tokenClass, Token token, ParseContext *pParse) {
  p->pParse = pParse;
  if (p->top < 0) {
    p->top = 0;
    p->errCountdown = -1;
    p->stack[0].state = 0;
    p->stack[0].symbol = 0;
    memset(&p->stack[0].value, 0, sizeof(ParserValue));
  }
  bool validClass = tokenClass >= 0 && tokenClass < PARSER_N_TERMINAL &&
                    tokenClass != TK_ANY_TOKEN;
  while (p->top >= 0) {
    int act = validClass ? parserFindAction(p->stack[p->top].state, tokenClass)
                         : PARSER_ERROR_ACTION;
    if (act < PARSER_N_STATE) {
      ParserValue v;
      memset(&v, 0, sizeof v);
      v.tok = token;
      if (parserPush(p, act, tokenClass, &v) == 0) p->errCountdown--;
      return;
    }
    if (act < PARSER_N_STATE + PARSER_N_RULE) {
      int rule = act - PARSER_N_STATE;
      int n = kParserRuleLength[rule];
      int lhs = kParserRuleLhs[rule];
      ParserValue v;
      memset(&v, 0, sizeof v);
      if (!p->syntaxOnly) parserReduceAction(pParse, rule, &p->stack[p->top - n + 1], v);
      p->top -= n;
      int next = parserFindGoto(p->stack[p->top].state, lhs);
      if (next < 0) {
        // Cannot happen with consistent tables; fail the parse cleanly.
        parserDestroyValue(pParse, lhs, &v);
        parserPopAll(p);
        brimla3ReportCompileError(pParse, "near \"%T\": syntax error", &token);
        pParse->parseErrorSeen = 1;
        return;
      }
      if (parserPush(p, next, lhs, &v) != 0) return;
      continue;
    }
    if (act == PARSER_ACCEPT_ACTION) {
      parserPopAll(p);
      return;
    }
    // Syntax error: no recovery; the driver stops at the reported error.
    if (p->errCountdown <= 0) {
      brimla3ReportCompileError(pParse, "near \"%T\": syntax error", &token);
      pParse->parseErrorSeen = 1;
    }
    p->errCountdown = 3;
    if (tokenClass == TK_END_OF_INPUT) parserPopAll(p);
    return;
  }
}

void brimla3ParserDelete(ParserEngine *p, void (*xFree)(void *)) {
  if (!p) return;
  parserPopAll(p);
  xFree(p);
}

// Name of a grammar symbol (token class or nonterminal), for traces.
const char *brimla3ParserSymbolName(int symbol) {
  if (symbol < 0 || symbol >= PARSER_N_SYMBOL) return "?";
  return kParserSymbolName[symbol];
}
