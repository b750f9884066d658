brimla_add_test(compile_alter_test SOURCES ${TEST_DIR}/alter_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
