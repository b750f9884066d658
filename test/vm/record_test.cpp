// Records: the byte format, round trips of every serial type, damaged
// records, and the comparison of index keys under a KeyInfo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/registry.h"
#include "btree/btree.h"
#include "os/os.h"
#include "util/mem.h"
#include "vm/record.h"
#include "vm/value.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A row of Values, released at the end of the test.
struct Row {
  std::vector<Value> v;
  // The vector gets its full size up front, so v.data() can be handed to brimla3VdbeRecordMake as
  // one array of fields in column order.
  explicit Row(int n) : v((size_t)n) {
    for (Value &x : v) brimla3ValueInit(&x, nullptr);
  }
  ~Row() {
    for (Value &x : v) brimla3ValueRelease(&x);
  }
  Value *operator[](int i) { return &v[(size_t)i]; }
  int size() const { return (int)v.size(); }
};

// The length is passed explicitly, so a NUL inside the string is kept. BRIMLA_TRANSIENT matters
// because callers pass temporaries, such as std::string(300, 't'), that are gone before the Value
// is used. The helper returns void because the ASSERT macros return from the function they stand
// in.
void setText(Value *p, const std::string &s) {
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(p, (int)s.size(), s.data(), BRIMLA_UTF8, BRIMLA_TRANSIENT));
}
// Encoding 0 in place of a text encoding makes the value a blob, which then gets an even serial
// type.
void setBlob(Value *p, const std::string &s) {
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(p, (int)s.size(), s.data(), 0, BRIMLA_TRANSIENT));
}

// Builds a record and returns the bytes that were really written. A trailing zero blob is not
// among them: its length comes back through pZero, or 0 when there is no such tail. zAff holds one
// affinity letter per field.
Bytes encode(Row &row, int fileFormat, const char *zAff = nullptr, int *pZero = nullptr) {
  Value out;
  brimla3ValueInit(&out, nullptr);
  int rc = brimla3VdbeRecordMake(nullptr, row.v.data(), row.size(), zAff, fileFormat,
                                 BRIMLA_UTF8, &out);
  EXPECT_EQ(BRIMLA_OK, rc);
  // The bytes belong to out, so they are copied before the release below.
  Bytes b(out.bytes, out.bytes + out.n);
  // With ZeroTail set, the integer member holds the number of zeros that follow the stored bytes.
  if (pZero) *pZero = (out.flags & Value::ZeroTail) ? (int)out.integer : 0;
  brimla3ValueRelease(&out);
  return b;
}

// Decodes field i of a record held in an exactly sized heap block, so that
// any read past the record is caught by the sanitizers.
int column(const Bytes &rec, int i, Value *p) {
  // One byte is allocated for an empty record, so that the decoder still gets a real pointer. The
  // memcpy is skipped then, because data() of an empty vector may be null.
  uint8_t *heap = (uint8_t *)malloc(rec.size() ? rec.size() : 1);
  if (!rec.empty()) memcpy(heap, rec.data(), rec.size());
  int rc = brimla3VdbeRecordColumn(heap, (int)rec.size(), i, BRIMLA_UTF8, p);
  // A decoded text or blob points into heap, so without this copy p would dangle after the free.
  if (rc == BRIMLA_OK) brimla3ValueMakeWriteable(p);  // copy out before freeing
  free(heap);
  return rc;
}

// ---- Encoding ------------------------------------------------------------------

TEST(RecordFormat, KnownRowInBothFileFormats) {
  // Serial types above 11 carry a length: an even type is a blob of (type - 12) / 2 bytes, an odd
  // one a text of (type - 13) / 2 bytes. Here 0x11 is 17, a text of 2 bytes, and 0x0E is 14, a
  // blob of 1 byte. The leading 0x07 counts itself and the six type bytes.
  Row row(6);
  brimla3ValueSetNull(row[0]);
  brimla3ValueSetInt64(row[1], 0);
  brimla3ValueSetInt64(row[2], 1);
  brimla3ValueSetInt64(row[3], -1);
  setText(row[4], "ab");
  setBlob(row[5], std::string("\0", 1));
  // In format 4 the integers 0 and 1 are the types 8 and 9 and have no body, so the data starts
  // with 0xFF for -1.
  EXPECT_EQ((Bytes{0x07, 0x00, 0x08, 0x09, 0x01, 0x11, 0x0E, 0xFF, 0x61, 0x62, 0x00}),
            encode(row, 4));
  // In format 1 the same two integers have type 1 and take a body byte each, which makes the
  // record two bytes longer.
  EXPECT_EQ((Bytes{0x07, 0x00, 0x01, 0x01, 0x01, 0x11, 0x0E, 0x00, 0x01, 0xFF, 0x61, 0x62, 0x00}),
            encode(row, 1));
}

