# The documentation: docs/jobs.md as it stands, and docs/errors.md generated from the message
# catalogue's table (tools/catalogue/messages.tsv) and the error-code table
# (tools/catalogue/error_codes.tsv), so that its texts are the catalogue's own.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(SCHEDULE_ERROR_CODES_TSV ${CMAKE_SOURCE_DIR}/tools/catalogue/error_codes.tsv)
set(SCHEDULE_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(SCHEDULE_ERRORS_DOC ${SCHEDULE_DOCS_DIR}/errors.md)
file(MAKE_DIRECTORY ${SCHEDULE_DOCS_DIR})
set(SCHEDULE_ERRORS_DOC_ARGS ${CMAKE_SOURCE_DIR}/tools/catalogue/gen_catalogue.py errors
    ${CMAKE_SOURCE_DIR}/tools/catalogue/messages.tsv ${SCHEDULE_ERROR_CODES_TSV}
    ${CMAKE_SOURCE_DIR}/docs/errors.md.in ${SCHEDULE_ERRORS_DOC})
add_custom_command(
  OUTPUT ${SCHEDULE_ERRORS_DOC}
  COMMAND Python3::Interpreter ${SCHEDULE_ERRORS_DOC_ARGS}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/catalogue/messages.tsv ${SCHEDULE_ERROR_CODES_TSV}
          ${CMAKE_SOURCE_DIR}/docs/errors.md.in ${CMAKE_SOURCE_DIR}/tools/catalogue/gen_catalogue.py
  COMMENT "Generating the error table of the documentation"
  VERBATIM)
add_custom_target(schedule_docs ALL DEPENDS ${SCHEDULE_ERRORS_DOC})

# A build of some targets only (tools/example.sh builds the example and the test peer) has not
# made the page: the install makes it then, as the build would have.
string(REPLACE ";" "\" \"" SCHEDULE_ERRORS_DOC_QUOTED "${SCHEDULE_ERRORS_DOC_ARGS}")
install(CODE "
  if(NOT EXISTS \"${SCHEDULE_ERRORS_DOC}\")
    execute_process(COMMAND \"${Python3_EXECUTABLE}\" \"${SCHEDULE_ERRORS_DOC_QUOTED}\" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"generating ${SCHEDULE_ERRORS_DOC} failed\")
    endif()
  endif()")
install(FILES ${CMAKE_SOURCE_DIR}/docs/jobs.md ${SCHEDULE_ERRORS_DOC} ${CMAKE_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
