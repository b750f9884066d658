brimla_add_test(parse_test
  SOURCES ${TEST_DIR}/tokenize_test.cpp ${TEST_DIR}/complete_test.cpp
          ${TEST_DIR}/parser_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
