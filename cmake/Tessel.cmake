# Build conventions: sources are found by folder, so that adding a file or a module needs no
# change to the build files. A folder may add its own rules in a `module.cmake` beside its sources.

# tessel_sources(<out-var> <dir>...): every .cpp below the given folders (recursively).
function(tessel_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# tessel_module_rules(<target> <dir>...): includes each folder's module.cmake with TARGET set.
macro(tessel_module_rules target)
  foreach(_dir ${ARGN})
    if(EXISTS "${_dir}/module.cmake")
      set(TARGET ${target})
      set(MODULE_DIR ${_dir})
      include("${_dir}/module.cmake")
    endif()
  endforeach()
endmacro()

# tessel_short_file_names(<target> <dir>): __FILE__ in the target's sources names files from
# <dir> down ("TSK/TSK_ctrl.cpp"). ccache may hand the compiler the source's path relative to the
# build folder, so both the absolute and the relative form of <dir> are mapped away.
function(tessel_short_file_names target dir)
  file(RELATIVE_PATH rel "${CMAKE_BINARY_DIR}" "${dir}")
  target_compile_options(${target} PRIVATE "-fmacro-prefix-map=${dir}/=" "-fmacro-prefix-map=${rel}/=")
endfunction()
