// The basic URL parser, without state override (nothing here sets single components).
// https://url.spec.whatwg.org/#concept-basic-url-parser

#include <url/url.h>

#include "detail/internal.h"

namespace url {
namespace {

using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::percent_encode_append;
using detail::to_ascii_lower;

// Turns text and an optional base URL into a Url by running a state machine over the bytes of a
// cleaned copy of the input. For one call, parse builds a Parser whose run loop dispatches on
// m_state; the handlers write into m_url, collect unfinished pieces in m_buffer and pick the next
// state. The loop advances m_pointer after each step, so a handler that wants the next state to
// see the same byte first decrements it. A handler that returns false ends the parse without a
// result.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Lies outside the 0 to 255 that c() yields for bytes, so not even 0xFF can be mistaken for the
// end of the input.
constexpr int kEof = -1;

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  // A third byte has to be a delimiter: "C:" and "C|/x" count, "C:x" does not.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only a is folded, so b must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (to_ascii_lower(a[i]) != b[i]) return false;
  return true;
}
// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would be
// stripped as controls.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Good for one run: m_url is moved out at the end, and nothing resets the pointer or the flags.
// m_base is borrowed and must outlive the parser; null means no base.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : m_base(base) { prepare_input(input); }

  std::optional<Url> run();

 private:
  void prepare_input(std::string_view input);
  // Reads bytes, not decoded code points. It also gives kEof while m_pointer is wrapped to
  // size_t(-1).
  int c() const { return m_pointer < m_input.size() ? static_cast<unsigned char>(m_input[m_pointer]) : kEof; }
  // The text after the current code point.
  std::string_view remaining() const {
    return m_pointer + 1 <= m_input.size() ? std::string_view(m_input).substr(m_pointer + 1) : std::string_view();
  }
  bool special() const { return m_special; }
  // The scheme is set through here so that m_special stays in step with it; slash, path and query
  // handling depend on that flag.
  void set_scheme(std::string scheme) {
    m_url.m_scheme = std::move(scheme);
    m_special = detail::is_special_scheme(m_url.m_scheme);
  }
  bool is_special_backslash() const { return special() && c() == '\\'; }
  void shorten_path();

  // Each returns false for a failure.
  bool scheme_start();
  bool scheme();
  bool no_scheme();
  void relative();
  bool authority();
  bool host();
  bool port();
  void file();
  void file_slash();
  bool file_host();
  void path_start();
  void path();
  void opaque_path();
  void query();

  const Url* m_base;
  std::string m_input;
  size_t m_pointer = 0;
  State m_state = State::SchemeStart;
  Url m_url;
  std::string m_buffer;
  bool m_special = false;
  // These must survive between steps: whether an "@" has been passed, whether the host is inside
  // "[...]", where ":" starts no port, and whether the ":" before the password has been passed.
  bool m_at_sign_seen = false, m_inside_brackets = false, m_password_token_seen = false;
};

