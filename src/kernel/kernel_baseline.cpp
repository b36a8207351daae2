#define TESMAR_ISA_SSE2 1
#define TESMAR_KERNEL_NS baseline
#define TESMAR_KERNEL_NAME "baseline"
#include "kernel_impl.inc"
