// A subset of URL patterns (https://urlpattern.spec.whatwg.org/): constructor strings whose
// components are fixed text, escaped characters and "*" wildcards. Named groups, regular
// expressions, groups in braces and modifiers are not supported: create() gives nullopt for
// them rather than guessing. Matching is plain string comparison, no regular expressions.

#include <url/url_pattern.h>

#include <array>
#include <vector>

#include "detail/internal.h"

namespace url {
namespace {

using detail::to_ascii_lower;

// https://urlpattern.spec.whatwg.org/#tokens
enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

// value is a view into the tokenized text, so that text must outlive the tokens.
struct Token {
  TokenType type;
  size_t index;            // byte offset in the input
  std::string_view value;  // one code point (UTF-8), or the name/regexp text
};

size_t code_point_length(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte alone, without a check of the bytes after it. A sequence
  // cut off by the end of the text is clipped to what is left, so callers always advance and stay
  // inside the input.
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return i + n <= s.size() ? n : s.size() - i;
}

// Names are only recognised, never supported, so an approximation of ID_Start is enough:
// anything that might start a name makes the pattern unsupported.
bool may_start_name(char c) {
  return detail::is_ascii_alpha(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// https://urlpattern.spec.whatwg.org/#tokenize. Under the lenient policy (constructor strings)
// a stray ":" or a trailing "\" is an invalid-char token; under the strict one it fails.
std::optional<std::vector<Token>> tokenize(std::string_view input, bool lenient) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < input.size()) {
    size_t n = code_point_length(input, i);
    std::string_view cp = input.substr(i, n);
    char c = input[i];
    TokenType type = TokenType::Char;
    size_t length = n;
    if (c == '*') {
      type = TokenType::Asterisk;
    } else if (c == '+' || c == '?') {
      type = TokenType::OtherModifier;
    } else if (c == '\\') {
      if (i + 1 >= input.size()) {
        if (!lenient) return std::nullopt;
        type = TokenType::InvalidChar;
      } else {
        size_t m = code_point_length(input, i + 1);
        // index points at the backslash while value holds the character after it. A component that
        // ends at this token therefore leaves the backslash out, and one that contains it keeps
        // the escape for the second tokenizing in compile_component().
        tokens.push_back({TokenType::EscapedChar, i, input.substr(i + 1, m)});
        i += 1 + m;
        continue;
      }
    } else if (c == '{') {
      type = TokenType::Open;
    } else if (c == '}') {
      type = TokenType::Close;
    } else if (c == ':') {
      if (i + 1 < input.size() && may_start_name(input[i + 1])) {
        type = TokenType::Name;
      } else {
        if (!lenient) return std::nullopt;
        type = TokenType::InvalidChar;
      }
    } else if (c == '(') {
      type = TokenType::Regexp;
    }
    // For Name and Regexp the value is just the ":" or "("; what follows becomes ordinary tokens.
    // That is enough, because compile_component() refuses a component holding either type.
    tokens.push_back({type, i, cp});
    i += length;
  }
  // The closing token is always there, even for empty input. safe_token() falls back on it, and
  // its index marks where the last component ends.
  tokens.push_back({TokenType::End, input.size(), {}});
  return tokens;
}

enum class Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
constexpr size_t kComponents = 8;

// A compiled component: fixed text, then for each wildcard the least it must cover and the
// fixed text after it.
struct Matcher {
  // The pattern "/a*b*c" is stored as head "/a" and the tails {0, "b"} and {0, "c"}. No tails
  // means that there was no wildcard and the text must equal head.
  std::string head;
  struct Tail {
    size_t min_length;
    std::string fixed;
  };
  std::vector<Tail> tails;

