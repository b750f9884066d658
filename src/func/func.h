// The built-in SQL functions: door of the func module.
//
// Every new connection gets the same fixed set of functions: the core
// scalars, the LIKE/GLOB matcher, the aggregates and the date and time
// functions. This header offers other modules:
//   - the registration tables, in registration order, as constant data;
//   - brimla3RegisterBuiltinFunctions (called by open) and
//     brimla3RegisterLikeFunctions (called by PRAGMA case_sensitive_like);
//   - the LIKE description of a definition (used by the LIKE optimisation);
//   - the pattern matcher itself, usable without any Value or context.
//
// register.cpp is the only file that needs the layers above: the
// connection layer's registry (brimla3CreateFunc and brimla3FunctionFind of
// api/api.h, and brimla3_overload_function) and the compile module, which
// registers the functions of ALTER TABLE and ATTACH/DETACH:
//   void brimla3AlterFunctions(Connection *db);   // brimla_rename_table, _trigger
//   void brimla3AttachFunctions(Connection *db);  // brimla_attach, brimla_detach
// It is kept apart so that the callbacks and tables link and test alone.
#pragma once

#include <cstdint>
#include "brimla3.h"

struct Connection;
struct ExprNode;
struct FunctionDef;

// ---- Registration tables -------------------------------------------------

typedef void (*FuncScalarCallback)(brimla3_context *, int, brimla3_value **);
typedef void (*FuncFinalCallback)(brimla3_context *);

// User data of a table row: a small number, or the connection (or, for the
// date and time functions, the connection's Vfs) substituted at registration.
enum : uint8_t {
  FUNC_USER_CONNECTION = 0xfe,  // pass the Connection itself
  FUNC_USER_VFS = 0xff,         // pass the Connection's Vfs
};

// One row of a registration table. A scalar row has xFunc; an aggregate row
// has xStep and xFinal; a row with none of them registers a definition that
// no call can use (so the compiler reports a wrong argument count).
struct BuiltinFunction {
  const char *zName;
  int8_t nArg;          // -1: any number of arguments
  uint8_t userData;     // small number, FUNC_USER_CONNECTION or FUNC_USER_VFS
  uint8_t needCollSeq;  // 1: the compiler hands over the arguments' collation
  FuncScalarCallback xFunc;
  FuncScalarCallback xStep;
  FuncFinalCallback xFinal;
};

// The 36 scalar rows, in registration order.
extern const BuiltinFunction brimla3BuiltinScalars[];
extern const int brimla3BuiltinScalarCount;
// The 9 aggregate rows, registered after the scalars (and after the ALTER
// TABLE and ATTACH functions).
extern const BuiltinFunction brimla3BuiltinAggregates[];
extern const int brimla3BuiltinAggregateCount;
// The 8 date and time functions, registered after the aggregates; their user
// data is the connection's Vfs (the clock and the local time zone).
extern const BuiltinFunction brimla3BuiltinDateFuncs[];
extern const int brimla3BuiltinDateFuncCount;

// Registers every built-in function on db, in the fixed order: scalars,
// ALTER TABLE and ATTACH functions, aggregates, date and time functions, the
// 2-argument "MATCH" overload, and LIKE in its default (case-insensitive)
// form. Failures are recorded through db->mallocFailed.
// REQUIRES: the caller holds db's mutex.
void brimla3RegisterBuiltinFunctions(Connection *db);

// Registers "like" (2 and 3 arguments, case-sensitive or not) and "glob"
// (2 arguments), then marks their 2-argument definitions with LIKE flags:
// glob 3 (pattern function, case-sensitive), like 3 when case-sensitive,
// else 1.
void brimla3RegisterLikeFunctions(Connection *db, int caseSensitive);

// ---- Pattern matching ----------------------------------------------------

// How one pattern language spells its wildcards. matchSet is 0 when the
// language has no character sets.
struct PatternInfo {
  uint8_t matchAll;   // '*' or '%'
  uint8_t matchOne;   // '?' or '_'
  uint8_t matchSet;   // '[' or 0
  uint8_t noCase;     // 1: fold ASCII letters before comparing
};

extern const PatternInfo brimla3GlobInfo;        // "*", "?", "[", case-sensitive
extern const PatternInfo brimla3LikeInfoNorm;    // "%", "_", no sets, ignores case
extern const PatternInfo brimla3LikeInfoAlt;     // "%", "_", no sets, case-sensitive

// Longest pattern (in bytes) that like() and glob() accept.
constexpr int FUNC_LIKE_PATTERN_MAX = 50000;

// Matches the zero-terminated UTF-8 string zString against the
// zero-terminated UTF-8 pattern zPattern. esc is the escape character (a
// code point) or 0 for none. Returns 1 on a match, else 0. Never reads past
// either terminator.
int brimla3PatternCompare(const uint8_t *zPattern, const uint8_t *zString,
                          const PatternInfo *pInfo, uint32_t esc);
// The same on byte ranges (nPattern and nString bytes; embedded zero bytes
// are ordinary characters). Runs in O(nPattern x nString) time and constant
// stack space, whatever the pattern.
int brimla3PatternCompareN(const uint8_t *zPattern, int nPattern, const uint8_t *zString,
                           int nString, const PatternInfo *pInfo, uint32_t esc);

// LIKE-optimisation test on a definition: when pDef is a 2-argument
// definition carrying LIKE flag 1, copies its three wildcard bytes (match-all,
// match-one, set opener) into aWc, sets *pIsNocase to the inverse of LIKE
// flag 2 and returns 1; otherwise returns 0 and leaves the outputs alone.
// (The expression-level test resolves the call's name to the 2-argument
// UTF-8 definition with brimla3FunctionFind and then asks this.)
int brimla3LikeFunctionInfo(const FunctionDef *pDef, int *pIsNocase, char *aWc);

// Is-LIKE test of the LIKE optimisation: pExpr must be a function call with
// exactly 2 arguments whose 2-argument UTF-8 definition carries LIKE flag 1;
// then the outputs are filled as brimla3LikeFunctionInfo does and the answer
// is 1. Otherwise 0.
int brimla3IsLikeFunction(Connection *db, ExprNode *pExpr, int *pIsNocase, char *aWc);
