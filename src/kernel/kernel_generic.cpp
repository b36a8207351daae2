// The portable kernel of every target but x86-64 (plain arrays and loops).
// Which units a build has: cmake/TesmarKernels.cmake.
#include "isa_generic.hpp"
#define TESMAR_KERNEL_NS generic
#include "kernel_impl.inc"
