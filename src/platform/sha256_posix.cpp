/*
 * Computes a SHA-256 digest through OpenSSL's EVP interface. It creates a context, initialises it
 * for SHA-256, feeds it the whole input in one update and finalises into a 32-byte array. A
 * failing step becomes an Error that names the step, followed by OpenSSL's queued error text when
 * there is one.
 */
#include "platform/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace quayline::platform {

namespace {

Error crypto_error(const char* step) {
  std::string message = std::string("SHA-256 digest failed: ") + step;
  // ERR_get_error takes the earliest error off the thread's queue. If it returns 0, no error is
  // queued and the message names only the step.
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  return make_error(std::move(message));
}

}  // namespace

Result<Sha256Digest> sha256(std::span<const std::byte> data) {
  // The unique_ptr frees the context on every return path.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (!context)
    return crypto_error("EVP_MD_CTX_new");
  if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return crypto_error("EVP_DigestInit_ex");
  if (EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1)
    return crypto_error("EVP_DigestUpdate");
  Sha256Digest digest{};
  unsigned int length = 0;
  // The length check confirms that all 32 bytes were written before the digest is returned.
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
    return crypto_error("EVP_DigestFinal_ex");
  return digest;
}

}  // namespace quayline::platform
