#include "core_groups_impl.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

// POSIX path texts, handled lexically: nothing here touches the file system.
namespace fw::detail {
namespace {

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);  // a relative path may climb above its start
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return absolute ? "/" : ".";
  if (trailing && out != "/") out += '/';
  return out;
}

std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view p = strip_trailing_slashes(path);
  if (p == "/") return "";
  size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

std::string dirname(std::string_view path) {
  std::string_view p = strip_trailing_slashes(path);
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = strip_trailing_slashes(p.substr(0, slash));
  return dir.empty() ? "/" : std::string(dir);
}

std::string extname(std::string_view path) {
  std::string name = basename(path, "");
  size_t dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

Result<std::string> current_dir() {
  std::string buf(256, '\0');
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return Error("cannot read the current directory");
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.c_str());
}

Result<std::string> resolve(const std::vector<std::string>& parts) {
  std::string acc;
  for (auto it = parts.rbegin(); it != parts.rend() && (acc.empty() || acc.front() != '/'); ++it) {
    if (it->empty()) continue;
    acc = acc.empty() ? *it : *it + "/" + acc;
  }
  if (acc.empty() || acc.front() != '/') {
    TRY(std::string cwd, current_dir());
    acc = acc.empty() ? cwd : cwd + "/" + acc;
  }
  std::string out = normalize(acc);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return std::string(v);
  return std::nullopt;
}

Result<std::string> home_dir() {
  if (auto h = absolute_env("HOME")) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return std::string(pw->pw_dir);
  return Error("cannot find the home directory");
}

Result<std::string> xdg_dir(const char* var, const char* under_home) {
  if (auto d = absolute_env(var)) return *d;
  TRY(std::string home, home_dir());
  return home + "/" + under_home;
}

// Base directory names accepted by resolve_directory:
//   Home, Temp, Data, LocalData, Config, Cache, Runtime   the user's folders (XDG rules)
//   AppData, AppLocalData, AppConfig, AppCache            those folders + the app identifier
//   AppLog                                                AppLocalData + "/logs"
Result<std::string> base_directory(std::string_view name, const std::string& identifier) {
  if (name == "Home") return home_dir();
  if (name == "Temp") {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && t[0] == '/' ? t : "/tmp");
  }
  if (name == "Data" || name == "LocalData") return xdg_dir("XDG_DATA_HOME", ".local/share");
  if (name == "Config") return xdg_dir("XDG_CONFIG_HOME", ".config");
  if (name == "Cache") return xdg_dir("XDG_CACHE_HOME", ".cache");
  if (name == "Runtime") {
    if (auto d = absolute_env("XDG_RUNTIME_DIR")) return *d;
    return Error("the runtime directory is not set");
  }
  if (name == "AppData" || name == "AppLocalData" || name == "AppConfig" || name == "AppCache" || name == "AppLog") {
    std::string_view user = name == "AppConfig" ? "Config" : name == "AppCache" ? "Cache" : "Data";
    TRY(std::string dir, base_directory(user, identifier));
    dir += "/" + identifier;
    if (name == "AppLog") dir += "/logs";
    return dir;
  }
  return Error("unknown base directory");
}

Result<std::vector<std::string>> read_string_list(const CommandCall& call, std::string_view key) {
  if (!std::holds_alternative<Json>(call.payload))
    return Error(invalid_args_text(call.name, key, "the call carried raw bytes, not JSON arguments"));
  const Json& args = std::get<Json>(call.payload);
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return Error(invalid_args_text(call.name, key,
                                   "command " + call.name + " missing required key " + std::string(key)));
  if (!it->is_array()) return Error(invalid_args_text(call.name, key, "invalid type, expected a sequence of strings"));
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const auto& v : *it) {
    if (!v.is_string())
      return Error(invalid_args_text(call.name, key, "invalid type, expected a sequence of strings"));
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

CoreGroup make_path_group(std::string identifier) {
  return [identifier = std::move(identifier)](CommandCall& call, std::string_view cmd) {
    if (cmd == "normalize") {
      answer(call, [&]() -> Result<std::string> {
        TRY(std::string p, read_string(call, "path"));
        return normalize(p);
      }());
    } else if (cmd == "basename") {
      answer(call, [&]() -> Result<std::string> {
        TRY(std::string p, read_string(call, "path"));
        TRY(std::optional<std::string> ext, read_optional_string(call, "ext"));
        return basename(p, ext.value_or(""));
      }());
    } else if (cmd == "dirname") {
      answer(call, [&]() -> Result<std::string> {
        TRY(std::string p, read_string(call, "path"));
        return dirname(p);
      }());
    } else if (cmd == "extname") {
      answer(call, [&]() -> Result<std::string> {
        TRY(std::string p, read_string(call, "path"));
        return extname(p);
      }());
    } else if (cmd == "is_absolute") {
      answer(call, [&]() -> Result<bool> {
        TRY(std::string p, read_string(call, "path"));
        return !p.empty() && p.front() == '/';
      }());
    } else if (cmd == "join") {
      answer(call, [&]() -> Result<std::string> {
        TRY(std::vector<std::string> parts, read_string_list(call, "paths"));
        return join(parts);
      }());
    } else if (cmd == "resolve") {
      answer(call, [&]() -> Result<std::string> {
        TRY(std::vector<std::string> parts, read_string_list(call, "paths"));
        return resolve(parts);
      }());
    } else if (cmd == "resolve_directory") {
      answer(call, [&]() -> Result<std::string> {
        TRY(std::string dir_name, read_string(call, "directory"));
        TRY(std::optional<std::string> sub, read_optional_string(call, "path"));
        TRY(std::string base, base_directory(dir_name, identifier));
        if (!sub || sub->empty()) return base;
        return normalize(base + "/" + *sub);
      }());
    } else {
      return false;
    }
    return true;
  };
}

}  // namespace fw::detail
