#include "locale_rules.h"

#include <array>
#include <optional>

#include <glib.h>

#include <base/text.h>

#include "environment.h"

namespace shell {

namespace {

constexpr std::array<std::string_view, 5> PERSIAN_CODES = {"fa", "fas", "per", "pes", "prs"};
constexpr std::array<const char*, 3> LOCALE_VARIABLES = {"LC_ALL", "LC_MESSAGES", "LANG"};

// The text before the first of the separators, or all of it.
std::string_view language_part(std::string_view tag, std::string_view separators) {
  return tag.substr(0, std::min(tag.find_first_of(separators), tag.size()));
}

// The first LC_ALL, LC_MESSAGES or LANG that is present and not blank, trimmed.
std::optional<std::string> locale_value() {
  for (const char* name : LOCALE_VARIABLES) {
    auto value = env_text(name);
    if (!value) continue;
    auto trimmed = base::trim_white_space(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// The first non-blank piece of LANGUAGE, trimmed.
std::optional<std::string> first_language_entry() {
  auto value = env_text("LANGUAGE");
  if (!value) return std::nullopt;
  std::string_view rest = base::trim_white_space(*value);
  for (;;) {
    const size_t colon = rest.find(':');
    auto piece = base::trim_white_space(rest.substr(0, colon));
    if (!piece.empty()) return std::string(piece);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::string unicode_lowercase(std::string_view text) {
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

}  // namespace

bool is_persian_locale(std::string_view tag) {
  tag = base::trim_white_space(tag);
  if (tag.empty()) return false;
  const std::string language = base::ascii_lowercase(language_part(tag, "-.@_"));
  for (auto code : PERSIAN_CODES)
    if (language == code) return true;
  return false;
}

std::string localized_title() {
  auto locale = locale_value();
  if (!locale) return std::string(ENGLISH_TITLE);
  // The C locale says nothing about the user's language, so LANGUAGE is not consulted.
  if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) return std::string(ENGLISH_TITLE);
  auto tag = first_language_entry();
  return is_persian_locale(tag ? *tag : *locale) ? std::string(PERSIAN_TITLE) : std::string(ENGLISH_TITLE);
}

std::string boot_language() {
  for (const char* name : LOCALE_VARIABLES) {
    auto value = env_text(name);
    if (!value) continue;
    std::string code = unicode_lowercase(language_part(*value, "_.-@"));
    if (code.size() == 2) return code;
  }
  return {};
}

}  // namespace shell
