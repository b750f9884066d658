brimla_add_test(compile_trigger_test SOURCES ${TEST_DIR}/trigger_test.cpp MODULES util os pager btree vm parse compile func vtab api)
