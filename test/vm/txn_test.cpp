// Transactions through hand-built programs: BEGIN / COMMIT / ROLLBACK and
// their errors, the halt procedure's choices under each error action with
// statement journals, the commit hook, busy commits, schema cookies, tree
// instructions, and the multi-file commit through a master journal with its
// atomicity across a crash at every write.

#include <filesystem>
#include <regex>

#include "pager/pager.h"
#include "support/alloc_fault.h"
#include "support/fault_vfs.h"
#include "vm_db_fixture.h"

namespace {

using C = VmConst;

constexpr int kOnRollback = 1, kOnAbort = 2, kOnFail = 3;

class VmTxnTest : public VmDbTest {
 protected:
  // Runs one AutoCommit instruction (BEGIN 0,0; COMMIT 1,0; ROLLBACK 1,1).
  int autoCommit(int desired, int rollback, std::string *pMsg = nullptr) {
    newProgram();
    op(OP_AutoCommit, desired, rollback);
    op(OP_Halt);
    int rc;
    run(1, 0, &rc);
    if (pMsg) *pMsg = errMsg();
    return rc;
  }
  // Inserts value val into table iRoot; the program then halts with
  // (haltRc, action). With a Statement instruction when stmt is set.
  int insertThenHalt(int iRoot, int val, int haltRc, int action, bool count = false) {
    newProgram();
    if (count) brimla3VdbeCountChanges(v);
    op(OP_Transaction, 0, 1);
    op(OP_Statement, 0);
    opInt(OP_OpenWrite, 0, iRoot, 0, 1);
    insertRow(0, 1, {C::Int(val)});
    opText(OP_Halt, haltRc, action, 0, haltRc ? "constraint failed" : nullptr);
    int rc;
    run(4, 1, &rc);
    return rc;
  }
  size_t rowCount(int iRoot, int iDb = 0) { return tableRows(iRoot, 1, iDb).size(); }
};

TEST_F(VmTxnTest, AutoCommitErrors) {
  std::string msg;
  EXPECT_EQ(BRIMLA_ERROR, autoCommit(1, 0, &msg));
  EXPECT_EQ(msg, "cannot commit - no transaction is active");
  EXPECT_EQ(BRIMLA_ERROR, autoCommit(1, 1, &msg));
  EXPECT_EQ(msg, "cannot rollback - no transaction is active");
  EXPECT_EQ(BRIMLA_DONE, autoCommit(0, 0));
  EXPECT_EQ(db.autoCommit, 0);
  EXPECT_EQ(BRIMLA_ERROR, autoCommit(0, 0, &msg));
  EXPECT_EQ(msg, "cannot start a transaction within a transaction");
  EXPECT_EQ(db.autoCommit, 0) << "a failed BEGIN leaves the transaction open";
  EXPECT_EQ(BRIMLA_DONE, autoCommit(1, 0));
  EXPECT_EQ(db.autoCommit, 1);
}

TEST_F(VmTxnTest, CommitRefusedWhileAnotherStatementRuns) {
  const int iRoot = makeTable(2);
  ASSERT_EQ(BRIMLA_DONE, autoCommit(0, 0));
  Statement *reader = makeProgram();
  std::swap(v, reader);
  op(OP_Transaction, 0, 0);
  opInt(OP_OpenRead, 0, iRoot, 0, 1);
  scan(0, 1, 1);
  op(OP_Halt);
  ready(3, 1);
  std::swap(v, reader);
  ASSERT_EQ(BRIMLA_ROW, stepOn(&db, reader));
  for (int rollback : {0, 1}) {
    std::string msg;
    EXPECT_EQ(BRIMLA_ERROR, autoCommit(1, rollback, &msg));
    EXPECT_EQ(msg, std::string("cannot ") + (rollback ? "rollback" : "commit") +
                       " transaction - SQL statements in progress");
  }
  EXPECT_EQ(db.autoCommit, 0);
  brimla3VdbeFinalize(reader);
  EXPECT_EQ(BRIMLA_DONE, autoCommit(1, 0));
}

TEST_F(VmTxnTest, RollbackUndoesCommitKeeps) {
  const int iRoot = makeTable(1);
  ASSERT_EQ(BRIMLA_DONE, autoCommit(0, 0));
  ASSERT_EQ(BRIMLA_DONE, insertThenHalt(iRoot, 2, 0, kOnAbort));
  EXPECT_EQ(rowCount(iRoot), 2u);
  EXPECT_TRUE(btree_is_in_trans(slots[0].pBt)) << "no commit inside BEGIN";
  ASSERT_EQ(BRIMLA_DONE, autoCommit(1, 1));
  EXPECT_EQ(rowCount(iRoot), 1u);

  ASSERT_EQ(BRIMLA_DONE, autoCommit(0, 0));
  ASSERT_EQ(BRIMLA_DONE, insertThenHalt(iRoot, 3, 0, kOnAbort));
  ASSERT_EQ(BRIMLA_DONE, autoCommit(1, 0));
  EXPECT_FALSE(btree_is_in_read_trans(slots[0].pBt));
  ASSERT_EQ(BRIMLA_OK, openSlot(0, dir.path("main.db")));
  EXPECT_EQ(tableRows(iRoot, 1), (std::vector<std::string>{"i:1|i:10", "i:2|i:3"}));
  EXPECT_FALSE(dir.exists("main.db-journal"));
}

// Inside BEGIN: ABORT undoes only the failing statement's rows (through its
// statement journal), FAIL keeps them, ROLLBACK undoes the transaction and
// leaves it. A statement whose rows were undone counts no changes.
TEST_F(VmTxnTest, ErrorActionsInsideTransaction) {
  struct Case {
    int action;
    size_t rowsAfter;
    int autoCommitAfter;
    int changes;
  } cases[] = {
      {kOnAbort, 2, 0, 0},
      {kOnFail, 3, 0, 1},
      {kOnRollback, 1, 1, 0},
  };
  for (const Case &c : cases) {
    const int iRoot = makeTable(1);
    ASSERT_EQ(BRIMLA_DONE, autoCommit(0, 0));
    ASSERT_EQ(BRIMLA_DONE, insertThenHalt(iRoot, 2, 0, kOnAbort));
    EXPECT_EQ(BRIMLA_ERROR, insertThenHalt(iRoot, 3, BRIMLA_CONSTRAINT, c.action, true));
    EXPECT_EQ(errMsg(), "constraint failed");
    EXPECT_EQ(db.changes, c.changes) << c.action;
    EXPECT_EQ(db.autoCommit, c.autoCommitAfter) << c.action;
    EXPECT_EQ(rowCount(iRoot), c.rowsAfter) << c.action;
    if (!db.autoCommit) {
      ASSERT_EQ(BRIMLA_DONE, autoCommit(1, 0));
    }
    EXPECT_EQ(rowCount(iRoot), c.rowsAfter) << c.action;
  }
}

// A statement that rolls the transaction back aborts the other statements
// reading the databases it wrote; a failure under ABORT does not.
TEST_F(VmTxnTest, TransactionRollbackAbortsOtherReaders) {
  const int iRoot = makeTable(3);
  for (int action : {kOnAbort, kOnRollback}) {
    ASSERT_EQ(BRIMLA_DONE, autoCommit(0, 0));
    ASSERT_EQ(BRIMLA_DONE, insertThenHalt(iRoot, 9, 0, kOnAbort));
    Statement *reader = makeProgram();
    std::swap(v, reader);
    op(OP_Transaction, 0, 0);
    opInt(OP_OpenRead, 0, iRoot, 0, 1);
    scan(0, 1, 1);
    op(OP_Halt);
    ready(3, 1);
    std::swap(v, reader);
    ASSERT_EQ(BRIMLA_ROW, stepOn(&db, reader));
    EXPECT_EQ(BRIMLA_ERROR, insertThenHalt(iRoot, 10, BRIMLA_CONSTRAINT, action));
    if (action == kOnAbort) {
      EXPECT_EQ(BRIMLA_ROW, stepOn(&db, reader));
      brimla3VdbeFinalize(reader);
      ASSERT_EQ(BRIMLA_DONE, autoCommit(1, 1));
    } else {
      EXPECT_EQ(BRIMLA_ERROR, stepOn(&db, reader));
      EXPECT_EQ(brimla3VdbeResultCode(reader), BRIMLA_ABORT);
      brimla3VdbeFinalize(reader);
      EXPECT_EQ(db.autoCommit, 1);
    }
    EXPECT_EQ(rowCount(iRoot), 3u);
  }
}

// Under auto-commit FAIL commits what the statement did; ABORT rolls back.
TEST_F(VmTxnTest, ErrorActionsUnderAutoCommit) {
  const int iRoot = makeTable(1);
  EXPECT_EQ(BRIMLA_ERROR, insertThenHalt(iRoot, 2, BRIMLA_CONSTRAINT, kOnFail));
  EXPECT_EQ(rowCount(iRoot), 2u);
  EXPECT_EQ(BRIMLA_ERROR, insertThenHalt(iRoot, 3, BRIMLA_CONSTRAINT, kOnAbort));
  EXPECT_EQ(rowCount(iRoot), 2u);
  EXPECT_FALSE(btree_is_in_read_trans(slots[0].pBt));
}

TEST_F(VmTxnTest, CommitHookVetoRollsBack) {
  const int iRoot = makeTable(1);
  int calls = 0;
  db.xCommitCallback = [](void *p) {
    ++*static_cast<int *>(p);
    return 1;
  };
  db.pCommitArg = &calls;
  EXPECT_EQ(BRIMLA_ERROR, insertThenHalt(iRoot, 2, 0, kOnAbort));
  EXPECT_EQ(brimla3VdbeResultCode(v), BRIMLA_CONSTRAINT);
  EXPECT_EQ(calls, 1);
  db.xCommitCallback = nullptr;
  EXPECT_EQ(rowCount(iRoot), 1u);
  EXPECT_EQ(calls, 1) << "a read-only statement does not call the hook";
}

// A commit that cannot get its exclusive lock answers busy, keeps the
// transaction, and succeeds when stepped again after the reader is gone.
TEST_F(VmTxnTest, BusyCommitIsRetried) {
  const int iRoot = makeTable(2);
  Connection other{};
  DbSlot otherSlots[2] = {};
  other.dbSlots = otherSlots;
  other.dbCount = 2;
  otherSlots[0].zName = const_cast<char *>("main");
  ASSERT_EQ(BRIMLA_OK, btree_open(dir.path("main.db").c_str(), &other, &otherSlots[0].pBt, 0,
                                  kVmDbOpenFlags));
  Statement *reader = brimla3VdbeCreate(&other);
  std::swap(v, reader);
  op(OP_Transaction, 0, 0);
  opInt(OP_OpenRead, 0, iRoot, 0, 1);
  scan(0, 1, 1);
  op(OP_Halt);
  ready(3, 1);
  std::swap(v, reader);
  ASSERT_EQ(BRIMLA_ROW, stepOn(&other, reader));

  newProgram();
  op(OP_Transaction, 0, 1);
  opInt(OP_OpenWrite, 0, iRoot, 0, 1);
  insertRow(0, 1, {C::Int(30)});
  op(OP_Halt);
  ready(4, 1);
  EXPECT_EQ(BRIMLA_BUSY, step());
  EXPECT_EQ(brimla3VdbeState(v), VDBE_STATE_RUN);
  EXPECT_TRUE(btree_is_in_trans(slots[0].pBt));
  EXPECT_EQ(BRIMLA_BUSY, step());

  brimla3VdbeFinalize(reader);
  EXPECT_EQ(other.activeStatements, 0);
  btree_close(otherSlots[0].pBt);
  EXPECT_EQ(BRIMLA_DONE, step());
  EXPECT_EQ(rowCount(iRoot), 3u);
}

// A statement abandoned while its commit is busy has failed: finalising it
// rolls its transaction back and it no longer counts as running.
TEST_F(VmTxnTest, BusyCommitAbandonedRollsBack) {
  const int iRoot = makeTable(2);
  Connection other{};
  DbSlot otherSlots[2] = {};
  other.dbSlots = otherSlots;
  other.dbCount = 2;
  ASSERT_EQ(BRIMLA_OK, btree_open(dir.path("main.db").c_str(), &other, &otherSlots[0].pBt, 0,
                                  kVmDbOpenFlags));
  Statement *reader = brimla3VdbeCreate(&other);
  std::swap(v, reader);
  op(OP_Transaction, 0, 0);
  opInt(OP_OpenRead, 0, iRoot, 0, 1);
  scan(0, 1, 1);
  op(OP_Halt);
  ready(3, 1);
  std::swap(v, reader);
  ASSERT_EQ(BRIMLA_ROW, stepOn(&other, reader));

  newProgram();
  op(OP_Transaction, 0, 1);
  opInt(OP_OpenWrite, 0, iRoot, 0, 1);
  insertRow(0, 1, {C::Int(30)});
  op(OP_Halt);
  ready(4, 1);
  EXPECT_EQ(BRIMLA_BUSY, step());
  EXPECT_EQ(brimla3VdbeFinalize(v), BRIMLA_BUSY);
  v = nullptr;
  EXPECT_EQ(db.activeStatements, 0);
  EXPECT_FALSE(btree_is_in_trans(slots[0].pBt));
  brimla3VdbeFinalize(reader);
  btree_close(otherSlots[0].pBt);
  EXPECT_EQ(rowCount(iRoot), 2u);
}

TEST_F(VmTxnTest, CookiesAndSchemaChange) {
  makeTable(0);
  newProgram();
  op(OP_Transaction, 0, 1);
  load(1, C::Int(7));
  op(OP_SetCookie, 0, 0, 1);
  load(1, C::Int(42));
  op(OP_SetCookie, 0, 5, 1);
  op(OP_ReadCookie, 0, 2, 0);
  op(OP_ReadCookie, 0, 3, 5);
  op(OP_ResultRow, 2, 2);
  op(OP_Halt);
  int rc;
  EXPECT_EQ(run(4, 0, &rc), (std::vector<std::string>{"i:7|i:42"}));
  EXPECT_EQ(rc, BRIMLA_DONE) << errMsg();

  Statement *bystander = makeProgram();
  for (int expected : {7, 6}) {
    newProgram();
    op(OP_Transaction, 0, 0);
    op(OP_VerifyCookie, 0, expected);
    op(OP_Halt);
    run(1, 0, &rc);
    if (expected == 7) {
      EXPECT_EQ(rc, BRIMLA_DONE);
      EXPECT_FALSE(brimla3VdbeExpired(bystander));
    } else {
      EXPECT_EQ(rc, BRIMLA_ERROR);
      EXPECT_EQ(brimla3VdbeResultCode(v), BRIMLA_SCHEMA);
      EXPECT_EQ(errMsg(), "database schema has changed");
      EXPECT_TRUE(brimla3VdbeExpired(bystander));
    }
  }
  EXPECT_FALSE(btree_is_in_read_trans(slots[0].pBt));
  brimla3VdbeFinalize(bystander);
}

TEST_F(VmTxnTest, ClearCountsDestroyRefusedBesideAnotherStatement) {
  const int iRoot = makeTable(3);
  newProgram();
  brimla3VdbeCountChanges(v);
  op(OP_Transaction, 0, 1);
  op(OP_Clear, iRoot, 0, 1);
  op(OP_Halt);
  int rc;
  run(1, 0, &rc);
  EXPECT_EQ(rc, BRIMLA_DONE) << errMsg();
  EXPECT_EQ(db.changes, 3);
  EXPECT_EQ(rowCount(iRoot), 0u);

  const int iOther = makeTable(1);
  Statement *reader = makeProgram();
  std::swap(v, reader);
  op(OP_Transaction, 0, 0);
  opInt(OP_OpenRead, 0, iOther, 0, 1);
  scan(0, 1, 1);
  op(OP_Halt);
  ready(3, 1);
  std::swap(v, reader);
  ASSERT_EQ(BRIMLA_ROW, stepOn(&db, reader));
  newProgram();
  op(OP_Transaction, 0, 1);
  op(OP_Destroy, iRoot, 1, 0);
  op(OP_Halt);
  run(2, 0, &rc);
  EXPECT_EQ(rc, BRIMLA_ERROR);
  EXPECT_EQ(brimla3VdbeResultCode(v), BRIMLA_LOCKED);
  brimla3VdbeFinalize(reader);

  newProgram();
  op(OP_Transaction, 0, 1);
  op(OP_Destroy, iRoot, 1, 0);
  op(OP_ResultRow, 1, 1);
  op(OP_Halt);
  EXPECT_EQ(run(2, 0, &rc), (std::vector<std::string>{"i:0"}));
  EXPECT_EQ(rc, BRIMLA_DONE) << errMsg();

  // The integrity check sees the remaining tree only.
  newProgram();
  op(OP_Transaction, 0, 0);
  load(1, C::Int(1));
  load(2, C::Int(iOther));
  load(3, C::Int(100));
  brimla3VdbeAddOp3(v, OP_IntegrityCk, 1, 2, 3);
  op(OP_ResultRow, 1, 1);
  op(OP_Halt);
  EXPECT_EQ(run(3, 0, &rc), (std::vector<std::string>{"n:NULL"}));
}

// In an auto-vacuum file the last root page moves into the freed one; the
// instruction answers which page moved, and the moved tree reads from its
// new root.
TEST_F(VmTxnTest, DestroyInAutoVacuumFileReportsMovedRoot) {
  ASSERT_EQ(BRIMLA_OK, openSlot(0, dir.path("av.db")));
  ASSERT_EQ(BRIMLA_OK, btree_set_auto_vacuum(slots[0].pBt, 1));
  const int iFirst = makeTable(2);
  const int iLast = makeTable(3);
  ASSERT_GT(iLast, iFirst);
  newProgram();
  op(OP_Transaction, 0, 1);
  op(OP_Destroy, iFirst, 1, 0);
  op(OP_ResultRow, 1, 1);
  op(OP_Halt);
  int rc;
  EXPECT_EQ(run(2, 0, &rc), std::vector<std::string>{"i:" + std::to_string(iLast)});
  EXPECT_EQ(rc, BRIMLA_DONE) << errMsg();
  EXPECT_EQ(rowCount(iFirst), 3u);
}

// ---- Several files --------------------------------------------------------------

class VmMultiFileTest : public VmTxnTest {
 protected:
  FaultVfs &fv = FaultVfs::instance();
  int iMain = 0, iAux = 0;