  bool matches(std::string_view text) const {
    if (tails.empty()) return text == head;
    if (text.substr(0, head.size()) != head) return false;
    size_t pos = head.size();
    for (size_t i = 0; i + 1 < tails.size(); ++i) {
      // Taking the earliest occurrence leaves the most text for the tails after it, so no
      // backtracking is needed. For "/a*b*c" and "/axbybc", "b" is found at 3, and the rest,
      // "ybc", still ends in "c".
      size_t found = text.find(tails[i].fixed, pos + tails[i].min_length);
      if (found == std::string_view::npos) return false;
      pos = found + tails[i].fixed.size();
    }
    const auto& last = tails.back();
    // Keeps the last text from overlapping what is already matched: "a*a" does not match "a",
    // since 1 < 1 + 0 + 1. It also keeps the subtraction in the next line from wrapping.
    if (text.size() < pos + last.min_length + last.fixed.size()) return false;
    return text.substr(text.size() - last.fixed.size()) == last.fixed;
  }
};

// The canonical form of one run of fixed text, or nullopt when it cannot be part of such a
// component. `whole` is set when the run is the entire component.
using Canonicalize = std::optional<std::string> (*)(std::string_view text, bool special, bool whole);

// A run may be just a piece of a scheme, as in "http*", so an empty run and one that does not
// start with a letter are accepted.
std::optional<std::string> canonical_protocol(std::string_view text, bool, bool) {
  // https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
  std::string out;
  for (char c : text) {
    if (!(detail::is_ascii_alpha(c) || detail::is_ascii_digit(c) || c == '+' || c == '-' || c == '.'))
      return std::nullopt;
    out += to_ascii_lower(c);
  }
  return out;
}

// Serves both username and password. '%' is not in this set, so escapes written in the pattern are
// kept and can equal those in a URL.
std::optional<std::string> canonical_userinfo(std::string_view text, bool, bool) {
  std::string out;
  detail::percent_encode_append(out, text, detail::EncodeSet::Userinfo);
  return out;
}

// An empty run is returned unchanged, such as the one before the "*" in "*.example.com". For other
// text, nullopt from the parser or converter makes the whole pattern fail.
std::optional<std::string> canonical_hostname(std::string_view text, bool special, bool whole) {
  // https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
  if (text.empty()) return std::string();
  if (whole) return detail::parse_host(text, !special);
  if (!special) return detail::parse_opaque_host(text);
  // Part of a domain: "." runs beside a wildcard are fine, so no host-level checks.
  return domain_to_ascii(text);
}

// A run may be part of a number, as in "80*", so only the digits are checked. An empty run passes
// and stands for no port.
std::optional<std::string> canonical_port(std::string_view text, bool, bool) {
  for (char c : text)
    if (!detail::is_ascii_digit(c)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> canonical_pathname(std::string_view text, bool special, bool) {
  std::string out;
  detail::percent_encode_append(out, text, special ? detail::EncodeSet::Path : detail::EncodeSet::C0Control);
  return out;
}

// The text comes without its "?", which the constructor string parser skips, so a "?" here belongs
// to the query and is left as it is.
std::optional<std::string> canonical_search(std::string_view text, bool special, bool) {
  std::string out;
  detail::percent_encode_append(out, text, special ? detail::EncodeSet::SpecialQuery : detail::EncodeSet::Query);
  return out;
}

std::optional<std::string> canonical_hash(std::string_view text, bool, bool) {
  std::string out;
  detail::percent_encode_append(out, text, detail::EncodeSet::Fragment);
  return out;
}

// Indexed by Component, so the order must follow that enum; username and password share one
// function.
constexpr std::array<Canonicalize, kComponents> kCanonicalize = {
    canonical_protocol, canonical_userinfo, canonical_userinfo, canonical_hostname,
    canonical_port,     canonical_pathname, canonical_search,   canonical_hash};

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string, for fixed text and "*" only.
std::optional<Matcher> compile_component(std::string_view pattern, Component component, bool special) {
  // Strict here, unlike the pass over the whole constructor string: a ":" that starts no name must
  // be escaped within a component, or the pattern is refused.
  auto tokens = tokenize(pattern, false);
  if (!tokens) return std::nullopt;
  // Runs of fixed text between wildcards, still uncanonicalized.
  std::vector<std::string> runs(1);
  for (const auto& t : *tokens) {
    switch (t.type) {
      case TokenType::Char:
      case TokenType::EscapedChar: runs.back() += t.value; break;
      // Each wildcard opens a new run, so n wildcards give n + 1 runs and "**" leaves an empty one
      // between them. An escaped "*" is added to the current run as plain text.
      case TokenType::Asterisk: runs.emplace_back(); break;
      case TokenType::End: break;
      default: return std::nullopt;  // names, regexps, groups, modifiers
    }
  }
  Canonicalize canonicalize = kCanonicalize[size_t(component)];
  Matcher m;
  for (size_t i = 0; i < runs.size(); ++i) {
    // Each run is converted on its own, so the wildcard itself is never encoded or rejected. With
    // a single run there is no wildcard, and the converter is told that it has the whole
    // component.
    auto text = canonicalize(runs[i], special, runs.size() == 1);
    if (!text) return std::nullopt;
    if (i == 0) {
      m.head = std::move(*text);
    } else {
      // "*." at the start of a host stands for sub-domains: the label before the dot is
      // never empty.
      size_t min = component == Component::Hostname && i == 1 && m.head.empty() && !text->empty() &&
                           (*text)[0] == '.'
                       ? 1
                       : 0;
      // "*.example.com" becomes an empty head and the tail {1, ".example.com"}. "a.example.com"
      // matches, but ".example.com" does not, as its 12 characters fall short of 1 + 12.
      m.tails.push_back({min, std::move(*text)});
    }
  }
  return m;
}

// https://urlpattern.spec.whatwg.org/#constructor-string-parsing
enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// Splits a constructor string with a state machine over its tokens. A state runs until a delimiter
// is found; change_state() then stores the text since m_component_start, while a rewind goes back
// there to read the same tokens in another state. The input is held as a view and must outlive the
// parser.
class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(std::string_view input) : m_input(input) {}

  // The components that the string gives, as pattern texts.
  std::optional<std::array<std::optional<std::string>, kComponents>> parse();

 private:
  // Lets the look-ahead read past the end: it then gets the End token, whose empty value equals no
  // character.
  const Token& safe_token(size_t index) const {
    return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
  }
  // True for a plain, escaped or stray character, but not for one with pattern meaning. Escaping
  // therefore does not hide a delimiter: "\?" still starts the search.
  bool is_non_special_pattern_char(size_t index, char value) const {
    const Token& t = safe_token(index);
    if (t.value.size() != 1 || t.value[0] != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
  }
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(m_token_index, '?')) return true;
    const Token& t = m_tokens[m_token_index];
    if (t.value != "?") return false;
    if (m_token_index == 0) return true;
    TokenType previous = m_tokens[m_token_index - 1].type;
    return !(previous == TokenType::Name || previous == TokenType::Regexp || previous == TokenType::Close ||
             previous == TokenType::Asterisk);
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, '#'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, '/'); }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(m_token_index + 1, '/') && is_non_special_pattern_char(m_token_index + 2, '/');
  }
  // Init, Authority and Done own no component; their entries just keep the table aligned with
  // State. change_state() does not store text for them.
  std::optional<std::string>& result(State s) {
    static constexpr Component kOf[] = {Component::Protocol, Component::Protocol, Component::Protocol,
                                        Component::Username, Component::Password, Component::Hostname,
                                        Component::Port,     Component::Pathname, Component::Search,
                                        Component::Hash,     Component::Hash};
    return m_result[size_t(kOf[size_t(s)])];
  }
  // Cuts the raw pattern text from the component's first token up to, but not including, the
  // current one. Escapes stay in, since compile_component() tokenizes the result again.
  std::string make_component_string() const {
    size_t start = safe_token(m_component_start).index;
    return std::string(m_input.substr(start, m_tokens[m_token_index].index - start));
  }
  void rewind() {
    m_token_index = m_component_start;
    // The main loop adds the increment after the switch, so 0 makes it read the token at the new
    // position instead of stepping over it.
    m_token_increment = 0;
  }
  void rewind_and_set_state(State s) {
    rewind();
    m_state = s;
  }
  void change_state(State new_state, size_t skip);
  bool compute_protocol_matches_special_scheme();

