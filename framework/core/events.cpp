#include <algorithm>

#include <framework/detail/events.h>

namespace fw::detail {

void EventRegistry::listen(const std::string& webview_label, const std::string& event, uint64_t handler_id) {
  std::lock_guard lock(m_mutex);
  for (const auto& e : m_entries)
    if (e.id == handler_id && e.label == webview_label && e.event == event) return;
  m_entries.push_back({webview_label, event, handler_id});
}

void EventRegistry::unlisten(const std::string& webview_label, const std::string& event, uint64_t handler_id) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [&](const Entry& e) {
    return e.id == handler_id && e.label == webview_label && e.event == event;
  });
}

std::vector<std::string> EventRegistry::listeners(const std::string& event) const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> labels;
  for (const auto& e : m_entries)
    if (e.event == event && std::find(labels.begin(), labels.end(), e.label) == labels.end())
      labels.push_back(e.label);
  return labels;
}

bool EventRegistry::listens(const std::string& webview_label, const std::string& event) const {
  std::lock_guard lock(m_mutex);
  return std::any_of(m_entries.begin(), m_entries.end(),
                     [&](const Entry& e) { return e.label == webview_label && e.event == event; });
}

void EventRegistry::forget_webview(const std::string& webview_label) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [&](const Entry& e) { return e.label == webview_label; });
}

}  // namespace fw::detail
