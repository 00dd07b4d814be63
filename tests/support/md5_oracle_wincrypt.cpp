// MD5 oracle backed by the Windows CryptoAPI (the base RSA provider).
#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

#include <stdexcept>

#include "tests/support/md5_oracle.h"

namespace qvtest {
namespace {

// Releases the provider and hash handles on every path out.
class CryptoHandles {
 public:
  CryptoHandles() = default;
  CryptoHandles(const CryptoHandles&) = delete;
  CryptoHandles& operator=(const CryptoHandles&) = delete;
  ~CryptoHandles() {
    if (hash != 0) CryptDestroyHash(hash);
    if (provider != 0) CryptReleaseContext(provider, 0);
  }

  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
};

}  // namespace

std::array<uint8_t, 16> OracleMd5(const void* data, size_t length) {
  CryptoHandles handles;
  if (!CryptAcquireContextW(&handles.provider, nullptr, nullptr, PROV_RSA_FULL,
                            CRYPT_VERIFYCONTEXT)) {
    throw std::runtime_error("CryptAcquireContextW failed");
  }
  if (!CryptCreateHash(handles.provider, CALG_MD5, 0, 0, &handles.hash)) {
    throw std::runtime_error("CryptCreateHash(CALG_MD5) failed");
  }
  // CryptHashData takes a DWORD length, so feed large inputs in pieces.
  const BYTE* bytes = static_cast<const BYTE*>(data);
  do {
    const DWORD piece = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    if (!CryptHashData(handles.hash, bytes, piece, 0)) {
      throw std::runtime_error("CryptHashData failed");
    }
    bytes += piece;
    length -= piece;
  } while (length > 0);

  std::array<uint8_t, 16> digest{};
  DWORD digest_length = static_cast<DWORD>(digest.size());
  if (!CryptGetHashParam(handles.hash, HP_HASHVAL, digest.data(), &digest_length, 0) ||
      digest_length != digest.size()) {
    throw std::runtime_error("CryptGetHashParam(HP_HASHVAL) failed");
  }
  return digest;
}

}  // namespace qvtest
