// The web-platform-tests URL data as a table. Cases that are known not to pass are listed,
// each with its reason, in wpt_expected_failures.json; a listed case that passes is an error
// too, so the list stays honest.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include <url/url.h>

namespace {

using nlohmann::json;

json load(const std::string& path) {
  std::ifstream f(path);
  EXPECT_TRUE(f.good()) << "cannot read " << path;
  return json::parse(f);
}

// (file, input, base) of each expected failure.
std::set<std::tuple<std::string, std::string, std::string>> expected_failures() {
  std::set<std::tuple<std::string, std::string, std::string>> out;
  for (const auto& e : load(URL_EXPECTED_FAILURES)) {
    EXPECT_TRUE(e.contains("reason") && !e["reason"].get<std::string>().empty())
        << "expected failure without a reason: " << e.dump();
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

// toascii.json: the domain as the host of a special URL.
std::string check_toascii(const json& t) {
  auto u = url::parse("https://" + t["input"].get<std::string>() + "/x");
  if (t["output"].is_null()) return u ? "parsed with host " + u->hostname() + ", expected failure" : "";
  if (!u) return "failure, expected " + t["output"].get<std::string>();
  if (u->hostname() != t["output"].get<std::string>()) return "host " + u->hostname();
  if (u->pathname() != "/x") return "pathname " + u->pathname();
  return "";
}

struct Tally {
  int pass = 0, fail = 0, expected = 0;
};

TEST(WptUrl, ConformanceTable) {
  auto listed = expected_failures();
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  std::map<std::string, Tally> tally;  // "special", "non-special", "toascii"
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
    record("toascii.json", "toascii", t, check_toascii(t));
  }
  for (const auto& key : listed)
    EXPECT_TRUE(seen.count(key)) << "expected failure matches no case: " << std::get<1>(key);

  for (const auto& [group, t] : tally)
    std::cout << "[wpt-url] " << group << ": " << t.pass << " pass, " << t.expected << " expected failures, "
              << t.fail << " unexpected failures\n";
  std::cout << "[wpt-url] total: " << passed << " of " << total << " pass ("
            << (total ? 100.0 * passed / total : 0.0) << "%)\n";
  EXPECT_GE(passed * 100, total * 98);
}

}  // namespace
