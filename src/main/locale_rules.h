#pragma once
// The user's locale, read from the environment by two different rules: the main window's
// title, and the language code that the page starts with.
//
// Each call reads the environment afresh; no state is kept.

#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view PERSIAN_TITLE = "هرثلاین";
inline constexpr std::string_view ENGLISH_TITLE = "Hearthline";

// The Persian title when the locale names Persian, else the English one. LC_ALL, LC_MESSAGES
// and LANG (the first present non-blank one decides), then the first piece of LANGUAGE.
std::string localized_title();

// Whether a locale tag such as "fa_IR.UTF-8" names the Persian language.
bool is_persian_locale(std::string_view tag);

// A language code of exactly two bytes from LC_ALL, LC_MESSAGES or LANG, or the empty text.
std::string boot_language();

}  // namespace shell
