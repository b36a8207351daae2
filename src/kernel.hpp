// The hot kernel: point scores of one triple over many grid points at once, the
// local-minimum scan and the band statistics, each compiled for several instruction
// sets and chosen at run time. Every lane computes one grid point's score with
// exactly the scalar order of operations, so every value is bit-identical to the
// scalar reference.
//
// Which instruction sets a build has is decided by the build (cmake/TesmarKernels.cmake,
// the one list of kernel units); this CPU's support is checked at run time.
#pragma once

#include <span>

#include "kernel/ops.hpp"

namespace tesmar::kernel {

// The instruction sets this build has and this CPU can run, best first. Never empty:
// every build has one unit that runs on any CPU of its target ("baseline" on x86-64,
// "generic" elsewhere), and it comes last.
std::span<const Ops* const> available();

// The names of every instruction set this build has, best first, whether or not this
// CPU runs them (a test of one that this CPU cannot run is skipped, not failed).
std::span<const char* const> compiled();

// The first of available().
const Ops& best();

// The named instruction set ("avx512", "avx2", "baseline", "wasm128", "generic", ...)
// when it is in available(); nullptr when this build lacks it or this CPU cannot run it.
const Ops* byName(const char* name);

}  // namespace tesmar::kernel
