// The web-platform-tests URL data as a table. Cases that are known not to pass are listed in
// wpt_expected_failures.json, each with the code points whose Unicode status differs between
// ICU's tables and the data's; a listed case that passes is an error too, so the list stays
// honest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include <url/url.h>

namespace {

using nlohmann::json;

// IdnaTestV2.json has lone surrogates, which a JavaScript string holds but UTF-8 cannot; the
// URL constructor's USVString conversion makes each one U+FFFD, and so does this loader.
std::string lone_surrogates_replaced(const std::string& text) {
  auto escape_at = [&](size_t i) -> int {  // the code unit of a \uXXXX escape at i, or -1
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
      if (!isxdigit(static_cast<unsigned char>(text[k]))) return -1;
      v = v * 16 + (isdigit(static_cast<unsigned char>(text[k])) ? text[k] - '0' : (tolower(text[k]) - 'a' + 10));
    }
    return v;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    int unit = escape_at(i);
    if (unit < 0xD800 || unit > 0xDFFF) {  // not a surrogate, or another escape: keep both bytes
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    int next = escape_at(i + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 12;
    } else {
      out += "\\uFFFD";
      i += 6;
    }
  }
  return out;
}

json load(const std::string& path) {
  std::ifstream f(path);
  EXPECT_TRUE(f.good()) << "cannot read " << path;
  std::stringstream text;
  text << f.rdbuf();
  return json::parse(lone_surrogates_replaced(text.str()));
}

std::string utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
  return out;
}

// (file, input, base) of each expected failure. Only a difference between ICU's Unicode
// tables and the data's may be listed: each entry names the code points of its input whose
// status differs, and that status on both sides.
std::set<std::tuple<std::string, std::string, std::string>> expected_failures() {
  std::set<std::tuple<std::string, std::string, std::string>> out;
  for (const auto& e : load(URL_EXPECTED_FAILURES)) {
    EXPECT_TRUE(e.contains("reason") && !e["reason"].get<std::string>().empty())
        << "expected failure without a reason: " << e.dump();
    EXPECT_TRUE(e.contains("code_points") && !e["code_points"].empty())
        << "expected failure without its code points: " << e.dump();
    for (const auto& cp : e.value("code_points", json::array())) {
      const std::string name = cp.value("code_point", "");
      EXPECT_TRUE(name.rfind("U+", 0) == 0) << e.dump();
      const char* digits = name.c_str() + std::min<size_t>(2, name.size());
      const auto value = static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
      EXPECT_NE(e.at("input").get<std::string>().find(utf8(value)), std::string::npos)
          << name << " is not in the input " << e.dump();
      EXPECT_FALSE(cp.value("icu", "").empty() || cp.value("data", "").empty() || cp["icu"] == cp["data"])
          << "a code point needs its status in ICU and in the data: " << e.dump();
    }
    out.emplace(e.at("file").get<std::string>(), e.at("input").get<std::string>(),
                e.value("base", json()).is_string() ? e["base"].get<std::string>() : "");
  }
  return out;
}

bool is_special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The scheme a case is about: the expected protocol, else the input's own scheme, else the base's.
std::string case_scheme(const json& t) {
  if (t.contains("protocol")) {
    std::string p = t["protocol"];
    return p.substr(0, p.size() - 1);
  }
  auto leading = [](const std::string& s) -> std::string {
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= 0x20) ++i;
    size_t start = i;
    while (i < s.size() && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    if (i < s.size() && i > start && s[i] == ':' && isalpha(static_cast<unsigned char>(s[start]))) {
      std::string r = s.substr(start, i - start);
      for (char& c : r) c = char(tolower(static_cast<unsigned char>(c)));
      return r;
    }
    return "";
  };
  std::string s = leading(t["input"]);
  if (s.empty() && t["base"].is_string()) s = leading(t["base"]);
  return s;
}

// Empty when the parse gives what the case expects, else a description of the difference.
std::string check_case(const json& t) {
  std::optional<url::Url> base;
  if (t["base"].is_string()) {
    base = url::parse(t["base"].get<std::string>());
    if (!base) return t.value("failure", false) ? "" : "base does not parse";
  }
  auto u = url::parse(t["input"].get<std::string>(), base ? &*base : nullptr);
  if (t.value("failure", false)) return u ? "parsed as " + u->href() + ", expected failure" : "";
  if (!u) return "failure, expected " + t["href"].get<std::string>();
  std::ostringstream diff;
  auto cmp = [&](const char* key, const std::string& got) {
    if (t.contains(key) && t[key].get<std::string>() != got)
      diff << key << ": got \"" << got << "\", expected \"" << t[key].get<std::string>() << "\"; ";
  };
  cmp("href", u->href());
  cmp("protocol", u->protocol());
  cmp("username", u->username());
  cmp("password", u->password());
  cmp("host", u->host_and_port());
  cmp("hostname", u->hostname());
  cmp("port", u->port_text());
  cmp("pathname", u->pathname());
  cmp("search", u->search());
  cmp("hash", u->hash());
  cmp("origin", u->origin());
  return diff.str();
}