// The size follows the magnitude, so the ranges are symmetric: -127 takes one byte but -128 takes
// two, although it would fit in one. Types 1 to 6 hold 1, 2, 3, 4, 6 and 8 bytes. The step from
// type 5 to 6 comes at 2^44 = 17592186044416, well before six bytes are full.
TEST(RecordFormat, IntegerSizeBoundaries) {
  struct Case {
    int64_t i;
    uint32_t type;
  } cases[] = {
      {127, 1},
      {-127, 1},
      {128, 2},
      {-128, 2},
      {32767, 2},
      {32768, 3},
      {-32768, 3},
      {8388607, 3},
      {8388608, 4},
      {2147483647, 4},
      {2147483648LL, 5},
      {-2147483648LL, 5},
      {17592186044415LL, 5},
      {17592186044416LL, 6},
      {std::numeric_limits<int64_t>::max(), 6},
      {std::numeric_limits<int64_t>::min(), 6},
      {2, 1},
  };
  for (const Case &c : cases) {
    Row row(1);
    brimla3ValueSetInt64(row[0], c.i);
    EXPECT_EQ(c.type, brimla3VdbeSerialType(row[0], 4)) << c.i;
    Bytes rec = encode(row, 4);
    // The 2 stands for the header: one byte for its size and one for the single serial type.
    ASSERT_EQ(2u + brimla3VdbeSerialTypeLen(c.type), rec.size()) << c.i;
    Value out;
    brimla3ValueInit(&out, nullptr);
    ASSERT_EQ(BRIMLA_OK, column(rec, 0, &out));
    // Terminated is masked out because it describes the buffer and not the kind of value.
    EXPECT_EQ(Value::Int, out.flags & Value::ReprMask & ~Value::Terminated) << c.i;
    EXPECT_EQ(c.i, out.integer) << c.i;
  }
  Row zero(2);
  brimla3ValueSetInt64(zero[0], 0);
  brimla3ValueSetInt64(zero[1], 1);
  EXPECT_EQ(8u, brimla3VdbeSerialType(zero[0], 4));
  EXPECT_EQ(9u, brimla3VdbeSerialType(zero[1], 4));
  // Below file format 4 the body-less types are not used, so 0 is an ordinary one-byte integer.
  EXPECT_EQ(1u, brimla3VdbeSerialType(zero[0], 3));
}

TEST(RecordFormat, RoundTripOfEveryKind) {
  // The blob's serial type is 2 * 100000 + 12 = 200012, a three-byte varint. The 300-byte text
  // further down has type 613, a two-byte varint, so the header walk meets types of several
  // widths.
  const std::string big(100000, 'b');
  Row row(11);
  brimla3ValueSetNull(row[0]);
  brimla3ValueSetDouble(row[1], -0.0);
  brimla3ValueSetDouble(row[2], 1.7976931348623157e308);
  brimla3ValueSetDouble(row[3], 5e-324);
  brimla3ValueSetDouble(row[4], -2.5);
  setText(row[5], "");
  setBlob(row[6], "");
  setText(row[7], "h\xC3\xA9llo");
  setBlob(row[8], big);
  brimla3ValueSetInt64(row[9], -1234567890123LL);
  setText(row[10], std::string(300, 't'));
  Bytes rec = encode(row, 4);
  EXPECT_GT(rec.size(), big.size());

  for (int i = 0; i < row.size(); i++) {
    Value out;
    brimla3ValueInit(&out, nullptr);
    ASSERT_EQ(BRIMLA_OK, column(rec, i, &out)) << i;
    EXPECT_EQ(0, brimla3ValueCompare(row[i], &out, nullptr)) << i;
    // Just the kind bits are compared, since ownership and termination may differ between the
    // original and the decoded copy.
    EXPECT_EQ(row[i]->flags & (Value::Null | Value::Int | Value::Real | Value::Text | Value::Blob),
              out.flags & (Value::Null | Value::Int | Value::Real | Value::Text | Value::Blob))
        << i;
    brimla3ValueRelease(&out);
  }
  Value out;
  brimla3ValueInit(&out, nullptr);
  // The comparison in the loop cannot show a lost sign, because -0.0 and 0.0 compare equal. The
  // sign bit is therefore read directly.
  ASSERT_EQ(BRIMLA_OK, column(rec, 1, &out));
  EXPECT_TRUE(std::signbit(out.real));  // -0.0 keeps its bit pattern
  // A field the record does not have reads as NULL (a column added later).
  ASSERT_EQ(BRIMLA_OK, column(rec, 11, &out));
  // The record has fields 0 to 10, so 11 is the first one missing. The exact match also shows that
  // no flag of the real decoded before it is left over.
  EXPECT_EQ(Value::Null, out.flags);
}

