#include <atomic>

#include <framework/command.h>

namespace fw {

// Shared so that the once-only flag stays put while the Reply itself is moved between
// threads.
struct Reply::State {
  std::atomic<bool> done{false};
  Sink sink;
};

Reply::Reply(Sink sink) : m_state(std::make_shared<State>()) { m_state->sink = std::move(sink); }

Reply::Reply(Reply&& other) noexcept : m_state(std::move(other.m_state)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    settle(false, std::string(DROPPED_REPLY_TEXT));
    m_state = std::move(other.m_state);
  }
  return *this;
}

Reply::~Reply() { settle(false, std::string(DROPPED_REPLY_TEXT)); }

bool Reply::settled() const { return !m_state || m_state->done.load(); }

void Reply::settle(bool ok, std::string text) {
  if (!m_state || m_state->done.exchange(true)) return;
  Sink sink = std::move(m_state->sink);
  if (sink) sink(ok, std::move(text));
}

void Reply::disarm() {
  if (m_state) m_state->done = true;
  m_state.reset();
}

void Reply::resolve(const Json& value) {
  // A page may hand us any bytes in a string; replacing invalid UTF-8 keeps dump() from
  // throwing, so the answer always goes out.
  settle(true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reply::resolve_json_text(std::string json_text) { settle(true, std::move(json_text)); }

void Reply::reject(std::string text) { settle(false, std::move(text)); }

}  // namespace fw
