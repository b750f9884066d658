// The opcode table of the register machine.
//
// One constexpr table gives, for every opcode number 0..142, its name (as the
// EXPLAIN listing prints it) and its property byte (which operands the loop
// pre-fetches as input and output registers). The numbers of the operator
// opcodes equal the parser's token codes for the same operators, so the
// expression compiler emits a binary operator's token code directly as its
// opcode: do not renumber.
#pragma once

#include <cstdint>

// Numbers the register machine's instructions and ties each number to a name and a set of operand
// properties. An opcode value doubles as the index of its row in kOpcodeInfo, and the two lookup
// functions check the range before they read that row. The link is by position alone, so
// enumerators and rows must change together: exchanging two numbers here without exchanging their
// rows still compiles, yet gives both opcodes the wrong name and operand handling. The table is
// constant, so lookups need no setup.
enum : uint8_t {
  OP_VNext = 1, OP_Column = 2, OP_SetCookie = 3, OP_Sequence = 4, OP_MoveGt = 5,
  OP_RowKey = 6, OP_SCopy = 7, OP_OpenWrite = 8, OP_If = 9, OP_VRowid = 10,
  OP_CollSeq = 11, OP_OpenRead = 12, OP_Expire = 13, OP_AutoCommit = 14,
  OP_IntegrityCk = 15, OP_Not = 16, OP_Sort = 17, OP_Copy = 18, OP_Trace = 19,
  OP_Function = 20, OP_IfNeg = 21, OP_Noop = 22, OP_Return = 23, OP_NewRowid = 24,
  OP_Variable = 25, OP_String = 26, OP_RealAffinity = 27, OP_VRename = 28,
  OP_ParseSchema = 29, OP_VOpen = 30, OP_Close = 31, OP_CreateIndex = 32,
  OP_IsUnique = 33, OP_NotFound = 34, OP_Int64 = 35, OP_MustBeInt = 36, OP_Halt = 37,
  OP_Rowid = 38, OP_IdxLT = 39, OP_AddImm = 40, OP_Statement = 41, OP_RowData = 42,
  OP_MemMax = 43, OP_NotExists = 44, OP_Gosub = 45, OP_Integer = 46, OP_Prev = 47,
  OP_VColumn = 48, OP_CreateTable = 49, OP_Last = 50, OP_IncrVacuum = 51,
  OP_IdxRowid = 52, OP_ResetCount = 53, OP_FifoWrite = 54, OP_ContextPush = 55,
  OP_DropTrigger = 56, OP_DropIndex = 57, OP_IdxGE = 58, OP_IdxDelete = 59, OP_Or = 60,
  OP_And = 61, OP_Vacuum = 62, OP_MoveLe = 63, OP_IfNot = 64, OP_IsNull = 65,
  // The comparisons from OP_Ne to OP_Ge carry 0x15, which is 0x10 + 0x04 + 0x01: the operands are
  // in P1 and P3 because P2 is taken by the jump target.
  OP_NotNull = 66, OP_Ne = 67, OP_Eq = 68, OP_Gt = 69, OP_Le = 70, OP_Lt = 71, OP_Ge = 72,
  // From OP_BitAnd to OP_Concat each row holds 0x2C, which is 0x20 + 0x08 + 0x04: inputs in P1 and
  // P2, result in P3.
  OP_DropTable = 73, OP_BitAnd = 74, OP_BitOr = 75, OP_ShiftLeft = 76,
  OP_ShiftRight = 77, OP_Add = 78, OP_Subtract = 79, OP_Multiply = 80, OP_Divide = 81,
  OP_Remainder = 82, OP_Concat = 83, OP_MakeRecord = 84, OP_ResultRow = 85,
  OP_Delete = 86, OP_BitNot = 87, OP_String8 = 88, OP_AggFinal = 89, OP_Goto = 90,
  OP_TableLock = 91, OP_FifoRead = 92, OP_Clear = 93, OP_MoveLt = 94,
  OP_VerifyCookie = 95, OP_AggStep = 96, OP_SetNumColumns = 97, OP_Transaction = 98,
  OP_VFilter = 99, OP_VDestroy = 100, OP_ContextPop = 101, OP_Next = 102,
  OP_IdxInsert = 103, OP_Insert = 104, OP_Destroy = 105, OP_ReadCookie = 106,
  OP_ForceInt = 107, OP_LoadAnalysis = 108, OP_Explain = 109, OP_OpenPseudo = 110,
  OP_OpenEphemeral = 111, OP_Null = 112, OP_Move = 113, OP_Blob = 114, OP_Rewind = 115,
  OP_MoveGe = 116, OP_VBegin = 117, OP_VUpdate = 118, OP_IfZero = 119, OP_VCreate = 120,
  // The NotUsed numbers still need rows, since the table is filled by position: dropping row 124
  // would move "Real" from 125 to 124 and shift every later opcode as well.
  OP_Found = 121, OP_IfPos = 122, OP_NullRow = 123, OP_NotUsed_124 = 124, OP_Real = 125,
  OP_NotUsed_126 = 126, OP_NotUsed_127 = 127, OP_NotUsed_128 = 128,
  OP_NotUsed_129 = 129, OP_NotUsed_130 = 130, OP_NotUsed_131 = 131,
  OP_NotUsed_132 = 132, OP_NotUsed_133 = 133, OP_NotUsed_134 = 134,
  OP_NotUsed_135 = 135, OP_NotUsed_136 = 136, OP_NotUsed_137 = 137,
  OP_ToText = 138, OP_ToBlob = 139, OP_ToNumeric = 140, OP_ToInt = 141, OP_ToReal = 142,
};