TEST(RecordFormat, DecodingPointsIntoTheRecord) {
  Row row(2);
  brimla3ValueSetInt64(row[0], 77);
  setText(row[1], std::string(50, 'p'));
  Bytes rec = encode(row, 4);
  Value out;
  brimla3ValueInit(&out, nullptr);
  // This calls the decoder directly, because column() would copy the text out and hide where it
  // pointed.
  ASSERT_EQ(BRIMLA_OK, brimla3VdbeRecordColumn(rec.data(), (int)rec.size(), 1, BRIMLA_UTF8, &out));
  // Terminated is absent: the text lies in the middle of borrowed bytes, and no NUL is promised
  // after it.
  EXPECT_EQ(Value::Text | Value::Ephemeral, out.flags);
  EXPECT_GE((const uint8_t *)out.bytes, rec.data());
  EXPECT_LE((const uint8_t *)out.bytes + out.n, rec.data() + rec.size());
}

TEST(RecordFormat, HeaderSizeVarintGrowsByOne) {
  Row row(127);
  for (int i = 0; i < 127; i++) brimla3ValueSetInt64(row[i], 5);
  Bytes rec = encode(row, 4);
  // 127 types + 1 size byte = 128, which needs a 2-byte varint: 129.
  ASSERT_GE(rec.size(), 2u);
  // The varint takes seven bits from each byte: 0x81 0x01 is 1 * 128 + 1 = 129. The second size
  // byte counts itself, which is why the value is not 128.
  EXPECT_EQ(0x81, rec[0]);
  EXPECT_EQ(0x01, rec[1]);
  EXPECT_EQ(129u + 127u, rec.size());
  Value out;
  brimla3ValueInit(&out, nullptr);
  // The last field starts at 129 + 126 = 255, the final byte of the record, so a header size that
  // is off by one would show here.
  ASSERT_EQ(BRIMLA_OK, column(rec, 126, &out));
  EXPECT_EQ(5, out.integer);
}

TEST(RecordFormat, AffinityAndZeroTails) {
  Row row(3);
  setText(row[0], "42");
  brimla3ValueSetInt64(row[1], 7);
  brimla3ValueSetZeroBlob(row[2], 10);
  // Starting from -1 shows that encode really set the count.
  int nZero = -1;
  Bytes rec = encode(row, 4, "cab", &nZero);
  // '42' became an integer, 7 became the text '7', the zeros are left out.
  EXPECT_EQ((Bytes{0x04, 0x01, 0x0F, 0x20, 42, '7'}), rec);
  EXPECT_EQ(10, nZero);

  // A zero-tail blob before other data writes its zeros.
  Row mid(2);
  // Zeros can be left out just at the end of a record. Here a text follows, so the three zeros of
  // type 0x12 have to be written to put 'x' at its right offset.
  brimla3ValueSetZeroBlob(mid[0], 3);
  setText(mid[1], "x");
  Bytes rec2 = encode(mid, 4, nullptr, &nZero);
  EXPECT_EQ((Bytes{0x03, 0x12, 0x0F, 0, 0, 0, 'x'}), rec2);
  EXPECT_EQ(0, nZero);

  // A zero-tail blob with explicit bytes is materialised.
  Row part(1);
  ASSERT_EQ(BRIMLA_OK, brimla3ValueSetStr(part[0], 1, "\x05", 0, BRIMLA_STATIC));
  // The flag and the count are set by hand to get one real byte followed by two zeros. The stored
  // blob is therefore 3 bytes long, type 0x12, and its zeros are written even though it is the
  // last field.
  part[0]->flags |= Value::ZeroTail;
  part[0]->integer = 2;
  Bytes rec3 = encode(part, 4, nullptr, &nZero);
  EXPECT_EQ((Bytes{0x02, 0x12, 5, 0, 0}), rec3);
  EXPECT_EQ(0, nZero);
}

TEST(RecordFormat, BlobReadAsTextIsStoredAsBlob) {
  Row row(1);
  setBlob(row[0], "ab");
  // Asking for the text form must not change what is stored: 0x10 is 16, a blob of 2 bytes, where
  // a text of that length would be 0x11.
  ASSERT_NE(nullptr, brimla3ValueText(row[0], BRIMLA_UTF8));
  EXPECT_EQ((Bytes{0x02, 0x10, 'a', 'b'}), encode(row, 4));
}

