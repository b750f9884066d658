// PRAGMA compiler: placeholder.
//
// Placeholders until this compiler is written; each keeps the ownership
// contract of its declaration in compile/compile.h.
#include "api/connection.h"
#include "compile/compile.h"
#include "util/mem.h"

// ---- PRAGMA ----

// Will compile one PRAGMA.
void brimla3PragmaCompile(ParseContext *, const Token *, const Token *, const Token *, int) {}

