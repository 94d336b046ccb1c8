// The kit's AES codec: AES-256-CBC with PKCS#7 padding, the key derived from a password with
// SHA-1 (PBKDF1, 100 rounds, extended to 32 bytes), text carried as UTF-8 and Base64.
// The default password, the initialisation vector and the salt are deployment settings
// ("aes.password", "aes.iv", "aes.salt"; the last two as Base64 of 16 bytes) with no
// built-in value; using the codec without them raises an error saying which is missing.
// Unlike the rest of the kit, the codec raises its failures as exceptions (std::exception):
// the input checks raise std::invalid_argument, everything else crypto::Error. Keys and
// passwords are never logged or put into a message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qo {

class QoAESUtils {
 public:
  using Bytes = std::vector<uint8_t>;

  // Text -> Base64 of the cipher bytes of its UTF-8 form, under the default password. Text that
  // is not UTF-8 raises std::invalid_argument.
  static std::string AESEncrypt(const std::string& text);
  // Bytes -> cipher bytes, under the default password.
  static Bytes AESEncrypt(const Bytes& plain);
  // Base64 of cipher bytes -> the deciphered UTF-8 text, under the default password. Bytes that
  // decipher but are not UTF-8 text raise crypto::Error (the byte form below still gives them).
  static std::string AESDecrypt(const std::string& base64);
  // Cipher bytes -> plain bytes, under the given password.
  static Bytes AESDecrypt(const Bytes& cipher, const std::string& password);
};

}  // namespace qo
