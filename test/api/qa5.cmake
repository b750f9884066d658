brimla_add_test(api_qa5_test SOURCES ${TEST_DIR}/qa5_api_test.cpp MODULES util os pager btree vm parse compile func vtab api)
# An extension built here and loaded by path through the whole library.
add_library(brimla_qa5_ext MODULE ${TEST_DIR}/qa5_extension.c)
target_include_directories(brimla_qa5_ext PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(brimla_qa5_ext PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden)
brimla_add_test(api_qa5_ext_test SOURCES ${TEST_DIR}/qa5_ext_test.cpp MODULES util os pager btree vm parse compile func vtab api)
add_dependencies(api_qa5_ext_test brimla_qa5_ext)
target_compile_definitions(api_qa5_ext_test PRIVATE QA5_EXT_PATH="$<TARGET_FILE:brimla_qa5_ext>")
