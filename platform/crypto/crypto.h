// SHA-1, AES-256-CBC with PKCS#7 padding and standard Base64, over plain byte vectors.
// Every failure (bad key or IV size, bad padding, a cipher text that is not whole blocks,
// text that is not standard padded Base64) raises crypto::Error with the reason. Working
// cipher state is cleared whatever happens.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace crypto {

using Bytes = std::vector<uint8_t>;

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline Bytes toBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
inline std::string toText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The 20-byte SHA-1 digest.
Bytes sha1(const Bytes& data);

// AES-256 in CBC mode with PKCS#7 padding; key 32 bytes, iv 16 bytes. Encryption output is
// always a whole number of 16-byte blocks (a full padding block for whole-block input).
Bytes aes256CbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain);
Bytes aes256CbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher);

// Standard alphabet, with '=' padding, no line breaks.
std::string base64Encode(const Bytes& data);
// Accepts exactly what base64Encode produces (length a multiple of 4, padding only at the end).
Bytes base64Decode(std::string_view text);

// Overwrites the bytes with zeros in a way the compiler keeps (for keys after use).
void wipe(Bytes& bytes);
void wipe(std::string& text);

}  // namespace crypto
