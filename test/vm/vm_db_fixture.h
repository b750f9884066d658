// Hand-built programs on real database files: a bare Connection whose slots
// hold B-trees opened directly (main, temp unopened, optionally attached
// ones), plus a small assembler over the program-building API.
//
// Programs are built into VmTest::v; newProgram() finalises it and starts
// another, so one test can run several statements in turn. Statements of a
// test that must run side by side are made with makeProgram() and stepped
// with stepOn().
#pragma once

#include <string>
#include <vector>

#include "btree/btree.h"
#include "support/tempdir.h"
#include "vm/record.h"
#include "vm_fixture.h"

constexpr int kVmDbOpenFlags = BRIMLA_OPEN_READWRITE | BRIMLA_OPEN_CREATE | BRIMLA_OPEN_MAIN_DB;

class VmDbTest : public VmTest {
 protected:
  TempDir dir;
  DbSlot slots[4] = {};

  void SetUp() override {
    VmTest::SetUp();
    db.dbSlots = slots;
    db.dbCount = 2;
    slots[0].zName = const_cast<char *>("main");
    slots[1].zName = const_cast<char *>("temp");
    ASSERT_EQ(BRIMLA_OK, openSlot(0, dir.path("main.db")));
  }
  void TearDown() override {
    VmTest::TearDown();
    for (DbSlot &s : slots) {
      if (s.pBt) btree_close(s.pBt);
      s.pBt = nullptr;
    }
  }

  int openSlot(int i, const std::string &path, int pageSize = 0) {
    if (slots[i].pBt) btree_close(slots[i].pBt);
    slots[i].pBt = nullptr;
    int rc = btree_open(path.c_str(), &db, &slots[i].pBt, 0, kVmDbOpenFlags);
    if (rc == BRIMLA_OK && pageSize) btree_set_page_size(slots[i].pBt, pageSize, -1);
    return rc;
  }
  // Adds an attached database in slot 2.
  int attach(const std::string &path, const char *zName = "aux") {
    slots[2].zName = const_cast<char *>(zName);
    db.dbCount = 3;
    return openSlot(2, path);
  }

  // ---- building ----
  int op(int opcode, int p1 = 0, int p2 = 0, int p3 = 0) {
    return brimla3VdbeAddOp3(v, opcode, p1, p2, p3);
  }
  int opText(int opcode, int p1, int p2, int p3, const char *z) {
    return brimla3VdbeAddOp4(v, opcode, p1, p2, p3, z, 0);
  }
  int opInt(int opcode, int p1, int p2, int p3, int p4) {
    return brimla3VdbeAddOp4(v, opcode, p1, p2, p3, (const char *)(intptr_t)p4, P4_INT32);
  }
  // An index cursor's KeyInfo of nField byte-compared ascending fields.
  int opKey(int opcode, int p1, int p2, int p3, int nField) {
    KeyInfo *pKey = brimla3KeyInfoAlloc(&db, nField);
    return brimla3VdbeAddOp4(v, opcode, p1, p2, p3, (const char *)pKey, P4_KEYINFO_HANDOFF);
  }
  int here() { return brimla3VdbeCurrentAddr(v); }

  void newProgram() {
    if (v) brimla3VdbeFinalize(v);
    v = brimla3VdbeCreate(&db);
  }
  Statement *makeProgram() { return brimla3VdbeCreate(&db); }

  static int stepOn(Connection *pDb, Statement *p) {
    if (p->pc < 0) {
      pDb->activeStatements++;
      p->pc = 0;
    }
    return brimla3VdbeExec(p);
  }

  // Runs the program in v to the end (ready with nReg registers, nCsr
  // cursors) and answers its rows; *pRc the last step's code.
  std::vector<std::string> run(int nReg, int nCsr, int *pRc = nullptr) {
    ready(nReg, nCsr);
    return rows(pRc);
  }

  // Error message of the run as the Statement holds it.
  std::string errMsg() const {
    const char *z = brimla3VdbeErrMsg(v);
    return z ? z : "";
  }

  // ---- common program pieces ----
  // Creates a table tree in database iDb; its root goes into register reg.
  void createTable(int reg, int iDb = 0) {
    op(OP_Transaction, iDb, 1);
    op(OP_CreateTable, iDb, reg);
  }
  // Emits: insert a row (fields given as constants) into write cursor csr
  // with the next rowid; registers from base on are scratch.
  void insertRow(int csr, int base, const std::vector<VmConst> &fields, int p5 = 0x01) {
    for (size_t i = 0; i < fields.size(); i++) load(base + 1 + (int)i, fields[i]);
    op(OP_NewRowid, csr, base);
    op(OP_MakeRecord, base + 1, (int)fields.size(), base + 1 + (int)fields.size());
    brimla3VdbeAddOp3(v, OP_Insert, csr, base + 1 + (int)fields.size(), base);
    brimla3VdbeChangeP5(v, (uint8_t)p5);
  }
  // Emits a scan of cursor csr producing columns 0..nCol-1 (rowid first when
  // withRowid), one ResultRow per row into registers from base on.
  void scan(int csr, int nCol, int base, bool withRowid = true) {
    int rewind = op(OP_Rewind, csr, 0);
    int top = here();
    int r = base;
    if (withRowid) op(OP_Rowid, csr, r++);
    for (int i = 0; i < nCol; i++) op(OP_Column, csr, i, r++);
    op(OP_ResultRow, base, r - base);
    op(OP_Next, csr, top);
    brimla3VdbeJumpHere(v, rewind);
  }

  // Rows of table root iRoot in database iDb, read by a fresh program
  // ("rowid|col0|col1...").
  std::vector<std::string> tableRows(int iRoot, int nCol, int iDb = 0) {
    newProgram();
    op(OP_Transaction, iDb, 0);
    opInt(OP_OpenRead, 0, iRoot, iDb, nCol);
    scan(0, nCol, 1);
    op(OP_Halt);
    int rc;
    std::vector<std::string> out = run(nCol + 2, 1, &rc);
    EXPECT_EQ(rc, BRIMLA_DONE) << errMsg();
    return out;
  }

  // Creates a table with nRows rows of one integer column (10, 20, ...) in
  // database iDb and answers its root page. Committed.
  int makeTable(int nRows, int iDb = 0) {
    newProgram();
    createTable(1, iDb);
    brimla3VdbeAddOp3(v, OP_OpenWrite, 0, 1, iDb);
    brimla3VdbeChangeP5(v, 1);
    for (int i = 0; i < nRows; i++) insertRow(0, 2, {VmConst::Int(10 * (i + 1))});
    op(OP_ResultRow, 1, 1);
    op(OP_Halt);
    int rc;
    std::vector<std::string> out = run(8, 1, &rc);
    EXPECT_EQ(rc, BRIMLA_DONE) << errMsg();
    if (out.size() != 1) return 0;
    return std::stoi(out[0].substr(2));
  }
};
