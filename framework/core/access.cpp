#include <optional>

#include <framework/access.h>
#include <url/url.h>

namespace fw {
namespace {

std::string with_name(std::string_view form_head, std::string_view name, std::string_view form_tail) {
  std::string t(form_head);
  t += name;
  t += form_tail;
  return t;
}

// The calling page's address, parsed at most once per call however many grants ask.
class OriginMatcher {
 public:
  explicit OriginMatcher(const CallOrigin& origin) : m_origin(origin) {}

  bool matches(const GrantOrigin& grant) {
    if (grant.kind == GrantOrigin::Kind::Local) return m_origin.local;
    if (m_origin.local || !grant.remote) return false;
    if (!m_parsed) m_parsed = m_origin.parsed ? m_origin.parsed : &m_own.emplace(url::parse(m_origin.url));
    return m_parsed->has_value() && grant.remote->compiled.matches(**m_parsed);
  }

 private:
  const CallOrigin& m_origin;
  const std::optional<url::Url>* m_parsed = nullptr;
  std::optional<std::optional<url::Url>> m_own;
};

// Webview globs first, then window globs; the first that matches decides.
bool labels_match(const CommandGrant& grant, std::string_view webview_label, std::string_view window_label) {
  for (const auto& g : grant.webview_globs)
    if (g.matches(webview_label)) return true;
  for (const auto& g : grant.window_globs)
    if (g.matches(window_label)) return true;
  return false;
}

template <class Map>
const std::vector<CommandGrant>* find_grants(const Map& map, std::string_view command) {
  auto it = map.find(command);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

AccessDecision check_command_access(const CommandAccessTable& table, std::string_view command,
                                    const CallOrigin& origin, std::string_view webview_label,
                                    std::string_view window_label) {
  AccessDecision decision;
  // Without an app manifest the program's own commands are open to its own local pages.
  if (!table.has_app_manifest && origin.local && !command.starts_with("plugin:")) {
    decision.allowed = true;
    return decision;
  }

  OriginMatcher origin_matcher(origin);
  auto survives = [&](const CommandGrant& g) {
    return labels_match(g, webview_label, window_label) && origin_matcher.matches(g.origin);
  };

  if (const auto* denied = find_grants(table.denied_commands, command))
    for (const auto& g : *denied)
      if (survives(g)) return decision;

  const auto* allowed = find_grants(table.allowed_commands, command);
  if (!allowed) return decision;
  for (const auto& g : *allowed)
    if (survives(g)) decision.grants.push_back(&g);
  decision.allowed = !decision.grants.empty();
  return decision;
}

std::string not_allowed_text(std::string_view command) { return with_name("Command ", command, " not allowed by ACL"); }
std::string not_found_text(std::string_view command) { return with_name("Command ", command, " not found"); }
std::string plugin_not_found_text(std::string_view plugin) { return with_name("plugin ", plugin, " not found"); }

}  // namespace fw
