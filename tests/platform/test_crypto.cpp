// SHA-1, AES-256-CBC and Base64 against published test vectors, and their failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/crypto.h"

using crypto::Bytes;

namespace {

Bytes hex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(Crypto, Sha1MatchesPublishedDigests) {
  EXPECT_EQ(crypto::sha1(crypto::toBytes("abc")), hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
  EXPECT_EQ(crypto::sha1({}), hex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
}

// The first block of the CBC-AES256 example in the NIST modes-of-operation examples; with
// PKCS#7 a whole block of input is followed by a full padding block.
TEST(Crypto, Aes256CbcMatchesTheNistExampleAndPadsWholeBlocks) {
  const Bytes key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172a");
  Bytes cipher = crypto::aes256CbcEncrypt(key, iv, plain);
  ASSERT_EQ(cipher.size(), 32u);
  EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 16), hex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"));
  EXPECT_EQ(crypto::aes256CbcDecrypt(key, iv, cipher), plain);

  for (size_t n : {1u, 15u, 16u, 17u, 31u, 32u}) {
    Bytes in(n, 0x41);
    Bytes out = crypto::aes256CbcEncrypt(key, iv, in);
    EXPECT_EQ(out.size(), (n / 16 + 1) * 16) << n;
    EXPECT_EQ(crypto::aes256CbcDecrypt(key, iv, out), in) << n;
  }
}

TEST(Crypto, AesFailuresRaiseErrors) {
  const Bytes key(32, 7), iv(16, 9);
  Bytes cipher = crypto::aes256CbcEncrypt(key, iv, crypto::toBytes("some text"));
  Bytes otherKey(32, 8);
  // A wrong key almost always breaks the padding; these fixed bytes do.
  EXPECT_THROW(crypto::aes256CbcDecrypt(otherKey, iv, cipher), crypto::Error);
  EXPECT_THROW(crypto::aes256CbcDecrypt(key, iv, Bytes(cipher.begin(), cipher.end() - 1)),
               crypto::Error);
  EXPECT_THROW(crypto::aes256CbcEncrypt(Bytes(16, 1), iv, cipher), crypto::Error);
  EXPECT_THROW(crypto::aes256CbcEncrypt(key, Bytes(8, 1), cipher), crypto::Error);
}

TEST(Crypto, Base64FollowsTheStandardVectorsAndRejectsAnythingElse) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(crypto::base64Encode(crypto::toBytes(plain)), encoded);
    EXPECT_EQ(crypto::toText(crypto::base64Decode(encoded)), plain);
  }
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  std::string encoded = crypto::base64Encode(all);
  EXPECT_NE(encoded.find('+'), std::string::npos);
  EXPECT_NE(encoded.find('/'), std::string::npos);
  EXPECT_EQ(crypto::base64Decode(encoded), all);

  for (const char* bad :
       {"Zg=", "Zg", "Z===", "====", "Zg==Zg==", "Zm9-", "Zm9_", "Zm 9v", "Zm9v\n", "Zm*v",
        // Bits beyond the last byte set: these decode to "f" and "fo" in lax decoders, but
        // base64Encode never writes them.
        "Zh==", "Zv==", "Zm9=", "Zm9vDwO=", "AAAADwO=", "AB=="})
    EXPECT_THROW(crypto::base64Decode(bad), crypto::Error) << bad;
}

}  // namespace
