add_library(schedule_warnings INTERFACE)
target_compile_options(schedule_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                            -Wcast-align -Wformat=2 -Wimplicit-fallthrough>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic>)
option(SCHEDULE_WERROR "Treat warnings as errors" OFF)
if(SCHEDULE_WERROR)
  target_compile_options(schedule_warnings INTERFACE -Werror)
endif()
