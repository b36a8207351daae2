// The kernel for AVX-512, compiled with -mavx512f; used only when this CPU has AVX512F.
// Which units a build has: cmake/TesmarKernels.cmake.
#include "isa_avx512.hpp"
#define TESMAR_KERNEL_NS avx512
#include "kernel_impl.inc"
