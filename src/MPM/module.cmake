# The feature tables are generated from the reviewable tables in res/ at build time; ftrgen checks
# them and fails the build on a fault.
set(_ftr_sources)
foreach(_f ftr_areas ftr_lines ftr_points colors lights)
  list(APPEND _ftr_sources "${MODULE_DIR}/res/${_f}.txt")
endforeach()
set(_ftr_out "${CMAKE_CURRENT_BINARY_DIR}/MPM/mpm_ftr_data.cpp")
add_custom_command(
  OUTPUT "${_ftr_out}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/MPM"
  COMMAND ftrgen "${_ftr_out}" ${_ftr_sources}
  DEPENDS ftrgen ${_ftr_sources}
  COMMENT "Generating the feature tables of the map pages"
  VERBATIM)
target_sources(${TARGET} PRIVATE "${_ftr_out}")