// Sizes the table, so a new highest opcode needs both a larger value here and a new row. An extra
// row alone does not compile; a missing one is filled with a null name and zero properties.
constexpr int OP_MAX = 142;  // highest opcode number

// Property bits of an opcode.
enum : uint8_t {
  // The handlers of OP_VNext, OP_VFilter and OP_IncrVacuum jump by storing P2 - 1 in the program
  // counter, so a P2 of 10 stores 9. No row combines this bit with one that makes P2 a register.
  OPFLG_JUMP = 0x01,      // may jump to P2
  // An instruction that fails early therefore leaves NULL in P2, not an old value: OP_Destroy
  // stores its result only after the drop has succeeded.
  OPFLG_OUT2_PRERELEASE = 0x02,  // output register P2 is set to NULL before running
  // Without this bit P1 can be something other than a register, such as the cursor slot of
  // OP_VNext or the database index of OP_Transaction.
  OPFLG_IN1 = 0x04,       // P1 is an input register
  OPFLG_IN2 = 0x08,       // P2 is an input register
  OPFLG_IN3 = 0x10,       // P3 is an input register
  // Set only as part of 0x2C. OP_VColumn also writes P3, but its row is 0 and its handler fills
  // the register itself.
  OPFLG_OUT3 = 0x20,      // P3 is an output register
};

struct OpcodeInfo {
  const char *zName;
  // OR of OPFLG bits, written as plain hex in the table, so renumbering a flag means rewriting the
  // rows. Zero does not mean that no register is used: OP_IntegrityCk has 0, and its handler reads
  // P3 and the registers from P1 on directly.
  uint8_t props;
};