  void SetUp() override {
    fv.reset();
    VmTxnTest::SetUp();
    db.pVfs = (Vfs *)fv.vfs();
    reopenBoth();
    iMain = makeTable(1, 0);
    iAux = makeTable(1, 2);
  }
  void TearDown() override {
    VmTxnTest::TearDown();
    fv.reset();
  }
  void reopenBoth() {
    ASSERT_EQ(BRIMLA_OK, openSlot(0, dir.path("main.db")));
    ASSERT_EQ(BRIMLA_OK, attach(dir.path("aux.db")));
  }
  void closeBoth() {
    for (int i : {0, 2}) {
      if (slots[i].pBt) btree_close(slots[i].pBt);
      slots[i].pBt = nullptr;
    }
  }
  // One auto-commit statement inserting a row into both files.
  int writeBoth() {
    newProgram();
    op(OP_Transaction, 0, 1);
    op(OP_Transaction, 2, 1);
    opInt(OP_OpenWrite, 0, iMain, 0, 1);
    brimla3VdbeAddOp4(v, OP_OpenWrite, 1, iAux, 2, (const char *)(intptr_t)1, P4_INT32);
    insertRow(0, 1, {C::Int(77)});
    insertRow(1, 1, {C::Int(77)});
    op(OP_Halt);
    int rc;
    run(4, 2, &rc);
    return rc;
  }
  std::vector<std::string> masterJournals() {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (name.find("-mj") != std::string::npos) out.push_back(name);
    }
    return out;
  }
};

