// Reading one gzip member (RFC 1952) held whole in memory.
#pragma once

#include <span>
#include <string>

#include "core/error.h"

namespace pellowin {

// The uncompressed content of `data`, which must be exactly one gzip member:
// header (optional fields parsed and checked), deflate stream, CRC-32 and length.
// A failure carries one of these reasons:
//   "gzip: invalid header"                 data does not begin with 1f 8b 08, a
//                                          reserved flag or the header checksum is
//                                          wrong, or bytes follow the member;
//   "gzip: corrupt input before offset N"  the deflate stream cannot be decoded; N
//                                          counts bytes from the start of `data`;
//   "gzip: unexpected end of data"         data ends in the header, the deflate
//                                          stream or the trailer;
//   "gzip: checksum mismatch"              the trailer's CRC-32 or length is wrong.
Expected<std::string> gunzip(std::span<const unsigned char> data);

}  // namespace pellowin
