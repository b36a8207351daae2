# GLPK compiled from its source tree, for builds that cannot use the system's library
# (the page, compiled with Emscripten): TESMAR_GLPK_SOURCE names the unpacked tree
# (scripts/fetch-glpk-source fetches it). The library's files are the ones upstream's
# src/Makefile.am lists; config.h holds what upstream's configure finds on Linux.
# Defines the static library tesmar_glpk.
include_guard(GLOBAL)
enable_language(C)

set(tesmar_glpk_src ${TESMAR_GLPK_SOURCE}/src)
if(NOT EXISTS ${tesmar_glpk_src}/glpk.h OR NOT EXISTS ${tesmar_glpk_src}/Makefile.am)
  message(FATAL_ERROR "TESMAR_GLPK_SOURCE=${TESMAR_GLPK_SOURCE} is not GLPK's source tree "
                      "(scripts/fetch-glpk-source DIR fetches it into DIR/glpk-5.0)")
endif()
file(READ ${tesmar_glpk_src}/Makefile.am tesmar_glpk_makefile)
# The list runs from "libglpk_la_SOURCES =" to the next empty line.
string(FIND "${tesmar_glpk_makefile}" "libglpk_la_SOURCES =" tesmar_glpk_at)
string(SUBSTRING "${tesmar_glpk_makefile}" ${tesmar_glpk_at} -1 tesmar_glpk_list)
string(FIND "${tesmar_glpk_list}" "\n\n" tesmar_glpk_end)
string(SUBSTRING "${tesmar_glpk_list}" 0 ${tesmar_glpk_end} tesmar_glpk_list)
string(REGEX MATCHALL "[A-Za-z0-9_/.-]+\\.c" tesmar_glpk_files "${tesmar_glpk_list}")
list(TRANSFORM tesmar_glpk_files PREPEND ${tesmar_glpk_src}/)
list(LENGTH tesmar_glpk_files tesmar_glpk_count)
if(tesmar_glpk_count LESS 100)
  message(FATAL_ERROR "found only ${tesmar_glpk_count} source files in ${tesmar_glpk_src}/Makefile.am")
endif()

set(tesmar_glpk_config ${CMAKE_CURRENT_BINARY_DIR}/tesmar_glpk_config)
# Written only when it changes, so that configuring the tree again recompiles nothing.
file(CONFIGURE OUTPUT ${tesmar_glpk_config}/config.h
  CONTENT "#define HAVE_SYS_TIME_H 1\n#define HAVE_GETTIMEOFDAY 1\n#define TLS _Thread_local\n")

add_library(tesmar_glpk STATIC ${tesmar_glpk_files})
set(tesmar_glpk_dirs ${tesmar_glpk_src})
foreach(dir amd api bflib colamd draft env intopt minisat misc mpl npp proxy simplex zlib)
  list(APPEND tesmar_glpk_dirs ${tesmar_glpk_src}/${dir})
endforeach()
target_include_directories(tesmar_glpk PRIVATE ${tesmar_glpk_config} ${tesmar_glpk_dirs})
target_include_directories(tesmar_glpk SYSTEM INTERFACE $<BUILD_INTERFACE:${tesmar_glpk_src}>)
target_compile_definitions(tesmar_glpk PRIVATE HAVE_CONFIG_H)
# Its own code, compiled as upstream compiles it, without the project's warnings;
# doubles in the order the source gives, as in the native library.
target_compile_options(tesmar_glpk PRIVATE -w -O2 -ffp-contract=off)
set_target_properties(tesmar_glpk PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE OFF)
# Installed beside the library that links it, when such a build is installed.
install(TARGETS tesmar_glpk EXPORT tesmarTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
