brimla_add_test(compile_qa3_attach_test SOURCES ${TEST_DIR}/qa3_attach_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
