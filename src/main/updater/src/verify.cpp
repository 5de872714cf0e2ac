#include <updater/detail/base64.h>
#include <updater/detail/installer.h>

#include <sys/mman.h>

#include <memory>

#include <openssl/evp.h>

namespace shell::detail {

base::Result<void> verify_installer(int fd, uint64_t size, std::string_view signature_b64,
                                    std::string_view public_key_b64) {
  const base::Error refused{std::string(NOT_VERIFIED_TEXT)};
  const auto key = decode_base64(public_key_b64);
  const auto signature = decode_base64(signature_b64);
  if (!key || key->size() != 32 || !signature || signature->size() != 64 || size == 0) return refused;

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return refused;

  // Ed25519 signs the whole message at once; map the file rather than copy it. The mapping
  // reads through the same descriptor that is later executed.
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (bytes == MAP_FAILED) return refused;
  const int ok = EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                                  static_cast<const unsigned char*>(bytes), size);
  munmap(bytes, size);
  if (ok != 1) return refused;
  return {};
}

}  // namespace shell::detail