TEST_F(VmMultiFileTest, CommitGoesThroughAMasterJournal) {
  const int nDelete = fv.count(FaultOp::Delete);
  ASSERT_EQ(BRIMLA_DONE, writeBoth()) << errMsg();
  EXPECT_TRUE(masterJournals().empty());
  // Opened with the master-journal kind, then deleted: one delete more
  // than the two journals.
  EXPECT_EQ(fv.count(FaultOp::Delete) - nDelete, 3);
  EXPECT_EQ(rowCount(iMain, 0), 2u);
  EXPECT_EQ(rowCount(iAux, 2), 2u);
}

// An I/O error inside an explicit transaction rolls the whole transaction
// back and leaves it, whatever the error action.
TEST_F(VmMultiFileTest, IoErrorRollsBackTheTransaction) {
  const int iOther = makeTable(1, 0);
  ASSERT_EQ(BRIMLA_DONE, autoCommit(0, 0));
  ASSERT_EQ(BRIMLA_DONE, insertThenHalt(iMain, 2, 0, kOnAbort));
  EXPECT_EQ(rowCount(iMain), 2u);
  // The next statement changes a page not journaled yet in this
  // transaction: the journal write fails.
  fv.failAt(FaultOp::Write, 1, BRIMLA_IOERR, true, "main.db-journal");
  newProgram();
  op(OP_Transaction, 0, 1);
  op(OP_Statement, 0);
  opInt(OP_OpenWrite, 0, iOther, 0, 1);
  insertRow(0, 1, {C::Int(5)});
  opText(OP_Halt, BRIMLA_CONSTRAINT, kOnAbort, 0, "unreached");
  int rc;
  run(4, 1, &rc);
  EXPECT_EQ(rc, BRIMLA_ERROR);
  EXPECT_EQ(brimla3VdbeResultCode(v) & 0xff, BRIMLA_IOERR);
  EXPECT_EQ(db.autoCommit, 1);
  EXPECT_FALSE(btree_is_in_trans(slots[0].pBt));
  fv.reset();
  closeBoth();
  reopenBoth();
  EXPECT_EQ(rowCount(iMain), 1u);
  EXPECT_EQ(rowCount(iOther), 1u);
}

