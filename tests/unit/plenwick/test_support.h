#pragma once
// Small helpers shared by the plenwick tests.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace plenwick_test {

// A fresh directory under the system temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace plenwick_test

namespace plenwick_test {

// Runs a shell command; gives its standard output, or nullopt when it failed.
std::optional<std::string> run_shell(const std::string& command);

// Single-quotes a text for the shell.
std::string shell_quote(const std::string& text);

// Aborts the test program unless it runs inside tools/test-env/run: these tests talk to the
// keyring on the session bus and must never reach the user's own.
void require_test_env();

}  // namespace plenwick_test