// toascii.json and IdnaTestV2.json: the domain as the host of a special URL, as WPT's
// toascii and IdnaTestV2 tests construct it.
std::string check_domain(const json& t) {
  auto u = url::parse("https://" + t["input"].get<std::string>() + "/x");
  if (t["output"].is_null()) return u ? "parsed with host " + u->hostname() + ", expected failure" : "";
  const std::string expected = t["output"];
  if (!u) return "failure, expected " + expected;
  if (u->hostname() != expected) return "host " + u->hostname();
  if (u->host_and_port() != expected) return "host and port " + u->host_and_port();
  if (u->pathname() != "/x") return "pathname " + u->pathname();
  if (u->href() != "https://" + expected + "/x") return "href " + u->href();
  return "";
}

struct Tally {
  int pass = 0, fail = 0, expected = 0;
};

TEST(WptUrl, ConformanceTable) {
  auto listed = expected_failures();
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  std::map<std::string, Tally> tally;  // "special", "non-special", "toascii", "IdnaTestV2"
  int total = 0, passed = 0;

  auto record = [&](const std::string& file, const std::string& group, const json& t, const std::string& problem) {
    std::string base = t.contains("base") && t["base"].is_string() ? t["base"].get<std::string>() : "";
    auto key = std::make_tuple(file, t["input"].get<std::string>(), base);
    bool is_listed = listed.count(key) > 0;
    seen.insert(key);
    ++total;
    if (problem.empty()) {
      ++passed;
      ++tally[group].pass;
      EXPECT_FALSE(is_listed) << file << ": listed as an expected failure but passes: " << t.dump();
    } else if (is_listed) {
      ++tally[group].expected;
      std::cout << "[wpt-url] expected failure (" << file << "): " << t["input"].get<std::string>() << ": " << problem
                << "\n";
    } else {
      ++tally[group].fail;
      ADD_FAILURE() << file << ": " << t.dump() << "\n  " << problem;
    }
  };

  for (const auto& t : load(std::string(WPT_URL_DIR) + "/urltestdata.json")) {
    if (!t.is_object()) continue;
    record("urltestdata.json", is_special(case_scheme(t)) ? "special" : "non-special", t, check_case(t));
  }
  for (const auto& t : load(std::string(WPT_URL_DIR) + "/toascii.json")) {
    if (!t.is_object()) continue;
    record("toascii.json", "toascii", t, check_domain(t));
  }
  // The file's own notes: the ToASCII non-transitional result, with the cases that cannot go
  // through a URL (IPv4-like, STD3, bidi) left out; WPT skips the empty input too.
  for (const auto& t : load(std::string(WPT_URL_DIR) + "/IdnaTestV2.json")) {
    if (!t.is_object() || t["input"].get<std::string>().empty()) continue;
    record("IdnaTestV2.json", "IdnaTestV2", t, check_domain(t));
  }
  for (const auto& key : listed)
    EXPECT_TRUE(seen.count(key)) << "expected failure matches no case: " << std::get<1>(key);

  for (const auto& [group, t] : tally)
    std::cout << "[wpt-url] " << group << ": " << t.pass << " pass, " << t.expected << " expected failures, "
              << t.fail << " unexpected failures\n";
  std::cout << "[wpt-url] total: " << passed << " of " << total << " pass ("
            << (total ? 100.0 * passed / total : 0.0) << "%)\n";
  // The floor holds for the URL files; IdnaTestV2's share follows the gap between ICU's
  // Unicode version and the data's, which the list above bounds case by case.
  const int url_pass = tally["special"].pass + tally["non-special"].pass + tally["toascii"].pass;
  const int url_total = url_pass + tally["special"].expected + tally["non-special"].expected +
                        tally["toascii"].expected + tally["special"].fail + tally["non-special"].fail +
                        tally["toascii"].fail;
  EXPECT_GE(url_pass * 100, url_total * 98);
}

}  // namespace
