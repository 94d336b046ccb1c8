// The kit's AES codec: a known answer computed outside the code, sizes, round trips, wrong
// passwords, the order and texts of its checks, and the settings it needs.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/core/QoAESUtils.h"
#include "platform/crypto/crypto.h"
#include "platform/engine/log.h"
#include "platform/settings/settings.h"

using qo::QoAESUtils;
using Bytes = QoAESUtils::Bytes;

namespace {

// Test-only codec settings (not any deployment's values).
const char* const kPassword = "PoseTrackTest-01";
const char* const kIv = "EBESExQVFhcYGRobHB0eHw==";    // bytes 10 11 .. 1f
const char* const kSalt = "oKGio6SlpqeoqaqrrK2urw==";  // bytes a0 a1 .. af

class AesCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::set("aes.password", kPassword);
    settings::set("aes.iv", kIv);
    settings::set("aes.salt", kSalt);
  }
  settings::Scoped keep;
};

// The message of what `fn` raises; empty when it raises nothing.
std::string raised(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Computed by hand with the openssl command line, not with this code:
//   B = SHA-1(password bytes followed by the salt bytes), then B = SHA-1(B) 98 more times
//       (printf '%s' PoseTrackTest-01 plus the salt | openssl dgst -sha1 -binary, chained);
//   key = SHA-1(B) followed by the first 12 bytes of SHA-1("1" followed by B)
//       = 6ea975d539ebe658fe4a4f54910bbbe0f75f8110d1f986fca11872e9ec42276d;
//   printf '%s' '关卡开始 level=1'
//       | openssl enc -aes-256-cbc -K <key> -iv 101112131415161718191a1b1c1d1e1f
//       | openssl base64 -A
TEST_F(AesCodec, MatchesAKnownAnswerComputedIndependently) {
  const std::string cipher = "SZ1xrAfCGXLn1qHhlxnkYY0b/dNI1L2CkdYCNM741x4=";
  EXPECT_EQ(QoAESUtils::AESEncrypt(std::string("关卡开始 level=1")), cipher);
  EXPECT_EQ(QoAESUtils::AESDecrypt(cipher), "关卡开始 level=1");
}

TEST_F(AesCodec, CipherIsTheInputPaddedToTheNextWholeBlock) {
  for (size_t n = 1; n <= 33; ++n) {
    Bytes plain(n, static_cast<uint8_t>(n));
    Bytes cipher = QoAESUtils::AESEncrypt(plain);
    EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16) << n;
    EXPECT_EQ(QoAESUtils::AESDecrypt(cipher, kPassword), plain) << n;
  }
}

TEST_F(AesCodec, TextFormsAreInverse) {
  for (const std::string& text : std::vector<std::string>{
           "a", "hello world", "组件初始化成功！", "{\"data\":\"关卡 1\",\"n\":3}", "🙂 emoji",
           "exactly16bytes!!", std::string(1000, 'x') + "尾"}) {
    std::string cipher = QoAESUtils::AESEncrypt(text);
    EXPECT_EQ(cipher.size() % 4, 0u);
    EXPECT_EQ(QoAESUtils::AESDecrypt(cipher), text);
  }
}

TEST_F(AesCodec, AnotherPasswordFailsOrGivesOtherBytes) {
  const Bytes plain = crypto::toBytes("secret analytics payload");
  const Bytes cipher = QoAESUtils::AESEncrypt(plain);
  for (const char* other : {"PoseTrackTest-02", "poseTrackTest-01", "x", "一个很长的别的密码"}) {
    try {
      EXPECT_NE(QoAESUtils::AESDecrypt(cipher, other), plain) << other;
    } catch (const crypto::Error&) {
      // a padding error: also a correct outcome
    }
  }
  EXPECT_EQ(QoAESUtils::AESDecrypt(cipher, kPassword), plain);
}

TEST_F(AesCodec, ChecksComeInOrderInputThenPassword) {
  settings::clear();  // nothing configured: an empty input is reported before that
  EXPECT_EQ(raised([] { QoAESUtils::AESEncrypt(std::string()); }), "明文不得为空");
  EXPECT_EQ(raised([] { QoAESUtils::AESEncrypt(Bytes{}); }), "明文不得为空");
  EXPECT_EQ(raised([] { QoAESUtils::AESDecrypt(std::string()); }), "密文不得为空");
  EXPECT_EQ(raised([] { QoAESUtils::AESDecrypt(Bytes{}, ""); }), "密文不得为空");
  EXPECT_EQ(raised([] { QoAESUtils::AESDecrypt(Bytes(16, 1), ""); }), "密钥不得为空");
  settings::set("aes.password", "\"\"");
  EXPECT_EQ(raised([] { QoAESUtils::AESEncrypt(std::string("x")); }), "密钥不得为空");
  EXPECT_THROW(QoAESUtils::AESEncrypt(std::string()), std::invalid_argument);
}

TEST_F(AesCodec, WithoutItsSettingsTheCodecFailsNamingTheMissingOneAndNeverThePassword) {
  engine::LogCapture capture;
  for (const char* key : {"aes.password", "aes.iv", "aes.salt"}) {
    SetUp();
    settings::setJson(key, nullptr);
    std::string message = raised([] { QoAESUtils::AESEncrypt(std::string("x")); });
    EXPECT_NE(message.find(key), std::string::npos) << message;
    EXPECT_EQ(message.find(kPassword), std::string::npos) << message;
  }
  SetUp();
  settings::set("aes.iv", "c2hvcnQ=");  // Base64, but not 16 bytes
  EXPECT_NE(raised([] { QoAESUtils::AESEncrypt(std::string("x")); }).find("aes.iv"),
            std::string::npos);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AesCodec, CipherFailuresReachTheCaller) {
  const Bytes cipher = QoAESUtils::AESEncrypt(crypto::toBytes("some text"));
  EXPECT_THROW(QoAESUtils::AESDecrypt(Bytes(cipher.begin(), cipher.end() - 1), kPassword),
               crypto::Error);
  EXPECT_THROW(QoAESUtils::AESDecrypt(std::string("not Base64!")), crypto::Error);
  Bytes tampered = cipher;
  tampered.back() ^= 0x01;  // breaks the padding of the last block
  EXPECT_THROW(QoAESUtils::AESDecrypt(tampered, kPassword), crypto::Error);
}

TEST_F(AesCodec, TheTextFormsRefuseBytesThatAreNotUtf8Text) {
  engine::LogCapture capture;
  // Cipher texts a stored value could hold that decipher, under the right key, to bytes that
  // are no text: a lone continuation byte, a cut-off sequence, an overlong form, a surrogate.
  for (const Bytes& plain : std::vector<Bytes>{
           {0x80}, {'a', 0xE5, 0x85}, {0xC0, 0xAF}, {0xED, 0xA0, 0x80}, {0xFF, 0xFE, 'x'}}) {
    const std::string cipher = crypto::base64Encode(QoAESUtils::AESEncrypt(plain));
    const std::string message = raised([&] { QoAESUtils::AESDecrypt(cipher); });
    EXPECT_NE(message.find("UTF-8"), std::string::npos) << cipher << ": " << message;
    EXPECT_THROW(QoAESUtils::AESDecrypt(cipher), crypto::Error);
    EXPECT_EQ(QoAESUtils::AESDecrypt(crypto::base64Decode(cipher), kPassword), plain)
        << "the byte form still gives the bytes";
    const std::string text(plain.begin(), plain.end());
    EXPECT_THROW(QoAESUtils::AESEncrypt(text), std::invalid_argument);
  }
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
