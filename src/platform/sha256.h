// SHA-256 (FIPS 180-4) through the system's cryptography library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "error.h"

namespace quayline::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `data`, in one pass.
Result<Sha256Digest> sha256(std::span<const std::byte> data);

}  // namespace quayline::platform
