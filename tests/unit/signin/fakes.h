#pragma once
// The shared fakes of the framework's handles, and an environment with a private sign-in
// directory.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <framework_fakes.h>
#include <plenwick/directory.h>

namespace signin_test {

using test_fakes::Answer;
using test_fakes::CallProbe;
using test_fakes::FakeApp;
using test_fakes::leaked_app;
using FakeWindow = test_fakes::FakeWebview;

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old)
      setenv(m_name, m_old->c_str(), 1);
    else
      unsetenv(m_name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// A fresh sign-in directory (VELTO_SIGNIN_DIR) and the watermark back at 0.
class SigninDir {
 public:
  SigninDir() : m_path(make()), m_env("VELTO_SIGNIN_DIR", m_path.string()) { plenwick::SIGNED_OUT_WATERMARK.store(0); }
  ~SigninDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    plenwick::SIGNED_OUT_WATERMARK.store(0);
  }
  const std::filesystem::path& path() const { return m_path; }
  void write_stamp(const std::string& text) const { std::ofstream(m_path / "signed-out-at") << text; }
  bool has(const char* name) const { return std::filesystem::exists(m_path / name); }

 private:
  static std::filesystem::path make() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "signin-unit-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }
  std::filesystem::path m_path;
  ScopedEnv m_env;
};

}  // namespace signin_test