// Indexed by opcode number; entry 0 is unused and prints "?".
inline constexpr OpcodeInfo kOpcodeInfo[OP_MAX + 1] = {
    {"?", 0},                 {"VNext", 0x01},         {"Column", 0},
    {"SetCookie", 0x10},      {"Sequence", 0x02},      {"MoveGt", 0x11},
    {"RowKey", 0x02},         {"SCopy", 0},            {"OpenWrite", 0},
    {"If", 0x05},             {"VRowid", 0x02},        {"CollSeq", 0},
    {"OpenRead", 0},          {"Expire", 0},           {"AutoCommit", 0},
    {"IntegrityCk", 0},       {"Not", 0x04},           {"Sort", 0x01},
    {"Copy", 0},              {"Trace", 0},            {"Function", 0},
    {"IfNeg", 0x05},          {"Noop", 0},             {"Return", 0},
    {"NewRowid", 0x02},       {"Variable", 0x02},      {"String", 0x02},
    {"RealAffinity", 0x04},   {"VRename", 0},          {"ParseSchema", 0},
    {"VOpen", 0},             {"Close", 0},            {"CreateIndex", 0x02},
    {"IsUnique", 0x11},       {"NotFound", 0x11},      {"Int64", 0x02},
    {"MustBeInt", 0x05},      {"Halt", 0},             {"Rowid", 0x02},
    {"IdxLT", 0x11},          {"AddImm", 0x04},        {"Statement", 0},
    {"RowData", 0x02},        {"MemMax", 0x0C},        {"NotExists", 0x11},
    {"Gosub", 0x01},          {"Integer", 0x02},       {"Prev", 0x01},
    {"VColumn", 0},           {"CreateTable", 0x02},   {"Last", 0x01},
    {"IncrVacuum", 0x01},     {"IdxRowid", 0x02},      {"ResetCount", 0},
    {"FifoWrite", 0x04},      {"ContextPush", 0},      {"DropTrigger", 0},
    {"DropIndex", 0},         {"IdxGE", 0x11},         {"IdxDelete", 0x08},
    {"Or", 0x2C},             {"And", 0x2C},           {"Vacuum", 0},
    {"MoveLe", 0x11},         {"IfNot", 0x05},         {"IsNull", 0x05},
    {"NotNull", 0x05},        {"Ne", 0x15},            {"Eq", 0x15},
    {"Gt", 0x15},             {"Le", 0x15},            {"Lt", 0x15},
    {"Ge", 0x15},             {"DropTable", 0},        {"BitAnd", 0x2C},
    {"BitOr", 0x2C},          {"ShiftLeft", 0x2C},     {"ShiftRight", 0x2C},
    {"Add", 0x2C},            {"Subtract", 0x2C},      {"Multiply", 0x2C},
    {"Divide", 0x2C},         {"Remainder", 0x2C},     {"Concat", 0x2C},
    {"MakeRecord", 0},        {"ResultRow", 0},        {"Delete", 0},
    {"BitNot", 0x04},         {"String8", 0x02},       {"AggFinal", 0},
    {"Goto", 0x01},           {"TableLock", 0},        {"FifoRead", 0x01},
    {"Clear", 0},             {"MoveLt", 0x11},        {"VerifyCookie", 0},
    {"AggStep", 0},           {"SetNumColumns", 0},    {"Transaction", 0},
    {"VFilter", 0x01},        {"VDestroy", 0},         {"ContextPop", 0},
    {"Next", 0x01},           {"IdxInsert", 0x08},     {"Insert", 0},
    {"Destroy", 0x02},        {"ReadCookie", 0x02},    {"ForceInt", 0x05},
    {"LoadAnalysis", 0},      {"Explain", 0},          {"OpenPseudo", 0},
    {"OpenEphemeral", 0},     {"Null", 0x02},          {"Move", 0},
    {"Blob", 0x02},           {"Rewind", 0x01},        {"MoveGe", 0x11},
    {"VBegin", 0},            {"VUpdate", 0},          {"IfZero", 0x05},
    {"VCreate", 0},           {"Found", 0x11},         {"IfPos", 0x05},
    {"NullRow", 0},           {"NotUsed_124", 0},      {"Real", 0x02},
    {"NotUsed_126", 0},       {"NotUsed_127", 0},      {"NotUsed_128", 0},
    {"NotUsed_129", 0},       {"NotUsed_130", 0},      {"NotUsed_131", 0},
    {"NotUsed_132", 0},       {"NotUsed_133", 0},      {"NotUsed_134", 0},
    {"NotUsed_135", 0},       {"NotUsed_136", 0},      {"NotUsed_137", 0},
    {"ToText", 0x04},         {"ToBlob", 0x04},        {"ToNumeric", 0x04},
    {"ToInt", 0x04},          {"ToReal", 0x04},
};

static_assert(sizeof(kOpcodeInfo) / sizeof(kOpcodeInfo[0]) == OP_MAX + 1);

// Name of an opcode for listings; "?" for 0 and for numbers out of range.
inline const char *brimla3OpcodeName(int op) {
  // Taking op as int lets the test see the full value: 257 yields "?", whereas narrowed to uint8_t
  // it would become 1 and print "VNext".
  return (op > 0 && op <= OP_MAX) ? kOpcodeInfo[op].zName : "?";
}

inline uint8_t brimla3OpcodeProps(int op) {
  // The fallback of 0 claims no jump and no register operands, so testing any OPFLG bit on an
  // unknown opcode gives false.
  return (op > 0 && op <= OP_MAX) ? kOpcodeInfo[op].props : 0;
}