  std::string_view m_input;
  std::vector<Token> m_tokens;
  std::array<std::optional<std::string>, kComponents> m_result;
  // The first two are positions in m_tokens, not byte offsets; Token::index leads back to the
  // text.
  size_t m_component_start = 0, m_token_index = 0, m_token_increment = 1;
  int m_group_depth = 0, m_ipv6_bracket_depth = 0;
  bool m_protocol_special = false;
  bool m_protocol_ok = true;
  State m_state = State::Init;
};

// https://urlpattern.spec.whatwg.org/#change-state
void ConstructorStringParser::change_state(State new_state, size_t skip) {
  auto in = [](State s, std::initializer_list<State> set) {
    for (State x : set)
      if (s == x) return true;
    return false;
  };
  // 1. The component that ends here.
  if (m_state != State::Init && m_state != State::Authority && m_state != State::Done)
    result(m_state) = make_component_string();
  // 2. Components skipped over become empty.
  if (m_state != State::Init && new_state != State::Done) {
    if (in(m_state, {State::Protocol, State::Authority, State::Username, State::Password}) &&
        in(new_state, {State::Port, State::Pathname, State::Search, State::Hash}) && !result(State::Hostname))
      result(State::Hostname) = "";
    if (in(m_state, {State::Protocol, State::Authority, State::Username, State::Password, State::Hostname,
                     State::Port}) &&
        in(new_state, {State::Search, State::Hash}) && !result(State::Pathname))
      result(State::Pathname) = m_protocol_special ? "/" : "";
    if (in(m_state, {State::Protocol, State::Authority, State::Username, State::Password, State::Hostname,
                     State::Port, State::Pathname}) &&
        new_state == State::Hash && !result(State::Search))
      result(State::Search) = "";
  }
  // 3.-6.
  m_state = new_state;
  // skip is the number of delimiter tokens to drop: 3 for "://", 1 for "?" or "#", and 0 before a
  // pathname, which keeps its "/".
  m_token_index += skip;
  m_component_start = m_token_index;
  m_token_increment = 0;
}

