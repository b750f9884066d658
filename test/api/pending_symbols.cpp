// Weak stand-ins for functions of layers that are not linked in yet. The
// real definitions, once they exist in the engine's object libraries,
// override these at link time.
struct Connection;

__attribute__((weak)) void brimla3AlterFunctions(Connection *) {}
__attribute__((weak)) void brimla3AttachFunctions(Connection *) {}
