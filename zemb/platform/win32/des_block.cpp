#include "zemb/platform/des_block.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>

namespace zemb::platform {
namespace {

// The CryptoAPI's enhanced provider, acquired once for the process. (CNG
// would do on Windows, but Wine's lacks DES.)
class DesProvider {
 public:
  DesProvider() {
    if (!::CryptAcquireContextW(&provider_, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                                CRYPT_VERIFYCONTEXT)) {
      provider_ = 0;
    }
  }
  ~DesProvider() {
    if (provider_ != 0) ::CryptReleaseContext(provider_, 0);
  }
  HCRYPTPROV get() const { return provider_; }

 private:
  HCRYPTPROV provider_ = 0;
};

// A plain-text key blob: the header, the key's length, the key.
struct DesKeyBlob {
  BLOBHEADER header;
  DWORD length;
  BYTE key[8];
};

}  // namespace

bool EncryptDesBlock(const uint8_t block[8], const uint8_t key[8], uint8_t out[8]) {
  static const DesProvider provider;
  BYTE data[8];
  std::memcpy(data, block, sizeof data);
  std::memset(out, 0, 8);
  if (provider.get() == 0) return false;

  DesKeyBlob blob{};
  blob.header.bType = PLAINTEXTKEYBLOB;
  blob.header.bVersion = CUR_BLOB_VERSION;
  blob.header.aiKeyAlg = CALG_DES;
  blob.length = sizeof blob.key;
  std::memcpy(blob.key, key, sizeof blob.key);
  HCRYPTKEY handle = 0;
  // The key as it stands: the provider checks neither parity nor weak keys.
  const bool imported = ::CryptImportKey(provider.get(), reinterpret_cast<const BYTE*>(&blob),
                                         sizeof blob, 0, 0, &handle) != 0;
  SecureZeroMemory(&blob, sizeof blob);
  if (!imported) return false;
  DWORD mode = CRYPT_MODE_ECB;
  DWORD length = sizeof data;
  const bool ok = ::CryptSetKeyParam(handle, KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0) &&
                  ::CryptEncrypt(handle, 0, FALSE, 0, data, &length, sizeof data) &&
                  length == sizeof data;
  ::CryptDestroyKey(handle);
  if (ok) std::memcpy(out, data, sizeof data);
  SecureZeroMemory(data, sizeof data);
  return ok;
}

}  // namespace zemb::platform
