// The core scalar functions, called through a real function context.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fake_loader.h"
#include "func/func.h"
#include "func/func_int.h"
#include "func_harness.h"
#include "util/ctype.h"

namespace {

// Checks the scalar functions against tables of coded arguments and expected renderings, and the
// built-in registration tables against fixed signatures. RunTable passes its cases to RunCase,
// which decodes the arguments with MakeArg, sets up a function context by hand, makes the call and
// renders the result. Tests that need a connection, several calls on one harness or a look at size
// limits use FuncHarness::Call instead. The loader test also reads the global record kept by the
// fake loader, which persists between calls.
typedef void (*ScalarFn)(brimla3_context *, int, brimla3_value **);

// ASCII case-insensitive comparison, as NOCASE does.
int NocaseCompare(void *, int n1, const void *z1, int n2, const void *z2) {
  int n = n1 < n2 ? n1 : n2;
  int r = brimla3StrNICmp((const char *)z1, (const char *)z2, n);
  return r ? r : n1 - n2;
}
// Not const, because RunTable and RunCase take a plain CollSeq pointer.
CollSeq gNocase = {(char *)"NOCASE", BRIMLA_UTF8, COLL_NOCASE, nullptr, NocaseCompare, nullptr};

// One call of a scalar built from text/number/NULL arguments, rendered with
// FuncResultString. Arguments are written "i:5", "r:2.5", "t:abc", "x:01FF"
// (blob from hex) or "NULL".
struct ScalarCase {
  ScalarFn fn;
  // Becomes the function's pUserData pointer and selects a variant: 0 for min and 1 for max, or
  // for trim 1 for the left end, 2 for the right and 3 for both.
  intptr_t userData;
  std::vector<std::string> args;
  std::string expected;
};

// The returned Value belongs to the harness and is valid only as long as h lives.
Value *MakeArg(FuncHarness &h, const std::string &code) {
  if (code == "NULL") return h.Null();
  // Needs at least the two-character prefix: "t:" gives an empty body, but a shorter code makes
  // substr throw std::out_of_range.
  std::string body = code.substr(2);
  switch (code[0]) {
    case 'i': return h.Int(std::stoll(body));
    case 'r': return h.Real(std::stod(body));
    case 't': return h.Text(body);
    case 'x': {
      std::string bytes;
      // Takes two digits at a time, so "01FF" becomes the bytes 01 and FF; a single digit left at
      // the end is ignored.
      for (size_t i = 0; i + 1 < body.size(); i += 2) {
        bytes += (char)std::stoi(body.substr(i, 2), nullptr, 16);
      }
      return h.Blob(bytes);
    }
  }
  // Marks the test as failed but does not stop it; the NULL below lets the remaining cases run.
  ADD_FAILURE() << "bad argument code " << code;
  return h.Null();
}

// Sets up the context itself because FuncHarness::Call takes an initializer_list, which cannot be
// made from a vector filled at run time. The harness is new for each case, so no result or
// argument carries over.
std::string RunCase(const ScalarCase &c, CollSeq *pColl = nullptr) {
  FuncHarness h;
  std::vector<Value *> argv;
  for (const std::string &a : c.args) argv.push_back(MakeArg(h, a));
  // A callback that returns without setting a result must read as SQL NULL.
  brimla3ValueSetNull(h.result());
  FunctionDef def{};
  def.pUserData = (void *)c.userData;
  FunctionContext ctx;
  // Clears the fields not assigned below, above all isError, which is read after the call.
  memset(&ctx, 0, sizeof ctx);
  ctx.pFunc = &def;
  ctx.pOut = h.result();
  ctx.pColl = pColl;
  c.fn(&ctx, (int)argv.size(), argv.data());
  // The error has to be caught here: this path never sets the harness's own error code, so
  // FuncResultString would render the message as an ordinary text, "t:integer overflow" instead of
  // "error:integer overflow".
  if (ctx.isError) {
    return "error:" + std::string((const char *)brimla3_value_text(h.result()));
  }
  return FuncResultString(h);
}

void RunTable(const std::vector<ScalarCase> &cases, CollSeq *pColl = nullptr) {
  for (const ScalarCase &c : cases) {
    std::string args;
    for (const std::string &a : c.args) args += a + " ";
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(c.expected, RunCase(c, pColl)) << "arguments: " << args;
  }
}

// A negative start counts from the end and may fall before the text, where the window still uses
// up length. For "hello" with -7 and 3 it starts at index 5 - 7 = -2 and covers -2, -1 and 0,
// which leaves "h"; with length 1 it covers only -2 and gives "". Start 0 acts like 1. A negative
// length runs to the end of a text but gives an empty blob. Two arguments of 2147483647 add up to
// more than a 32-bit int holds.
TEST(FuncCore, Substr) {
  ScalarFn f = brimla3FuncSubstr;
  RunTable({
      {f, 0, {"t:hello", "i:2", "i:3"}, "t:ell"},
      {f, 0, {"t:hello", "i:0", "i:2"}, "t:he"},
      {f, 0, {"t:hello", "i:-3"}, "t:llo"},
      {f, 0, {"t:hello", "i:-7", "i:3"}, "t:h"},
      {f, 0, {"t:hello", "i:-7", "i:1"}, "t:"},  // window wholly before the text
      {f, 0, {"t:hello", "i:2", "i:-1"}, "t:ello"},
      {f, 0, {"t:hello", "i:6"}, "t:"},
      {f, 0, {"t:hello", "i:2147483647", "i:2147483647"}, "t:"},
      {f, 0, {"t:h\xC3\xA4x\xC3\xB6", "i:2", "i:1"}, "t:\xC3\xA4"},  // characters, not bytes
      {f, 0, {"t:h\xC3\xA4x\xC3\xB6", "i:-2"}, "t:x\xC3\xB6"},
      {f, 0, {"i:12345", "i:2", "i:2"}, "t:23"},
      // Invalid UTF-8: a stray continuation byte stays with the character
      // before it, as length() counts.
      {f, 0, {"t:a\x80" "bc", "i:2", "i:1"}, "t:b"},
      {f, 0, {"t:a\x80" "bc", "i:-3"}, "t:a\x80" "bc"},
      {f, 0, {"x:0102030405", "i:2", "i:2"}, "b:0203"},  // bytes of a blob
      {f, 0, {"x:0102030405", "i:-2"}, "b:0405"},
      {f, 0, {"x:0102030405", "i:2", "i:-1"}, "b:"},  // negative length: empty blob
      {f, 0, {"x:", "i:1"}, "b:"},
      {f, 0, {"NULL", "i:1"}, "NULL"},
  });
}

// Length counts characters in a text but bytes in a blob: 68 C3 A4 78 is three characters of UTF-8
// yet has length 4 as a blob. Numbers are measured by their text, so -12345 has length 6. Abs has
// to refuse the smallest 64-bit integer because its positive counterpart does not exist.
TEST(FuncCore, LengthAbsTypeof) {
  RunTable({
      {brimla3FuncLength, 0, {"t:h\xC3\xA4x"}, "i:3"},
      {brimla3FuncLength, 0, {"t:a\x80" "bc"}, "i:3"},
      {brimla3FuncLength, 0, {"x:68C3A478"}, "i:4"},
      {brimla3FuncLength, 0, {"i:-12345"}, "i:6"},
      {brimla3FuncLength, 0, {"r:1.5"}, "i:3"},
      {brimla3FuncLength, 0, {"NULL"}, "NULL"},
      {brimla3FuncAbs, 0, {"i:-5"}, "i:5"},
      {brimla3FuncAbs, 0, {"i:-9223372036854775808"}, "error:integer overflow"},
      {brimla3FuncAbs, 0, {"i:9223372036854775807"}, "i:9223372036854775807"},
      {brimla3FuncAbs, 0, {"t:-2.5"}, "r:2.5"},
      {brimla3FuncAbs, 0, {"r:-0.25"}, "r:0.25"},
      {brimla3FuncAbs, 0, {"NULL"}, "NULL"},
      {brimla3FuncTypeof, 0, {"i:1"}, "t:integer"},
      {brimla3FuncTypeof, 0, {"r:1"}, "t:real"},
      {brimla3FuncTypeof, 0, {"t:1"}, "t:text"},
      {brimla3FuncTypeof, 0, {"x:01"}, "t:blob"},
      {brimla3FuncTypeof, 0, {"NULL"}, "t:null"},
  });
}

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3, where rounding to even would give 2
// and -2. The result is a real even for an integer argument, and a NULL in either argument gives
// NULL.
TEST(FuncCore, Round) {
  ScalarFn f = brimla3FuncRound;
  RunTable({
      {f, 0, {"r:2.5"}, "r:3"},
      {f, 0, {"r:-2.5"}, "r:-3"},
      {f, 0, {"r:0.5"}, "r:1"},
      {f, 0, {"r:1.23456", "i:2"}, "r:1.23"},
      {f, 0, {"r:1234.5678", "i:-2"}, "r:1235"},  // negative digits count as 0
      {f, 0, {"i:1", "i:40"}, "r:1"},              // at most 30 decimals
      {f, 0, {"t:2.49"}, "r:2"},
      {f, 0, {"NULL"}, "NULL"},
      {f, 0, {"r:1.5", "NULL"}, "NULL"},
  });
}

// Case changes touch ASCII letters only; the bytes C3 A4 and C3 84 pass through unchanged. NULL
// differs by function: upper keeps it, hex returns an empty text and quote the text NULL. Quote
// hands numbers back with their own type, hence "r:1.5" and not "t:1.5".
TEST(FuncCore, CaseHexQuote) {
  RunTable({
      {brimla3FuncUpper, 0, {"t:aBc \xC3\xA4z"}, "t:ABC \xC3\xA4Z"},
      {brimla3FuncLower, 0, {"t:AbC \xC3\x84Z"}, "t:abc \xC3\x84z"},
      {brimla3FuncUpper, 0, {"i:12"}, "t:12"},
      {brimla3FuncUpper, 0, {"NULL"}, "NULL"},
      {brimla3FuncHex, 0, {"t:abc"}, "t:616263"},
      {brimla3FuncHex, 0, {"x:01FF"}, "t:01FF"},
      {brimla3FuncHex, 0, {"t:\xC3\xA4"}, "t:C3A4"},  // UTF-8 bytes of a text
      {brimla3FuncHex, 0, {"i:255"}, "t:323535"},     // a number's text
      {brimla3FuncHex, 0, {"NULL"}, "t:"},
      {brimla3FuncQuote, 0, {"t:it's"}, "t:'it''s'"},
      {brimla3FuncQuote, 0, {"t:"}, "t:''"},
      {brimla3FuncQuote, 0, {"x:01FF"}, "t:X'01FF'"},
      {brimla3FuncQuote, 0, {"x:"}, "t:X''"},
      {brimla3FuncQuote, 0, {"r:1.5"}, "r:1.5"},
      {brimla3FuncQuote, 0, {"i:-7"}, "i:-7"},
      {brimla3FuncQuote, 0, {"NULL"}, "t:NULL"},
  });
}

// Matches do not overlap and inserted text is not searched again: "aaaa" with "aa" to "b" gives
// "bb". An empty search text gives NULL. The second argument of trim is a set of characters, not a
// sequence, so "zyx" strips all of "xyzzyx", and an empty set strips nothing.
TEST(FuncCore, ReplaceAndTrim) {
  RunTable({
      {brimla3FuncReplace, 0, {"t:aaa", "t:a", "t:bb"}, "t:bbbbbb"},
      {brimla3FuncReplace, 0, {"t:aaaa", "t:aa", "t:b"}, "t:bb"},
      {brimla3FuncReplace, 0, {"t:abcabc", "t:bc", "t:"}, "t:aa"},
      {brimla3FuncReplace, 0, {"t:abc", "t:abcd", "t:x"}, "t:abc"},
      {brimla3FuncReplace, 0, {"t:xabx", "t:x", "t:\xC3\xA4"}, "t:\xC3\xA4" "ab\xC3\xA4"},
      {brimla3FuncReplace, 0, {"i:123", "i:2", "i:9"}, "t:193"},
      {brimla3FuncReplace, 0, {"t:abc", "t:", "t:x"}, "NULL"},
      {brimla3FuncReplace, 0, {"t:abc", "NULL", "t:x"}, "NULL"},
      {brimla3FuncReplace, 0, {"t:abc", "t:b", "NULL"}, "NULL"},
      {brimla3FuncReplace, 0, {"NULL", "t:b", "t:x"}, "NULL"},
      {brimla3FuncTrim, 3, {"t:  x  "}, "t:x"},
      {brimla3FuncTrim, 1, {"t:  x  "}, "t:x  "},
      {brimla3FuncTrim, 2, {"t:  x  "}, "t:  x"},
      {brimla3FuncTrim, 1, {"t:xxyx", "t:x"}, "t:yx"},
      {brimla3FuncTrim, 2, {"t:xxyx", "t:x"}, "t:xxy"},
      {brimla3FuncTrim, 3, {"t:xyzzyx", "t:zyx"}, "t:"},
      {brimla3FuncTrim, 3, {"t:abc", "t:"}, "t:abc"},
      {brimla3FuncTrim, 3, {"t:\xC3\xA4x\xC3\xA4", "t:\xC3\xA4"}, "t:x"},
      // A set character only matches as a whole: the lone byte C3 is not
      // taken off the end of "xä".
      {brimla3FuncTrim, 2, {"t:x\xC3\xA4", "t:\xC3"}, "t:x\xC3\xA4"},
      {brimla3FuncTrim, 3, {"i:5"}, "t:5"},
      {brimla3FuncTrim, 3, {"t:abc", "NULL"}, "NULL"},
      {brimla3FuncTrim, 3, {"NULL"}, "NULL"},
  });
}

// The scalar forms differ from the aggregates: one NULL argument makes the result NULL instead of
// being skipped, and min returns the last of equal values where the aggregate keeps the first.
// Nullif compares its arguments but returns the first one unchanged.
TEST(FuncCore, MinMaxNullifCoalesce) {
  RunTable({
      {brimla3FuncMinMax, 1, {"i:1", "i:2", "NULL"}, "NULL"},
      {brimla3FuncMinMax, 1, {"t:a", "t:B"}, "t:a"},  // BINARY: 'a' > 'B'
      {brimla3FuncMinMax, 0, {"t:a", "t:B"}, "t:B"},
      {brimla3FuncMinMax, 0, {"i:1", "r:1.0"}, "r:1"},  // min: the last of equals
      {brimla3FuncMinMax, 1, {"i:1", "r:1.0"}, "i:1"},  // max: the first of equals
      {brimla3FuncMinMax, 0, {"x:00", "t:a", "i:3"}, "i:3"},
      {brimla3FuncMinMax, 1, {"i:3", "x:00", "t:a"}, "b:00"},
      {brimla3FuncNullif, 0, {"i:1", "i:1"}, "NULL"},
      {brimla3FuncNullif, 0, {"i:1", "i:2"}, "i:1"},
      {brimla3FuncNullif, 0, {"t:a", "t:A"}, "t:a"},
      {brimla3FuncNullif, 0, {"NULL", "i:1"}, "NULL"},
      {brimla3FuncIfnull, 0, {"NULL", "NULL", "i:3", "i:4"}, "i:3"},
      {brimla3FuncIfnull, 0, {"NULL", "NULL"}, "NULL"},
      {brimla3FuncIfnull, 0, {"t:", "i:1"}, "t:"},
  });
  // With the NOCASE sequence the compiler hands over.
  RunTable({
      {brimla3FuncMinMax, 1, {"t:a", "t:B"}, "t:B"},
      {brimla3FuncMinMax, 0, {"t:b", "t:A"}, "t:A"},
      {brimla3FuncNullif, 0, {"t:a", "t:A"}, "NULL"},
  }, &gNocase);
}

TEST(FuncCore, RandomValues) {
  FuncHarness h;
  h.Call(brimla3FuncRandom, {});
  ASSERT_EQ(BRIMLA_INTEGER, h.type());
  // Copied out now, because the next Call overwrites the same result Value.
  int64_t first = h.asInt();
  h.Call(brimla3FuncRandom, {});
  EXPECT_NE(first, h.asInt());

  struct {
    int64_t n;
    // Lengths below 1 are raised to 1, and 1000000001 is one past the largest size allowed.
    int bytes;  // -1: too big
  } blobCases[] = {{0, 1}, {-5, 1}, {1, 1}, {16, 16}, {1000000001, -1}};
  for (const auto &c : blobCases) {
    h.Call(brimla3FuncRandomBlob, {h.Int(c.n)});
    if (c.bytes < 0) {
      EXPECT_TRUE(h.tooBig()) << c.n;
      // A result over the limit has no blob content to check.
      continue;
    }
    EXPECT_EQ(BRIMLA_BLOB, h.type()) << c.n;
    EXPECT_EQ(c.bytes, (int)h.asBlob().size()) << c.n;
  }
}

TEST(FuncCore, ZeroBlobAndSizeLimits) {
  FuncHarness h;
  h.Call(brimla3FuncZeroBlob, {h.Int(3)});
  // Reading the blob yields real zero bytes, although the function only sets a length.
  EXPECT_EQ(std::string(3, '\0'), h.asBlob());
  h.Call(brimla3FuncZeroBlob, {h.Int(-1)});
  EXPECT_EQ(BRIMLA_BLOB, h.type());
  EXPECT_EQ(0, brimla3_value_bytes(h.result()));
  // The largest allowed zero blob is kept as a count, not allocated.
  h.Call(brimla3FuncZeroBlob, {h.Int(1000000000)});
  EXPECT_FALSE(h.tooBig());
  // Asks for the length only; asBlob() would copy a billion bytes into a string.
  EXPECT_EQ(1000000000, brimla3_value_bytes(h.result()));
  h.Call(brimla3FuncZeroBlob, {h.Int(1000000001)});
  EXPECT_TRUE(h.tooBig());

  // hex and quote of a huge zero blob are refused before its bytes exist.
  Value *pHuge = h.ZeroBlob(500000000);
  // Two hex digits per byte make 1,000,000,000 characters, which hex already refuses; quote adds
  // three more for X and the two quote marks.
  h.Call(brimla3FuncHex, {pHuge});
  EXPECT_TRUE(h.tooBig());
  h.Call(brimla3FuncQuote, {pHuge});
  EXPECT_TRUE(h.tooBig());
  // Checked after both calls, so it holds for hex and quote alike.
  EXPECT_TRUE(pHuge->flags & Value::ZeroTail) << "the argument was materialised";

  // replace() knows its output size before allocating: a million
  // replacements of 1000 bytes reach the limit and are refused at once.
  h.Call(brimla3FuncReplace,
         {h.Text(std::string(1000000, 'a')), h.Text("a"), h.Text(std::string(1000, 'b'))});
  EXPECT_TRUE(h.tooBig());
  // The bound leaves ample room for the 1,000,000-byte source text but is a tenth of the
  // 1,000,000,000 bytes the output would take.
  EXPECT_LT(brimla3_memory_highwater(0), 100000000) << "a huge buffer was allocated";
}

TEST(FuncCore, ConnectionCounters) {
  FuncHarness h;
  Connection &db = h.db();
  // Larger than 32 bits can hold, so a rowid narrowed to int on the way would show up.
  db.lastRowid = 9000000000LL;
  db.changes = 3;
  db.totalChanges = 17;
  // These functions find their connection through the user data pointer, which matches the "db"
  // rows in RegistrationOrder.
  h.Call(brimla3FuncLastInsertRowid, {}, &db);
  EXPECT_EQ(9000000000LL, h.asInt());
  h.Call(brimla3FuncChanges, {}, &db);
  EXPECT_EQ(3, h.asInt());
  h.Call(brimla3FuncTotalChanges, {}, &db);
  EXPECT_EQ(17, h.asInt());
  h.Call(brimla3FuncVersion, {});
  EXPECT_EQ("t:3.5.6", FuncResultString(h));
}

TEST(FuncCore, LoadExtensionForwardsToTheLoader) {
  FuncHarness h;
  // The record is a global that outlives a test, so it is reset before its fields are compared.
  gFakeLoaderCall = FakeLoaderCall();
  h.Call(brimla3FuncLoadExtension, {h.Text("libext.so"), h.Text("my_init")}, &h.db());
  EXPECT_EQ("NULL", FuncResultString(h));
  EXPECT_EQ(&h.db(), gFakeLoaderCall.db);
  EXPECT_EQ("libext.so", gFakeLoaderCall.file);
  EXPECT_EQ("my_init", gFakeLoaderCall.proc);

  h.Call(brimla3FuncLoadExtension, {h.Text("libext.so")}, &h.db());
  // The one-argument form passes a null entry point, which the fake loader records as "(default)".
  EXPECT_EQ("(default)", gFakeLoaderCall.proc);

  h.Call(brimla3FuncLoadExtension, {h.Text("missing.so")}, &h.db());
  // The fake fails on the "missing" prefix, and its message must come back as the error text of
  // the SQL function.
  EXPECT_EQ("error:OsError 2", FuncResultString(h));

  // A NULL file name must give NULL without reaching the loader; the result alone could not show
  // that, since a successful load also gives NULL.
  int before = gFakeLoaderCall.count;
  h.Call(brimla3FuncLoadExtension, {h.Null()}, &h.db());
  EXPECT_EQ("NULL", FuncResultString(h));
  EXPECT_EQ(before, gFakeLoaderCall.count);
}

// The registration order is what the function lookup sees: check it row by
// row against the published order (name/arguments/user data/collation).
std::string TableSignature(const BuiltinFunction *a, int n) {
  std::string s;
  for (int i = 0; i < n; i++) {
    // Writes name/arguments/user data, then "/coll" if a collation is needed and "/none" if the
    // row has neither a function nor a step, as in "min/0/0/coll/none ". The two special user data
    // values are written as words, so the expected strings do not depend on their numbers. The
    // space after each row means the expected strings end in one too.
    s += std::string(a[i].zName) + "/" + std::to_string(a[i].nArg) + "/" +
         (a[i].userData == FUNC_USER_CONNECTION ? std::string("db")
          : a[i].userData == FUNC_USER_VFS      ? std::string("vfs")
                                                : std::to_string(a[i].userData)) +
         (a[i].needCollSeq ? "/coll" : "") +
         (!a[i].xFunc && !a[i].xStep ? "/none" : "") + " ";
  }
  return s;
}

// Adding, removing or moving a row in a built-in table changes its signature, so the string here
// must change with it. Min, max and coalesce have rows without callbacks for the argument counts
// they do not accept.
TEST(FuncTables, RegistrationOrder) {
  EXPECT_EQ(
      "min/-1/0/coll min/0/0/coll/none max/-1/1/coll max/0/1/coll/none typeof/1/0 length/1/0 "
      "substr/2/0 substr/3/0 abs/1/0 round/1/0 round/2/0 upper/1/0 lower/1/0 coalesce/-1/0 "
      "coalesce/0/0/none coalesce/1/0/none hex/1/0 ifnull/2/0/coll random/-1/0 randomblob/1/0 "
      "nullif/2/0/coll brimla_version/0/0 quote/1/0 last_insert_rowid/0/db changes/0/db "
      "total_changes/0/db replace/3/0 ltrim/1/1 ltrim/2/1 rtrim/1/2 rtrim/2/2 trim/1/3 "
      "trim/2/3 zeroblob/1/0 load_extension/1/db load_extension/2/db ",
      TableSignature(brimla3BuiltinScalars, brimla3BuiltinScalarCount));
  EXPECT_EQ(
      "min/1/0/coll max/1/1/coll sum/1/0 total/1/0 avg/1/0 count/0/0 count/1/0 "
      "group_concat/1/0 group_concat/2/0 ",
      TableSignature(brimla3BuiltinAggregates, brimla3BuiltinAggregateCount));
  EXPECT_EQ(
      "julianday/-1/vfs date/-1/vfs time/-1/vfs datetime/-1/vfs strftime/-1/vfs "
      "current_time/0/vfs current_timestamp/0/vfs current_date/0/vfs ",
      TableSignature(brimla3BuiltinDateFuncs, brimla3BuiltinDateFuncCount));
  // The signature cannot show this: "/none" appears only when function and step are both missing,
  // so a row with a step but no final would look complete.
  for (int i = 0; i < brimla3BuiltinAggregateCount; i++) {
    EXPECT_TRUE(brimla3BuiltinAggregates[i].xStep && brimla3BuiltinAggregates[i].xFinal);
    EXPECT_FALSE(brimla3BuiltinAggregates[i].xFunc);
  }
}

}  // namespace
