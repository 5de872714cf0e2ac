/*
 * Takes one page message from raw text to a settled reply. The message is parsed and its key
 * compared first; a failure there is the only way to Outcome::Dropped, with the reply disarmed.
 * After that the access table decides, the payload is unpacked, and the call goes to a registered
 * group for "plugin:" names or to the application's handler for the rest. From the key check on,
 * the outcome is Dispatched, even when the call is rejected.
 */
#include <framework/detail/router.h>

#include <framework/detail/page_message.h>

#include <cstdio>
#include <optional>
#include <vector>

namespace fw::detail {
namespace {

bool keys_equal(std::string_view expected, std::string_view given) {
  // Time depends only on the expected key's length, not on where the texts differ.
  unsigned char diff = expected.size() == given.size() ? 0 : 1;
  // Runs over the whole expected key without an early exit. Missing bytes of a shorter text count
  // as 0, and the length mismatch has already set diff, so padding cannot make the two equal.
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
  // One leftover character carries 6 bits, too few for a byte. Padding, when present, must fill
  // the group: "TWE=" and "TWE" pass, "TW=" does not.
  if (end % 4 == 1) return std::nullopt;
  if (end != text.size() && text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(end / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < end; ++i) {
    int v = base64_value(static_cast<unsigned char>(text[i]));
    if (v < 0) return std::nullopt;
    // For "TWE=" the values 19, 22, 4 give 12 bits after two steps, so 77 goes out and 4 bits
    // stay; the third step makes 10 bits and 97 goes out: "Ma". Older bits shifted off the top of
    // acc were already written.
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
  // Without disarm() the Reply's destructor would settle it with an error text. Use this only
  // before reply is moved into the call below.
  auto dropped = [&reply](const char* why) {
    std::fprintf(stderr, "ipc: dropped a page message: %s\n", why);
    reply.disarm();
    return Outcome::Dropped;
  };
  ReadOutcome read = read_page_message(message);
  if (!read.message) return dropped(read.unreadable);
  PageMessage& msg = *read.message;
  if (!msg.key || !keys_equal(m_key, *msg.key)) return dropped("invoke key mismatch");

  CommandCall call;
  call.name = std::move(msg.cmd);
  call.webview = std::move(webview);
  call.app = std::move(app);
  call.reply = std::move(reply);

  const std::string webview_label = call.webview ? call.webview->label() : std::string();
  const std::string window_label = call.webview ? call.webview->window_label() : std::string();
  CallOrigin checked{origin.local, {}, nullptr};
  // Local origins need no parsed address and never take the lock. For others, checked.parsed
  // points into the shared cache, so the lock must stay held until the access check has returned,
  // and is released before any handler runs.
  std::unique_lock cache_lock(m_origin_cache->mutex, std::defer_lock);
  if (!origin.local) {
    cache_lock.lock();
    OriginCache& c = *m_origin_cache;
    if (!c.filled || c.text != origin.url) {
      c.text = origin.url;
      c.parsed = url::parse(origin.url);
      c.filled = true;
    }
    checked.parsed = &c.parsed;
  }
  AccessDecision access = check_command_access(m_table, call.name, checked, webview_label, window_label);
  if (cache_lock.owns_lock()) cache_lock.unlock();
  // Access is settled before the arguments are looked at, so a page without a grant gets this text
  // even when its arguments are bad too.
  if (!access.allowed) {
    call.reply.reject(not_allowed_text(call.name));
    return Outcome::Dispatched;
  }
  call.acl = std::move(access.grants);

  if (!msg.refusal.empty()) {
    call.reply.reject("invalid args for command `" + call.name + "`: " + std::string(msg.refusal));
    return Outcome::Dispatched;
  }
  switch (msg.body) {
    case PageMessage::Body::Raw:
    case PageMessage::Body::BadRaw: {
      std::optional<std::vector<uint8_t>> bytes;
      // BadRaw leaves bytes empty and so ends in the same rejection as text that fails to decode.
      if (msg.body == PageMessage::Body::Raw) bytes = base64_decode(msg.raw);
      if (!bytes) {
        call.reply.reject("invalid raw payload for command `" + call.name + "`: not base64");
        return Outcome::Dispatched;
      }
      call.payload = std::move(*bytes);
      break;
    }
    case PageMessage::Body::Args: call.payload = std::move(msg.args); break;
    case PageMessage::Body::None: break;
  }

  std::string_view name = call.name;
  if (name.starts_with("plugin:")) {
    // "plugin:event|listen" gives group "event" and sub "listen"; without a bar the whole rest is
    // the group and sub is empty.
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
    // A call moved away leaves an empty Reply here, which counts as settled, so "not found" is
    // sent only if the group returned false and left the reply in place, unanswered.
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
