// MD5 oracle backed by OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <stdexcept>

#include "tests/support/md5_oracle.h"

namespace qvtest {

// EVP_Digest hashes in one call with the default engine; a failure or a digest length other than
// 16 throws.
std::array<uint8_t, 16> OracleMd5(const void* data, size_t length) {
  std::array<uint8_t, 16> digest{};
  unsigned int digest_length = 0;
  if (EVP_Digest(data, length, digest.data(), &digest_length, EVP_md5(), nullptr) != 1 ||
      digest_length != digest.size()) {
    throw std::runtime_error("OpenSSL MD5 failed");
  }
  return digest;
}

}  // namespace qvtest
