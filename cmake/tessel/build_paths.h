// The paths a program was built with, by name ("TESSEL_SOURCE_DIR", "TESSEL_MAPS_DIR", a program
// it starts): answered by a source the build generates for each program, so that the other
// sources hold no path of the checkout (see tessel_build_path in cmake/Tessel.cmake). A name the
// program was not given answers "".
#pragma once

const char *tessel_build_path(const char *name);
