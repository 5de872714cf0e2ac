#pragma once
// The single-sign-on client: blocking HTTPS requests to the service on the panel's host.
//
// A client is used by one thread at a time and never shared between operations. Requests are
// sent once, never retried, and log nothing; the Authorization value never reaches a log.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <base/result.h>

namespace plenwick {

using namespace std::chrono_literals;

// "https://" and the panel's host, no trailing "/".
extern const std::string_view API_BASE;

inline constexpr auto SIGNIN_CONNECT_TIMEOUT = 4s;
// Bounds sending the request and waiting for the status and headers; reading the body has a
// limit of its own of the same length.
inline constexpr auto SIGNIN_REQUEST_TIMEOUT = 8s;
inline constexpr std::string_view SIGNIN_USER_AGENT = "VeltoDesktop-Signin/0.1.0";

enum class NetError : std::uint8_t {
  Refused = 0,      // 401 or 403
  Unavailable = 1,  // not sent, no reply, or a status outside 2xx other than 401/403
  BadReply = 2,     // 2xx, but the body is late, not JSON, or lacks what the request needs
};

// A received reply. The body is read only for a 2xx status.
struct HttpReply {
  long status = 0;
  std::string body;
  bool body_complete = true;  // false: the body could not be read in full, or in time
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs a JSON body to `url`. `bearer`, when given, goes in a sensitive Authorization
  // header; a value that cannot stand in a header is Unavailable and nothing is sent. Gives
  // Unavailable when no reply comes.
  base::Result<HttpReply, NetError> post_json(const std::string& url, const std::string& body,
                                              const std::string* bearer = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// A new client with the settings above.
HttpClient signin_http_client();

// 401/403: Refused; another non-2xx: Unavailable; otherwise the body as one JSON value, or
// BadReply.
base::Result<nlohmann::json, NetError> read_reply_json(const HttpReply& reply);

struct ClientSession {
  std::string user_id;  // never empty
  std::string token;
  std::string refresh_token;
};

struct RefreshedTokens {
  std::string token;
  std::string refresh_token;
};

// Request bodies: compact JSON objects with their members sorted by name. Nothing when a text
// is not UTF-8.
std::optional<std::string> ticket_request_body();
std::optional<std::string> client_session_body(std::string_view ticket);
std::optional<std::string> refresh_body(std::string_view refresh_token);
std::optional<std::string> logout_body(std::string_view refresh_token);

base::Result<std::string, NetError> request_ticket(HttpClient& http, std::string_view access);
base::Result<ClientSession, NetError> redeem_ticket(HttpClient& http, std::string_view ticket);
base::Result<RefreshedTokens, NetError> refresh_tokens(HttpClient& http,
                                                       std::string_view refresh_token);
// Fire and forget: the reply, and a failure to send, are ignored.
void logout_everywhere(HttpClient& http, std::string_view refresh_token);

}  // namespace plenwick
