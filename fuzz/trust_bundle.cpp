// The trust store's reader of the CA bundle against OpenSSL's own decoding. The subject found
// by walking a certificate's outer structure is the one OpenSSL decodes, wherever both read
// the text; and a certificate OpenSSL decodes from a bundle is found by its subject in the
// store built from that bundle, decoded or loaded whole.
//
// Input: one certificate's DER, written into a bundle as a CERTIFICATE block.

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "net/trust_store.h"
#include "oracle.h"

namespace {

std::string bundle_path() {
  static const std::string path = "/tmp/velto-fuzz-bundle-" + std::to_string(getpid()) + ".pem";
  return path;
}

bool write_bundle(const uint8_t* data, size_t size) {
  BIO* bio = BIO_new_file(bundle_path().c_str(), "w");
  if (!bio) return false;
  const bool ok = PEM_write_bio(bio, PEM_STRING_X509, "", data, static_cast<long>(size)) > 0;
  BIO_free(bio);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view der(reinterpret_cast<const char*>(data), size);
  const auto subject = plenwick::tls::certificate_subject(der);
  if (subject) CHECK(subject->data() >= der.data() && subject->data() + subject->size() <= der.data() + der.size());

  const unsigned char* p = data;
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(size));
  if (!cert) return 0;
  if (subject) {
    unsigned char* encoded = nullptr;
    const int n = i2d_X509_NAME(X509_get_subject_name(cert), &encoded);
    CHECK(n >= 0 && std::string_view(reinterpret_cast<char*>(encoded), static_cast<size_t>(n)) == *subject);
    OPENSSL_free(encoded);
  }

  CHECK(write_bundle(data, size));
  X509_STORE* store = plenwick::tls::load_trust_store(bundle_path().c_str(), nullptr);
  if (!store) oracle::fail("a bundle of one decodable certificate gave no store");
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  CHECK(ctx && X509_STORE_CTX_init(ctx, store, nullptr, nullptr) == 1);
  STACK_OF(X509)* found = X509_STORE_CTX_get1_certs(ctx, X509_get_subject_name(cert));
  bool same = false;
  for (int i = 0; found && i < sk_X509_num(found); ++i) same = same || X509_cmp(sk_X509_value(found, i), cert) == 0;
  if (!same) oracle::fail("the bundle's certificate was not found by its subject");
  sk_X509_pop_free(found, X509_free);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(cert);
  return 0;
}
