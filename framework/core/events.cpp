#include <algorithm>

#include <framework/detail/events.h>

namespace fw::detail {

EventRegistry::Webview& EventRegistry::webview_locked(const std::string& label) {
  auto [it, added] = m_webviews.try_emplace(label);
  if (added) it->second.document = ++m_last_document;
  return it->second;
}

void EventRegistry::drop_listeners_locked(Webview& webview, const std::string& label) {
  for (const auto& [event, _] : webview.events) {
    auto it = m_order.find(event);
    if (it == m_order.end()) continue;
    std::erase(it->second, label);
    if (it->second.empty()) m_order.erase(it);
  }
  webview.events.clear();
}

void EventRegistry::listen(const std::string& webview_label, const std::string& event, uint64_t handler_id) {
  std::lock_guard lock(m_mutex);
  auto& ids = webview_locked(webview_label).events[event];
  if (ids.empty()) m_order[event].push_back(webview_label);
  ids.insert(handler_id);
}

void EventRegistry::unlisten(const std::string& webview_label, const std::string& event, uint64_t handler_id) {
  std::lock_guard lock(m_mutex);
  auto w = m_webviews.find(webview_label);
  if (w == m_webviews.end()) return;
  auto e = w->second.events.find(event);
  if (e == w->second.events.end() || !e->second.erase(handler_id) || !e->second.empty()) return;
  w->second.events.erase(e);
  auto it = m_order.find(event);
  if (it == m_order.end()) return;
  std::erase(it->second, webview_label);
  if (it->second.empty()) m_order.erase(it);
}

std::vector<EventRegistry::Target> EventRegistry::targets(const std::string& event) const {
  std::lock_guard lock(m_mutex);
  std::vector<Target> out;
  auto it = m_order.find(event);
  if (it == m_order.end()) return out;
  out.reserve(it->second.size());
  for (const auto& label : it->second) out.push_back({label, m_webviews.at(label).document});
  return out;
}

std::vector<std::string> EventRegistry::listeners(const std::string& event) const {
  std::vector<std::string> labels;
  for (auto& t : targets(event)) labels.push_back(std::move(t.label));
  return labels;
}

bool EventRegistry::listens(const std::string& webview_label, const std::string& event) const {
  std::lock_guard lock(m_mutex);
  auto w = m_webviews.find(webview_label);
  return w != m_webviews.end() && w->second.events.contains(event);
}

void EventRegistry::new_document(const std::string& webview_label) {
  std::lock_guard lock(m_mutex);
  auto& w = webview_locked(webview_label);
  drop_listeners_locked(w, webview_label);
  w.document = ++m_last_document;
}

bool EventRegistry::is_current(const std::string& webview_label, uint64_t document) const {
  std::lock_guard lock(m_mutex);
  auto w = m_webviews.find(webview_label);
  return w != m_webviews.end() && w->second.document == document;
}

void EventRegistry::forget_webview(const std::string& webview_label) {
  std::lock_guard lock(m_mutex);
  auto w = m_webviews.find(webview_label);
  if (w == m_webviews.end()) return;
  drop_listeners_locked(w->second, webview_label);
  m_webviews.erase(w);
}

}  // namespace fw::detail
