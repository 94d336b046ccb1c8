// Base64 and AES decryption: any text decodes or raises crypto::Error, and what decodes is the
// one text base64Encode gives for it; any cipher text decrypts or raises, under a key and IV
// taken from the input, and through the kit's codec under its password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "kit/core/QoAESUtils.h"
#include "platform/crypto/crypto.h"
#include "platform/settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const crypto::Bytes decoded = crypto::base64Decode(text);
    if (crypto::base64Encode(decoded) != text) std::abort();
  } catch (const crypto::Error&) {
  }
  if (size >= 48) {
    const crypto::Bytes key(data, data + 32), iv(data + 32, data + 48),
        cipher(data + 48, data + size);
    try {
      const crypto::Bytes plain = crypto::aes256CbcDecrypt(key, iv, cipher);
      if (crypto::aes256CbcEncrypt(key, iv, plain) != cipher) std::abort();
    } catch (const crypto::Error&) {
    }
  }
  settings::clear();
  settings::set("aes.password", "fuzz-password");
  settings::set("aes.iv", "AAECAwQFBgcICQoLDA0ODw==");
  settings::set("aes.salt", "EBESExQVFhcYGRobHB0eHw==");
  try {
    (void)qo::QoAESUtils::AESDecrypt(text);
  } catch (const std::exception&) {
  }
  try {
    (void)qo::QoAESUtils::AESDecrypt(qo::QoAESUtils::Bytes(data, data + size), text);
  } catch (const std::exception&) {
  }
  return 0;
}
