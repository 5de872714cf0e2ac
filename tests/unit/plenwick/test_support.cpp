/*
 * Gives the tests scratch directories, environment overrides, whole-file reading and writing, and
 * shell commands. The two classes make their change in the constructor and undo it in the
 * destructor, so a test controls both by the object's scope.
 */
#include "test_support.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace plenwick_test {

TempDir::TempDir() {
  // mkdtemp writes the final name over the X characters, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "plenwick-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  m_path = tmpl;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
  // Copied before setenv, which may invalidate getenv's pointer. An unset variable leaves m_old
  // empty and is unset again later.
  if (const char* old = std::getenv(name)) m_old = old;
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
  else unsetenv(m_name.c_str());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace plenwick_test

#include <cstdio>
#include <iostream>
#include <sys/wait.h>

namespace plenwick_test {

std::optional<std::string> run_shell(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  // Death by a signal counts as failure too, and output already read is dropped.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, written as \' and
    // reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

void require_test_env() {
  if (!std::getenv("VELTO_TEST_DIR") || !std::getenv("VELTO_SERVICE_DIR")) {
    std::cerr << "run this test through tools/test-env/run\n";
    std::abort();
  }
}

}  // namespace plenwick_test
