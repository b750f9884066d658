/*
 * Opens an in-memory database, expects success, and closes it again.
 */
#include <gtest/gtest.h>
#include "brimla3.h"
TEST(Probe, Open) { brimla3 *db = nullptr; EXPECT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db)); brimla3_close(db); }
