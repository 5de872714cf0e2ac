#pragma once
// Where a page message becomes a command call: invoke key, access rule, dispatch.
// Used by the GTK message handler; no GTK here, so unit tests drive it directly.
//
// A page message is JSON text: {"cmd": NAME, "key": KEY, "args": {...}} or, for a call that
// carries raw bytes, {"cmd": NAME, "key": KEY, "raw": BASE64}.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <framework/access.h>
#include <framework/command.h>
#include <framework/context.h>

namespace fw::detail {

// One core command group, reached as "plugin:NAME|CMD". Returns false when it does not
// know CMD (the router then answers "Command {} not found").
using CoreGroup = std::function<bool(CommandCall& call, std::string_view cmd)>;

class Router {
 public:
  Router(std::string invoke_key, const CommandAccessTable& table, InvokeHandler handler);
  void add_core_group(std::string name, CoreGroup group);

  enum class Outcome { Dispatched, Dropped };
  // Dropped: the message was unreadable or carried a wrong key; one line went to standard
  // error (never the key or the payload) and the reply was released without calling its
  // sink: the page gets no answer.
  // Dispatched: the reply has been consumed and is answered exactly once, now or later.
  // Arguments nested deeper than 64 levels are refused with an argument error.
  Outcome handle(std::string_view message, const CallOrigin& origin, WebviewPtr webview, AppPtr app,
                 Reply reply) const;

 private:
  // The last calling address and its parse: a page calls from the same address many times.
  struct OriginCache {
    std::mutex mutex;
    std::string text;
    std::optional<url::Url> parsed;
    bool filled = false;
  };

  std::string m_key;
  std::unique_ptr<OriginCache> m_origin_cache = std::make_unique<OriginCache>();
  const CommandAccessTable& m_table;
  InvokeHandler m_handler;
  std::map<std::string, CoreGroup, std::less<>> m_groups;
};

}  // namespace fw::detail
