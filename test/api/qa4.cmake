brimla_add_test(api_qa4_crash_test SOURCES ${TEST_DIR}/qa4_crash_test.cpp MODULES util os pager btree vm parse compile func vtab api)
brimla_add_test(api_qa4_lock_test SOURCES ${TEST_DIR}/qa4_lock_test.cpp MODULES util os pager btree vm parse compile func vtab api)
