#include <framework/detail/page_api.h>

#include <framework/json.h>

namespace fw::detail {
namespace {

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

std::string page_api_source(const AppContext& context, std::string_view invoke_key) {
  std::string out;
  if (!context.config.with_global_api || !context.global_api_scripts) return out;
  // The key goes in as a JSON string literal; it is hex, so it needs no escaping beyond that.
  const std::string key_literal = Json(std::string(invoke_key)).dump();
  for (const auto& script : *context.global_api_scripts) {
    std::string s = script;
    replace_all(s, INVOKE_KEY_PLACEHOLDER, key_literal);
    if (!out.empty()) out += ";\n";
    out += s;
  }
  return out;
}

}  // namespace fw::detail
