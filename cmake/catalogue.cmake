# Message identifiers generated from the one checked-in slot table.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(SCHEDULE_MESSAGES_TSV ${CMAKE_SOURCE_DIR}/tools/catalogue/messages.tsv)
set(SCHEDULE_GEN_DIR ${CMAKE_BINARY_DIR}/generated/product/core/common)
file(MAKE_DIRECTORY ${SCHEDULE_GEN_DIR})
add_custom_command(
  OUTPUT ${SCHEDULE_GEN_DIR}/message_ids.h
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/catalogue/gen_catalogue.py ids
          ${SCHEDULE_MESSAGES_TSV} ${SCHEDULE_GEN_DIR}/message_ids.h
  DEPENDS ${SCHEDULE_MESSAGES_TSV} ${CMAKE_SOURCE_DIR}/tools/catalogue/gen_catalogue.py
  COMMENT "Generating message identifiers")
add_custom_target(schedule_generated DEPENDS ${SCHEDULE_GEN_DIR}/message_ids.h)
add_dependencies(schedule_objs schedule_generated)