// A failing master-journal write leaves both files untouched.
TEST_F(VmMultiFileTest, MasterJournalWriteFailureRollsBackBoth) {
  fv.failAt(FaultOp::Sync, 1, BRIMLA_IOERR, false, nullptr);
  EXPECT_EQ(BRIMLA_ERROR, writeBoth());
  EXPECT_EQ(brimla3VdbeResultCode(v) & 0xff, BRIMLA_IOERR);
  EXPECT_EQ(db.autoCommit, 1);
  EXPECT_EQ(rowCount(iMain, 0), 1u);
  EXPECT_EQ(rowCount(iAux, 2), 1u);
}

// Power lost after each write and each sync of the commit: after the reboot
// both files hold the old rows or both hold the new ones, never a mix; the
// dry run without a crash gives the new rows in both.
TEST_F(VmMultiFileTest, CrashAtEveryWriteIsAtomicAcrossFiles) {
  closeBoth();
  const std::string mainStart = dir.read("main.db");
  const std::string auxStart = dir.read("aux.db");
  auto restore = [&]() {
    closeBoth();
    for (const std::string &name : masterJournals()) std::filesystem::remove(dir.path(name));
    std::filesystem::remove(dir.path("main.db-journal"));
    std::filesystem::remove(dir.path("aux.db-journal"));
    dir.write("main.db", mainStart);
    dir.write("aux.db", auxStart);
    fv.reset();
    reopenBoth();
  };
  restore();
  ASSERT_EQ(BRIMLA_DONE, writeBoth()) << errMsg();
  const int nWrite = fv.count(FaultOp::Write);
  const int nSync = fv.count(FaultOp::Sync);
  ASSERT_GT(nWrite, 4);
  int nOld = 0, nNew = 0, nWithMaster = 0;
  struct Point {
    FaultOp op;
    int k;
    CrashMode mode;
  };
  std::vector<Point> points;
  for (int k = 1; k <= nWrite; k++) {
    points.push_back({FaultOp::Write, k, CrashMode::DropAll});
    points.push_back({FaultOp::Write, k, CrashMode::Torn});
  }
  for (int k = 1; k <= nSync; k++) points.push_back({FaultOp::Sync, k, CrashMode::KeepAll});
  for (const Point &pt : points) {
    {
      const int k = pt.k;
      restore();
      fv.crashAfter(pt.op, k, pt.mode, (uint32_t)k);
      writeBoth();
      newProgram();
      closeBoth();
      fv.reboot();
      if (!masterJournals().empty()) {
        nWithMaster++;
        EXPECT_TRUE(std::regex_match(masterJournals()[0], std::regex("main\\.db-mj[0-9A-F]{8}")))
            << masterJournals()[0];
      }
      reopenBoth();
      const size_t nMainRows = rowCount(iMain, 0);
      const size_t nAuxRows = rowCount(iAux, 2);
      EXPECT_EQ(nMainRows, nAuxRows) << "crash after op " << (int)pt.op << " #" << k;
      EXPECT_TRUE(nMainRows == 1 || nMainRows == 2) << nMainRows;
      (nMainRows == 2 ? nNew : nOld)++;
    }
  }
  // Every crash point lies before the master journal's deletion, the
  // commit point (a deletion after a crash is lost), so all roll back.
  EXPECT_EQ(nNew, 0);
  EXPECT_EQ(nOld, (int)points.size());
  EXPECT_GT(nWithMaster, 0) << "some crash must fall inside the master journal's life";
}

