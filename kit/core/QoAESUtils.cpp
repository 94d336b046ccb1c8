#include "kit/core/QoAESUtils.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "platform/settings/settings.h"

namespace qo {
namespace {

using crypto::Bytes;

const char* const kPlainEmpty = "明文不得为空";
const char* const kCipherEmpty = "密文不得为空";
const char* const kKeyEmpty = "密钥不得为空";

// The default password; absent means the deployment did not configure the codec.
std::string defaultPassword() {
  auto p = settings::getString("aes.password");
  if (!p)
    throw crypto::Error("the AES codec is not configured: the setting aes.password is missing");
  return *p;
}

// A 16-byte value held in a setting as 24 characters of Base64.
Bytes sixteenBytesSetting(const char* key) {
  auto text = settings::getString(key);
  if (!text)
    throw crypto::Error(std::string("the AES codec is not configured: the setting ") + key +
                        " is missing");
  Bytes bytes;
  try {
    bytes = crypto::base64Decode(*text);
  } catch (const crypto::Error&) {
    bytes.clear();
  }
  if (bytes.size() != 16)
    throw crypto::Error(std::string("the setting ") + key +
                        " must be Base64 of 16 bytes (24 characters)");
  return bytes;
}

// Holds key material and wipes it when it goes.
struct Secret {
  Bytes bytes;
  ~Secret() { crypto::wipe(bytes); }
};

// 32 key bytes from the password and the salt: 99 rounds of SHA-1 give B; the first 20 bytes
// are SHA-1(B) (PBKDF1 with 100 rounds), the last 12 the head of SHA-1("1" followed by B).
void deriveKey(const std::string& password, const Bytes& salt, Bytes& key) {
  Secret b{crypto::toBytes(password)};
  b.bytes.insert(b.bytes.end(), salt.begin(), salt.end());
  for (int i = 0; i < 99; ++i) {
    Bytes next = crypto::sha1(b.bytes);
    crypto::wipe(b.bytes);
    b.bytes = std::move(next);
  }

  Secret head{crypto::sha1(b.bytes)};
  Secret extended{Bytes(b.bytes.size() + 1)};
  extended.bytes[0] = '1';
  std::copy(b.bytes.begin(), b.bytes.end(), extended.bytes.begin() + 1);
  Secret tail{crypto::sha1(extended.bytes)};

  key.assign(head.bytes.begin(), head.bytes.end());
  key.insert(key.end(), tail.bytes.begin(), tail.bytes.begin() + 12);
}

Bytes run(bool encrypt, const Bytes& input, const std::string& password) {
  Secret key;
  deriveKey(password, sixteenBytesSetting("aes.salt"), key.bytes);
  Bytes iv = sixteenBytesSetting("aes.iv");
  return encrypt ? crypto::aes256CbcEncrypt(key.bytes, iv, input)
                 : crypto::aes256CbcDecrypt(key.bytes, iv, input);
}

// The checks in their fixed order (input, then password), then the cipher. `password` null
// means the default password.
Bytes codec(bool encrypt, const Bytes& input, const std::string* password) {
  if (input.empty()) throw std::invalid_argument(encrypt ? kPlainEmpty : kCipherEmpty);
  std::string fallback;
  struct Wipe {
    std::string& s;
    ~Wipe() { crypto::wipe(s); }
  } wipeFallback{fallback};
  if (!password) {
    fallback = defaultPassword();
    password = &fallback;
  }
  if (password->empty()) throw std::invalid_argument(kKeyEmpty);
  return run(encrypt, input, *password);
}

// The text forms carry UTF-8 text only: bytes that are not (a damaged or foreign stored value)
// would reach a JSON document or a log line as text. The bytes are never quoted.
const char* const kPlainNotText = "the text to encrypt is not UTF-8 text";
const char* const kDecipheredNotText = "the deciphered bytes are not UTF-8 text";

}  // namespace

std::string QoAESUtils::AESEncrypt(const std::string& text) {
  if (!pt::isUtf8(text)) throw std::invalid_argument(kPlainNotText);
  return crypto::base64Encode(codec(true, crypto::toBytes(text), nullptr));
}

QoAESUtils::Bytes QoAESUtils::AESEncrypt(const Bytes& plain) {
  return codec(true, plain, nullptr);
}

std::string QoAESUtils::AESDecrypt(const std::string& base64) {
  std::string text = crypto::toText(codec(false, crypto::base64Decode(base64), nullptr));
  if (!pt::isUtf8(text)) {
    crypto::wipe(text);
    throw crypto::Error(kDecipheredNotText);
  }
  return text;
}

QoAESUtils::Bytes QoAESUtils::AESDecrypt(const Bytes& cipher, const std::string& password) {
  return codec(false, cipher, &password);
}

}  // namespace qo
