# The SDL display backend: SDL2 is seen only by platform/host.
find_package(SDL2 REQUIRED)
target_link_libraries(${TARGET} PRIVATE SDL2::SDL2)
