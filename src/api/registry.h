// Registered SQL functions and collating sequences.
//
// Both records are handed across module lines (the compiler stores them in
// P4 operands, the interpreter calls through them, values compare with
// collations), so they are plain structs with C callbacks.
#pragma once

#include <cstdint>
#include "brimla3.h"

// One registered SQL function for one argument count and text encoding. All
// definitions of one name form a list (pNext) hanging off the connection's
// function table. The name is stored inline behind the record.
struct FunctionDef {
  int16_t nArg;            // argument count, -1 for any
  uint8_t prefEnc;         // preferred text encoding (BRIMLA_UTF8, ...)
  uint8_t needCollSeq;     // 1: the compiler passes the arguments' collation
  uint8_t likeFlags;       // 1: behaves like LIKE; 2: case-sensitive
  uint8_t ephemeral;       // 1: owned by the program that uses it
  void *pUserData;         // handed back through brimla3_user_data
  FunctionDef *pNext;      // next definition of the same name
  void (*xFunc)(brimla3_context *, int, brimla3_value **);  // scalar callback
  void (*xStep)(brimla3_context *, int, brimla3_value **);  // aggregate step
  void (*xFinal)(brimla3_context *);                        // aggregate final
  char *zName;             // points just behind the record
};

// Kinds of collating sequences, used by the LIKE optimisation.
enum : uint8_t { COLL_USER = 0, COLL_BINARY = 1, COLL_NOCASE = 2 };

// One collating sequence for one encoding. Each name owns a block of three,
// for BRIMLA_UTF8, BRIMLA_UTF16LE and BRIMLA_UTF16BE in that order, with the
// name stored behind them.
struct CollSeq {
  char *zName;             // name of the collating sequence
  uint8_t enc;             // text encoding the callback expects (may carry BRIMLA_UTF16_ALIGNED)
  uint8_t type;            // COLL_USER, COLL_BINARY or COLL_NOCASE
  void *pUser;             // first argument of xCmp
  int (*xCmp)(void *, int, const void *, int, const void *);
  void (*xDel)(void *);    // destructor of pUser, or null
};

struct Connection;

// ---- Lookups used by the compiler ------------------------------------------------

// The sequence named zName[0..nName) (nName < 0: up to the terminator) for
// encoding enc; a null name gives the connection's default (BINARY). With
// createFlag a missing name gets an entry of three empty sequences. Null when
// missing (or memory ran out).
CollSeq *brimla3CollSeqFind(Connection *db, uint8_t enc, const char *zName, int nName,
                            int createFlag);
// pColl (or, when null, the sequence zName[0..nName) in the connection's
// encoding) made usable: asks the collation-needed callbacks, then borrows a
// compare callback from another encoding of the same name. Null when none
// can be had.
CollSeq *brimla3CollSeqReady(Connection *db, CollSeq *pColl, const char *zName, int nName);
