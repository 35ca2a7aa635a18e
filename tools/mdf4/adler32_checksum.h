// The Adler-32 checksum of RFC 1950, which ends every zlib stream: the same value as zlib's
// adler32(), in a fraction of its time where vector registers take 16 bytes a step.
#ifndef MDF4_ADLER32_CHECKSUM_H
#define MDF4_ADLER32_CHECKSUM_H

#include <cstddef>
#include <cstdint>

namespace mdf4 {

// `start`: the checksum of the bytes before these (1 for none).
uint32_t adler32Of(const uint8_t* data, size_t size, uint32_t start = 1);

}  // namespace mdf4

#endif
