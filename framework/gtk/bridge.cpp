// The message handler "shell": page messages in, replies out.
//
// The page sends JSON text and gets JSON text back (objects crossing as JS values would lose
// their key order). Every reply is answered on the main thread, exactly once; a dropped
// message (wrong key, unreadable) is never answered, and its reply is held, not released,
// because WebKit settles a released reply with undefined.

#include <mutex>
#include <optional>

#include <framework/main_thread.h>
#include <url/url.h>

#include "gtk_app.h"

namespace fw::gtk {
namespace {

void answer(WebKitScriptMessageReply* reply, JSCContext* js, bool ok, const std::string& text) {
  if (ok) {
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  }
}

// The reply of one message while the router may still answer it. The router may settle it
// while `handle` runs (at once, or from a worker that was quick); the answer is then kept
// until the outcome is known, because a dropped message must get none.
struct PendingReply {
  std::mutex mutex;
  WebKitScriptMessageReply* reply = nullptr;  // ref'd; null once answered or handed over
  JSCContext* js = nullptr;                   // ref'd
  bool routing = true;
  std::optional<std::pair<bool, std::string>> early;

  ~PendingReply() {
    // Reached only when the sink was never called; let the main thread release.
    auto* r = reply;
    auto* c = js;
    if (!r && !c) return;
    auto release = [r, c] {
      if (r) webkit_script_message_reply_unref(r);
      if (c) g_object_unref(c);
    };
    if (on_main_thread()) release();
    else post_to_main(release);
  }
};

void deliver(WebKitScriptMessageReply* reply, JSCContext* js, bool ok, std::string text) {
  auto run = [reply, js, ok, text = std::move(text)] {
    answer(reply, js, ok, text);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  if (on_main_thread()) run();
  else post_to_main(std::move(run));
}

void hold_reply(WindowEntry& entry, WebKitScriptMessageReply* reply) {
  entry.held_replies.push_back(reply);
  while (entry.held_replies.size() > MAX_HELD_REPLIES) {
    webkit_script_message_reply_unref(entry.held_replies.front());
    entry.held_replies.pop_front();
  }
}

// The page API posts [the address of its document, the message text]. Anything else is read
// as a bare text (which the invoke key then drops) or as no text at all.
char* message_text(JSCValue* value, std::optional<std::string>& address) {
  if (jsc_value_is_string(value)) return jsc_value_to_string(value);
  if (!jsc_value_is_array(value)) return nullptr;
  JSCValue* length = jsc_value_object_get_property(value, "length");
  bool pair = jsc_value_is_number(length) && jsc_value_to_int32(length) == 2;
  g_object_unref(length);
  if (!pair) return nullptr;
  JSCValue* first = jsc_value_object_get_property_at_index(value, 0);
  JSCValue* second = jsc_value_object_get_property_at_index(value, 1);
  char* text = nullptr;
  if (jsc_value_is_string(first) && jsc_value_is_string(second)) {
    char* a = jsc_value_to_string(first);
    address.emplace(a);
    g_free(a);
    text = jsc_value_to_string(second);
  }
  g_object_unref(first);
  g_object_unref(second);
  return text;
}

bool is_local(const url::Url& u) { return u.scheme() == "app"; }

// A message is judged by the document that sent it. Messages are read in the order they
// arrive, which is not the order of the documents: while a load is on its way the engine's
// address may already be the next page's, and a document still posting when the next one
// has committed is read after that commit (thousands of messages in a flood). So the origin
// is the one of the document that committed last, and only when the message says it comes
// from a document of that same origin; any other message is judged as from no page at all,
// and refused.
CallOrigin origin_of(WindowEntry& entry, const std::optional<std::string>& address) {
  CallOrigin origin;  // remote without an address: refused by every grant
  if (!address) return origin;
  // A document posts from one address: keep the verdict for it until the next commit.
  auto& seen = entry.sender_check;
  if (seen.document != entry.document || seen.address != *address) {
    seen.document = entry.document;
    seen.address = *address;
    auto committed = url::parse(entry.committed_uri);
    auto sender = url::parse(*address);
    seen.local = committed && sender && is_local(*committed) && is_local(*sender);
    seen.same_origin = seen.local || (committed && sender && !is_local(*committed) && !is_local(*sender) &&
                                      committed->same_origin(*sender));
  }
  if (!seen.same_origin) return origin;
  origin.local = seen.local;
  if (!seen.local) origin.url = entry.committed_uri;
  return origin;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<WindowEntry>*>(data);
  EntryPtr entry = weak->lock();
  if (!entry || !entry->alive) return FALSE;  // WebKit answers undefined; the window is going away
  auto app = entry->app.lock();
  if (!app) return FALSE;

  // One copy of the text out of JavaScriptCore; the router parses it in place.
  std::optional<std::string> address;
  char* text = message_text(value, address);
  std::string_view message = text ? std::string_view(text) : std::string_view();
  CallOrigin origin = origin_of(*entry, address);
  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Reply sink([pending](bool ok, std::string reply_text) {
    std::unique_lock lock(pending->mutex);
    if (!pending->reply) return;
    if (pending->routing) {
      pending->early.emplace(ok, std::move(reply_text));
      return;
    }
    auto* r = std::exchange(pending->reply, nullptr);
    auto* c = std::exchange(pending->js, nullptr);
    lock.unlock();
    deliver(r, c, ok, std::move(reply_text));
  });

  auto outcome =
      app->router().handle(message, origin, make_webview_handle(entry, entry->document), app, std::move(sink));
  g_free(text);

  std::unique_lock lock(pending->mutex);
  pending->routing = false;
  if (outcome == detail::Router::Outcome::Dropped) {
    auto* r = std::exchange(pending->reply, nullptr);
    g_object_unref(std::exchange(pending->js, nullptr));
    lock.unlock();
    hold_reply(*entry, r);
  } else if (pending->early && pending->reply) {
    auto* r = std::exchange(pending->reply, nullptr);
    auto* c = std::exchange(pending->js, nullptr);
    auto [ok, reply_text] = std::move(*pending->early);
    pending->early.reset();
    lock.unlock();
    deliver(r, c, ok, std::move(reply_text));
  }
  return TRUE;
}

}  // namespace

void attach_message_handler(const EntryPtr& entry) {
  webkit_user_content_manager_register_script_message_handler_with_reply(entry->ucm, "shell", nullptr);
  g_signal_connect_data(entry->ucm, "script-message-with-reply-received::shell", G_CALLBACK(on_message),
                        new std::weak_ptr<WindowEntry>(entry),
                        [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<WindowEntry>*>(p); },
                        G_CONNECT_DEFAULT);
}

void release_held_replies(WindowEntry& entry) {
  for (auto* r : entry.held_replies) webkit_script_message_reply_unref(r);
  entry.held_replies.clear();
}

}  // namespace fw::gtk
