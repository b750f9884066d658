// Cursor and record instructions on real B-tree files: tables written and
// read back, new rowids, column decoding (absent columns, defaults, rows
// that overflow their page), index seeks and range tests, uniqueness checks,
// pseudo and ephemeral tables, and damaged trees.

#include <cstring>

#include "vm_db_fixture.h"

namespace {

using C = VmConst;

// Assembles small virtual machine programs, runs them on B-tree files and compares the result
// rows, which come back as strings tagged by type, such as i:7 or n:NULL. A forward jump is added
// before its target is known and patched when the program reaches that address. Trees outlive the
// program that built them: makeTable, or a first program, leaves a root page number that later
// programs open, and makeTable(n) stores 10, 20 and so on under rowids 1 to n. Where a run should
// fail, it returns the general error and brimla3VdbeResultCode gives the specific one.
constexpr int64_t kMaxRowid = INT64_MAX;

TEST_F(VmDbTest, TableWrittenReadsBackAfterReopen) {
  newProgram();
  createTable(1);
  brimla3VdbeAddOp3(v, OP_OpenWrite, 0, 1, 0);
  // P5 = 1 makes P2 name a register holding the root page, since the page is not known until the
  // program has created the table.
  brimla3VdbeChangeP5(v, 1);
  insertRow(0, 2, {C::Int(7), C::Text("seven"), C::Null()});
  insertRow(0, 2, {C::Real(2.5), C::Blob(std::string("\0b", 2)), C::Int(-300000)});
  op(OP_ResultRow, 1, 1);
  op(OP_Halt);
  int rc;
  std::vector<std::string> root = run(10, 1, &rc);
  ASSERT_EQ(rc, BRIMLA_DONE) << errMsg();
  ASSERT_EQ(root.size(), 1u);
  // The result reads like i:N, so two characters are dropped before the number is parsed.
  const int iRoot = std::stoi(root[0].substr(2));
  EXPECT_EQ(db.activeStatements, 0);
  EXPECT_FALSE(btree_is_in_trans(slots[0].pBt)) << "auto-commit must commit at halt";

  ASSERT_EQ(BRIMLA_OK, openSlot(0, dir.path("main.db")));
  // The explicit length of 14 keeps the zero byte inside the blob; a plain C string would end
  // there.
  EXPECT_EQ(tableRows(iRoot, 3), (std::vector<std::string>{
                                     "i:1|i:7|t:seven|n:NULL",
                                     std::string("i:2|r:2.5|b:\0b", 14) + "|i:-300000"}));
}

// With the largest rowid taken, no larger one exists, so NewRowid has to find an unused value
// elsewhere. The test checks only that both values are new and different, as the choice is not
// predictable.
TEST_F(VmDbTest, NewRowidSequentialThenRandomAfterLargest) {
  const int iRoot = makeTable(2);
  ASSERT_GT(iRoot, 1);
  newProgram();
  op(OP_Transaction, 0, 1);
  opInt(OP_OpenWrite, 0, iRoot, 0, 1);
  // Row with the largest rowid, then two more with new rowids.
  load(1, C::Int(kMaxRowid));
  load(2, C::Int(99));
  op(OP_MakeRecord, 2, 1, 3);
  op(OP_Insert, 0, 3, 1);
  for (int i = 0; i < 2; i++) {
    op(OP_NewRowid, 0, 4);
    // The record in register 3 is reused; only the rowid in register 4 changes between inserts.
    op(OP_Insert, 0, 3, 4);
    op(OP_ResultRow, 4, 1);
  }
  op(OP_Halt);
  int rc;
  std::vector<std::string> got = run(6, 1, &rc);
  ASSERT_EQ(rc, BRIMLA_DONE) << errMsg();
  ASSERT_EQ(got.size(), 2u);
  for (const std::string &s : got) {
    int64_t r = std::stoll(s.substr(2));
    EXPECT_TRUE(r != kMaxRowid && r != 1 && r != 2 && r != 0) << s;
  }
  EXPECT_NE(got[0], got[1]);
  // Two rows from makeTable, one at the largest rowid and two with new rowids make five.
  EXPECT_EQ(tableRows(iRoot, 1).size(), 5u);
}

TEST_F(VmDbTest, NewRowidAutoincrementRespectsLargestEverAndFails) {
  const int iRoot = makeTable(2);
  newProgram();
  op(OP_Transaction, 0, 1);
  opInt(OP_OpenWrite, 0, iRoot, 0, 1);
  load(5, C::Int(40));  // largest rowid ever used
  // P3 names the register with the largest rowid ever used. The table only reaches 2, but 40 in
  // the register gives 41, which is also written back to register 5.
  op(OP_NewRowid, 0, 4, 5);
  op(OP_ResultRow, 4, 2);
  load(5, C::Int(kMaxRowid));
  // With the limit already recorded in register 5, NewRowid must fail with BRIMLA_FULL instead of
  // picking a free value as it does without P3.
  op(OP_NewRowid, 0, 4, 5);
  op(OP_Halt);
  int rc;
  std::vector<std::string> got = run(6, 1, &rc);
  EXPECT_EQ(got, (std::vector<std::string>{"i:41|i:41"}));
  EXPECT_EQ(rc, BRIMLA_ERROR);
  EXPECT_EQ(brimla3VdbeResultCode(v), BRIMLA_FULL);
}

TEST_F(VmDbTest, ColumnBeyondRowGivesNullOrDefault) {
  const int iRoot = makeTable(1);
  newProgram();
  op(OP_Transaction, 0, 0);
  opInt(OP_OpenRead, 0, iRoot, 0, 3);
  op(OP_Rewind, 0, 0);
  // The stored row has a single column, 10. Column 1 is absent and gives NULL, while column 2 is
  // absent too but takes the default attached to its instruction.
  op(OP_Column, 0, 0, 1);
  op(OP_Column, 0, 1, 2);
  Value *pDefault = brimla3ValueNew(&db);
  brimla3ValueSetStr(pDefault, -1, "dflt", BRIMLA_UTF8, BRIMLA_STATIC);
  brimla3VdbeAddOp4(v, OP_Column, 0, 2, 3, (const char *)pDefault, P4_MEM);
  op(OP_Column, 0, 5, 4);  // beyond the announced field count too
  op(OP_ResultRow, 1, 4);
  op(OP_Halt);
  EXPECT_EQ(run(5, 1), (std::vector<std::string>{"i:10|n:NULL|t:dflt|n:NULL"}));
}

// Rows larger than a page: the header and the wanted body come from the
// overflow chain; columns stay valid after the cursor moves on.
TEST_F(VmDbTest, OverflowRowsDecodeEveryColumn) {
  // With 512-byte pages, the first row's 5000 bytes of text and blob need at least ten pages.
  ASSERT_EQ(BRIMLA_OK, openSlot(0, dir.path("small.db"), 512));
  const std::string big(3000, 'x');
  std::string bigBlob(2000, '\0');
  // As 7 is odd, the pattern runs through 256 different bytes before repeating, so misplaced blob
  // data shows up.
  for (size_t i = 0; i < bigBlob.size(); i++) bigBlob[i] = (char)(i * 7);
  newProgram();
  createTable(1);
  brimla3VdbeAddOp3(v, OP_OpenWrite, 0, 1, 0);
  brimla3VdbeChangeP5(v, 1);
  insertRow(0, 2, {C::Text(big), C::Int(5), C::Blob(bigBlob), C::Text("tail")});
  insertRow(0, 2, {C::Text("short"), C::Int(6), C::Null(), C::Text("t2")});
  op(OP_ResultRow, 1, 1);
  op(OP_Halt);
  int rc;
  std::vector<std::string> root = run(12, 1, &rc);
  ASSERT_EQ(rc, BRIMLA_DONE) << errMsg();
  const int iRoot = std::stoi(root[0].substr(2));

  newProgram();
  op(OP_Transaction, 0, 0);
  opInt(OP_OpenRead, 0, iRoot, 0, 4);
  op(OP_Rewind, 0, 0);
  op(OP_Column, 0, 3, 1);  // the last column first: header walked once
  op(OP_Column, 0, 1, 2);
  op(OP_Column, 0, 2, 3);
  op(OP_Column, 0, 0, 4);
  // Here the address is that of Next itself, so the jump skips the Halt and reaches ResultRow. The
  // row is thus emitted only after the cursor has moved to the second row, which proves that
  // registers 1 to 4 do not depend on the old position.
  op(OP_Next, 0, here() + 2);
  op(OP_Halt);
  op(OP_ResultRow, 1, 4);
  op(OP_Halt);
  std::vector<std::string> got = run(5, 1, &rc);
  ASSERT_EQ(rc, BRIMLA_DONE) << errMsg();
  ASSERT_EQ(got.size(), 1u);
  // Values follow register order, so the columns appear as 3, 1, 2, 0.
  EXPECT_EQ(got[0], "t:tail|i:5|b:" + bigBlob + "|t:" + big);
}

TEST_F(VmDbTest, TableSeeksAndSteps) {
  const int iRoot = makeTable(5);  // rowids 1..5, values 10..50
  struct Case {
    int opcode;
    int key;
    const char *expect;  // rowid landed on, or "jump"
  } cases[] = {
      {OP_MoveGe, 3, "i:3"},  {OP_MoveGe, 6, "jump"}, {OP_MoveGt, 0, "i:1"},
      {OP_MoveLt, 3, "i:2"},  {OP_MoveLt, 1, "jump"}, {OP_MoveLe, 9, "i:5"},
      {OP_NotExists, 4, "i:4"}, {OP_NotExists, 9, "jump"},
  };
  for (const Case &c : cases) {
    newProgram();
    op(OP_Transaction, 0, 0);
    opInt(OP_OpenRead, 0, iRoot, 0, 1);
    load(1, C::Int(c.key));
    // The jump address is filled in below. If the seek finds a row, the program falls through,
    // reports the rowid and halts before the block that reports a jump.
    const int seek = op(c.opcode, 0, 0, 1);
    op(OP_Rowid, 0, 2);
    op(OP_ResultRow, 2, 1);
    op(OP_Halt);
    brimla3VdbeChangeP2(v, seek, here());
    load(2, C::Text("jump"));
    op(OP_ResultRow, 2, 1);
    op(OP_Halt);
    EXPECT_EQ(run(3, 1), std::vector<std::string>{c.expect == std::string("jump")
                                                       ? "t:jump"
                                                       : c.expect})
        << brimla3OpcodeName(c.opcode) << " " << c.key;
  }

  // Backwards from the last row; a deferred MoveGe is carried out by Column.
  newProgram();
  op(OP_Transaction, 0, 0);
  opInt(OP_OpenRead, 0, iRoot, 0, 1);
  const int last = op(OP_Last, 0, 0);
  const int top = here();
  op(OP_Column, 0, 0, 1);
  op(OP_ResultRow, 1, 1);
  op(OP_Prev, 0, top);
  // On an empty table Last would skip the loop; Prev jumps back to top while an earlier row exists
  // and falls through after rowid 1.
  brimla3VdbeJumpHere(v, last);
  load(2, C::Int(2));
  // P2 stays 0, unlike in the cases above. The row shows column value 20, the key 2 still in
  // register 2, and rowid 2 from the cursor.
  op(OP_MoveGe, 0, 0, 2);
  op(OP_Column, 0, 0, 1);
  op(OP_Rowid, 0, 3);
  op(OP_ResultRow, 1, 3);
  op(OP_Halt);
  EXPECT_EQ(run(4, 1), (std::vector<std::string>{"i:50", "i:40", "i:30", "i:20", "i:10",
                                                 "i:20|i:2|i:2"}));
}

// An index of (k, rowid) records: 1/1, 5/2, 5/3, 5/4, 9/5.
class VmIndexTest : public VmDbTest {
 protected:
  // Root page of the index, known only after the building program in SetUp has run; later programs
  // open the index by it.
  int iIdx = 0;
  void SetUp() override {
    VmDbTest::SetUp();
    newProgram();
    op(OP_Transaction, 0, 1);
    op(OP_CreateIndex, 0, 1);
    opKey(OP_OpenWrite, 0, 1, 0, 1);
    brimla3VdbeChangeP5(v, 1);
    // Inserted out of order, so that the sorted order the tests rely on comes from the index
    // itself.
    const int keys[][2] = {{5, 3}, {1, 1}, {9, 5}, {5, 2}, {5, 4}};
    for (const auto &k : keys) {
      load(2, C::Int(k[0]));
      load(3, C::Int(k[1]));
      // The rowid is part of the key, which lets several entries share k = 5. Register 1 is left
      // alone because it holds the root page reported below.
      op(OP_MakeRecord, 2, 2, 4);
      op(OP_IdxInsert, 0, 4);
    }
    op(OP_ResultRow, 1, 1);
    op(OP_Halt);
    int rc;
    std::vector<std::string> got = run(5, 1, &rc);
    ASSERT_EQ(rc, BRIMLA_DONE) << errMsg();
    iIdx = std::stoi(got[0].substr(2));
  }
  // Opens the index on cursor 0 and puts the key record (k) in register 1.
  void openWithKey(int k, int write = 0) {
    newProgram();
    op(OP_Transaction, 0, write);
    opKey(write ? OP_OpenWrite : OP_OpenRead, 0, iIdx, 0, 1);
    load(2, C::Int(k));
    // The key has one field while entries have two, so a seek or range test compares only the
    // prefix k. Tests needing a full entry overwrite register 1 with a two-field record.
    op(OP_MakeRecord, 2, 1, 1);
  }
  // Emits: after a seek jumping to `jumpTo` on failure, list the rowids of
  // entries while IdxGE/IdxLT (opcode, p5) against register 1 does not jump.
  void listWhile(int rangeOp, int p5, int seekAddr) {
    const int top = here();
    const int test = op(rangeOp, 0, 0, 1);
    brimla3VdbeChangeP5(v, (uint8_t)p5);
    op(OP_IdxRowid, 0, 3);
    op(OP_ResultRow, 3, 1);
    op(OP_Next, 0, top);
    // A failed range test, a failed seek and the end of the index all arrive at the same Halt.
    brimla3VdbeJumpHere(v, test);
    brimla3VdbeJumpHere(v, seekAddr);
    op(OP_Halt);
  }
};

TEST_F(VmIndexTest, MoveGtSkipsEqualPrefixMoveGeLandsOnFirst) {
  openWithKey(5);
  // All three entries with k = 5 count as equal to the key, so the cursor passes them and lands on
  // 9/5.
  int seek = op(OP_MoveGt, 0, 0, 1);
  op(OP_IdxRowid, 0, 3);
  op(OP_ResultRow, 3, 1);
  brimla3VdbeJumpHere(v, seek);
  op(OP_Halt);
  EXPECT_EQ(run(4, 1), (std::vector<std::string>{"i:5"}));

  openWithKey(5);
  seek = op(OP_MoveGe, 0, 0, 1);
  // With P5 = 1 an equal prefix does not jump: 5/2, 5/3 and 5/4 are listed and 9/5 ends the loop.
  listWhile(OP_IdxGE, 1, seek);  // stops at the first entry > 5
  EXPECT_EQ(run(4, 1), (std::vector<std::string>{"i:2", "i:3", "i:4"}));

  // IdxGE with P5 = 0 jumps on an equal prefix at once.
  openWithKey(5);
  seek = op(OP_MoveGe, 0, 0, 1);
  listWhile(OP_IdxGE, 0, seek);
  EXPECT_TRUE(run(4, 1).empty());

  // Backwards: MoveLt lands on the last entry below 5, MoveLe on the last 5.
  openWithKey(5);
  seek = op(OP_MoveLe, 0, 0, 1);
  op(OP_IdxRowid, 0, 3);
  op(OP_ResultRow, 3, 1);
  op(OP_MoveLt, 0, seek, 1);
  op(OP_IdxRowid, 0, 3);
  op(OP_ResultRow, 3, 1);
  brimla3VdbeJumpHere(v, seek);
  op(OP_Halt);
  EXPECT_EQ(run(4, 1), (std::vector<std::string>{"i:4", "i:1"}));

  // IdxLT with P5 = 1 keeps going through the equal prefix.
  openWithKey(5);
  seek = op(OP_Rewind, 0, 0);
  const int top = here();
  // The test jumps to the listing code for 1/1 and the three entries with k = 5; at 9/5 it falls
  // through to Halt.
  const int test = op(OP_IdxLT, 0, 0, 1);
  brimla3VdbeChangeP5(v, 1);
  op(OP_Halt);
  brimla3VdbeJumpHere(v, test);
  op(OP_IdxRowid, 0, 3);
  op(OP_ResultRow, 3, 1);
  op(OP_Next, 0, top);
  brimla3VdbeJumpHere(v, seek);
  op(OP_Halt);
  EXPECT_EQ(run(4, 1), (std::vector<std::string>{"i:1", "i:2", "i:3", "i:4"}));
}

TEST_F(VmIndexTest, FoundNotFoundAndIdxDelete) {
  for (int k : {5, 6}) {
    openWithKey(k);
    // A one-field key is found if some entry starts with it: 5 matches 5/2, while 6 matches
    // nothing.
    int found = op(OP_Found, 0, 0, 1);
    load(3, C::Text("absent"));
    op(OP_ResultRow, 3, 1);
    op(OP_Halt);
    brimla3VdbeJumpHere(v, found);
    load(3, C::Text("found"));
    op(OP_ResultRow, 3, 1);
    op(OP_Halt);
    EXPECT_EQ(run(4, 1), std::vector<std::string>{k == 5 ? "t:found" : "t:absent"});
  }

  // NotFound compares whole entries.
  for (int rowid : {3, 7}) {
    openWithKey(5);
    load(3, C::Int(rowid));
    // Register 2 still holds 5 from openWithKey, so only the rowid is loaded. Entry 5/7 must be
    // missing although other entries share its prefix.
    op(OP_MakeRecord, 2, 2, 1);
    const int notFound = op(OP_NotFound, 0, 0, 1);
    load(3, C::Text("present"));
    op(OP_ResultRow, 3, 1);
    op(OP_Halt);
    brimla3VdbeJumpHere(v, notFound);
    load(3, C::Text("missing"));
    op(OP_ResultRow, 3, 1);
    op(OP_Halt);
    EXPECT_EQ(run(4, 1), std::vector<std::string>{rowid == 3 ? "t:present" : "t:missing"});
  }

  // Deleting (5, 3) leaves 5/2 and 5/4; deleting a missing entry is no error.
  newProgram();
  op(OP_Transaction, 0, 1);
  opKey(OP_OpenWrite, 0, iIdx, 0, 1);
  for (int rowid : {3, 7}) {
    load(2, C::Int(5));
    load(3, C::Int(rowid));
    op(OP_MakeRecord, 2, 2, 1);
    op(OP_IdxDelete, 0, 1);
  }
  int rewind = op(OP_Rewind, 0, 0);
  int top = here();
  op(OP_IdxRowid, 0, 3);
  op(OP_ResultRow, 3, 1);
  op(OP_Next, 0, top);
  brimla3VdbeJumpHere(v, rewind);
  op(OP_Halt);
  EXPECT_EQ(run(4, 1), (std::vector<std::string>{"i:1", "i:2", "i:4", "i:5"}));
}

TEST_F(VmIndexTest, IsUniqueIgnoresTheRowItselfAndReportsTheConflict) {
  struct Case {
    int k;
    int rowid;
    const char *expect;
  } cases[] = {
      {1, 1, "t:unique"},  // the only entry with k=1 is the row itself
      {1, 8, "i:1"},       // another row holds k=1
      {7, 8, "t:unique"},  // no entry with k=7
      {9, 8, "i:5"},
  };
  for (const Case &c : cases) {
    newProgram();
    op(OP_Transaction, 0, 0);
    opKey(OP_OpenRead, 0, iIdx, 0, 1);
    load(2, C::Int(c.k));
    load(3, C::Int(c.rowid));
    op(OP_MakeRecord, 2, 2, 4);
    // The rowid gets its own register because IsUnique replaces it with the rowid of the
    // conflicting row.
    load(5, C::Int(c.rowid));
    // P3 is the rowid register and P4 the number of the record's register. A unique key jumps; for
    // 9 with rowid 8 the program falls through with 5, the rowid of entry 9/5.
    const int test = opInt(OP_IsUnique, 0, 0, 5, 4);
    op(OP_ResultRow, 5, 1);
    op(OP_Halt);
    brimla3VdbeJumpHere(v, test);
    load(5, C::Text("unique"));
    op(OP_ResultRow, 5, 1);
    op(OP_Halt);
    EXPECT_EQ(run(6, 1), std::vector<std::string>{c.expect}) << c.k << "/" << c.rowid;
  }
}

TEST_F(VmDbTest, PseudoTableHoldsOneRow) {
  newProgram();
  op(OP_OpenPseudo, 0);
  op(OP_SetNumColumns, 0, 2);
  for (int i = 0; i < 2; i++) {
    // The first text is longer than the second, so leftovers of the replaced row would be visible
    // in the result.
    load(1, C::Text(i ? "second" : std::string(40, 'f')));
    load(2, C::Int(i));
    op(OP_MakeRecord, 1, 2, 3);
    load(4, C::Int(100 + i));
    op(OP_Insert, 0, 3, 4);
    op(OP_Column, 0, 0, 5);
    op(OP_Rowid, 0, 6);
    op(OP_ResultRow, 5, 2);
  }
  // NullRow hides the row still held by the cursor: both its column and its rowid read as NULL.
  op(OP_NullRow, 0);
  op(OP_Column, 0, 0, 5);
  op(OP_Rowid, 0, 6);
  op(OP_ResultRow, 5, 2);
  op(OP_Halt);
  EXPECT_EQ(run(7, 1), (std::vector<std::string>{"t:" + std::string(40, 'f') + "|i:100",
                                                 "t:second|i:101", "n:NULL|n:NULL"}));
}

// An ephemeral index sorts its keys; an ephemeral table keeps rowid order.
TEST_F(VmDbTest, EphemeralIndexSortsAndTableStores) {
  newProgram();
  opKey(OP_OpenEphemeral, 0, 1, 0, 1);
  opInt(OP_OpenEphemeral, 1, 1, 0, 0);
  // The repeated apple yields an identical index key, so the index lists three entries while the
  // table keeps four rows.
  for (const char *z : {"pear", "apple", "fig", "apple"}) {
    load(1, C::Text(z));
    op(OP_MakeRecord, 1, 1, 2);
    op(OP_IdxInsert, 0, 2);
    op(OP_NewRowid, 1, 3);
    op(OP_Insert, 1, 2, 3);
  }
  // The last argument of scan decides whether the rowid is put in front of the columns.
  scan(0, 1, 4, false);
  scan(1, 1, 4, true);
  op(OP_Halt);
  EXPECT_EQ(run(6, 2), (std::vector<std::string>{"t:apple", "t:fig", "t:pear", "i:1|t:pear",
                                                 "i:2|t:apple", "i:3|t:fig",
                                                 "i:4|t:apple"}));
}

TEST_F(VmDbTest, RowDataSequenceAndDeleteWithHookAndCounts) {
  const int iRoot = makeTable(3);
  struct Hook {
    std::vector<std::string> calls;
    static void fn(void *p, int opc, const char *zDb, const char *zTab, brimla3_int64 rowid) {
      static_cast<Hook *>(p)->calls.push_back(std::to_string(opc) + " " + zDb + "." + zTab +
                                              " " + std::to_string(rowid));
    }
  } hook;
  db.xUpdateCallback = Hook::fn;
  db.pUpdateArg = &hook;
  newProgram();
  brimla3VdbeCountChanges(v);
  op(OP_Transaction, 0, 1);
  opInt(OP_OpenWrite, 0, iRoot, 0, 1);
  load(1, C::Int(2));
  // Rowid 2 exists, so this falls through and leaves the cursor on the row that RowData and Delete
  // use.
  op(OP_NotExists, 0, 0, 1);
  op(OP_RowData, 0, 2);
  // The counter belongs to the cursor and starts at 0, so two calls give 0 and 1.
  op(OP_Sequence, 0, 3);
  op(OP_Sequence, 0, 4);
  op(OP_ResultRow, 2, 3);
  opText(OP_Delete, 0, 1, 0, "t");
  load(5, C::Int(8));
  op(OP_MakeRecord, 5, 1, 6);
  load(7, C::Int(2));
  // The name in P4 is what the hook receives as the table.
  opText(OP_Insert, 0, 6, 7, "t");
  brimla3VdbeChangeP5(v, 0x01 | 0x02 | 0x04);
  op(OP_Halt);
  int rc;
  std::vector<std::string> got = run(8, 1, &rc);
  ASSERT_EQ(rc, BRIMLA_DONE) << errMsg();
  // Record of (20): header size 2, serial type 1, body 20.
  EXPECT_EQ(got, (std::vector<std::string>{std::string("b:\x02\x01\x14", 5) + "|i:0|i:1"}));
  // The hook runs once for the delete and once for the insert, in program order, and reports this
  // insert with code 23.
  EXPECT_EQ(hook.calls, (std::vector<std::string>{"9 main.t 2", "23 main.t 2"}));
  // The delete and the insert together count as two changes.
  EXPECT_EQ(db.changes, 2);
  EXPECT_EQ(db.lastRowid, 2);
  EXPECT_EQ(tableRows(iRoot, 1), (std::vector<std::string>{"i:1|i:10", "i:2|i:8", "i:3|i:30"}));
}

TEST_F(VmDbTest, TreeKindMismatchIsCorrupt) {
  const int iRoot = makeTable(1);
  newProgram();
  op(OP_Transaction, 0, 0);
  // No row is read afterwards, so the mismatch has to be detected while the cursor is being
  // opened.
  opKey(OP_OpenRead, 0, iRoot, 0, 1);  // a table opened as an index
  op(OP_Halt);
  int rc;
  run(2, 1, &rc);
  EXPECT_EQ(rc, BRIMLA_ERROR);
  EXPECT_EQ(brimla3VdbeResultCode(v), BRIMLA_CORRUPT);
}

TEST_F(VmDbTest, EmptyFileTableReadsAsEmpty) {
  newProgram();
  opInt(OP_OpenRead, 0, 1, 0, 5);  // no transaction, file has no pages
  // The target lies three instructions after Rewind, past the two that would report a row.
  // NewRowid on this cursor then gives 0.
  op(OP_Rewind, 0, here() + 3);
  load(1, C::Text("row"));
  op(OP_ResultRow, 1, 1);
  op(OP_NewRowid, 0, 1);
  op(OP_ResultRow, 1, 1);
  op(OP_Halt);
  EXPECT_EQ(run(2, 1), (std::vector<std::string>{"i:0"}));
}

}  // namespace
