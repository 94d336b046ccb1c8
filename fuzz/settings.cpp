// The settings file and --set: an input starting with a zero byte is the text of a settings
// file, any other is one KEY=VALUE override split at its first '=' as the command line splits
// it. Either is taken or refused with one line; then every reader of the settings runs (the
// simulated hosts' options, the HTTP time-out, the AES codec's password, IV and salt). A
// refused override never quotes its value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "kit/core/QoAESUtils.h"
#include "platform/android/simulated_host.h"
#include "platform/settings/settings.h"
#include "platform/wechat/simulated_sdk.h"

namespace {

void oneLine(const std::string& error) {
  if (error.empty() || error.find('\n') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  settings::clear();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (!input.empty() && input[0] == '\0') {
    if (!settings::loadText(std::string_view(input).substr(1), "settings.json", &error)) {
      oneLine(error);
      return 0;
    }
  } else {
    const size_t eq = input.find('=');
    if (eq == std::string::npos || eq == 0) return 0;  // the command line refuses it first
    const std::string value = input.substr(eq + 1);
    if (!settings::set(input.substr(0, eq), value, &error)) {
      oneLine(error);
      // The value is quoted back only if a change of its last byte shows in the error as well
      // (a value that is a piece of the message's own words is not a quote).
      if (value.size() >= 4 && error.find(value) != std::string::npos) {
        std::string other = value;
        other.back() = other.back() == 'Q' ? 'R' : 'Q';
        std::string otherError;
        settings::clear();
        if (!settings::set(input.substr(0, eq), other, &otherError) &&
            otherError.find(other) != std::string::npos)
          std::abort();
      }
      return 0;
    }
  }
  (void)android::SimulatedHostOptions::fromSettings();
  (void)wechat::SimulatedSdkOptions::fromSettings();
  (void)settings::getNumber("http.timeout_seconds", 30);
  for (const char* key : {"analytics.host", "analytics.port", "analytics.base_path", "http.ca_file",
                          "assets_dir", "font_file", "sound_dir"})
    (void)settings::getString(key);
  try {
    (void)qo::QoAESUtils::AESDecrypt(std::string("AAAAAAAAAAAAAAAAAAAAAA=="));
  } catch (const std::exception&) {
    // A missing or malformed password, IV or salt, or a cipher text that does not decrypt
    // under them: the codec's own failures.
  }
  return 0;
}
