brimla_add_test(compile_schema_test SOURCES ${TEST_DIR}/schema_test.cpp MODULES util os pager btree vm parse compile func vtab api)
