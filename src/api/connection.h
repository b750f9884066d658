// The Connection record: one open database connection.
//
// This header is shared by every layer that needs connection state (the
// allocation-failed flag, the error slot, option flags). The full record,
// with open and close, lives in the api module; lower layers touch only the
// fields they are documented to touch.
#pragma once

#include <cstdint>
#include "brimla3.h"

struct Connection {
  uint32_t flags = 0;          // option bits (full_column_names, count_changes, ...)
  int errCode = 0;             // result code of the last recorded error
  int errMask = 0xff;          // mask applied to every returned result code
  uint8_t mallocFailed = 0;    // set when any allocation for this connection failed
  int interrupted = 0;         // set by brimla3_interrupt
  int activeStatements = 0;    // statements currently running
  int64_t lastRowid = 0;       // rowid of the most recent successful INSERT
  int changes = 0;             // rows changed by the last completed statement
  int totalChanges = 0;        // rows changed since open
};
