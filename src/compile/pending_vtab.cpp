// CREATE VIRTUAL TABLE: placeholders.
//
// Placeholders until this compiler is written; each keeps the ownership
// contract of its declaration in compile/compile.h.
#include "api/connection.h"
#include "compile/compile.h"
#include "util/mem.h"

// ---- CREATE VIRTUAL TABLE --------------------------------------------------------------

// Will start a virtual table (TableDefBegin with the module arguments).
void brimla3VirtualTableBegin(ParseContext *, const Token *, const Token *, const Token *) {}
// Will start collecting the next module argument.
void brimla3VirtualTableArgStart(ParseContext *) {}
// Will extend the current module argument over the token.
void brimla3VirtualTableArgAdd(ParseContext *, const Token *) {}
// Will store the virtual table and call the module's constructor.
void brimla3VirtualTableEnd(ParseContext *, const Token *) {}

