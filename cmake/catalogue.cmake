# The message catalogue, its identifiers and the resource archive, all generated from the one
# checked-in slot table tools/catalogue/messages.tsv:
#   generated/product/core/common/message_ids.h   the Common::Msg::k... slot constants
#   resources/schedule.msg                         the English catalogue image
#   resources/schedule.zip                         the resource archive (member "schedule.msg", deflated)
# The archive is put into the library's ".zip" section by cmake/embed_resources.cmake.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(SCHEDULE_MESSAGES_TSV ${CMAKE_SOURCE_DIR}/tools/catalogue/messages.tsv)
set(SCHEDULE_CATALOGUE_TOOL ${CMAKE_SOURCE_DIR}/tools/catalogue/gen_catalogue.py)
set(SCHEDULE_GEN_DIR ${CMAKE_BINARY_DIR}/generated/product/core/common)
set(SCHEDULE_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources)
set(SCHEDULE_CATALOGUE_MSG ${SCHEDULE_RESOURCE_DIR}/schedule.msg)
set(SCHEDULE_RESOURCE_ZIP ${SCHEDULE_RESOURCE_DIR}/schedule.zip)
file(MAKE_DIRECTORY ${SCHEDULE_GEN_DIR} ${SCHEDULE_RESOURCE_DIR})
# The tool rewrites an output only when its contents change (an unchanged table recompiles and
# relinks nothing); the stamp records that the outputs are up to date.
add_custom_command(
  OUTPUT ${SCHEDULE_RESOURCE_DIR}/catalogue.stamp
  BYPRODUCTS ${SCHEDULE_GEN_DIR}/message_ids.h ${SCHEDULE_CATALOGUE_MSG} ${SCHEDULE_RESOURCE_ZIP}
  COMMAND Python3::Interpreter ${SCHEDULE_CATALOGUE_TOOL} all ${SCHEDULE_MESSAGES_TSV}
          ${SCHEDULE_GEN_DIR}/message_ids.h ${SCHEDULE_CATALOGUE_MSG} ${SCHEDULE_RESOURCE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E touch ${SCHEDULE_RESOURCE_DIR}/catalogue.stamp
  DEPENDS ${SCHEDULE_MESSAGES_TSV} ${SCHEDULE_CATALOGUE_TOOL}
  COMMENT "Generating the message catalogue, its identifiers and the resource archive")
add_custom_target(schedule_generated DEPENDS ${SCHEDULE_RESOURCE_DIR}/catalogue.stamp)
add_dependencies(schedule_objs schedule_generated)
