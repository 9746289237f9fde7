/*
 * Computes a SHA-256 digest through Windows CNG. It opens the SHA-256 algorithm provider, creates
 * a hash object, feeds the input in chunks of at most 1 GiB and finishes into a 32-byte array.
 * result holds either the digest buffer or the first error, and once it holds an error the later
 * steps are skipped. On every path past BCryptCreateHash, the hash and then the provider are
 * released.
 */
#include "platform/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>

namespace quayline::platform {

namespace {

// CNG reports NTSTATUS values, not Windows error codes.
Error cng_error(const char* step, NTSTATUS status) {
  // 96 bytes hold the fixed text, the step name and eight hex digits; snprintf truncates a longer
  // message rather than writing past the buffer.
  char text[96];
  std::snprintf(text, sizeof text, "SHA-256 digest failed: %s returned NTSTATUS 0x%08lx", step,
                static_cast<unsigned long>(status));
  return make_error(text);
}

bool succeeded(NTSTATUS status) {
  // NTSTATUS success and informational values are non-negative; warnings and errors have the top
  // bit set and compare below zero.
  return status >= 0;
}

}  // namespace

Result<Sha256Digest> sha256(std::span<const std::byte> data) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!succeeded(status))
    return cng_error("BCryptOpenAlgorithmProvider", status);
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash object's memory is left to the system (Windows 7 and later).
  status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  if (!succeeded(status)) {
    // No hash object exists yet, so only the provider is closed.
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return cng_error("BCryptCreateHash", status);
  }
  Result<Sha256Digest> result = Sha256Digest{};
  // BCryptHashData takes at most 4 GiB - 1 bytes per call.
  constexpr std::size_t chunk = 1u << 30;
  // The loop stops at the first failure because result then holds an error. Empty input skips the
  // loop, and the finished digest is that of no data.
  for (std::size_t offset = 0; offset < data.size() && result; offset += chunk) {
    const std::size_t length = std::min(chunk, data.size() - offset);
    // BCryptHashData declares a non-const input pointer, hence the const_cast.
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data() + offset));
    status = BCryptHashData(hash, bytes, static_cast<ULONG>(length), 0);
    if (!succeeded(status))
      result = cng_error("BCryptHashData", status);
  }
  if (result) {
    status = BCryptFinishHash(hash, result->data(), static_cast<ULONG>(result->size()), 0);
    if (!succeeded(status))
      result = cng_error("BCryptFinishHash", status);
  }
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return result;
}

}  // namespace quayline::platform
