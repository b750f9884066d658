// SELECT compiler: placeholder.
//
// Placeholders until this compiler is written; each keeps the ownership
// contract of its declaration in compile/compile.h.
#include "api/connection.h"
#include "compile/compile.h"
#include "util/mem.h"

// ---- SELECT --------------------------------------------------------------------------

// Will prepare, resolve and generate code for the query; the caller keeps p.
int brimla3SelectCompile(ParseContext *, SelectStmt *, SelectDest *, SelectStmt *, int, int *,
                         char *) {
  return 0;
}

