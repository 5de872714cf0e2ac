// Behaviour the rest of the program leans on: how addresses normalise and when they fail.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <url/url.h>

namespace {

struct Normalised {
  const char* input;
  const char* href;
  const char* host;  // the record's host as serialized
};

TEST(UrlParse, NormalisesSchemeHostPortAndPath) {
  // Ports 80 for http and 443 for https and wss are defaults and vanish from the href, while 8443
  // stays. 0x7F000001 is read as one 32-bit number: 0x7F is 127 and the rest is 0.0.1. In
  // "/a/../b/./c" the ".." removes "a" and "." adds nothing, leaving "/b/c"; the surrounding
  // blanks, tab and newline are stripped.
  const Normalised cases[] = {
      {"HTTPS://PANEL.Velto.Example/app/hearthline", "https://panel.velto.example/app/hearthline", "panel.velto.example"},
      {"https://panel.velto.example:443/x", "https://panel.velto.example/x", "panel.velto.example"},
      {"http://h:80", "http://h/", "h"},
      {"wss://h:443/", "wss://h/", "h"},
      {"https://panel.velto.example:8443", "https://panel.velto.example:8443/", "panel.velto.example"},
      {"https://h", "https://h/", "h"},
      {"https://panel.velto.example./", "https://panel.velto.example./", "panel.velto.example."},
      {"https://[0:0:0:0:0:0:0:1]:8080/", "https://[::1]:8080/", "[::1]"},
      {"https://[2001:DB8::1]/", "https://[2001:db8::1]/", "[2001:db8::1]"},
      {"https://0x7F000001/", "https://127.0.0.1/", "127.0.0.1"},
      {"https://B\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"  https://h/a/../b/./c\t\n", "https://h/b/c", "h"},
      {"https://u:p@h/", "https://u:p@h/", "h"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    // Stops the test here on a failed parse, because the next lines dereference the optional.
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->href(), c.href) << c.input;
    ASSERT_TRUE(u->host()) << c.input;
    EXPECT_EQ(*u->host(), c.host) << c.input;
  }
}

TEST(UrlParse, RejectsWhatIsNotAnAbsoluteAddress) {
  // Without a base, anything lacking a scheme fails. The rest break inside the authority: 65536 is
  // one above the largest 16-bit port, 256 does not fit the last IPv4 part, %00 decodes to a
  // forbidden NUL, and "u@" gives credentials but no host.
  for (const char* input : {"", "   ", "/app/hearthline", "panel.velto.example/app", "//panel.velto.example/",
                            "https://", "https://h:65536/", "https://h:8x/", "https://[::1/", "https://a b/",
                            "https://h%00/", "https://1.2.3.256/", "https://u@/"}) {
    EXPECT_FALSE(url::parse(input)) << '"' << input << '"';
  }
}

TEST(UrlParse, ComponentsAndOrigin) {
  auto u = url::parse("https://user:pw@Panel.Velto.Example:8443/app/hearthline?standalone=1&sv=1.0.0.14#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "user");
  EXPECT_EQ(u->password(), "pw");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->host_and_port(), "panel.velto.example:8443");
  EXPECT_EQ(u->pathname(), "/app/hearthline");
  // query() leaves out the leading "?" that search() adds. The origin below keeps the non-default
  // port but drops credentials, path, query and fragment.
  EXPECT_EQ(u->query(), "standalone=1&sv=1.0.0.14");
  EXPECT_EQ(u->search(), "?standalone=1&sv=1.0.0.14");
  EXPECT_EQ(u->hash(), "#frag");
  EXPECT_EQ(u->origin(), "https://panel.velto.example:8443");

  // A compiled-in address in normalised form reads back as the same characters.
  const char* panel = "https://panel.velto.example/app/hearthline?standalone=1&sv=1.0.0.14";
  EXPECT_EQ(url::parse(panel)->href(), panel);
}

TEST(UrlParse, SameOriginComparesSchemeHostAndPort) {
  auto a = *url::parse("https://h/a");
  // Port 443 is the https default, so it is dropped in parsing and both sides compare with no
  // port.
  EXPECT_TRUE(a.same_origin(*url::parse("HTTPS://H:443/b?q")));
  EXPECT_FALSE(a.same_origin(*url::parse("http://h/")));
  EXPECT_FALSE(a.same_origin(*url::parse("https://h:8443/")));
  // A trailing dot stays part of the host, so "h." and "h" are different origins.
  EXPECT_FALSE(a.same_origin(*url::parse("https://h./")));
  auto opaque = *url::parse("about:blank");
  // An opaque origin does not even equal itself, so identity is no shortcut in same_origin.
  EXPECT_FALSE(opaque.same_origin(opaque));
  EXPECT_EQ(opaque.origin(), "null");
  EXPECT_FALSE(opaque.host());
}

TEST(UrlParse, RelativeToABase) {
  auto base = *url::parse("https://h/app/hearthline?x#y");
  EXPECT_EQ(url::parse("other", &base)->href(), "https://h/app/other");
  // A query-only reference keeps the whole base path, replaces the query and drops the base's
  // fragment.
  EXPECT_EQ(url::parse("?q", &base)->href(), "https://h/app/hearthline?q");
  EXPECT_EQ(url::parse("//g/p", &base)->href(), "https://g/p");
  // The last base segment goes first, leaving "app". One ".." removes that, and the others have
  // nothing left to remove, so the path stops at "/" instead of failing.
  EXPECT_EQ(url::parse("../../..", &base)->href(), "https://h/");
  EXPECT_FALSE(url::parse("x", nullptr));
}

TEST(UrlParse, IllFormedUtf8BecomesReplacementCharacters) {
  // The literal is split after \xFF because a hex escape would otherwise take the following "b" as
  // another digit. 0xFF can never occur in UTF-8, and 0xC3 is a lead byte with nothing after it;
  // each becomes U+FFFD, whose bytes EF BF BD are then percent-encoded.
  auto u = url::parse(std::string("https://h/a\xFF" "b?\xC3"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathname(), "/a%EF%BF%BDb");
  EXPECT_EQ(u->query(), "%EF%BF%BD");
}

TEST(DomainToAscii, AsciiIsLowerCasedAndUnicodeGoesThroughUts46) {
  EXPECT_EQ(url::domain_to_ascii("Panel.VELTO.example"), "panel.velto.example");
  EXPECT_EQ(url::domain_to_ascii("fa\xC3\x9F.de"), "xn--fa-hia.de");  // non-transitional: ß stays
  // U+3002 is mapped to an ordinary dot, so the single label becomes two.
  EXPECT_EQ(url::domain_to_ascii("a\xE3\x80\x82" "b"), "a.b");         // ideographic full stop
  EXPECT_FALSE(url::domain_to_ascii(""));
  EXPECT_FALSE(url::domain_to_ascii("a%b"));
  EXPECT_FALSE(url::domain_to_ascii("\xE2\x80\x8D.example"));  // a lone zero-width joiner
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
std::vector<char> forbidden_domain_code_points() {
  std::vector<char> out;
  // Starts at NUL, so the result has to be handled as counted characters and not as a C string.
  // These 33 values and the 14 below make 47.
  for (int c = 0; c <= 0x20; ++c) out.push_back(static_cast<char>(c));
  for (char c : std::string_view("#%/:<>?@[\\]^|\x7F")) out.push_back(c);
  return out;
}

std::string percent_encoded(char c) {
  static const char hex[] = "0123456789ABCDEF";
  // Unsigned, so that a byte above 0x7F cannot give a negative table index. A space, 0x20, gives
  // "%20".
  auto u = static_cast<unsigned char>(c);
  return {'%', hex[u >> 4], hex[u & 15]};
}

// A forbidden code point never yields a host: not in an ASCII label, not beside non-ASCII
// code points in the same label (where it once cut the label short), not in another label.
TEST(UrlParse, AForbiddenDomainCodePointAnywhereFailsTheParse) {
  for (char c : forbidden_domain_code_points()) {
    const std::string e = percent_encoded(c);
    // The code point is percent-encoded here because a raw "/", "?" or "#" would end the host
    // before the host parser saw it. The variants put it alone in an ASCII label, before a stray
    // UTF-8 byte, before and after "ü", and in the last label.
    for (const std::string& input : {
             "https://panel" + e + ".velto.example/app",
             "https://panel" + e + "%80.velto.example/app",
             "https://panel" + e + "%C3%BCevil.velto.example/app",
             "https://%C3%BC" + e + ".velto.example/app",
             "https://panel.velto" + e + "%C3%BC.example/app",
             "https://panel.velto.example" + e + "/app",
         }) {
      auto u = url::parse(input);
      // The streamed message is evaluated only when the expectation fails, which is when u holds a
      // value, so hostname() is not called on an empty optional.
      EXPECT_FALSE(u) << input << " gave host " << u->hostname();
    }
    // The raw character is used here, since domain_to_ascii is given a domain and not URL text.
    // Appending it as a char keeps NUL inside the string.
    for (const std::string& domain : {std::string("a") + c + "b", std::string("a") + c + "\xC3\xBC",
                                      std::string("\xC3\xBC.") + c}) {
      EXPECT_FALSE(url::domain_to_ascii(domain, false)) << percent_encoded(c);
      EXPECT_FALSE(url::domain_to_ascii(domain, true)) << percent_encoded(c);
    }
  }
}

// Full-width forms that UTS #46 maps to forbidden code points fail after the mapping.
TEST(UrlParse, ACodePointMappedToAForbiddenOneFailsTheParse) {
  for (const char* fullwidth : {"\xEF\xBC\x85",    // U+FF05 -> %
                                "\xEF\xBC\x9C",    // U+FF1C -> <
                                "\xEF\xBD\x9C",    // U+FF5C -> |
                                "\xEF\xBC\xBE",    // U+FF3E -> ^
                                "\xE3\x80\x80"}) {  // U+3000 -> space
    // The second form adds an encoded "ü" to the same label, so the check after mapping is also
    // tried beside a code point that needs Punycode.
    for (const std::string& input : {std::string("https://panel") + fullwidth + ".velto.example/app",
                                     std::string("https://panel") + fullwidth + "%C3%BC.velto.example/"}) {
      auto u = url::parse(input);
      EXPECT_FALSE(u) << input << " gave host " << u->hostname();
    }
  }
}

// The URL Standard's flags: no hyphen rules, DNS lengths only when strict, STD3 rules only
// when strict; joiners and bidi always checked.
TEST(DomainToAscii, StrictModeAddsStd3RulesAndDnsLengths) {
  const std::string long_label = std::string(60, 'a') + "\xC3\xA4";  // 64 octets once encoded
  EXPECT_EQ(url::domain_to_ascii("-\xC3\xA4"), "xn----0fa");
  EXPECT_EQ(url::domain_to_ascii("\xC3\xA4-"), "xn----zfa");
  EXPECT_EQ(url::domain_to_ascii("ab--\xC3\xA4"), "xn--ab---ooa");
  // Four characters of prefix, 60 letters, a hyphen and "99e" make 68 octets, above the 63 that
  // DNS allows a label. Only the strict call below enforces that limit.
  EXPECT_EQ(url::domain_to_ascii(long_label), "xn--" + std::string(60, 'a') + "-99e");
  EXPECT_FALSE(url::domain_to_ascii(long_label, true));
  // An underscore passes by default and fails under STD3, whether or not another label is
  // non-ASCII.
  EXPECT_EQ(url::domain_to_ascii("a_b.\xC3\xBC"), "a_b.xn--tda");
  EXPECT_FALSE(url::domain_to_ascii("a_b.\xC3\xBC", true));
  EXPECT_FALSE(url::domain_to_ascii("a_b", true));
  EXPECT_EQ(url::domain_to_ascii("b\xC3\xBC.example", true), "xn--b-eha.example");
  EXPECT_FALSE(url::domain_to_ascii("a^\xC3\xBC", true));
  EXPECT_FALSE(url::domain_to_ascii("a^\xC3\xBC", false));
  EXPECT_FALSE(url::domain_to_ascii("xn--a", true));  // no ASCII shortcut when strict
  // By default an all-ASCII domain is only lower-cased and checked for forbidden code points, so
  // this label comes back although its Punycode is not valid.
  EXPECT_EQ(url::domain_to_ascii("xn--a"), "xn--a");
}

}  // namespace
