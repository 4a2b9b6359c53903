#include "zemb/platform/des_block.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

namespace zemb::platform {

// The single-block DES calls are deprecated in OpenSSL 3 but stay in the
// default build (no legacy provider needed); the EVP route would refuse weak
// keys and needs the legacy provider for DES.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool EncryptDesBlock(const uint8_t block[8], const uint8_t key[8], uint8_t out[8]) {
  DES_cblock key_block;
  std::memcpy(key_block, key, sizeof key_block);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key_block, &schedule);
  DES_cblock input;
  DES_cblock output;
  std::memcpy(input, block, sizeof input);
  DES_ecb_encrypt(&input, &output, &schedule, DES_ENCRYPT);
  std::memcpy(out, output, sizeof output);
  OPENSSL_cleanse(&schedule, sizeof schedule);
  return true;
}
#pragma GCC diagnostic pop

}  // namespace zemb::platform