// https://urlpattern.spec.whatwg.org/#compute-protocol-matches-a-special-scheme-flag
bool ConstructorStringParser::compute_protocol_matches_special_scheme() {
  // Must run before change_state() leaves Protocol, as it reads the text up to the current ":".
  // The protocol may hold a wildcard, so it is matched against each special scheme: "http*" counts
  // as special.
  auto m = compile_component(make_component_string(), Component::Protocol, false);
  if (!m) return false;
  for (std::string_view s : {"ftp", "file", "http", "https", "ws", "wss"})
    if (m->matches(s)) return true;
  return false;
}

std::optional<std::array<std::optional<std::string>, kComponents>> ConstructorStringParser::parse() {
  // Lenient, because the ":" after the scheme or before a port is a stray one to the tokenizer.
  auto tokens = tokenize(m_input, true);
  if (!tokens) return std::nullopt;
  m_tokens = std::move(*tokens);
  while (m_token_index < m_tokens.size()) {
    // Reset for each token, since a state change or rewind leaves it at 0.
    m_token_increment = 1;
    const Token& token = m_tokens[m_token_index];
    if (token.type == TokenType::End) {
      if (m_state == State::Init) {
        // No scheme: a relative pattern, which needs a base we never have.
        return std::nullopt;
      }
      // The end came without "@", "/", "?" or "#", so what was read is a host. Going back lets the
      // Hostname state look for a port in it.
      if (m_state == State::Authority) {
        rewind_and_set_state(State::Hostname);
        m_token_index += m_token_increment;
        continue;
      }
      change_state(State::Done, 0);
      break;
    }
    // Groups in braces are not supported.
    if (token.type == TokenType::Open || token.type == TokenType::Close) return std::nullopt;
    switch (m_state) {
      case State::Init:
        // Init only finds out whether there is a scheme; the tokens are then read again from the
        // start as Protocol.
        if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        if (is_protocol_suffix()) {
          m_protocol_special = compute_protocol_matches_special_scheme();
          State next = State::Pathname;
          size_t skip = 1;
          if (next_is_authority_slashes()) {
            next = State::Authority;
            skip = 3;
          } else if (m_protocol_special) {
            next = State::Authority;
          }
          change_state(next, skip);
        }
        break;
      case State::Authority:
        // Looks ahead without storing anything: an "@" before the path, search or hash means that
        // credentials come first. Either way the tokens are read again from the start of the
        // authority.
        if (is_non_special_pattern_char(m_token_index, '@')) rewind_and_set_state(State::Username);
        else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) rewind_and_set_state(State::Hostname);
        break;
      case State::Username:
        if (is_non_special_pattern_char(m_token_index, ':')) change_state(State::Password, 1);
        else if (is_non_special_pattern_char(m_token_index, '@')) change_state(State::Hostname, 1);
        break;
      case State::Password:
        if (is_non_special_pattern_char(m_token_index, '@')) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        // Counts brackets so that a ":" inside an IPv6 address is not taken for the start of the
        // port.
        if (is_non_special_pattern_char(m_token_index, '[')) ++m_ipv6_bracket_depth;
        else if (is_non_special_pattern_char(m_token_index, ']')) --m_ipv6_bracket_depth;
        else if (is_non_special_pattern_char(m_token_index, ':') && m_ipv6_bracket_depth == 0) change_state(State::Port, 1);
        else if (is_pathname_start()) change_state(State::Pathname, 0);
        else if (is_search_prefix()) change_state(State::Search, 1);
        else if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Port:
        if (is_pathname_start()) change_state(State::Pathname, 0);
        else if (is_search_prefix()) change_state(State::Search, 1);
        else if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Pathname:
        if (is_search_prefix()) change_state(State::Search, 1);
        else if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Search:
        if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    m_token_index += m_token_increment;
  }
  // A host without a port admits only the scheme's default port.
  if (result(State::Hostname) && !result(State::Port)) result(State::Port) = "";
  // Components still without a value were not given in the string; the caller decides what they
  // mean.
  return m_result;
}

}  // namespace

