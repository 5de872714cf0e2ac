// The service client's trust store decodes bundle certificates only when a chain asks for
// them; it must trust exactly what OpenSSL's own loading of the same files trusts. Every case
// verifies one chain against both stores, with the flags libcurl sets.

#include "net/trust_store.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

using plenwick::tls::certificate_subject;
using plenwick::tls::load_trust_store;

namespace {

namespace fs = std::filesystem;

// One deleter with an overload for each OpenSSL type, so that the three pointer aliases below can
// share it.
struct Free {
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using Cert = std::unique_ptr<X509, Free>;
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Store = std::unique_ptr<X509_STORE, Free>;

Key new_key() { return Key(EVP_EC_gen("P-256")); }

// The caller owns the result; issue() takes it over and frees it. `type` tells OpenSSL how the
// bytes of `cn` are encoded. A length of -1 means the text ends at its NUL, and the last two
// arguments append each entry as a part of its own.
X509_NAME* name_of(const std::string& cn, int type = MBSTRING_UTF8) {
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Velto tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", type, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return name;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // Some extension values are worked out from the certificates in this context: "hash" reads the
  // subject's public key and "keyid" the issuer's key identifier. Both must therefore be in place
  // before the extension is made.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // ASSERT_ macros return without a value, which is why this helper returns void.
  ASSERT_NE(ext, nullptr);
  // The certificate receives a copy, so the extension is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Keeps the private key beside its certificate, so that the pair can sign further certificates.
struct Issued {
  Cert cert;
  Key key;
};

// A certificate for `subject` signed by `issuer` (self-signed without one). `issuer_name`
// replaces the issuer's subject in the certificate, to write the same name another way.
Issued issue(X509_NAME* subject, bool ca, const Issued* issuer = nullptr, X509_NAME* issuer_name = nullptr,
             long serial = 1) {
  // Each call makes a new key. Two certificates with one name thus differ in key, which the
  // renewed root cases rely on.
  Issued out{Cert(X509_new()), new_key()};
  X509* x = out.cert.get();
  // Versions count from zero: 2 means version 3, the one that may carry extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from one hour ago until 24 hours ahead, so the current time lies well inside the period.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600 * 24);
  X509_set_subject_name(x, subject);
  // The issuer name is the explicit one if given, else the issuer's subject, else the
  // certificate's own subject. The setters copy the name, so the originals can be freed at the
  // end.
  X509_set_issuer_name(x, issuer_name ? issuer_name : issuer ? X509_get_subject_name(issuer->cert.get()) : subject);
  X509_set_pubkey(x, out.key.get());
  X509* signer_cert = issuer ? issuer->cert.get() : x;
  add_extension(x, signer_cert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  // A certificate issued under this one copies this identifier into its authority key identifier,
  // and "keyid:always" fails if the issuer has none.
  add_extension(x, signer_cert, NID_subject_key_identifier, "hash");
  // Names the signing key, so that of two issuers with one name the right one is chosen.
  if (issuer) add_extension(x, signer_cert, NID_authority_key_identifier, "keyid:always");
  if (ca) add_extension(x, signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Signing comes last because the signature covers all that was set above; a later change would
  // need a new one.
  X509_sign(x, issuer ? issuer->key.get() : out.key.get(), EVP_sha256());
  // Both names are used up here, so a caller passes a new one to each call and must not touch it
  // afterwards.
  X509_NAME_free(subject);
  if (issuer_name) X509_NAME_free(issuer_name);
  return out;
}

// With `trusted`, the block is OpenSSL's own TRUSTED CERTIFICATE form, which can carry trust
// settings, instead of a plain CERTIFICATE block.
std::string pem(X509* cert, bool trusted = false) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (trusted)
    PEM_write_bio_X509_AUX(bio, cert);
  else
    PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string der(X509* cert) {
  // A null pointer makes i2d_X509 allocate the buffer itself, which then has to be released with
  // OPENSSL_free.
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert, &out);
  std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return text;
}

// Gives the encoded bytes of a name, so two spellings that OpenSSL treats as equal still compare
// as different here.
std::string name_der(const X509_NAME* name) {
  unsigned char* out = nullptr;
  const int n = i2d_X509_NAME(name, &out);
  std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return text;
}

std::string subject_der(X509* cert) { return name_der(X509_get_subject_name(cert)); }

// Reads up to the first block that does not decode or the end of the file. A file that cannot be
// opened gives an empty list, so the caller then simply has fewer certificates to check.
std::vector<Cert> read_bundle(const std::string& path) {
  std::vector<Cert> out;
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio) return out;
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(x);
  BIO_free(bio);
  return out;
}

// The yardstick for the store under test: OpenSSL itself loads the file and looks up the hashed
// directory. A null argument skips that source, and a failure of either gives null. With both null
// the result is an empty store, not null.
Store eager_store(const char* file, const char* dir) {
  X509_STORE* store = X509_STORE_new();
  bool ok = true;
  if (file) ok = X509_STORE_load_file(store, file) == 1;
  if (ok && dir) ok = X509_STORE_load_path(store, dir) == 1;
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  return Store(store);
}

// The flags libcurl sets on the store of every connection.
bool verifies(X509_STORE* store, X509* leaf, const std::vector<X509*>& untrusted = {}) {
  // TRUSTED_FIRST prefers issuers from the store to those sent along. PARTIAL_CHAIN lets a chain
  // end at any certificate in the store, self-signed or not, which the case of an intermediate
  // without its root needs.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  STACK_OF(X509)* chain = sk_X509_new_null();
  // The stack only borrows the certificates: sk_X509_free releases the stack and leaves them to
  // their owners. It is freed after the context that uses it.
  for (X509* x : untrusted) sk_X509_push(chain, x);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, chain);
  const bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  sk_X509_free(chain);
  return ok;
}

// Gives each test an empty directory for its bundle files, with a "hashed" subdirectory for the
// certificates that are looked up by subject hash.
class TrustStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs side by side apart; whatever an earlier process with the same id
    // left behind is removed first.
    m_dir = fs::temp_directory_path() / ("velto-trust-" + std::to_string(getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "hashed");
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string write(const std::string& name, const std::string& text) {
    const auto path = (m_dir / name).string();
    plenwick_test::write_file(path, text);
    return path;
  }
  // A directory as c_rehash leaves it: each certificate under its subject hash.
  std::string hashed_dir(const std::vector<X509*>& certs) {
    // Counts the certificates already written per hash. Two with the hash 1a2b3c4d become
    // 1a2b3c4d.0 and 1a2b3c4d.1, the numbering in which OpenSSL tries them.
    std::map<unsigned long, int> next;
    for (X509* x : certs) {
      const unsigned long hash = X509_NAME_hash_ex(X509_get_subject_name(x), nullptr, nullptr, nullptr);
      char name[32];
      std::snprintf(name, sizeof name, "hashed/%08lx.%d", hash, next[hash]++);
      write(name, pem(x));
    }
    return (m_dir / "hashed").string();
  }

  fs::path m_dir;
};

}  // namespace

// Compares the subject cut out of the encoded certificate with the one OpenSSL decodes, byte for
// byte. The system's bundle adds certificates of many makers to the two made here; without that
// file the two remain.
TEST(CertificateSubject, IsTheSubjectOpenSslDecodes) {
  auto system = read_bundle("/etc/ssl/certs/ca-certificates.crt");
  Issued root = issue(name_of("Root"), true);
  Issued leaf = issue(name_of("panel.velto.example"), false, &root);
  std::vector<X509*> all{root.cert.get(), leaf.cert.get()};
  for (auto& c : system) all.push_back(c.get());
  for (X509* x : all) {
    const std::string encoded = der(x);
    auto subject = certificate_subject(encoded);
    ASSERT_TRUE(subject);
    EXPECT_EQ(*subject, subject_der(x));
  }
  // A version 1 certificate has no version field before its serial number.
  Issued v1 = issue(name_of("Old root"), true);
  // Version 0 is the default value, which DER leaves out. Signing again encodes the contents anew,
  // so the bytes read below lack the field.
  X509_set_version(v1.cert.get(), 0);
  X509_sign(v1.cert.get(), v1.key.get(), EVP_sha256());
  ASSERT_EQ(X509_get_version(v1.cert.get()), 0);
  EXPECT_EQ(certificate_subject(der(v1.cert.get())).value_or(""), subject_der(v1.cert.get()));
}

TEST(CertificateSubject, OtherTextsHaveNone) {
  Issued root = issue(name_of("Root"), true);
  const std::string encoded = der(root.cert.get());
  // Every cut short of the subject's end.
  const std::string subject = subject_der(root.cert.get());
  const size_t subject_end = encoded.find(subject) + subject.size();
  for (size_t n = 0; n < subject_end; ++n) EXPECT_FALSE(certificate_subject(encoded.substr(0, n))) << n;

  std::string wrong_tag = encoded;
  // 0x31 is the tag of a SET, where a certificate must begin with a SEQUENCE, 0x30.
  wrong_tag[0] = 0x31;
  std::string indefinite = encoded;
  // 0x80 as a length byte means an indefinite length, which BER allows and DER forbids.
  indefinite[1] = static_cast<char>(0x80);
  // 0x85 announces five length bytes. The explicit size of 7 keeps the zero bytes, at which a
  // plain C string would end.
  std::string five_length_bytes("\x30\x85\x00\x00\x00\x01\x00", 7);
  std::string no_serial = "\x30\x06\x30\x04\xA0\x02\x02\x00";
  for (const std::string& text : {wrong_tag, indefinite, five_length_bytes, no_serial, std::string()})
    EXPECT_FALSE(certificate_subject(text));
}

// Each case writes a bundle and a hashed directory, loads both stores from them and expects the
// same verdict from each.
TEST_F(TrustStore, TrustsWhatOpenSslsOwnLoadingTrusts) {
  Issued root = issue(name_of("Root"), true);
  Issued other_root = issue(name_of("Other root"), true);
  Issued leaf = issue(name_of("panel.velto.example"), false, &root);
  // The same subject under two keys, as when a root is renewed: the second signs.
  Issued old_root = issue(name_of("Renewed root"), true, nullptr, nullptr, 1);
  Issued new_root = issue(name_of("Renewed root"), true, nullptr, nullptr, 2);
  Issued renewed_leaf = issue(name_of("renewed.velto.example"), false, &new_root);
  // An intermediate trusted without its root, and a leaf under it.
  Issued middle = issue(name_of("Intermediate"), true, &other_root);
  Issued middle_leaf = issue(name_of("middle.velto.example"), false, &middle);
  // The leaf names its issuer in another string type and case; names are compared canonically.
  Issued printable_root = issue(name_of("Printable Root", MBSTRING_ASC), true);
  X509_NAME* respelled = X509_NAME_new();
  X509_NAME_add_entry_by_txt(respelled, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("velto TESTS"),
                             -1, -1, 0);
  // Canonical comparison ignores case and folds runs of spaces into one, so "printable   root"
  // still matches "Printable Root".
  X509_NAME_add_entry_by_txt(respelled, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("printable   root"), -1, -1, 0);
  Issued respelled_leaf = issue(name_of("respelled.velto.example"), false, &printable_root, respelled);
  // Makes sure that the two encodings really differ; otherwise the case would pass with a plain
  // comparison of bytes.
  ASSERT_NE(subject_der(printable_root.cert.get()), name_der(X509_get_issuer_name(respelled_leaf.cert.get())));

  std::ifstream system_file("/etc/ssl/certs/ca-certificates.crt");
  // If the file is missing this is empty, and the cases that use it still hold with the
  // certificates made here.
  const std::string system((std::istreambuf_iterator<char>(system_file)), std::istreambuf_iterator<char>());

  // The certificate pointers are borrowed from the Issued objects above, which must outlive the
  // cases.
  struct Case {
    const char* what;
    std::string bundle;
    std::vector<X509*> hashed;
    X509* leaf;
    std::vector<X509*> untrusted;
    bool trusted;
  };
  // The cases expected to fail guard against trusting too much. With only the older renewed root
  // the issuer's name matches, but its key did not sign the leaf.
  const std::vector<Case> cases = {
      {"root in the bundle", pem(root.cert.get()), {}, leaf.cert.get(), {}, true},
      {"root among the system's", system + pem(root.cert.get()) + system, {}, leaf.cert.get(), {}, true},
      {"root not in the bundle", system + pem(other_root.cert.get()), {}, leaf.cert.get(), {}, false},
      {"renewed root, the older first", pem(old_root.cert.get()) + pem(new_root.cert.get()), {},
       renewed_leaf.cert.get(), {}, true},
      {"renewed root, the newer first", pem(new_root.cert.get()) + pem(old_root.cert.get()), {},
       renewed_leaf.cert.get(), {}, true},
      {"only the older renewed root", pem(old_root.cert.get()), {}, renewed_leaf.cert.get(), {}, false},
      {"intermediate without its root", pem(middle.cert.get()), {}, middle_leaf.cert.get(), {}, true},
      {"root of a sent intermediate", pem(other_root.cert.get()), {}, middle_leaf.cert.get(),
       {middle.cert.get()}, true},
      {"issuer named another way", pem(printable_root.cert.get()), {}, respelled_leaf.cert.get(), {}, true},
      {"root only in the hashed directory", pem(other_root.cert.get()), {root.cert.get()}, leaf.cert.get(), {},
       true},
      {"a trusted-certificate block: loaded whole", pem(other_root.cert.get()) + pem(root.cert.get(), true), {},
       leaf.cert.get(), {}, true},
      {"text around the blocks", "# roots\n" + pem(root.cert.get()) + "\nend\n", {}, leaf.cert.get(), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = write("bundle.pem", c.bundle);
    // Emptied for each case, so that a root hashed for one case cannot make a later one pass.
    fs::remove_all(m_dir / "hashed");
    fs::create_directories(m_dir / "hashed");
    const std::string dir = hashed_dir(c.hashed);
    Store eager = eager_store(file.c_str(), dir.c_str());
    Store lazy(load_trust_store(file.c_str(), dir.c_str()));
    ASSERT_TRUE(eager);
    ASSERT_TRUE(lazy);
    // Checks the expectation itself against OpenSSL, so that a wrong `trusted` value shows up here
    // and not as a difference of the store under test.
    EXPECT_EQ(verifies(eager.get(), c.leaf, c.untrusted), c.trusted);
    EXPECT_EQ(verifies(lazy.get(), c.leaf, c.untrusted), c.trusted);
    // Again, now that the store holds what the first chain needed.
    EXPECT_EQ(verifies(lazy.get(), c.leaf, c.untrusted), c.trusted);
  }
}

TEST_F(TrustStore, FailsToLoadWhereOpenSslsOwnLoadingFails) {
  Issued root = issue(name_of("Root"), true);
  std::string broken = pem(root.cert.get());
  // Goes in after the first nine characters of the first base64 line. The BEGIN line stays whole,
  // so the block is still recognised but cannot be decoded, '!' being outside the base64 alphabet.
  broken.insert(broken.find('\n') + 10, "!!");
  // The last case shows that one broken block fails the whole file, even after a good one.
  const std::vector<std::pair<const char*, std::string>> bundles = {
      {"empty", ""},
      {"no block", "just text\n"},
      {"a block that is not base64", broken},
      {"a good block, then a broken one", pem(root.cert.get()) + broken},
  };
  for (const auto& [what, text] : bundles) {
    SCOPED_TRACE(what);
    const std::string file = write("bundle.pem", text);
    EXPECT_FALSE(eager_store(file.c_str(), nullptr));
    EXPECT_EQ(load_trust_store(file.c_str(), nullptr), nullptr);
  }
  const std::string missing = (m_dir / "missing.pem").string();
  EXPECT_FALSE(eager_store(missing.c_str(), nullptr));
  EXPECT_EQ(load_trust_store(missing.c_str(), nullptr), nullptr);
  // With neither source the loader gives null. eager_store is left out here because it would
  // return an empty store.
  EXPECT_EQ(load_trust_store(nullptr, nullptr), nullptr);
}
