#pragma once
// The service client's trust store: the certificates libcurl would load from the CA bundle
// and the hashed CA directory. Decoding every certificate of a system bundle costs some 40 ms
// with OpenSSL 3 (its public keys go through the provider decoders), and a handshake needs
// one or two of them; so the bundle is indexed by subject and a certificate is decoded when a
// chain first asks for its subject, as OpenSSL's own hashed-directory lookup does with files.

#include <openssl/x509.h>

#include <optional>
#include <string_view>

namespace plenwick::tls {

// The subject Name of a DER certificate, its tag and length included, found by walking the
// outer structure only; nothing where that structure is not a certificate's.
std::optional<std::string_view> certificate_subject(std::string_view der);

// A new store with the certificates of the PEM bundle `file` and the directory `dir` (either
// may be null), trusted as X509_STORE_load_file and X509_STORE_load_path would trust them, or
// nullptr where those would fail. A bundle that holds anything but plain CERTIFICATE blocks
// (trusted certificates, CRLs, keys, encrypted blocks) is loaded whole, as those load it.
X509_STORE* load_trust_store(const char* file, const char* dir);

}  // namespace plenwick::tls
