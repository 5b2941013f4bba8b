# The string pools are generated from the reviewable tables in res/ at build time; txtgen checks
# every table against the English one and fails the build on a fault.
set(_txt_tables)
foreach(_lang en de fr it es)
  list(APPEND _txt_tables "${MODULE_DIR}/res/txt_${_lang}.txt")
endforeach()
set(_txt_pools "${CMAKE_CURRENT_BINARY_DIR}/TXT/txt_pools.cpp")
add_custom_command(
  OUTPUT "${_txt_pools}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/TXT"
  COMMAND txtgen "${_txt_pools}" ${_txt_tables}
  DEPENDS txtgen ${_txt_tables}
  COMMENT "Generating the user-interface string pools"
  VERBATIM)
target_sources(${TARGET} PRIVATE "${_txt_pools}")
