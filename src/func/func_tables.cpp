// The registration tables of the built-in functions, in registration order.
//
// The order is part of the behaviour: definitions of one name are looked up
// in registration order, and the rows without callbacks (min/max/coalesce
// with 0 arguments, coalesce with 1) exist only to turn such calls into a
// "wrong number of arguments" error at compile time.
#include "func/func.h"
#include "func/func_int.h"

// Small user-data numbers: min 0 / max 1; ltrim 1, rtrim 2, trim 3.
constexpr BuiltinFunction brimla3BuiltinScalars[] = {
    {"min", -1, 0, 1, brimla3FuncMinMax, nullptr, nullptr},
    {"min", 0, 0, 1, nullptr, nullptr, nullptr},
    {"max", -1, 1, 1, brimla3FuncMinMax, nullptr, nullptr},
    {"max", 0, 1, 1, nullptr, nullptr, nullptr},
    {"typeof", 1, 0, 0, brimla3FuncTypeof, nullptr, nullptr},
    {"length", 1, 0, 0, brimla3FuncLength, nullptr, nullptr},
    {"substr", 2, 0, 0, brimla3FuncSubstr, nullptr, nullptr},
    {"substr", 3, 0, 0, brimla3FuncSubstr, nullptr, nullptr},
    {"abs", 1, 0, 0, brimla3FuncAbs, nullptr, nullptr},
    {"round", 1, 0, 0, brimla3FuncRound, nullptr, nullptr},
    {"round", 2, 0, 0, brimla3FuncRound, nullptr, nullptr},
    {"upper", 1, 0, 0, brimla3FuncUpper, nullptr, nullptr},
    {"lower", 1, 0, 0, brimla3FuncLower, nullptr, nullptr},
    {"coalesce", -1, 0, 0, brimla3FuncIfnull, nullptr, nullptr},
    {"coalesce", 0, 0, 0, nullptr, nullptr, nullptr},
    {"coalesce", 1, 0, 0, nullptr, nullptr, nullptr},
    {"hex", 1, 0, 0, brimla3FuncHex, nullptr, nullptr},
    {"ifnull", 2, 0, 1, brimla3FuncIfnull, nullptr, nullptr},
    {"random", -1, 0, 0, brimla3FuncRandom, nullptr, nullptr},
    {"randomblob", 1, 0, 0, brimla3FuncRandomBlob, nullptr, nullptr},
    {"nullif", 2, 0, 1, brimla3FuncNullif, nullptr, nullptr},
    {"brimla_version", 0, 0, 0, brimla3FuncVersion, nullptr, nullptr},
    {"quote", 1, 0, 0, brimla3FuncQuote, nullptr, nullptr},
    {"last_insert_rowid", 0, FUNC_USER_CONNECTION, 0, brimla3FuncLastInsertRowid, nullptr, nullptr},
    {"changes", 0, FUNC_USER_CONNECTION, 0, brimla3FuncChanges, nullptr, nullptr},
    {"total_changes", 0, FUNC_USER_CONNECTION, 0, brimla3FuncTotalChanges, nullptr, nullptr},
    {"replace", 3, 0, 0, brimla3FuncReplace, nullptr, nullptr},
    {"ltrim", 1, 1, 0, brimla3FuncTrim, nullptr, nullptr},
    {"ltrim", 2, 1, 0, brimla3FuncTrim, nullptr, nullptr},
    {"rtrim", 1, 2, 0, brimla3FuncTrim, nullptr, nullptr},
    {"rtrim", 2, 2, 0, brimla3FuncTrim, nullptr, nullptr},
    {"trim", 1, 3, 0, brimla3FuncTrim, nullptr, nullptr},
    {"trim", 2, 3, 0, brimla3FuncTrim, nullptr, nullptr},
    {"zeroblob", 1, 0, 0, brimla3FuncZeroBlob, nullptr, nullptr},
    {"load_extension", 1, FUNC_USER_CONNECTION, 0, brimla3FuncLoadExtension, nullptr, nullptr},
    {"load_extension", 2, FUNC_USER_CONNECTION, 0, brimla3FuncLoadExtension, nullptr, nullptr},
};
// The size of the whole array divided by the size of one row gives the row count, so it follows
// the table when rows are added. registerRows receives only a pointer to the first row, where the
// length is lost, and relies on this number to stop.
constexpr int brimla3BuiltinScalarCount = sizeof brimla3BuiltinScalars / sizeof brimla3BuiltinScalars[0];
// Adding or dropping a row stops the build until this number is changed too. It checks only the
// count: two swapped rows still pass, though their order matters.
static_assert(brimla3BuiltinScalarCount == 36);

