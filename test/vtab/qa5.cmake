brimla_add_test(vtab_qa5_test SOURCES ${TEST_DIR}/qa5_vtab_test.cpp MODULES util os pager btree vm parse compile func vtab api)
