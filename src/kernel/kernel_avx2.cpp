// The kernel for AVX2, compiled with -mavx2; used only when this CPU has AVX2.
// Which units a build has: cmake/TesmarKernels.cmake.
#include "isa_avx2.hpp"
#define TESMAR_KERNEL_NS avx2
#include "kernel_impl.inc"
