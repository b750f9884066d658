// Edge arguments of the public interface: null and out-of-range handles
// answer safely instead of crashing.
#include <gtest/gtest.h>

#include "brimla3.h"

namespace {

// Every column accessor on a null Statement reads as a NULL value, like an
// index out of range does on a real one.
TEST(NullHandles, ColumnAccessorsOnNullStatement) {
  EXPECT_EQ(0, brimla3_column_count(nullptr));
  EXPECT_EQ(0, brimla3_data_count(nullptr));
  EXPECT_EQ(BRIMLA_NULL, brimla3_column_type(nullptr, 0));
  EXPECT_EQ(0, brimla3_column_int(nullptr, 0));
  EXPECT_EQ(0, brimla3_column_int64(nullptr, 0));
  EXPECT_EQ(0.0, brimla3_column_double(nullptr, 0));
  EXPECT_EQ(0, brimla3_column_bytes(nullptr, 0));
  EXPECT_EQ(0, brimla3_column_bytes16(nullptr, 0));
  EXPECT_EQ(nullptr, brimla3_column_text(nullptr, 0));
  EXPECT_EQ(nullptr, brimla3_column_text16(nullptr, 0));
  EXPECT_EQ(nullptr, brimla3_column_blob(nullptr, 0));
  EXPECT_EQ(BRIMLA_NULL, brimla3_value_type(brimla3_column_value(nullptr, 0)));
  EXPECT_EQ(nullptr, brimla3_column_name(nullptr, 0));
  EXPECT_EQ(nullptr, brimla3_column_decltype(nullptr, 0));
}

// A prepare that fails leaves a null Statement; reading it must not crash
// and must not disturb the connection's error.
TEST(NullHandles, FailedPrepareThenColumnRead) {
  brimla3 *db = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
  brimla3_stmt *pStmt = nullptr;
  EXPECT_EQ(BRIMLA_ERROR, brimla3_prepare_v2(db, "SELECT * FROM nosuch", -1, &pStmt, nullptr));
  EXPECT_EQ(nullptr, pStmt);
  EXPECT_EQ(0, brimla3_column_int(pStmt, 0));
  EXPECT_STREQ("no such table: nosuch", brimla3_errmsg(db));
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_step(pStmt));
  EXPECT_EQ(BRIMLA_OK, brimla3_finalize(pStmt));
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
}

}  // namespace
