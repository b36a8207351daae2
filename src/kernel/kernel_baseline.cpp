// The kernel for the x86-64 baseline (SSE2): runs on every x86-64 CPU.
// Which units a build has: cmake/TesmarKernels.cmake.
#include "isa_sse2.hpp"
#define TESMAR_KERNEL_NS baseline
#include "kernel_impl.inc"
