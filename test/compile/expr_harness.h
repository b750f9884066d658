// Test harness for expressions: parses "SELECT <list>" with the real parser
// (no connection, so nothing else of the compiler runs), then hands the live
// query to the test while the SQL text and the tree still exist.
//
// runExprs resolves the result list in a NameContext without tables, codes
// every entry into a fresh program on a real connection and steps it once,
// answering each value with its type: "NULL", "i:3", "r:1.5", "t:abc",
// "b:4142" (hex).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api/connection.h"
#include "compile/compile.h"
#include "compile/expr.h"

struct ExprParsed {
  SelectStmt *pSelect = nullptr;  // valid only inside the callback
  int nVar = 0;                   // highest parameter number of the parse
  std::string parseError;         // the parser's message, if any
};

// Parses zSql (one SELECT) and calls fn with the query before it is freed.
// Answers the parser's error message (empty on success).
std::string withParsedSelect(const std::string &zSql, const std::function<void(ExprParsed &)> &fn);

struct ExprRun {
  std::string error;              // compile error (resolution or code), empty when none
  int stepRc = 0;                 // result of the first step
  std::string runError;           // message of a failed step
  std::vector<std::string> row;   // the typed values of the row
};

struct ExprOptions {
  bool allowAgg = false;
  // Called after parsing, before resolution (e.g. to attach collations).
  std::function<void(ExprList *)> beforeResolve;
  // Called after the program is made ready (to bind parameters).
  std::function<void(brimla3_stmt *)> bind;
  // When positive: the nth allocation made while resolving and coding fails
  // (and every later one). The run then answers error "nomem".
  int faultNth = 0;
};

ExprRun runExprs(Connection *db, const std::string &zList, const ExprOptions &opt = {});

// The typed rendering of column i of the statement's current row.
std::string typedColumn(brimla3_stmt *pStmt, int i);
