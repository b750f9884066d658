# Build-time generation of the front end's tables: the LALR(1) parser tables
# and reduce actions from grammar.y, and the keyword hash from keywords.txt.
# The outputs live under the build tree and are never edited or committed.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(BRIMLA_PARSE_GEN_DIR ${CMAKE_BINARY_DIR}/generated/parse)
file(MAKE_DIRECTORY ${BRIMLA_PARSE_GEN_DIR})

add_custom_command(
  OUTPUT ${BRIMLA_PARSE_GEN_DIR}/parser_tables.h
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/lalr.py
          ${PROJECT_SOURCE_DIR}/src/parse/grammar.y
          ${PROJECT_SOURCE_DIR}/src/parse/tokens.h
          ${BRIMLA_PARSE_GEN_DIR}/parser_tables.h
          --report ${BRIMLA_PARSE_GEN_DIR}/parser_report.txt
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/lalr.py
          ${PROJECT_SOURCE_DIR}/src/parse/grammar.y
          ${PROJECT_SOURCE_DIR}/src/parse/tokens.h
  COMMENT "Generating the SQL parser tables"
  VERBATIM)

add_custom_command(
  OUTPUT ${BRIMLA_PARSE_GEN_DIR}/keyword_table.h
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/mkkeywords.py
          ${PROJECT_SOURCE_DIR}/src/parse/keywords.txt
          ${PROJECT_SOURCE_DIR}/src/parse/tokens.h
          ${BRIMLA_PARSE_GEN_DIR}/keyword_table.h
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/mkkeywords.py
          ${PROJECT_SOURCE_DIR}/src/parse/keywords.txt
          ${PROJECT_SOURCE_DIR}/src/parse/tokens.h
  COMMENT "Generating the SQL keyword table"
  VERBATIM)

list(APPEND BRIMLA_GENERATED_parse
  ${BRIMLA_PARSE_GEN_DIR}/parser_tables.h
  ${BRIMLA_PARSE_GEN_DIR}/keyword_table.h)
