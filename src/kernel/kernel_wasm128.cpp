// The kernel for WebAssembly SIMD, built only for wasm32 with -msimd128.
// Which units a build has: cmake/TesmarKernels.cmake.
#include "isa_wasm128.hpp"
#define TESMAR_KERNEL_NS wasm128
#include "kernel_impl.inc"
