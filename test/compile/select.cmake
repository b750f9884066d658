# Query compilation: declared types and program shapes through the public
# interface.
brimla_add_test(compile_select_test SOURCES ${TEST_DIR}/select_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
