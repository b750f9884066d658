// Stand-in for the connection layer's extension loader in the function
// tests: load_extension() forwards to it. It records the last call and fails
// for any file name starting with "missing".
#include <cstring>
#include <string>

#include "brimla3.h"
#include "fake_loader.h"

FakeLoaderCall gFakeLoaderCall;

extern "C" int brimla3_load_extension(brimla3 *db, const char *zFile, const char *zProc,
                                      char **pzErrMsg) {
  gFakeLoaderCall.db = db;
  gFakeLoaderCall.file = zFile ? zFile : "";
  gFakeLoaderCall.proc = zProc ? zProc : "(default)";
  gFakeLoaderCall.count++;
  if (strncmp(zFile, "missing", 7) == 0) {
    if (pzErrMsg) *pzErrMsg = brimla3_mprintf("OsError %d", 2);
    return BRIMLA_ERROR;
  }
  return BRIMLA_OK;
}
