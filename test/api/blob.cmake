brimla_add_test(api_blob_test SOURCES ${TEST_DIR}/blob_test.cpp MODULES util os pager btree vm parse compile func vtab api)
