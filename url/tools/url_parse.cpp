// Reads {"input": "...", "base": "..." | null} per line; writes the URL API's view of the
// parsed URL, or {"failure":true}, one line per input.

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include <url/url.h>

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    nlohmann::ordered_json out;
    try {
      auto in = nlohmann::json::parse(line);
      std::optional<url::Url> base;
      bool base_ok = true;
      if (in.contains("base") && in["base"].is_string()) {
        base = url::parse(in["base"].get<std::string>());
        base_ok = base.has_value();
      }
      std::optional<url::Url> u;
      if (base_ok) u = url::parse(in.at("input").get<std::string>(), base ? &*base : nullptr);
      if (!u) {
        out = {{"failure", true}};
      } else {
        out = {{"href", u->href()},         {"protocol", u->protocol()}, {"username", u->username()},
               {"password", u->password()}, {"host", u->host_and_port()}, {"hostname", u->hostname()},
               {"port", u->port_text()},    {"pathname", u->pathname()}, {"search", u->search()},
               {"hash", u->hash()},         {"origin", u->origin()}};
      }
    } catch (const nlohmann::json::exception&) {
      // A line that is not the expected JSON object still gets its one line of output.
      out = {{"failure", true}};
    }
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
