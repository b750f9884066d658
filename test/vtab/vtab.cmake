brimla_add_test(vtab_test SOURCES ${TEST_DIR}/vtab_test.cpp MODULES util os pager btree vm parse compile func vtab api)