void Parser::prepare_input(std::string_view input) {
  // 1. Strip leading and trailing C0 controls and spaces.
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  // 2. Remove every tab and newline. Ill-formed UTF-8 is first made well-formed, as the
  // decoding of a string into scalar values would.
  std::string text = detail::is_well_formed_utf8(input) ? std::string(input) : detail::to_well_formed_utf8(input);
  m_input.reserve(text.size());
  for (char ch : text)
    if (ch != '\t' && ch != '\n' && ch != '\r') m_input += ch;
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void Parser::shorten_path() {
  // Serves both ".." segments and relative references, which drop the base's last segment: /a/b
  // with "c" becomes /a/c. An empty path is left alone, so ".." cannot climb above the root.
  auto& path = m_url.m_path;
  // 2. A lone drive letter of a file URL stays.
  if (m_url.m_scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  // 3.
  if (!path.empty()) path.pop_back();
}

// https://url.spec.whatwg.org/#scheme-start-state
bool Parser::scheme_start() {
  if (c() != kEof && is_ascii_alpha(char(c()))) {
    m_buffer += to_ascii_lower(char(c()));
    m_state = State::Scheme;
  } else {
    m_state = State::NoScheme;
    // Lets the NoScheme state read this byte. At index 0 the pointer wraps to size_t(-1), which
    // the loop's increment undoes.
    --m_pointer;
  }
  return true;
}

// https://url.spec.whatwg.org/#scheme-state
bool Parser::scheme() {
  int ch = c();
  // 1. Scheme code points.
  if (ch != kEof && (is_ascii_alpha(char(ch)) || is_ascii_digit(char(ch)) || ch == '+' || ch == '-' || ch == '.')) {
    m_buffer += to_ascii_lower(char(ch));
    return true;
  }
  // 3. Not a scheme after all: start over without one.
  if (ch != ':') {
    // What was collected, such as "foo" of "foo/bar", is path text. If it stayed in the buffer it
    // would appear twice once the input is read again.
    m_buffer.clear();
    m_state = State::NoScheme;
    m_pointer = size_t(-1);
    return true;
  }
  // 2.2.-2.4.
  set_scheme(std::move(m_buffer));
  // A moved-from string has an unspecified value, and later states append to the buffer.
  m_buffer.clear();
  // 2.5.-2.9.
  if (m_url.m_scheme == "file") {
    m_state = State::File;
  } else if (special() && m_base && m_base->m_scheme == m_url.m_scheme) {
    m_state = State::SpecialRelativeOrAuthority;
  } else if (special()) {
    m_state = State::SpecialAuthoritySlashes;
  } else if (remaining().substr(0, 1) == "/") {
    m_state = State::PathOrAuthority;
    ++m_pointer;
  } else {
    m_url.m_opaque_path = true;
    // An opaque path is one string in element 0, and opaque_path relies on that element existing.
    m_url.m_path.assign(1, std::string());
    m_state = State::OpaquePath;
  }
  return true;
}

// https://url.spec.whatwg.org/#no-scheme-state
bool Parser::no_scheme() {
  // 1. Nothing to be relative to.
  if (!m_base || (m_base->m_opaque_path && c() != '#')) return false;
  // 2. A fragment on a URL with an opaque path.
  if (m_base->m_opaque_path) {
    // The check above leaves only "#" as the current byte. The loop steps past it, so the fragment
    // state starts with the text after it.
    set_scheme(m_base->m_scheme);
    m_url.m_path = m_base->m_path;
    m_url.m_opaque_path = true;
    m_url.m_query = m_base->m_query;
    m_url.m_fragment = "";
    m_state = State::Fragment;
    return true;
  }
  // 3.-4.
  m_state = m_base->m_scheme != "file" ? State::Relative : State::File;
  --m_pointer;
  return true;
}

// https://url.spec.whatwg.org/#relative-state
void Parser::relative() {
  // 2.
  set_scheme(m_base->m_scheme);
  // 3.-4.
  if (c() == '/' || is_special_backslash()) {
    m_state = State::RelativeSlash;
    return;
  }
  // 5. Everything up to the path comes from the base.
  m_url.m_username = m_base->m_username;
  m_url.m_password = m_base->m_password;
  m_url.m_host = m_base->m_host;
  m_url.m_port = m_base->m_port;
  m_url.m_path = m_base->m_path;
  m_url.m_query = m_base->m_query;
  // At the end of the input no branch applies and the loop ends, so an empty reference yields the
  // base without its fragment.
  if (c() == '?') {
    m_url.m_query = "";
    m_state = State::Query;
  } else if (c() == '#') {
    m_url.m_fragment = "";
    m_state = State::Fragment;
  } else if (c() != kEof) {
    // A new path drops the base's query: /a/b?q with "c" gives /a/c.
    m_url.m_query.reset();
    shorten_path();
    m_state = State::Path;
    --m_pointer;
  }
}

// https://url.spec.whatwg.org/#authority-state
bool Parser::authority() {
  int ch = c();
  // 1. The user information ends at the last "@".
  if (ch == '@') {
    // The earlier "@" turns out to be part of the user information and is put back escaped:
    // "a@b@h" gives the user name a%40b and the host h.
    if (m_at_sign_seen) m_buffer.insert(0, "%40");
    m_at_sign_seen = true;
    for (size_t i = 0; i < m_buffer.size(); ++i) {
      char b = m_buffer[i];
      // Only the first ":" separates. The flag outlives this loop, so in "a:b@c@h" the c joins the
      // password too.
      if (b == ':' && !m_password_token_seen) {
        m_password_token_seen = true;
        continue;
      }
      percent_encode_append(m_password_token_seen ? m_url.m_password : m_url.m_username,
                            std::string_view(&m_buffer[i], 1), EncodeSet::Userinfo);
    }
    m_buffer.clear();
    return true;
  }
  // 2. The end of the authority: go back and read the host.
  if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || is_special_backslash()) {
    if (m_at_sign_seen && m_buffer.empty()) return false;
    m_pointer -= m_buffer.size() + 1;
    m_buffer.clear();
    m_state = State::Host;
    return true;
  }
  // 3.
  m_buffer += char(ch);
  return true;
}

// https://url.spec.whatwg.org/#host-state
bool Parser::host() {
  int ch = c();
  // 2. A port follows.
  if (ch == ':' && !m_inside_brackets) {
    if (m_buffer.empty()) return false;
    auto h = detail::parse_host(m_buffer, !special());
    if (!h) return false;
    m_url.m_host = std::move(*h);
    m_buffer.clear();
    m_state = State::Port;
    return true;
  }
  // 3. The host ends.
  if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || is_special_backslash()) {
    --m_pointer;
    if (special() && m_buffer.empty()) return false;
    auto h = detail::parse_host(m_buffer, !special());
    if (!h) return false;
    m_url.m_host = std::move(*h);
    m_buffer.clear();
    m_state = State::PathStart;
    return true;
  }
  // 4.
  if (ch == '[') m_inside_brackets = true;
  if (ch == ']') m_inside_brackets = false;
  m_buffer += char(ch);
  return true;
}

