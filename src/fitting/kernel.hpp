// The hot kernel: point scores of one triple over many grid points at once, the
// local-minimum scan and the band statistics, each compiled for several instruction
// sets and chosen at run time. Every lane computes one grid point's score with
// exactly the scalar order of operations, so every value is bit-identical to the
// scalar reference.
//
// Which instruction sets a build holds is decided by the build (cmake/TesmarKernels.cmake
// keeps the one list of kernel units); whether this CPU runs them is checked at run time.
#pragma once

#include <vector>

#include "kernel/ops.hpp"

namespace tesmar::kernel {

// The instruction sets this build holds and this CPU runs, best first. Never empty:
// every build holds one unit that runs on every CPU of its target ("baseline" on
// x86-64, "generic" elsewhere), and it comes last.
std::vector<const Ops*> available();

// Every instruction set this build holds, best first, whether or not this CPU runs it
// (a test of one that this CPU cannot run is skipped, not failed).
std::vector<const Ops*> all();

// The first of available().
const Ops& best();

// The named instruction set ("avx512", "avx2", "baseline", "wasm128", "generic")
// when it is in available(); nullptr when this build lacks it or this CPU cannot run it.
const Ops* byName(const char* name);

}  // namespace tesmar::kernel
