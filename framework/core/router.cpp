#include <framework/detail/router.h>

#include <cstdio>
#include <optional>
#include <vector>

namespace fw::detail {
namespace {

// Page arguments are small records; anything beyond these bounds is hostile. The key bound
// matters for time: the ordered JSON object looks keys up one by one, so a message with
// n keys in one object costs n^2 to parse.
constexpr int MAX_NESTING = 64;
constexpr size_t MAX_KEYS_PER_OBJECT = 1024;

bool keys_equal(std::string_view expected, std::string_view given) {
  // Time depends only on the expected key's length, not on where the texts differ.
  unsigned char diff = expected.size() == given.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(expected[i]) ^ g;
  }
  return diff == 0;
}

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet; the "=" padding is optional, but nothing may follow it.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) --end;
  if (end % 4 == 1) return std::nullopt;
  if (end != text.size() && text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(end / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < end; ++i) {
    int v = base64_value(static_cast<unsigned char>(text[i]));
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

}  // namespace

Router::Router(std::string invoke_key, const CommandAccessTable& table, InvokeHandler handler)
    : m_key(std::move(invoke_key)), m_table(table), m_handler(std::move(handler)) {}

void Router::add_core_group(std::string name, CoreGroup group) { m_groups[std::move(name)] = std::move(group); }

Router::Outcome Router::handle(std::string_view message, const CallOrigin& origin, WebviewPtr webview, AppPtr app,
                               Reply reply) const {
  const char* refusal = nullptr;  // why the arguments were cut, if they were
  // Keys seen in the object opened at each depth (a key's depth is its object's plus one).
  // Indexed by depth rather than kept as a stack: the parser reports no end for a skipped
  // container, but it does report the keys inside it.
  std::vector<size_t> keys_at_depth;
  auto guard = [&](int depth, Json::parse_event_t event, Json&) {
    using E = Json::parse_event_t;
    if (event == E::object_start || event == E::array_start) {
      if (depth > MAX_NESTING) {
        refusal = "nested too deeply";
        return false;  // skip the whole container: nothing deep is ever built
      }
      if (event == E::object_start) {
        if (keys_at_depth.size() <= size_t(depth)) keys_at_depth.resize(depth + 1);
        keys_at_depth[depth] = 0;
      }
    } else if (event == E::key && depth >= 1 && depth - 1 <= MAX_NESTING &&
               ++keys_at_depth[depth - 1] > MAX_KEYS_PER_OBJECT) {
      refusal = "too many keys in one object";
      return false;  // the key and its value are skipped, never inserted
    }
    return true;
  };
  Json msg = Json::parse(message.begin(), message.end(), guard, /*allow_exceptions=*/false);

  auto dropped = [&reply](const char* why) {
    std::fprintf(stderr, "ipc: dropped a page message: %s\n", why);
    reply.disarm();
    return Outcome::Dropped;
  };
  if (msg.is_discarded() || !msg.is_object()) return dropped("not a JSON object");
  auto cmd_it = msg.find("cmd");
  if (cmd_it == msg.end() || !cmd_it->is_string()) return dropped("no command name");
  auto key_it = msg.find("key");
  if (key_it == msg.end() || !key_it->is_string() || !keys_equal(m_key, key_it->get_ref<const std::string&>()))
    return dropped("invoke key mismatch");

  CommandCall call;
  call.name = std::move(cmd_it->get_ref<std::string&>());
  call.webview = std::move(webview);
  call.app = std::move(app);
  call.reply = std::move(reply);

  const std::string webview_label = call.webview ? call.webview->label() : std::string();
  const std::string window_label = call.webview ? call.webview->window_label() : std::string();
  AccessDecision access = check_command_access(m_table, call.name, origin, webview_label, window_label);
  if (!access.allowed) {
    call.reply.reject(not_allowed_text(call.name));
    return Outcome::Dispatched;
  }
  call.acl = std::move(access.grants);

  if (refusal) {
    call.reply.reject("invalid args for command `" + call.name + "`: " + refusal);
    return Outcome::Dispatched;
  }
  if (auto raw = msg.find("raw"); raw != msg.end()) {
    std::optional<std::vector<uint8_t>> bytes;
    if (raw->is_string()) bytes = base64_decode(raw->get_ref<const std::string&>());
    if (!bytes) {
      call.reply.reject("invalid raw payload for command `" + call.name + "`: not base64");
      return Outcome::Dispatched;
    }
    call.payload = std::move(*bytes);
  } else if (auto args = msg.find("args"); args != msg.end()) {
    call.payload = std::move(*args);
  }

  std::string_view name = call.name;
  if (name.starts_with("plugin:")) {
    std::string_view rest = name.substr(7);
    size_t bar = rest.find('|');
    std::string_view group = rest.substr(0, bar);
    auto it = m_groups.find(group);
    if (it == m_groups.end()) {
      call.reply.reject(plugin_not_found_text(group));
      return Outcome::Dispatched;
    }
    std::string_view sub = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    // The group may move the call into a task; keep the name for the answer.
    std::string full(name);
    if (!it->second(call, sub) && !call.reply.settled()) call.reply.reject(not_found_text(full));
    return Outcome::Dispatched;
  }

  std::string full(name);
  if (!m_handler || !m_handler(call)) {
    if (!call.reply.settled()) call.reply.reject(not_found_text(full));
  }
  return Outcome::Dispatched;
}

}  // namespace fw::detail