TEST(RecordFormat, TooBig) {
  Row row(2);
  brimla3ValueSetInt64(row[0], 1);
  // The type 2000000012 needs a five-byte varint, so the header is 1 + 1 + 5 = 7 bytes and the
  // total would be 1000000007. The integer 1 adds no body.
  brimla3ValueSetZeroBlob(row[1], 1000000000);
  Value out;
  brimla3ValueInit(&out, nullptr);
  EXPECT_EQ(BRIMLA_TOOBIG, brimla3VdbeRecordMake(nullptr, row.v.data(), 2, nullptr, 4,
                                                 BRIMLA_UTF8, &out));
  EXPECT_EQ(Value::Null, out.flags);
  // With the same 7 header bytes the total is now 999999997, which is accepted. The zeros stay a
  // count in out.integer, so the test needs no gigabyte of memory.
  brimla3ValueSetZeroBlob(row[1], 999999990);
  EXPECT_EQ(BRIMLA_OK, brimla3VdbeRecordMake(nullptr, row.v.data(), 2, nullptr, 4, BRIMLA_UTF8, &out));
  EXPECT_EQ(999999990, out.integer);
  brimla3ValueRelease(&out);
}

TEST(RecordFormat, TextInTheDatabaseEncoding) {
  Row row(1);
  setText(row[0], "hi");
  Value out;
  brimla3ValueInit(&out, nullptr);
  ASSERT_EQ(BRIMLA_OK, brimla3VdbeRecordMake(nullptr, row.v.data(), 1, nullptr, 4,
                                             BRIMLA_UTF16BE, &out));
  // Two characters become four bytes, so the type is 4 * 2 + 13 = 21 = 0x15. The explicit length 6
  // is needed because the literal contains NULs.
  EXPECT_EQ(std::string("\x02\x15\0h\0i", 6), std::string(out.bytes, (size_t)out.n));
  brimla3ValueRelease(&out);
}

// ---- Damaged records -------------------------------------------------------------