// https://url.spec.whatwg.org/#port-state
bool Parser::port() {
  int ch = c();
  // 1.
  if (ch != kEof && is_ascii_digit(char(ch))) {
    m_buffer += char(ch);
    return true;
  }
  // 3. Anything but the end of the port is a failure.
  if (!(ch == kEof || ch == '/' || ch == '?' || ch == '#' || is_special_backslash())) return false;
  // 2.1. A default port is not kept.
  if (!m_buffer.empty()) {
    uint32_t value = 0;
    for (char d : m_buffer) {
      value = value * 10 + uint32_t(d - '0');
      // Checked after each digit, so value stays below 655360 and a long run of digits cannot
      // overflow it.
      if (value > 65535) return false;
    }
    // Leading zeros do not matter: ":080" on http is 80, the default, and is dropped. A scheme
    // without a default port compares unequal and keeps its number.
    if (detail::default_port(m_url.m_scheme) == value) m_url.m_port.reset();
    else m_url.m_port = uint16_t(value);
    m_buffer.clear();
  }
  // 2.3.
  m_state = State::PathStart;
  --m_pointer;
  return true;
}

// https://url.spec.whatwg.org/#file-state
void Parser::file() {
  // 1.-2.
  set_scheme("file");
  m_url.m_host = "";
  // 3.
  if (c() == '/' || c() == '\\') {
    m_state = State::FileSlash;
    return;
  }
  // 4. Relative to a file base.
  if (m_base && m_base->m_scheme == "file") {
    m_url.m_host = m_base->m_host;
    m_url.m_path = m_base->m_path;
    m_url.m_query = m_base->m_query;
    if (c() == '?') {
      m_url.m_query = "";
      m_state = State::Query;
    } else if (c() == '#') {
      m_url.m_fragment = "";
      m_state = State::Fragment;
    } else if (c() != kEof) {
      m_url.m_query.reset();
      // Input with its own drive letter replaces the whole base path: /C:/a/b with "D|/x" gives
      // /D:/x, but with "x" it gives /C:/a/x.
      if (!starts_with_windows_drive_letter(std::string_view(m_input).substr(m_pointer))) shorten_path();
      else m_url.m_path.clear();
      m_state = State::Path;
      --m_pointer;
    }
    return;
  }
  // 5.
  m_state = State::Path;
  --m_pointer;
}

