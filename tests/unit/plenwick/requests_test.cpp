/*
 * Pins the exact text of the request bodies, the form of the API origin and the sorting of HTTP
 * replies into usable, refused, unavailable and bad. Inputs are literals built in place, a reply
 * being a status, a body and a flag. The reply cases run through one loop that compares the kind
 * of error, or its absence.
 */
#include <plenwick/net.h>

#include <gtest/gtest.h>

using namespace plenwick;

// Bodies are compared as whole strings, so key order and the lack of spaces count too.
TEST(RequestBodies, ExactBytes) {
  EXPECT_EQ(ticket_request_body(), "{\"panel\":\"tarnovel-desktop\"}");
  EXPECT_EQ(client_session_body("T-1/x"), "{\"ticket\":\"T-1/x\"}");
  EXPECT_EQ(refresh_body("r+/="), "{\"refreshToken\":\"r+/=\"}");
  EXPECT_EQ(logout_body("r1"), "{\"everywhere\":true,\"refreshToken\":\"r1\"}");
  EXPECT_EQ(client_session_body("a\"b\\c\n\x01\xC3\xA9"),
            "{\"ticket\":\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\"}");
  // A lone 0xFF is not UTF-8, so there is no body at all.
  EXPECT_EQ(client_session_body("\xff"), std::nullopt);
}

TEST(ApiBase, HttpsOriginOfThePanelHost) {
  EXPECT_EQ(API_BASE.substr(0, 8), "https://");
  EXPECT_NE(API_BASE.back(), '/');
  EXPECT_EQ(API_BASE.find('/', 8), std::string_view::npos);
}

TEST(ReadReplyJson, Classification) {
  struct Case {
    HttpReply reply;
    std::optional<NetError> error;
  };
  // Status outranks body: 403 with "not json" is still Refused. 199 and 302 are Unavailable, while
  // 299 counts as success. Good JSON with the flag false is a BadReply.
  const Case cases[] = {
      {{401, "{}", true}, NetError::Refused},
      {{403, "not json", true}, NetError::Refused},
      {{404, "{}", true}, NetError::Unavailable},
      {{500, "{}", true}, NetError::Unavailable},
      {{302, "", true}, NetError::Unavailable},
      {{199, "{}", true}, NetError::Unavailable},
      {{200, "", true}, NetError::BadReply},
      {{204, "", true}, NetError::BadReply},
      {{200, "{\"a\":1", true}, NetError::BadReply},
      {{200, "{} x", true}, NetError::BadReply},
      {{200, "\"\xff\"", true}, NetError::BadReply},
      {{200, "{\"a\":1}", false}, NetError::BadReply},
      {{200, "\xEF\xBB\xBF{\"a\":1}", true}, NetError::BadReply},
      {{200, " {\"a\":1}\n", true}, std::nullopt},
      {{299, "[]", true}, std::nullopt},
      {{200, "\"s\"", true}, std::nullopt},
      // A NUL byte is no JSON, wherever it stands.
      {{200, std::string("{\"a\":1}\0junk", 12), true}, NetError::BadReply},
      {{200, std::string("{\"a\":\"x\0\"}", 10), true}, NetError::BadReply},
      // Numbers beyond a double's range are JSON all the same.
      {{200, "{\"token\":\"t\",\"x\":1e400}", true}, std::nullopt},
      {{200, "{\"x\":{\"y\":[-1E+999, 1" + std::string(400, '0') + "]}}", true}, std::nullopt},
      {{200, "[1e400]", true}, std::nullopt},
      // ... but only when they are JSON numbers.
      {{200, "{\"x\":01e400}", true}, NetError::BadReply},
      {{200, "{\"x\":1e400.5}", true}, NetError::BadReply},
      {{200, "{\"x\":+1e400}", true}, NetError::BadReply},
      {{200, "{\"x\":\"1e400\" 1e400}", true}, NetError::BadReply},
  };
  for (const auto& c : cases) {
    auto r = read_reply_json(c.reply);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.reply.status << " " << c.reply.body;
      EXPECT_EQ(r.error(), *c.error) << c.reply.status << " " << c.reply.body;
    } else {
      EXPECT_TRUE(r.ok()) << c.reply.status << " " << c.reply.body;
    }
  }
}
