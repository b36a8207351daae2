#define TESMAR_ISA_AVX512 1
#define TESMAR_KERNEL_NS avx512
#define TESMAR_KERNEL_NAME "avx512"
#include "kernel_impl.inc"
