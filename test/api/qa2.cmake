brimla_add_test(api_qa2_test SOURCES ${TEST_DIR}/qa2_api_test.cpp MODULES util os pager btree vm parse compile func vtab api)
