// The cipher of password-protected Paradox tables: 256-byte chunks moved and
// masked through three constant tables, keyed by the two low bytes of a
// 32-bit key that the table's header carries in clear. A password is checked
// by deriving its key and comparing all 32 bits with the stored one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace db {

inline constexpr std::size_t kPdxChunk = 256;

// Enciphers/deciphers one 256-byte chunk with the parameters (p, q, r, s).
// `in` and `out` must not overlap.
void PdxEncipherChunk(const std::uint8_t* in, std::uint8_t* out, std::uint8_t p, std::uint8_t q, std::uint8_t r,
                      std::uint8_t s);
void PdxDecipherChunk(const std::uint8_t* in, std::uint8_t* out, std::uint8_t p, std::uint8_t q, std::uint8_t r,
                      std::uint8_t s);

// A data block of a .DB/.Xnn/.PX file at physical position `position` (1 for
// the block right after the header), in place; `size` is a multiple of 256.
void PdxEncipherBlock(std::uint8_t* block, std::size_t size, std::uint32_t key, unsigned position);
void PdxDecipherBlock(std::uint8_t* block, std::size_t size, std::uint32_t key, unsigned position);

// A whole .MB file (every 256-byte chunk with the same parameters), in place;
// `size` is a multiple of 256.
void PdxEncipherBlobFile(std::uint8_t* data, std::size_t size, std::uint32_t key);
void PdxDecipherBlobFile(std::uint8_t* data, std::size_t size, std::uint32_t key);

// The key of a password (its bytes as given); 0 for the empty password and
// never 0 for another.
std::uint32_t PdxPasswordKey(std::string_view password);

}  // namespace db