// https://url.spec.whatwg.org/#file-slash-state
void Parser::file_slash() {
  // 1.
  if (c() == '/' || c() == '\\') {
    m_state = State::FileHost;
    return;
  }
  // 2. Keep the base's host and drive letter.
  if (m_base && m_base->m_scheme == "file") {
    m_url.m_host = m_base->m_host;
    // A rooted path stays on the base's drive: /C:/a with "/b" gives /C:/b. Input that names a
    // drive must not get the base's in front of it.
    if (!starts_with_windows_drive_letter(std::string_view(m_input).substr(m_pointer)) &&
        !m_base->m_path.empty() && is_normalized_windows_drive_letter(m_base->m_path[0]))
      m_url.m_path.push_back(m_base->m_path[0]);
  }
  m_state = State::Path;
  --m_pointer;
}

// https://url.spec.whatwg.org/#file-host-state
bool Parser::file_host() {
  int ch = c();
  if (!(ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#')) {
    m_buffer += char(ch);
    return true;
  }
  --m_pointer;
  // 1.1. A drive letter where the host would be: the path state takes the buffer.
  if (is_windows_drive_letter(m_buffer)) {
    m_state = State::Path;
    return true;
  }
  // 1.2.
  if (m_buffer.empty()) {
    m_url.m_host = "";
    m_state = State::PathStart;
    return true;
  }
  // 1.3.
  auto h = detail::parse_host(m_buffer, false);
  if (!h) return false;
  if (*h == "localhost") h->clear();
  m_url.m_host = std::move(*h);
  m_buffer.clear();
  m_state = State::PathStart;
  return true;
}

// https://url.spec.whatwg.org/#path-start-state
void Parser::path_start() {
  int ch = c();
  if (special()) {
    m_state = State::Path;
    if (ch != '/' && ch != '\\') --m_pointer;
  } else if (ch == '?') {
    m_url.m_query = "";
    m_state = State::Query;
  } else if (ch == '#') {
    m_url.m_fragment = "";
    m_state = State::Fragment;
  } else if (ch != kEof) {
    m_state = State::Path;
    if (ch != '/') --m_pointer;
  }
}

// https://url.spec.whatwg.org/#path-state
void Parser::path() {
  int ch = c();
  bool slash = ch == '/' || is_special_backslash();
  // 2. Inside a segment.
  if (!(ch == kEof || slash || ch == '?' || ch == '#')) {
    char b = char(ch);
    // "%" itself is not encoded, so an escaped dot such as "%2e" reaches the segment tests below
    // unchanged.
    percent_encode_append(m_buffer, std::string_view(&b, 1), EncodeSet::Path);
    return;
  }
  // 1.2.-1.4. A segment ends.
  if (is_double_dot_segment(m_buffer)) {
    shorten_path();
    // Without a slash no further segment follows, and the empty one keeps the trailing slash:
    // "/a/b/.." becomes /a/, while "/a/b/../c" becomes /a/c.
    if (!slash) m_url.m_path.emplace_back();
  } else if (is_single_dot_segment(m_buffer)) {
    if (!slash) m_url.m_path.emplace_back();
  } else {
    // Stores "C|" as "C:", the form that shorten_path and file_slash look for. Later segments are
    // left as they are.
    if (m_url.m_scheme == "file" && m_url.m_path.empty() && is_windows_drive_letter(m_buffer)) m_buffer[1] = ':';
    m_url.m_path.push_back(m_buffer);
  }
  m_buffer.clear();
  // 1.6.-1.7.
  if (ch == '?') {
    m_url.m_query = "";
    m_state = State::Query;
  } else if (ch == '#') {
    m_url.m_fragment = "";
    m_state = State::Fragment;
  }
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
void Parser::opaque_path() {
  int ch = c();
  std::string& path = m_url.m_path[0];
  if (ch == '?') {
    m_url.m_query = "";
    m_state = State::Query;
  } else if (ch == '#') {
    m_url.m_fragment = "";
    m_state = State::Fragment;
  } else if (ch == ' ') {
    // A space just before the query or fragment is escaped so that it survives a round trip.
    int next = m_pointer + 1 < m_input.size() ? m_input[m_pointer + 1] : kEof;
    path += (next == '?' || next == '#') ? "%20" : " ";
  } else if (ch != kEof) {
    char b = char(ch);
    percent_encode_append(path, std::string_view(&b, 1), EncodeSet::C0Control);
  }
}

// https://url.spec.whatwg.org/#query-state
void Parser::query() {
  int ch = c();
  if (ch == '#' || ch == kEof) {
    // The dereference needs m_query to hold a string, so the transitions into this state set it to
    // "" first. That also keeps a bare "?" distinct from no query.
    percent_encode_append(*m_url.m_query, m_buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    m_buffer.clear();
    if (ch == '#') {
      m_url.m_fragment = "";
      m_state = State::Fragment;
    }
    return;
  }
  m_buffer += char(ch);
}

std::optional<Url> Parser::run() {
  // 7. One step per code point, and one more at the end of the input (kEof). The pointer
  // wraps to size_t(-1) for "start over"; the increment brings it back to 0.
  for (;; ++m_pointer) {
    bool ok = true;
    switch (m_state) {
      case State::SchemeStart: ok = scheme_start(); break;
      case State::Scheme: ok = scheme(); break;
      case State::NoScheme: ok = no_scheme(); break;
      case State::SpecialRelativeOrAuthority:
        // https://url.spec.whatwg.org/#special-relative-or-authority-state
        if (c() == '/' && remaining().substr(0, 1) == "/") {
          m_state = State::SpecialAuthorityIgnoreSlashes;
          ++m_pointer;
        } else {
          m_state = State::Relative;
          --m_pointer;
        }
        break;
      case State::PathOrAuthority:
        // https://url.spec.whatwg.org/#path-or-authority-state
        if (c() == '/') {
          m_state = State::Authority;
        } else {
          m_state = State::Path;
          // The slash before this byte was consumed by scheme, so "foo:/bar" enters the path state
          // at "b".
          --m_pointer;
        }
        break;
      case State::Relative: relative(); break;
      case State::RelativeSlash:
        // https://url.spec.whatwg.org/#relative-slash-state
        if (special() && (c() == '/' || c() == '\\')) {
          m_state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c() == '/') {
          m_state = State::Authority;
        } else {
          // After a single slash the authority is inherited but the path and query are not. m_base
          // is non-null, as both ways into Relative check it.
          m_url.m_username = m_base->m_username;
          m_url.m_password = m_base->m_password;
          m_url.m_host = m_base->m_host;
          m_url.m_port = m_base->m_port;
          m_state = State::Path;
          --m_pointer;
        }
        break;
      case State::SpecialAuthoritySlashes:
        // https://url.spec.whatwg.org/#special-authority-slashes-state
        if (c() == '/' && remaining().substr(0, 1) == "/") {
          ++m_pointer;
        } else {
          --m_pointer;
        }
        m_state = State::SpecialAuthorityIgnoreSlashes;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
        if (c() != '/' && c() != '\\') {
          m_state = State::Authority;
          --m_pointer;
        }
        break;
      case State::Authority: ok = authority(); break;
      case State::Host: ok = host(); break;
      case State::Port: ok = port(); break;
      case State::File: file(); break;
      case State::FileSlash: file_slash(); break;
      case State::FileHost: ok = file_host(); break;
      case State::PathStart: path_start(); break;
      case State::Path: path(); break;
      case State::OpaquePath: opaque_path(); break;
      case State::Query: query(); break;
      case State::Fragment:
        // https://url.spec.whatwg.org/#fragment-state
        if (c() != kEof) {
          char b = char(c());
          percent_encode_append(*m_url.m_fragment, std::string_view(&b, 1), EncodeSet::Fragment);
        }
        break;
    }
    if (!ok) return std::nullopt;
    // A step that backed up at the end of the input gets another round. The wrapped pointer is
    // excluded because it would compare as past the end.
    if (m_pointer != size_t(-1) && m_pointer >= m_input.size()) break;
  }
  return std::move(m_url);
}

}  // namespace

std::optional<Url> parse(std::string_view input, const Url* base) { return Parser(input, base).run(); }

}  // namespace url
