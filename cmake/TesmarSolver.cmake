# The linear-programming solver (GLPK) behind mixtures of more than three sources.
#
#   TESMAR_SOLVER=AUTO  use GLPK when it is found (the default)
#   TESMAR_SOLVER=ON    require it
#   TESMAR_SOLVER=OFF   build without it: a mixture of more than three sources is then
#                       refused with ErrorKind::Unsupported
#
# GLPK is found as its header glpk.h and its library; GLPK_INCLUDE_DIR and
# GLPK_LIBRARY name others. TESMAR_GLPK_SOURCE names GLPK's source tree instead, which
# is then compiled with the project (the page's build, with Emscripten:
# cmake/TesmarGlpkSource.cmake). tesmar_add_solver(<target>) links it and defines
# TESMAR_HAVE_GLPK.
include_guard(GLOBAL)

set(TESMAR_SOLVER AUTO CACHE STRING "GLPK for mixtures of more than three sources: AUTO, ON or OFF")
set_property(CACHE TESMAR_SOLVER PROPERTY STRINGS AUTO ON OFF)
string(TOUPPER "${TESMAR_SOLVER}" tesmar_solver_choice)
if(NOT tesmar_solver_choice MATCHES "^(AUTO|ON|OFF)$")
  message(FATAL_ERROR "TESMAR_SOLVER is AUTO, ON or OFF, not '${TESMAR_SOLVER}'")
endif()

set(TESMAR_GLPK_SOURCE "" CACHE PATH "GLPK's source tree, compiled with the project instead of a GLPK library")
set(TESMAR_HAVE_SOLVER OFF)
if(NOT tesmar_solver_choice STREQUAL "OFF" AND TESMAR_GLPK_SOURCE)
  include(${CMAKE_CURRENT_LIST_DIR}/TesmarGlpkSource.cmake)
  set(TESMAR_HAVE_SOLVER ON)
  message(STATUS "GLPK: compiled from ${TESMAR_GLPK_SOURCE} (mixtures of more than three sources)")
elseif(NOT tesmar_solver_choice STREQUAL "OFF")
  find_path(GLPK_INCLUDE_DIR glpk.h)
  find_library(GLPK_LIBRARY NAMES glpk)
  if(GLPK_INCLUDE_DIR AND GLPK_LIBRARY)
    set(TESMAR_HAVE_SOLVER ON)
    message(STATUS "GLPK: ${GLPK_LIBRARY} (mixtures of more than three sources)")
  elseif(tesmar_solver_choice STREQUAL "ON")
    message(FATAL_ERROR "TESMAR_SOLVER=ON but GLPK was not found: install libglpk-dev "
                        "(scripts/install-deps run), or set GLPK_INCLUDE_DIR and GLPK_LIBRARY")
  else()
    message(STATUS "GLPK not found: mixtures of more than three sources are left out of this build "
                   "(scripts/install-deps run installs libglpk-dev)")
  endif()
endif()

function(tesmar_add_solver target)
  if(TESMAR_HAVE_SOLVER)
    target_compile_definitions(${target} PRIVATE TESMAR_HAVE_GLPK)
    if(TARGET tesmar_glpk)
      target_link_libraries(${target} PRIVATE tesmar_glpk)
    else()
      target_include_directories(${target} SYSTEM PRIVATE ${GLPK_INCLUDE_DIR})
      target_link_libraries(${target} PRIVATE ${GLPK_LIBRARY})
    endif()
  endif()
endfunction()
