brimla_add_test(api_auth_test SOURCES ${TEST_DIR}/auth_test.cpp MODULES util os pager btree vm parse compile func vtab api)
