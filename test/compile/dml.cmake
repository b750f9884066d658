brimla_add_test(compile_dml_test SOURCES ${TEST_DIR}/dml_test.cpp MODULES util os pager btree vm parse compile func vtab api)
