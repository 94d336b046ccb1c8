// A throw-away TLS identity for loopback servers in tests.
#pragma once

#include <filesystem>

namespace testing_support {

// Writes a self-signed certificate for the name "localhost" (cert.pem, which may also serve as
// its own CA file) and its key (key.pem) into `dir`. Failures are fatal test failures: check
// HasFatalFailure() after the call.
void writeSelfSignedCertificate(const std::filesystem::path& dir);

}  // namespace testing_support