// Once the master journal is gone the transaction is committed: a journal
// that could not be deleted afterwards names a master journal that no
// longer exists, so it is stale and its file keeps the new rows.
TEST_F(VmMultiFileTest, JournalLeftAfterCommitPointIsStale) {
  fv.failAt(FaultOp::Delete, 1, BRIMLA_IOERR, true, "aux.db-journal");
  EXPECT_EQ(BRIMLA_DONE, writeBoth()) << errMsg();
  newProgram();
  closeBoth();
  ASSERT_TRUE(dir.exists("aux.db-journal"));
  fv.reset();
  reopenBoth();
  EXPECT_EQ(rowCount(iMain, 0), 2u);
  EXPECT_EQ(rowCount(iAux, 2), 2u);
}

TEST_F(VmTxnTest, InMemoryMainNeedsNoMasterJournal) {
  ASSERT_EQ(BRIMLA_OK, openSlot(0, ":memory:"));
  ASSERT_EQ(BRIMLA_OK, attach(dir.path("aux.db")));
  const int iMain = makeTable(1, 0);
  const int iAux = makeTable(1, 2);
  newProgram();
  op(OP_Transaction, 0, 1);
  op(OP_Transaction, 2, 1);
  opInt(OP_OpenWrite, 0, iMain, 0, 1);
  opInt(OP_OpenWrite, 1, iAux, 2, 1);
  insertRow(0, 1, {C::Int(5)});
  insertRow(1, 1, {C::Int(5)});
  op(OP_Halt);
  int rc;
  run(4, 2, &rc);
  EXPECT_EQ(rc, BRIMLA_DONE) << errMsg();
  EXPECT_EQ(rowCount(iMain, 0), 2u);
  EXPECT_EQ(rowCount(iAux, 2), 2u);
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find("-mj"), std::string::npos);
  }
}

}  // namespace

