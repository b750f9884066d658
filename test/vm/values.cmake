# Values, conversions and the record format. The vm objects link against the
# library interface (error recording), which in turn needs the front end, so
# these binaries take every engine module.
brimla_add_test(value_test SOURCES ${TEST_DIR}/value_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
brimla_add_test(record_test SOURCES ${TEST_DIR}/record_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
