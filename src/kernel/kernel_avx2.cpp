#define TESMAR_ISA_AVX2 1
#define TESMAR_KERNEL_NS avx2
#define TESMAR_KERNEL_NAME "avx2"
#include "kernel_impl.inc"
