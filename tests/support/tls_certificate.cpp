/*
 * Builds a P-256 key and a certificate signed with that same key, then writes both as PEM files.
 * The certificate's fields and extensions are filled in before signing, because the signature
 * covers them. The OpenSSL objects and files are held by owning pointers, so a failed assertion
 * that returns early still releases them.
 */
#include "support/tls_certificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace testing_support {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

void writeSelfSignedCertificate(const std::filesystem::path& dir) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  ASSERT_TRUE(key);
  std::unique_ptr<X509, X509Free> cert(X509_new());
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starting an hour in the past tolerates a small clock difference; the end is 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // The issuer equals the subject, as a self-signed certificate needs.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_TRUE(ext);
    X509_add_ext(cert.get(), ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

  std::unique_ptr<FILE, FileClose> certFile(fopen((dir / "cert.pem").c_str(), "w"));
  std::unique_ptr<FILE, FileClose> keyFile(fopen((dir / "key.pem").c_str(), "w"));
  ASSERT_TRUE(certFile && keyFile);
  ASSERT_TRUE(PEM_write_X509(certFile.get(), cert.get()));
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  ASSERT_TRUE(
      PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr));
}

}  // namespace testing_support
