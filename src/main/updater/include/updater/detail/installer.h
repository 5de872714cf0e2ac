#pragma once
// The updater's pieces that are tested on their own: names, progress, verification.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <base/result.h>
#include <framework/command.h>

namespace shell {

struct PendingDownload {
  std::string path;
  uint64_t total = 0;
  uint64_t received = 0;
  // The page's base64 of the publisher's Ed25519 signature of the whole file.
  std::optional<std::string> signature;
};

// The lock over the pending download. A holder that ends by an exception poisons it.
struct UpdateSlot {
  std::mutex mutex;
  bool poisoned = false;
  std::optional<PendingDownload> pending;
};

struct UpdateProgress {
  uint64_t received = 0;
  uint64_t total = 0;
  int32_t percent = -1;
};

inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "velto://update-progress";
inline constexpr std::array<std::string_view, 4> INSTALLER_SUFFIXES = {".exe", ".msi", ".appimage", ".deb"};
inline constexpr size_t MAX_INSTALLER_NAME = 128;

inline constexpr std::string_view BAD_INSTALLER_NAME_TEXT = "bad installer name";
inline constexpr std::string_view UNSUPPORTED_KIND_TEXT = "unsupported installer kind";
inline constexpr std::string_view STATE_POISONED_TEXT = "state poisoned";
inline constexpr std::string_view BAD_BASE64_TEXT = "bad base64";
inline constexpr std::string_view NO_DOWNLOAD_TEXT = "no download in progress";
inline constexpr std::string_view INCOMPLETE_TEXT = "incomplete download";
inline constexpr std::string_view SIZE_MISMATCH_TEXT = "size mismatch";
inline constexpr std::string_view NOT_VERIFIED_TEXT = "installer not verified";
inline constexpr std::string_view NOT_OWN_DIRECTORY_TEXT = "update directory is not the user's own";

base::Result<std::string> sanitize_installer_name(std::string_view filename);

// received / total as a capped, rounded percentage; -1 when total is 0.
int32_t update_percent(uint64_t received, uint64_t total);

base::Result<void> emit_update_progress(fw::App& app, const UpdateProgress& progress);

// Sleeps 0.9 s, then ends the application with exit code 0.
void exit_after_install(fw::AppPtr app);

namespace detail {

// The compiled-in publisher key (base64 of 32 bytes); empty refuses every install.
std::string_view compiled_update_key();

// Checks the Ed25519 signature (base64 of 64 bytes) of the file's first size bytes against
// the public key (base64 of 32 bytes). Any failure is NOT_VERIFIED_TEXT.
base::Result<void> verify_installer(int fd, uint64_t size, std::string_view signature_b64,
                                    std::string_view public_key_b64);

// The system temporary directory's "velto-update", made if missing, as a directory fd.
// Refused when it is a symlink or another user's.
base::Result<int> open_update_directory(std::string& path_out);

// velto_update_install with the key given, for tests with a key pair of their own.
void install_with_key(fw::CommandCall& call, std::string_view public_key_b64);

}  // namespace detail
}  // namespace shell
