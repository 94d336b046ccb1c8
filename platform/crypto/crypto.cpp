/*
 * Wraps OpenSSL's digest, cipher and Base64 routines so that callers hand over whole byte vectors
 * and see failures as Error. Both cipher directions share aes, which checks the sizes and then
 * runs init, update and final in that order. Base64 decoding depends on base64Encode: the result
 * is encoded again and must equal the input. Contexts are owned by unique_ptr, so a throw at any
 * step frees them.
 */
#include "platform/crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <limits>
#include <memory>

namespace crypto {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }  // also cleanses it
};
struct EncodeCtxFree {
  void operator()(EVP_ENCODE_CTX* c) const { EVP_ENCODE_CTX_free(c); }
};

// The reason of the most recent library failure, prefixed with what was being done.
[[noreturn]] void fail(const std::string& what) {
  unsigned long code = ERR_get_error();
  // Entries left in this thread's queue would otherwise turn up as the reason of a later,
  // unrelated failure.
  ERR_clear_error();
  std::string reason = what;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    reason += ": ";
    reason += buf;
  }
  throw Error(reason);
}

Bytes aes(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  // OpenSSL reads the key and the vector through bare pointers without a length, so short ones
  // must be stopped here.
  if (key.size() != 32) throw Error("AES-256 needs a 32-byte key");
  if (iv.size() != 16) throw Error("AES-CBC needs a 16-byte initialisation vector");
  const char* what = encrypt ? "AES-256-CBC encryption failed" : "AES-256-CBC decryption failed";
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail(what);
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                        encrypt ? 1 : 0) != 1)
    fail(what);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 1);  // PKCS#7
  // Padding adds 1 to 16 bytes: 20 bytes encrypt to 32, and 32 bytes to 48.
  Bytes out(in.size() + 16);
  int written = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(), static_cast<int>(in.size())) !=
      1)
    fail(what);
  // On decryption this step checks and strips the padding. The bytes already written are then
  // plain text, so they are cleared before the throw. Padding that passes does not prove that the
  // key was right.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    fail(what);
  }
  out.resize(static_cast<size_t>(written + tail));
  return out;
}

}  // namespace

Bytes sha1(const Bytes& data) {
  Bytes out(20);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr) != 1 ||
      len != out.size())
    fail("SHA-1 failed");
  return out;
}

Bytes aes256CbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain) {
  return aes(true, key, iv, plain);
}

Bytes aes256CbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher) {
  // An empty input passes this test and is refused in aes, where the last step finds no padding
  // block.
  if (cipher.size() % 16 != 0)
    throw Error("AES-256-CBC decryption failed: the input is not a whole number of blocks");
  return aes(false, key, iv, cipher);
}

std::string base64Encode(const Bytes& data) {
  // Four characters per started group of three bytes, plus the terminating zero that
  // EVP_EncodeBlock writes: 4 bytes need 8 + 1. The resize drops the zero.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes base64Decode(std::string_view text) {
  // The streaming decoder understands padding; the checks around it keep to the strict form.
  if (text.size() % 4 != 0) throw Error("invalid Base64: the length is not a multiple of 4");
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    throw Error("invalid Base64: longer than the decoder reads at once");
  size_t body = text.find('=');
  if (body != std::string_view::npos &&
      (text.size() - body > 2 || text.find_first_not_of('=', body) != std::string_view::npos))
    throw Error("invalid Base64: misplaced padding");
  std::unique_ptr<EVP_ENCODE_CTX, EncodeCtxFree> ctx(EVP_ENCODE_CTX_new());
  if (!ctx) fail("Base64 decoding failed");
  EVP_DecodeInit(ctx.get());
  Bytes out(text.size() / 4 * 3 + 3);
  int written = 0, tail = 0;
  // The streaming decoder skips white space, so it has to be refused beforehand.
  for (char c : text)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      throw Error("invalid Base64: unexpected white space");
  if (EVP_DecodeUpdate(ctx.get(), out.data(), &written,
                       reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), out.data() + written, &tail) != 1) {
    ERR_clear_error();
    throw Error("invalid Base64: unexpected character");
  }
  out.resize(static_cast<size_t>(written + tail));
  // The last character before the padding carries bits beyond the last byte; one text per
  // byte string means those bits are zero, which the decoder does not check.
  if (base64Encode(out) != text) {
    // Reached by "QR==", for one: it decodes to the byte 0x41, which encodes as "QQ==".
    wipe(out);
    throw Error("invalid Base64: not the canonical text (bits set past the last byte)");
  }
  return out;
}

// The length stays as it was; only the contents become zeros.
void wipe(Bytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

}  // namespace crypto
