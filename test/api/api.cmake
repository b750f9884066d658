brimla_add_test(api_probe_test SOURCES ${TEST_DIR}/probe_test.cpp MODULES util os pager btree vm parse compile func vtab api)
brimla_add_test(api_statement_test SOURCES ${TEST_DIR}/statement_test.cpp MODULES util os pager btree vm parse compile func vtab api)
