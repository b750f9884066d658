/*
 * Runs SELECT result lists through the real compiler without needing a table. The parse uses one
 * ParseContext without a connection; its callback lends the tree to runExprs, which resolves,
 * codes and steps it under a second context that carries the connection. All of that work
 * therefore happens inside the parser call, and outcomes travel back through the captured ExprRun.
 */
#include "compile/expr_harness.h"

#include <cstdio>
#include <memory>

#include "parse/parse.h"
#include "support/alloc_fault.h"
#include "util/mem.h"
#include "vm/vdbe.h"

namespace {

// Carries the C++ callback through the parser's void pointer; both pointers refer to locals of
// withParsedSelect, which outlive the parse.
struct ParseCall {
  const std::function<void(ExprParsed &)> *fn;
  ParseContext *pParse;
  bool called = false;
};

void onSelect(void *pArg, const SelectStmt *p) {
  ParseCall *call = (ParseCall *)pArg;
  ExprParsed parsed;
  // The tree belongs to the parser, which frees it right after this call;
  // tests may rewrite it as the compiler would.
  parsed.pSelect = const_cast<SelectStmt *>(p);
  parsed.nVar = call->pParse->nVar;
  call->called = true;
  (*call->fn)(parsed);
}

}  // namespace

std::string withParsedSelect(const std::string &zSql,
                             const std::function<void(ExprParsed &)> &fn) {
  ParseContext ctx{};
  ParseCall call{&fn, &ctx};
  ctx.xSelectParsed = onSelect;
  ctx.pSelectParsedArg = &call;
  char *zErr = nullptr;
  brimla3ParseSqlText(&ctx, zSql.c_str(), &zErr);
  // Copy the message before the frees below release both possible sources.
  std::string err = zErr ? zErr : (ctx.zErrMsg ? ctx.zErrMsg : "");
  brimla3_free(zErr);
  brimla3ParseContextCleanup(&ctx);
  brimla3_free(ctx.zErrMsg);
  // Without this, text that parses but holds no SELECT would look like success although fn never
  // ran.
  if (err.empty() && !call.called) err = "no SELECT parsed";
  return err;
}

std::string typedColumn(brimla3_stmt *pStmt, int i) {
  switch (brimla3_column_type(pStmt, i)) {
    case BRIMLA_INTEGER:
      return "i:" + std::string((const char *)brimla3_column_text(pStmt, i));
    case BRIMLA_FLOAT:
      return "r:" + std::string((const char *)brimla3_column_text(pStmt, i));
    case BRIMLA_TEXT:
      return "t:" + std::string((const char *)brimla3_column_text(pStmt, i));
    case BRIMLA_BLOB: {
      // Unsigned bytes matter here: a negative char would widen to eight hex digits and be cut to
      // "FF".
      const unsigned char *z = (const unsigned char *)brimla3_column_blob(pStmt, i);
      int n = brimla3_column_bytes(pStmt, i);
      std::string out = "b:";
      char hex[3];
      for (int k = 0; k < n; k++) {
        snprintf(hex, sizeof hex, "%02X", z[k]);
        out += hex;
      }
      return out;
    }
    default:
      return "NULL";
  }
}

ExprRun runExprs(Connection *db, const std::string &zList, const ExprOptions &opt) {
  ExprRun out;
  std::string sql = "SELECT " + zList;
  std::string parseErr = withParsedSelect(sql, [&](ExprParsed &parsed) {
    ExprList *pList = parsed.pSelect->pEList;
    if (opt.beforeResolve) opt.beforeResolve(pList);
    ParseContext ctx{};
    ctx.db = db;
    ctx.nVar = parsed.nVar;
    ctx.pVdbe = brimla3VdbeCreate(db);
    NameContext nc{};
    nc.pParse = &ctx;
    nc.allowAgg = opt.allowAgg;
    const int n = pList ? pList->nExpr : 0;
    {
      // Scoped so that the fault object is gone before the cleanup and stepping below.
      std::unique_ptr<AllocFault> fault;
      if (opt.faultNth > 0) fault = std::make_unique<AllocFault>(opt.faultNth, true);
      brimla3ResolveExprList(&nc, pList);
      if (ctx.nErr == 0) {
        // Result registers are reserved as one block before coding: with nMem 0 and three entries,
        // base is 1, nMem becomes 3 and the row is registers 1 to 3.
        const int base = ctx.nMem + 1;
        ctx.nMem += n;
        for (int i = 0; i < n; i++) brimla3CodeExprInto(&ctx, pList->a[i].pExpr, base + i);
        brimla3VdbeAddOp2(ctx.pVdbe, OP_ResultRow, base, n);
        brimla3VdbeAddOp2(ctx.pVdbe, OP_Halt, 0, 0);
      }
    }
    if (db->mallocFailed) {
      out.error = "nomem";
      brimla3VdbeDelete(ctx.pVdbe);
      // Cleared so that the caller can go on using the connection.
      db->mallocFailed = 0;
    } else if (ctx.nErr) {
      // The "?" keeps error non-empty, since empty means the compile succeeded.
      out.error = ctx.zErrMsg ? ctx.zErrMsg : "?";
      brimla3VdbeDelete(ctx.pVdbe);
    } else {
      Statement *v = ctx.pVdbe;
      brimla3VdbeSetNumCols(v, n);
      brimla3VdbeMakeReady(v, ctx.nMem + 1, ctx.nTab, ctx.nVar, 0);
      brimla3_stmt *pStmt = (brimla3_stmt *)v;
      if (opt.bind) opt.bind(pStmt);
      out.stepRc = brimla3_step(pStmt);
      if (out.stepRc == BRIMLA_ROW) {
        // Values are copied out here because finalize ends the statement.
        for (int i = 0; i < n; i++) out.row.push_back(typedColumn(pStmt, i));
      }
      // A run-time error reaches the connection when the program is reset.
      if (brimla3_finalize(pStmt) != BRIMLA_OK || out.stepRc != BRIMLA_ROW) {
        out.runError = brimla3_errmsg(db);
      }
    }
    brimla3_free(ctx.zErrMsg);
    brimla3_free(ctx.aTableLock);
  });
  // A parse error replaces whatever error the callback stored.
  if (!parseErr.empty()) out.error = "parse: " + parseErr;
  return out;
}