// One matcher for each component, at the index of its Component value.
struct UrlPattern::Impl {
  std::array<Matcher, kComponents> components;
};

UrlPattern::UrlPattern() : m_impl(std::make_unique<Impl>()) {}
// A deep copy, so that no two patterns share an Impl. The source must still hold one, as it is
// dereferenced without a check.
UrlPattern::UrlPattern(const UrlPattern& o) : m_impl(std::make_unique<Impl>(*o.m_impl)) {}
UrlPattern& UrlPattern::operator=(const UrlPattern& o) {
  // The new Impl is complete before the old one is let go, so a copy that throws leaves this
  // pattern unchanged.
  if (this != &o) m_impl = std::make_unique<Impl>(*o.m_impl);
  return *this;
}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
// Defined here and not in the class, because destroying the Impl needs its full definition.
UrlPattern::~UrlPattern() = default;

// https://urlpattern.spec.whatwg.org/#urlpattern-create
std::optional<UrlPattern> UrlPattern::create(std::string_view constructor_string, bool widen_for_origin) {
  // The parser is a temporary, but its result owns its strings, so nothing refers to it
  // afterwards.
  auto init = ConstructorStringParser(constructor_string).parse();
  if (!init) return std::nullopt;
  auto& c = *init;
  auto& protocol = c[size_t(Component::Protocol)];
  if (!protocol) return std::nullopt;
  if (widen_for_origin) {
    auto& search = c[size_t(Component::Search)];
    auto& hash = c[size_t(Component::Hash)];
    auto& pathname = c[size_t(Component::Pathname)];
    if (!search || search->empty()) search = "*";
    if (!hash || hash->empty()) hash = "*";
    if (!pathname || pathname->empty() || *pathname == "/") pathname = "*";
  }
  // Absent components match anything.
  for (auto& value : c)
    if (!value) value = "*";
  // A default port written out is the same as none.
  auto& port = c[size_t(Component::Port)];
  if (auto d = detail::default_port(*protocol); d && *port == std::to_string(*d)) port = "";

  UrlPattern pattern;
  auto protocol_matcher = compile_component(*protocol, Component::Protocol, false);
  if (!protocol_matcher) return std::nullopt;
  // The protocol is compiled first because the encoding and host rules for the other components
  // depend on this flag. A wildcard that can match one special scheme is enough, so "*" selects
  // the special rules.
  bool special = false;
  for (std::string_view s : {"ftp", "file", "http", "https", "ws", "wss"})
    special = special || protocol_matcher->matches(s);
  pattern.m_impl->components[0] = std::move(*protocol_matcher);
  for (size_t i = 1; i < kComponents; ++i) {
    auto m = compile_component(*c[i], Component(i), special);
    // One component that does not compile rejects the whole pattern, so a partly built one is
    // never returned.
    if (!m) return std::nullopt;
    pattern.m_impl->components[i] = std::move(*m);
  }
  return pattern;
}

// https://urlpattern.spec.whatwg.org/#url-pattern-match
bool UrlPattern::matches(const Url& url) const {
  const auto& m = m_impl->components;
  // The matchers hold canonical text and compare byte by byte, so the values must come from a
  // parsed URL in the same form.
  auto test = [&](Component which, std::string_view value) { return m[size_t(which)].matches(value); };
  // An absent host, port, query or fragment is tested as empty text, which "*" accepts. The query
  // and fragment are read without their "?" and "#", as in the pattern; search() and hash() would
  // add them.
  return test(Component::Protocol, url.scheme()) && test(Component::Hostname, url.host() ? *url.host() : "") &&
         test(Component::Port, url.port() ? std::to_string(*url.port()) : "") &&
         test(Component::Username, url.username()) && test(Component::Password, url.password()) &&
         test(Component::Pathname, url.pathname()) &&
         test(Component::Search, url.query() ? *url.query() : "") &&
         test(Component::Hash, url.fragment() ? *url.fragment() : "");
}

bool UrlPattern::matches(std::string_view url_text) const {
  auto u = parse(url_text);
  // Text that does not parse as a URL matches no pattern, not even one made of wildcards.
  return u && matches(*u);
}

}  // namespace url
