// GCC 12's AVX-512 intrinsics seed the lanes they do not compute from
// _mm512_undefined_*() and then warn at every use that those are uninitialised; the
// values are never read.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define TESMAR_ISA_AVX512 1
#define TESMAR_KERNEL_NS avx512
#define TESMAR_KERNEL_NAME "avx512"
#include "kernel_impl.inc"
