#pragma once
// Page event listeners: which webview listens for which event under which handler ids.
// Listeners belong to the document that made them: a new document in a webview starts with
// none, and a document number tells an event sent to the old one from one for the new.
// Thread-safe; listen and unlisten take constant time in the number of listeners.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fw::detail {

class EventRegistry {
 public:
  // A webview that listens for an event, with the document that listens.
  struct Target {
    std::string label;
    uint64_t document;
  };

  void listen(const std::string& webview_label, const std::string& event, uint64_t handler_id);
  void unlisten(const std::string& webview_label, const std::string& event, uint64_t handler_id);
  // The webviews with at least one listener for event, each once, in the order of their
  // first listener.
  std::vector<Target> targets(const std::string& event) const;
  // The labels of targets(event).
  std::vector<std::string> listeners(const std::string& event) const;
  bool listens(const std::string& webview_label, const std::string& event) const;
  // A new document took the webview's place: the listeners of the one before go.
  void new_document(const std::string& webview_label);
  // Whether document is still the one the webview shows (false once the webview is gone).
  bool is_current(const std::string& webview_label, uint64_t document) const;
  void forget_webview(const std::string& webview_label);

 private:
  struct Webview {
    uint64_t document = 0;
    std::unordered_map<std::string, std::unordered_set<uint64_t>> events;
  };
  Webview& webview_locked(const std::string& label);
  void drop_listeners_locked(Webview& webview, const std::string& label);

  mutable std::mutex m_mutex;
  std::unordered_map<std::string, Webview> m_webviews;
  // For each event, the labels listening, in the order of their first listener.
  std::unordered_map<std::string, std::vector<std::string>> m_order;
  uint64_t m_last_document = 0;  // document numbers are never reused, not even for a label
};

}  // namespace fw::detail