// Each row leaves the scalar callback null and gives a step and a final callback instead. The sum,
// total and avg rows share one step and differ only in the final callback, so a change to what
// that step accumulates affects all three. The third column tells the shared min/max callbacks
// apart: registerUserData turns 0 or 1 into the user-data pointer. The 1 in the fourth column
// makes registerRows set needCollSeq on that definition.
constexpr BuiltinFunction brimla3BuiltinAggregates[] = {
    {"min", 1, 0, 1, nullptr, brimla3AggMinMaxStep, brimla3AggMinMaxFinal},
    {"max", 1, 1, 1, nullptr, brimla3AggMinMaxStep, brimla3AggMinMaxFinal},
    {"sum", 1, 0, 0, nullptr, brimla3AggSumStep, brimla3AggSumFinal},
    {"total", 1, 0, 0, nullptr, brimla3AggSumStep, brimla3AggTotalFinal},
    {"avg", 1, 0, 0, nullptr, brimla3AggSumStep, brimla3AggAvgFinal},
    {"count", 0, 0, 0, nullptr, brimla3AggCountStep, brimla3AggCountFinal},
    {"count", 1, 0, 0, nullptr, brimla3AggCountStep, brimla3AggCountFinal},
    {"group_concat", 1, 0, 0, nullptr, brimla3AggGroupConcatStep, brimla3AggGroupConcatFinal},
    {"group_concat", 2, 0, 0, nullptr, brimla3AggGroupConcatStep, brimla3AggGroupConcatFinal},
};
// Computed here because the array's size is known only where its rows are visible;
// brimla3RegisterBuiltinFunctions passes it on as nRow.
constexpr int brimla3BuiltinAggregateCount =
    sizeof brimla3BuiltinAggregates / sizeof brimla3BuiltinAggregates[0];
// Seven names make nine rows, since count and group_concat take two each, one per accepted
// argument count.
static_assert(brimla3BuiltinAggregateCount == 9);

// FUNC_USER_VFS makes registerUserData hand over db->pVfs as it stands at registration, so the
// connection must have its Vfs before brimla3RegisterBuiltinFunctions runs. An argument count of
// -1 means a variable number, while the current_ names accept exactly none.
constexpr BuiltinFunction brimla3BuiltinDateFuncs[] = {
    {"julianday", -1, FUNC_USER_VFS, 0, brimla3FuncJulianday, nullptr, nullptr},
    {"date", -1, FUNC_USER_VFS, 0, brimla3FuncDate, nullptr, nullptr},
    {"time", -1, FUNC_USER_VFS, 0, brimla3FuncTime, nullptr, nullptr},
    {"datetime", -1, FUNC_USER_VFS, 0, brimla3FuncDatetime, nullptr, nullptr},
    {"strftime", -1, FUNC_USER_VFS, 0, brimla3FuncStrftime, nullptr, nullptr},
    {"current_time", 0, FUNC_USER_VFS, 0, brimla3FuncCurrentTime, nullptr, nullptr},
    {"current_timestamp", 0, FUNC_USER_VFS, 0, brimla3FuncCurrentTimestamp, nullptr, nullptr},
    {"current_date", 0, FUNC_USER_VFS, 0, brimla3FuncCurrentDate, nullptr, nullptr},
};
// Same division as for the other tables; the int result matches the loop counter in registerRows.
constexpr int brimla3BuiltinDateFuncCount =
    sizeof brimla3BuiltinDateFuncs / sizeof brimla3BuiltinDateFuncs[0];
// Five rows with variable arguments plus three without any make eight.
static_assert(brimla3BuiltinDateFuncCount == 8);
