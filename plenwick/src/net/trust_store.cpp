#include "net/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace plenwick::tls {
namespace {

// One DER element at the front of `in`, which it leaves behind. Only what certificates use up
// to their subject: single-byte tags, definite lengths of up to four bytes.
bool take_element(std::string_view& in, unsigned char& tag, std::string_view& whole,
                  std::string_view& content) {
  if (in.size() < 2) return false;
  tag = static_cast<unsigned char>(in[0]);
  if ((tag & 0x1F) == 0x1F) return false;
  size_t length = static_cast<unsigned char>(in[1]);
  size_t header = 2;
  if (length & 0x80) {
    const size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || in.size() < 2 + bytes) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
    header += bytes;
  }
  if (in.size() - header < length) return false;
  whole = in.substr(0, header + length);
  content = in.substr(header, length);
  in.remove_prefix(header + length);
  return true;
}

constexpr unsigned char SEQUENCE = 0x30;
constexpr unsigned char INTEGER = 0x02;
constexpr unsigned char VERSION = 0xA0;  // [0] EXPLICIT

struct BundleCert {
  unsigned long subject_hash;
  std::string der;
};

// The bundle's certificates, still encoded, sorted by the hash of their subject.
using BundleIndex = std::vector<BundleCert>;

bool by_hash(const BundleCert& a, const BundleCert& b) { return a.subject_hash < b.subject_hash; }

// Nothing where the bundle must be loaded whole: a block other than a plain CERTIFICATE, a
// block that is not PEM, a certificate whose subject cannot be read, or no certificate.
std::optional<BundleIndex> read_index(BIO* bio) {
  BundleIndex index;
  bool plain = true;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) break;
    std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(length));
    plain = std::string_view(name) == PEM_STRING_X509 && header && *header == '\0';
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (!plain) break;
    const auto subject = certificate_subject(der);
    if (!subject) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(subject->data());
    const auto* end = p + subject->size();
    X509_NAME* parsed = d2i_X509_NAME(nullptr, &p, static_cast<long>(subject->size()));
    int hashed = 0;
    const unsigned long hash = parsed && p == end ? X509_NAME_hash_ex(parsed, nullptr, nullptr, &hashed) : 0;
    X509_NAME_free(parsed);
    if (!hashed) return std::nullopt;
    index.push_back({hash, std::move(der)});
  }
  // The loop ends cleanly only at the end of the text, where no further block starts.
  const unsigned long last = ERR_peek_last_error();
  const bool at_end = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  if (!plain || !at_end || index.empty()) return std::nullopt;
  std::stable_sort(index.begin(), index.end(), by_hash);
  return index;
}

std::optional<BundleIndex> index_bundle(const std::string& text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                BIO_free);
  if (!bio) return std::nullopt;
  // The errors of reading stay here: the end of the text is one, and the caller's queue is
  // not this reader's business.
  ERR_set_mark();
  auto index = read_index(bio.get());
  ERR_pop_to_mark();
  return index;
}

// Adds every bundle certificate named `name` to the store and hands back one of them, as the
// hashed-directory lookup does: the store keeps the references, and the caller takes its own
// reference to the object handed back.
int bundle_get_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  const auto* index = static_cast<const BundleIndex*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (type != X509_LU_X509 || !index || !store) return 0;
  int hashed = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &hashed);
  if (!hashed) return 0;
  const auto [from, to] = std::equal_range(index->begin(), index->end(), BundleCert{hash, {}}, by_hash);
  bool added = false;
  for (auto it = from; it != to; ++it) {
    const auto* p = reinterpret_cast<const unsigned char*>(it->der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(it->der.size()));
    if (cert && X509_NAME_cmp(X509_get_subject_name(cert), name) == 0 && X509_STORE_add_cert(store, cert) == 1)
      added = true;
    X509_free(cert);
  }
  if (!added) return 0;
  if (!X509_STORE_lock(store)) return 0;
  X509_OBJECT* held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* cert = held ? X509_OBJECT_get0_X509(held) : nullptr;
  const bool found = cert && X509_OBJECT_set1_X509(ret, cert) == 1;
  X509_STORE_unlock(store);
  if (found) X509_free(cert);  // back to the store's reference alone
  return found ? 1 : 0;
}

void free_bundle(X509_LOOKUP* lookup) { delete static_cast<BundleIndex*>(X509_LOOKUP_get_method_data(lookup)); }

X509_LOOKUP_METHOD* bundle_lookup_method() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("velto bundle by subject");
    if (m && (X509_LOOKUP_meth_set_get_by_subject(m, bundle_get_by_subject) != 1 ||
              X509_LOOKUP_meth_set_free(m, free_bundle) != 1)) {
      X509_LOOKUP_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

bool add_bundle(X509_STORE* store, const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<BundleIndex> index;
  if (in.good() || in.eof()) index = index_bundle(text);
  X509_LOOKUP_METHOD* method = bundle_lookup_method();
  if (!index || !method) return X509_STORE_load_file(store, file) == 1;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  if (!lookup) return false;
  auto* held = new BundleIndex(std::move(*index));
  if (X509_LOOKUP_set_method_data(lookup, held) != 1) {
    delete held;
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> certificate_subject(std::string_view der) {
  unsigned char tag = 0;
  std::string_view whole;
  std::string_view certificate;
  std::string_view tbs;
  if (!take_element(der, tag, whole, certificate) || tag != SEQUENCE) return std::nullopt;
  if (!take_element(certificate, tag, whole, tbs) || tag != SEQUENCE) return std::nullopt;
  std::string_view content;
  if (!tbs.empty() && static_cast<unsigned char>(tbs[0]) == VERSION && !take_element(tbs, tag, whole, content))
    return std::nullopt;
  // serial number, signature algorithm, issuer, validity, subject
  constexpr unsigned char FIELDS[] = {INTEGER, SEQUENCE, SEQUENCE, SEQUENCE, SEQUENCE};
  for (unsigned char expected : FIELDS)
    if (!take_element(tbs, tag, whole, content) || tag != expected) return std::nullopt;
  return whole;
}

X509_STORE* load_trust_store(const char* file, const char* dir) {
  X509_STORE* store = X509_STORE_new();
  bool ok = store != nullptr && (file || dir);
  if (ok && file) ok = add_bundle(store, file);
  if (ok && dir) ok = X509_STORE_load_path(store, dir) == 1;  // looked up lazily, by hash
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

}  // namespace plenwick::tls
