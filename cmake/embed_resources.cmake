# Puts the resource archive (cmake/catalogue.cmake) into the shared library's own ".zip" section,
# and gives every program that links the library's internals statically the same archive as
# "<program>.dat" beside it, so that message lookups answer their texts there too.
#
# The section is not loaded at run time (flags readonly,contents without alloc); the library
# finds it by reading its own file. It holds exactly the archive, ending with the archive's
# end record, which is what the zip reader looks for at the section's end.
if(NOT TARGET schedule OR NOT DEFINED SCHEDULE_RESOURCE_ZIP)
  return()
endif()

if(NOT CMAKE_OBJCOPY)
  find_program(CMAKE_OBJCOPY NAMES objcopy llvm-objcopy REQUIRED)
endif()

add_dependencies(schedule schedule_generated)
# A changed archive relinks the library, and the post-link step below runs again.
set_property(TARGET schedule APPEND PROPERTY LINK_DEPENDS ${SCHEDULE_RESOURCE_ZIP})
add_custom_command(TARGET schedule POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --remove-section=.zip
          --add-section .zip=${SCHEDULE_RESOURCE_ZIP}
          --set-section-flags .zip=readonly,contents
          $<TARGET_FILE:schedule>
  COMMENT "Embedding the resource archive into the .zip section of the library"
  VERBATIM)

# True in ${out} when ${target} links schedule_static, directly or through another target of
# the project.
function(_schedule_links_internals target out)
  set(${out} FALSE PARENT_SCOPE)
  set(pending ${target})
  set(visited "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST visited OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND visited ${current})
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(libs ${current} LINK_LIBRARIES)
    if(NOT libs)
      continue()
    endif()
    if("schedule_static" IN_LIST libs)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    list(APPEND pending ${libs})
  endwhile()
endfunction()

function(_schedule_collect_targets dir out)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _schedule_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Runs once the whole project is configured, so that it sees every test, benchmark and fuzz
# program wherever it was defined.
function(_schedule_attach_resources)
  _schedule_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(outputs "")
  set(programs "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    _schedule_links_internals(${target} links)
    if(NOT links)
      continue()
    endif()
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT dir)
      get_target_property(dir ${target} BINARY_DIR)
    endif()
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
      set(name ${target})
    endif()
    # The ".dat" name replaces the program's last extension (it has none here).
    set(dat ${dir}/${name}.dat)
    add_custom_command(OUTPUT ${dat}
      COMMAND ${CMAKE_COMMAND} -E copy ${SCHEDULE_RESOURCE_ZIP} ${dat}
      DEPENDS ${SCHEDULE_RESOURCE_DIR}/catalogue.stamp ${SCHEDULE_RESOURCE_ZIP}
      VERBATIM)
    list(APPEND outputs ${dat})
    list(APPEND programs ${target})
  endforeach()
  if(outputs)
    add_custom_target(schedule_program_resources ALL DEPENDS ${outputs})
    add_dependencies(schedule_program_resources schedule_generated)
    foreach(target ${programs})
      add_dependencies(${target} schedule_program_resources)
    endforeach()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _schedule_attach_resources)
