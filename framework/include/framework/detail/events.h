#pragma once
// Page event listeners: which webview listens for which event under which handler ids.
// Thread-safe.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace fw::detail {

class EventRegistry {
 public:
  void listen(const std::string& webview_label, const std::string& event, uint64_t handler_id);
  void unlisten(const std::string& webview_label, const std::string& event, uint64_t handler_id);
  // Labels of the webviews with at least one listener for event, each once, in the order
  // of their first listener.
  std::vector<std::string> listeners(const std::string& event) const;
  bool listens(const std::string& webview_label, const std::string& event) const;
  void forget_webview(const std::string& webview_label);

 private:
  struct Entry {
    std::string label, event;
    uint64_t id;
  };
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
};

}  // namespace fw::detail