TEST(RecordFormat, CorruptRecordsAreErrors) {
  // Each record breaks one rule. For example, type 0x06 wants 8 body bytes where two are present,
  // and 0x21 is a text of (33 - 13) / 2 = 10 bytes with one present. The last varint decodes to
  // 0xFFFFFFFF, a text of 2147483641 bytes, which tests the length arithmetic near the limits of
  // 32 bits. In the case with field 1, the damage lies in field 0.
  struct Case {
    const char *label;
    Bytes rec;
    int field;
  } cases[] = {
      {"empty record", {}, 0},
      {"header longer than the record", {0x05, 0x01}, 0},
      {"header size below its own varint", {0x00, 0x01}, 0},
      {"header size varint cut off", {0x81}, 0},
      {"serial type runs past the header", {0x02, 0x81}, 0},
      {"serial type beyond the data", {0x02, 0x06, 0x01, 0x02}, 0},
      {"text beyond the data", {0x02, 0x21, 'a'}, 0},
      {"earlier field beyond the data", {0x03, 0x06, 0x01, 0x01}, 1},
      {"huge serial type", {0x06, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0},
  };
  for (const Case &c : cases) {
    Value out;
    brimla3ValueInit(&out, nullptr);
    EXPECT_EQ(BRIMLA_CORRUPT, column(c.rec, c.field, &out)) << c.label;

    uint32_t nHdr = 0;
    int rc = brimla3VdbeRecordHeaderSize(c.rec.data(), (int)c.rec.size(), (int64_t)c.rec.size(), &nHdr);
    // Damage may already show in the header size. If that step accepts the record, the walk over
    // the types has to reject it.
    if (rc == BRIMLA_OK) {
      uint32_t aType[4], aOffset[4];
      EXPECT_EQ(BRIMLA_CORRUPT, brimla3VdbeRecordParseHeader(c.rec.data(), nHdr, (int64_t)c.rec.size(),
                                                             4, aType, aOffset))
          << c.label;
    }
    // The comparison never reads past either record either.
    uint8_t *heap = (uint8_t *)malloc(c.rec.size() ? c.rec.size() : 1);
    if (!c.rec.empty()) memcpy(heap, c.rec.data(), c.rec.size());
    KeyInfo *k = brimla3KeyInfoAlloc(nullptr, 2);
    // The results are ignored, as damaged records have no defined order. The damaged bytes are
    // tried on both sides and then against a good key on either side.
    brimla3VdbeRecordCompare(k, (int)c.rec.size(), heap, (int)c.rec.size(), heap);
    // A header of two bytes, type 1, and the integer 5.
    const uint8_t good[] = {0x02, 0x01, 0x05};
    brimla3VdbeRecordCompare(k, (int)c.rec.size(), heap, 3, good);
    brimla3VdbeRecordCompare(k, 3, good, (int)c.rec.size(), heap);
    int64_t rowid;
    brimla3VdbeRecordRowid(heap, (int)c.rec.size(), &rowid);
    brimla3_free(k);
    free(heap);
  }
}

TEST(RecordFormat, RandomBytesNeverReadOutOfBounds) {
  // Every decoder and the comparison on arbitrary bytes, each record in an
  // exactly sized heap block: an error or a value, never a stray read.
  std::mt19937 rng(20261222);
  KeyInfo *k = brimla3KeyInfoAlloc(nullptr, 3);
  Row row(3);
  brimla3ValueSetInt64(row[0], 1);
  setText(row[1], "abc");
  brimla3ValueSetInt64(row[2], 7);
  Bytes good = encode(row, 4);
  for (int iter = 0; iter < 20000; iter++) {
    int n = (int)(rng() % 24);
    uint8_t *rec = (uint8_t *)malloc(n ? (size_t)n : 1);
    for (int i = 0; i < n; i++) {
      uint32_t r = rng();
      // Mostly small header bytes, so that many records parse some way in.
      rec[i] = (uint8_t)((r & 3) ? (r >> 8) % 40 : r >> 8);
    }
    Value v;
    brimla3ValueInit(&v, nullptr);
    for (int f = 0; f < 4; f++) {
      if (brimla3VdbeRecordColumn(rec, n, f, BRIMLA_UTF8, &v) == BRIMLA_OK &&
          (v.flags & (Value::Text | Value::Blob))) {
        // A decoded text or blob is borrowed, so its whole range must lie inside the record.
        ASSERT_GE((const uint8_t *)v.bytes, rec);
        ASSERT_LE((const uint8_t *)v.bytes + v.n, rec + n);
      }
    }
    uint32_t nHdr;
    if (brimla3VdbeRecordHeaderSize(rec, n, n, &nHdr) == BRIMLA_OK) {
      uint32_t aType[6], aOffset[6];
      if (brimla3VdbeRecordParseHeader(rec, nHdr, n, 6, aType, aOffset) == BRIMLA_OK) {
        for (int f = 0; f < 6; f++) {
          // An accepted header promises that each field's body ends inside the record. Slots past
          // the last field hold type 0 and offset 0 and meet the bound too.
          ASSERT_LE((int64_t)aOffset[f] + brimla3VdbeSerialTypeLen(aType[f]), n);
        }
      }
    }
    // Alternating the flag takes the comparison through both ways of ending when one record runs
    // out of fields.
    k->prefixIsEqual = (uint8_t)(iter & 1);
    brimla3VdbeRecordCompare(k, n, rec, (int)good.size(), good.data());
    brimla3VdbeRecordCompare(k, (int)good.size(), good.data(), n, rec);
    int64_t rowid;
    brimla3VdbeRecordRowid(rec, n, &rowid);
    free(rec);
  }
  brimla3_free(k);
}

TEST(RecordFormat, HeaderWalk) {
  Row row(3);
  brimla3ValueSetInt64(row[0], 300);
  setText(row[1], "abc");
  brimla3ValueSetDouble(row[2], 1.5);
  Bytes rec = encode(row, 4);
  uint32_t nHdr = 0;
  // One byte is enough to read a header size below 128. The total length is passed separately, so
  // a caller can start with a small part of the record.
  ASSERT_EQ(BRIMLA_OK, brimla3VdbeRecordHeaderSize(rec.data(), 1, (int64_t)rec.size(), &nHdr));
  EXPECT_EQ(4u, nHdr);
  uint32_t aType[5], aOffset[5];
  ASSERT_EQ(BRIMLA_OK, brimla3VdbeRecordParseHeader(rec.data(), nHdr, (int64_t)rec.size(), 5, aType, aOffset));
  EXPECT_EQ((std::vector<uint32_t>{2, 19, 7, 0, 0}), std::vector<uint32_t>(aType, aType + 5));
  // Each offset is the previous one plus that field's length: 4, then 4 + 2 = 6, then 6 + 3 = 9.
  // The two slots without a field are zero in both arrays.
  EXPECT_EQ((std::vector<uint32_t>{4, 6, 9, 0, 0}), std::vector<uint32_t>(aOffset, aOffset + 5));
}

// ---- Key comparison -----------------------------------------------------------------

struct KeyInfoDeleter {
  void operator()(KeyInfo *p) const { brimla3_free(p); }
};
using KeyInfoPtr = std::unique_ptr<KeyInfo, KeyInfoDeleter>;

// A record of integers, texts ("s:...") and NULLs ("null").
Bytes key(std::initializer_list<const char *> fields) {
  Row row((int)fields.size());
  int i = 0;
  for (const char *f : fields) {
    if (strcmp(f, "null") == 0) {
      brimla3ValueSetNull(row[i]);
    } else if (strncmp(f, "s:", 2) == 0) {
      setText(row[i], f + 2);
    } else if (strncmp(f, "r:", 2) == 0) {
      // The prefix "r:" marks a real, so "r:1.5" is stored as a double.
      brimla3ValueSetDouble(row[i], atof(f + 2));
    } else {
      brimla3ValueSetInt64(row[i], atoll(f));
    }
    i++;
  }
  // File format 4 matters to the rowid tests: a rowid of 0 or 1 gets type 8 or 9 and no body.
  return encode(row, 4);
}

// Reduces the result to its sign, so tests can expect exactly -1, 0 or 1. The second record is the
// search key, the side that incrKey applies to.
int cmp(KeyInfo *k, const Bytes &a, const Bytes &b) {
  int c = brimla3VdbeRecordCompare(k, (int)a.size(), a.data(), (int)b.size(), b.data());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compares the common length without regard to case, then lets the shorter text sort first. The
// bytes are read as unsigned because tolower is not defined for negative values other than EOF.
int nocase(void *, int n1, const void *z1, int n2, const void *z2) {
  const unsigned char *a = (const unsigned char *)z1, *b = (const unsigned char *)z2;
  int n = n1 < n2 ? n1 : n2;
  for (int i = 0; i < n; i++) {
    int c = tolower(a[i]) - tolower(b[i]);
    if (c) return c;
  }
  return n1 - n2;
}

TEST(RecordCompare, FieldsTypesAndTieBreaks) {
  KeyInfoPtr k(brimla3KeyInfoAlloc(nullptr, 2));
  ASSERT_TRUE(k);
  struct Case {
    Bytes a, b;
    int want;
  } cases[] = {
      {key({"1", "10"}), key({"1", "11"}), -1},         // differ only in the rowid
      {key({"2", "10"}), key({"1", "11"}), 1},
      {key({"null", "1"}), key({"0", "1"}), -1},        // NULL first
      {key({"5", "1"}), key({"s:5", "1"}), -1},         // numbers before texts
      {key({"r:1.5", "1"}), key({"2", "1"}), -1},       // reals against integers
      {key({"s:abc", "1"}), key({"s:abd", "1"}), -1},
      {key({"1"}), key({"1", "7"}), -1},                // fewer fields: smaller
      {key({"1", "7"}), key({"1"}), 1},
      {key({"1", "7"}), key({"1", "7"}), 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.want, cmp(k.get(), c.a, c.b));
    // Swapping the records must flip the sign, or a B-tree search would depend on the order of its
    // arguments.
    EXPECT_EQ(-c.want, cmp(k.get(), c.b, c.a));
  }
}

TEST(RecordCompare, FlagsCollationsAndDescending) {
  KeyInfoPtr k(brimla3KeyInfoAlloc(nullptr, 2));
  Bytes entry = key({"1", "s:b", "99"});
  Bytes prefix = key({"1", "s:b"});
  // The shared fields are equal, so the entry with a third field is the larger one until
  // prefixIsEqual is set.
  EXPECT_EQ(1, cmp(k.get(), entry, prefix));
  k->prefixIsEqual = 1;
  EXPECT_EQ(0, cmp(k.get(), entry, prefix));
  EXPECT_EQ(0, cmp(k.get(), prefix, entry));
  k->prefixIsEqual = 0;
  k->incrKey = 1;  // the search key sorts after every entry with its prefix
  EXPECT_EQ(-1, cmp(k.get(), entry, prefix));
  // Even a record compared with itself is smaller than the search key while incrKey is set.
  EXPECT_EQ(-1, cmp(k.get(), prefix, prefix));
  EXPECT_EQ(1, cmp(k.get(), key({"2"}), prefix));  // a real difference still decides
  k->incrKey = 0;

  // Descending reverses only its own field.
  k->aSortOrder[1] = 1;
  EXPECT_EQ(1, cmp(k.get(), key({"1", "s:a"}), key({"1", "s:b"})));
  // The first field is ascending and already decides, so the descending second field is not
  // reached.
  EXPECT_EQ(-1, cmp(k.get(), key({"1", "s:z"}), key({"2", "s:a"})));
  k->aSortOrder[1] = 0;

  // A collation applies to its field; fields past the KeyInfo are bytes.
  CollSeq coll{};
  coll.enc = BRIMLA_UTF8;
  coll.xCmp = nocase;
  // The KeyInfo holds just a pointer to the collation, so coll must stay alive for as long as
  // comparisons use it.
  k->aColl[1] = &coll;
  EXPECT_EQ(0, cmp(k.get(), key({"1", "s:ABC"}), key({"1", "s:abc"})));
  // The second fields are equal under nocase. The third lies past the two fields of the KeyInfo
  // and is compared as bytes, where 'A' (0x41) comes before 'a' (0x61).
  EXPECT_EQ(-1, cmp(k.get(), key({"1", "s:x", "s:ABC"}), key({"1", "s:X", "s:abc"})));

  // Without sort orders the KeyInfo is still usable.
  KeyInfoPtr copy(brimla3KeyInfoCopy(k.get()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(&coll, copy->aColl[1]);
  // A copy has its own arrays but shares the collations they point to. Clearing aSortOrder in the
  // copy therefore leaves k as it was.
  EXPECT_NE(k->aColl, copy->aColl);
  copy->aSortOrder = nullptr;
  KeyInfoPtr copy2(brimla3KeyInfoCopy(copy.get()));
  EXPECT_EQ(nullptr, copy2->aSortOrder);
  EXPECT_EQ(0, cmp(copy2.get(), key({"1", "s:ABC"}), key({"1", "s:abc"})));
}

TEST(RecordCompare, RowidOfAnIndexEntry) {
  struct Case {
    int64_t rowid;
  } cases[] = {{0}, {1}, {-1}, {300}, {std::numeric_limits<int64_t>::max()}};
  for (const Case &c : cases) {
    Bytes entry = key({"s:name", std::to_string(c.rowid).c_str()});
    int64_t rowid = 0;
    ASSERT_EQ(BRIMLA_OK, brimla3VdbeRecordRowid(entry.data(), (int)entry.size(), &rowid));
    EXPECT_EQ(c.rowid, rowid);
    // The odd start value tells a real length of 0, as for the rowids 0 and 1, from a length that
    // was not set.
    uint32_t len = 99;
    ASSERT_EQ(BRIMLA_OK, brimla3VdbeIdxRowidLen(entry.data(), (int)entry.size(), &len));
    // The header is three single bytes, its size, the type of "name" and the type of the rowid, so
    // entry[2] is the rowid's type.
    EXPECT_EQ(brimla3VdbeSerialTypeLen(entry[2]), len);
  }
  // The last field is not an integer.
  Bytes textLast = key({"1", "s:x"});
  int64_t rowid;
  EXPECT_EQ(BRIMLA_CORRUPT, brimla3VdbeRecordRowid(textLast.data(), (int)textLast.size(), &rowid));
  // A header that contains just its own size is well formed but has no last field to take a rowid
  // from.
  Bytes noFields = {0x01};
  EXPECT_EQ(BRIMLA_CORRUPT, brimla3VdbeRecordRowid(noFields.data(), 1, &rowid));
}

// ---- Index entries under a B-tree cursor ----------------------------------------------

class IndexCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BRIMLA_OK, btree_open(":memory:", nullptr, &bt_, 0,
                                    OPEN_READWRITE | OPEN_CREATE | OPEN_MAIN_DB));
    ASSERT_EQ(BRIMLA_OK, btree_begin(bt_, 1));
    int root = 0;
    ASSERT_EQ(BRIMLA_OK, btree_create_table(bt_, &root, BTREE_INDEX));
    // One key field is described although the entries have two, so the rowid is a field past the
    // KeyInfo.
    keyInfo_.reset(brimla3KeyInfoAlloc(nullptr, 1));
    ASSERT_EQ(BRIMLA_OK, btree_cursor_open(bt_, root, 1, brimla3VdbeRecordCompare,
                                           keyInfo_.get(), &cur_));
    // The entries go in already sorted, which gives the cursor order apple, cherry, and the long
    // name. The rowid 0 is chosen because it has no body.
    for (const Bytes &entry : {key({"s:apple", "10"}), key({"s:cherry", "0"}),
                               key({longName_.c_str(), "20"})}) {
      ASSERT_EQ(BRIMLA_OK, btree_insert(cur_, entry.data(), (int64_t)entry.size(), nullptr, 0, 0, 0));
    }
  }
  void TearDown() override {
    // The cursor is closed before its B-tree. The null checks matter because TearDown also runs
    // when an ASSERT in SetUp stopped halfway.
    if (cur_) btree_cursor_close(cur_);
    if (bt_) btree_close(bt_);
  }

  Btree *bt_ = nullptr;
  BtreeCursor *cur_ = nullptr;
  KeyInfoPtr keyInfo_;
  // Long enough to spill onto overflow pages.
  std::string longName_ = "s:m" + std::string(3000, 'x');
};

TEST_F(IndexCursorTest, RowidsAndPrefixComparison) {
  int empty = 1;
  ASSERT_EQ(BRIMLA_OK, btree_first(cur_, &empty));
  ASSERT_EQ(0, empty);
  const int64_t rowids[] = {10, 0, 20};
  const Bytes prefixes[] = {key({"s:apple"}), key({"s:cherry"}), key({longName_.c_str()})};
  for (int i = 0; i < 3; i++) {
    int64_t rowid = -1;
    ASSERT_EQ(BRIMLA_OK, brimla3VdbeIdxRowid(cur_, &rowid)) << i;
    EXPECT_EQ(rowids[i], rowid) << i;
    int res = 99;
    // The result is 0 for cherry as well, whose entry still has its second field after shortening.
    ASSERT_EQ(BRIMLA_OK, brimla3VdbeIdxKeyCompare(cur_, keyInfo_.get(), (int)prefixes[i].size(),
                                                  prefixes[i].data(), &res));
    EXPECT_EQ(0, res) << i;  // the rowid never takes part
    Bytes later = key({"s:zzz"});
    ASSERT_EQ(BRIMLA_OK, brimla3VdbeIdxKeyCompare(cur_, keyInfo_.get(), (int)later.size(),
                                                  later.data(), &res));
    // The sign is that of the entry against the key, so a smaller entry gives a negative result.
    EXPECT_LT(res, 0) << i;
    if (rowids[i] == 0) {
      // A rowid of serial type 8 has no body, so it stays in the shortened
      // entry and meets a key's extra field.
      Bytes withRowid = key({"s:cherry", "5"});
      ASSERT_EQ(BRIMLA_OK, brimla3VdbeIdxKeyCompare(cur_, keyInfo_.get(), (int)withRowid.size(),
                                                    withRowid.data(), &res));
      EXPECT_LT(res, 0);
    }
    int end = 0;
    ASSERT_EQ(BRIMLA_OK, btree_next(cur_, &end));
  }
}

TEST_F(IndexCursorTest, PayloadRanges) {
  // Position on the long entry (the last one).
  int empty = 1;
  ASSERT_EQ(BRIMLA_OK, btree_last(cur_, &empty));
  int64_t nKey = 0;
  ASSERT_EQ(BRIMLA_OK, btree_key_size(cur_, &nKey));
  int nLocal = 0;
  ASSERT_NE(nullptr, btree_key_fetch(cur_, &nLocal));
  // The rest of the test depends on the entry not fitting on its page.
  ASSERT_LT(nLocal, nKey);

  Value v;
  brimla3ValueInit(&v, nullptr);
  // On the page: borrowed, no copy.
  ASSERT_EQ(BRIMLA_OK, brimla3ValueFromBtree(cur_, 0, 10, 1, &v));
  EXPECT_EQ(Value::Blob | Value::Ephemeral, v.flags);
  // Reaching into the overflow pages: copied, short or allocated.
  for (int amount : {30, 31, 2000}) {
    int offset = (int)nKey - amount;
    ASSERT_EQ(BRIMLA_OK, brimla3ValueFromBtree(cur_, offset, amount, 1, &v));
    EXPECT_EQ(amount <= 30 ? Value::Short : Value::Dynamic, v.flags & Value::OwnerMask) << amount;
    EXPECT_TRUE(v.flags & Value::Terminated);
    ASSERT_EQ(amount, v.n);
    // The entry ends in 'x' characters and the one-byte rowid 20.
    EXPECT_EQ(std::string((size_t)amount - 1, 'x'), std::string(v.bytes, (size_t)amount - 1));
    EXPECT_EQ(20, v.bytes[amount - 1]);
    // The terminator lies just past the n counted bytes.
    EXPECT_EQ(0, v.bytes[amount]);
  }
  // Past the end of the payload: the B-tree's error, and the Value is NULL.
  EXPECT_NE(BRIMLA_OK, brimla3ValueFromBtree(cur_, (int)nKey - 10, 50, 1, &v));
  EXPECT_EQ(Value::Null, v.flags);
  brimla3ValueRelease(&v);
}

}  // namespace
