brimla_add_test(compile_attach_test SOURCES ${TEST_DIR}/attach_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
