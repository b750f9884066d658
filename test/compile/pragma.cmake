brimla_add_test(compile_pragma_test SOURCES ${TEST_DIR}/pragma_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
