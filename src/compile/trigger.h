// Triggers: what other compiler parts (and the interpreter) may call.
//
// - Catalogue changes: dropping a trigger given its definition (DROP TABLE
//   drops every trigger of the table this way) and taking a trigger out of
//   memory when the DropTrigger instruction runs.
// - Firing: which timings have triggers for an event on a table, and the
//   code of the row triggers that the data-changing statements emit for
//   each row, with the OLD and NEW rows on pseudo-table cursors.
//
// The entry points the parser calls (brimla3TriggerBegin, brimla3TriggerEnd,
// brimla3TriggerDrop) and the step constructors are declared in
// compile/compile.h; the TriggerFrame read by name resolution and RAISE in
// compile/expr.h.
#pragma once

#include <cstdint>

#include "compile/compile.h"

// Timing bits of TriggerDef::timing (INSTEAD OF counts as BEFORE).
enum : int {
  TRIGGER_BEFORE = 1,
  TRIGGER_AFTER = 2,
};

// Emits the code that deletes pTrigger's schema row, bumps the schema cookie
// and unlinks the trigger at run time (DropTrigger). Used by DROP TRIGGER
// and by DROP TABLE for each trigger of the table.
void brimla3TriggerDropDef(ParseContext *pParse, TriggerDef *pTrigger);

// Run by the DropTrigger instruction: takes trigger zName out of database
// iDb's trigger hash and its table's list, frees it and marks the schema
// changed. Nothing when there is no such trigger.
void brimla3UnlinkAndDeleteTrigger(Connection *db, int iDb, const char *zName);

// The union of the timing bits (TRIGGER_BEFORE, TRIGGER_AFTER) of pTab's
// triggers for the event op (TK_INSERT, TK_UPDATE, TK_DELETE). For UPDATE,
// pChanges (the SET list, names in zName) limits the answer to triggers
// without an OF list or whose OF list names a changed column. 0 for a
// virtual table.
int brimla3TriggersExist(ParseContext *pParse, TableDef *pTab, int op, ExprList *pChanges);

// Emits the bodies of pTab's row triggers that fire for event op at timing
// (TRIGGER_BEFORE or TRIGGER_AFTER), for the row whose NEW and OLD values
// stand on pseudo-table cursors newIdx and oldIdx (-1 when absent). orconf:
// the conflict action imposed on the steps (ON_ERROR_DEFAULT: each step's
// own); ignoreJump: where RAISE(IGNORE) goes. The OLD and NEW columns the
// bodies read are OR-ed into *piOldColMask and *piNewColMask (either may be
// null). Answers 0, or 1 after an error (reported on pParse).
int brimla3CodeRowTrigger(ParseContext *pParse, int op, ExprList *pChanges, int timing,
                          TableDef *pTab, int newIdx, int oldIdx, int orconf, int ignoreJump,
                          uint32_t *piOldColMask, uint32_t *piNewColMask);

// The BEFORE and AFTER row-trigger programs of one DELETE or UPDATE,
// compiled out of line before its row loop (the loop must know which OLD
// and NEW columns they read). The loop enters each with a Goto to its begin
// address and patches the Goto at its end address to come back.
struct RowTriggerPrograms {
  int labelIgnore = 0;       // RAISE(IGNORE) of a BEFORE trigger: the loop head
  int addrBeginBefore = 0;
  int addrEndBefore = 0;
  int addrBeginAfter = 0;
  int addrEndAfter = 0;
  uint32_t oldMask = 0;      // OLD columns the programs read
  uint32_t newMask = 0;      // NEW columns the programs read
};
// Emits both programs behind a Goto that skips them, for event op with
// brimla3CodeRowTrigger's arguments. Answers 0, or 1 after an error.
int brimla3CodeRowTriggersOutOfLine(ParseContext *pParse, int op, ExprList *pChanges,
                                    TableDef *pTab, int newIdx, int oldIdx, int orconf,
                                    RowTriggerPrograms *pTrig);
