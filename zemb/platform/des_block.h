#ifndef ZEMB_PLATFORM_DES_BLOCK_H_
#define ZEMB_PLATFORM_DES_BLOCK_H_

#include <cstdint>

namespace zemb::platform {

// DES encryption of one 8-byte block in electronic-codebook mode, the key
// taken as it is: neither its parity bits nor weak keys are checked. `out`
// may be `block`. OpenSSL's libcrypto on Linux, the system's CryptoAPI on
// Windows. False only when the Windows provider cannot be used (`out` is
// then zeroed).
bool EncryptDesBlock(const uint8_t block[8], const uint8_t key[8], uint8_t out[8]);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_DES_BLOCK_H_
