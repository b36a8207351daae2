// Pieces of a sample table, for runs that each fit one piece of it.
#pragma once

#include <cstdint>

namespace tesmar {

// Piece `index` (1-based) of `pieces` consecutive pieces of `samples` samples: samples
// floor((index-1)*samples/pieces) + 1 to floor(index*samples/pieces), as the 0-based
// position of its first sample and its number of samples.
struct Piece {
    std::int64_t first = 0;
    std::int64_t count = 0;
};
Piece samplePiece(std::int64_t samples, std::int64_t index, std::int64_t pieces);

}  // namespace tesmar