namespace {

// Every allocation of a run that creates a table and an index and fills them
// fails in turn: the run answers out of memory (or succeeds), leaks nothing,
// and the file holds either nothing or everything, intact.
TEST_F(VmTxnTest, AllocationFailureAtEveryStepIsAllOrNothing) {
  const std::string path = dir.path("oom.db");
  btree_close(slots[0].pBt);
  slots[0].pBt = nullptr;
  newProgram();
  brimla3VdbeFinalize(v);
  v = nullptr;
  constexpr int kRows = 30;
  AllocFaultLoop loop;
  int nFailedRuns = loop.run([&](int) {
    {
      AllocFaultSuspend suspend;
      std::filesystem::remove(path);
      std::filesystem::remove(path + "-journal");
      db.mallocFailed = 0;
      ASSERT_EQ(BRIMLA_OK, openSlot(0, path));
      v = brimla3VdbeCreate(&db);
      op(OP_Transaction, 0, 1);
      op(OP_CreateTable, 0, 1);
      brimla3VdbeAddOp3(v, OP_OpenWrite, 0, 1, 0);
      brimla3VdbeChangeP5(v, 1);
      op(OP_CreateIndex, 0, 2);
      opKey(OP_OpenWrite, 1, 2, 0, 1);
      brimla3VdbeChangeP5(v, 1);
      load(3, C::Int(0));
      const int top = here();
      op(OP_AddImm, 3, 1);
      op(OP_NewRowid, 0, 4);
      load(5, C::Text(std::string(300, 'r')));
      op(OP_Concat, 3, 5, 5);
      op(OP_MakeRecord, 5, 1, 6);
      op(OP_Insert, 0, 6, 4);
      op(OP_MakeRecord, 3, 2, 7);  // (n, text) as index key
      op(OP_IdxInsert, 1, 7);
      load(8, C::Int(kRows));
      op(OP_Lt, 8, top, 3);
      op(OP_Halt);
      ready(9, 2);
    }
    int rc = rows(nullptr).empty() ? BRIMLA_OK : BRIMLA_ROW;
    const int code = brimla3VdbeResultCode(v);
    EXPECT_TRUE(code == BRIMLA_OK || code == BRIMLA_NOMEM) << code << " " << rc;
    {
      AllocFaultSuspend suspend;
      brimla3VdbeFinalize(v);
      v = nullptr;
      EXPECT_EQ(db.activeStatements, 0);
      db.mallocFailed = 0;
      btree_close(slots[0].pBt);
      slots[0].pBt = nullptr;
      Btree *p = nullptr;
      ASSERT_EQ(BRIMLA_OK, btree_open(path.c_str(), nullptr, &p, 0, kVmDbOpenFlags));
      ASSERT_EQ(BRIMLA_OK, btree_begin(p, 0));
      const int nPage = pager_page_count(btree_pager(p));
      if (code == BRIMLA_OK) {
        EXPECT_GT(nPage, 0);
      }
      if (nPage > 0) {
        int aRoot[] = {1, 2, 3};
        int nErr = 0;
        char *z = btree_integrity_check(p, aRoot, 3, 10, &nErr);
        EXPECT_EQ(nErr, 0) << (z ? z : "");
        brimla3_free(z);
        BtreeCursor *pCur = nullptr;
        ASSERT_EQ(BRIMLA_OK, btree_cursor_open(p, 2, 0, nullptr, nullptr, &pCur));
        int n = 0, res = 0;
        for (btree_first(pCur, &res); !res; btree_next(pCur, &res)) n++;
        EXPECT_EQ(n, kRows);
        btree_cursor_close(pCur);
      }
      btree_close(p);
    }
  });
  EXPECT_GT(nFailedRuns, 10);
  v = brimla3VdbeCreate(&db);
}

}  // namespace
