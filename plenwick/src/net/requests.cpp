// The four requests of the single-sign-on service and the checks of their replies.

#include <plenwick/net.h>

namespace plenwick {
namespace {

// nlohmann's object keeps its members sorted by name, which is the order the service expects.
std::optional<std::string> compact(const nlohmann::json& object) {
  try {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (...) {
    return std::nullopt;  // a text that is not UTF-8
  }
}

const nlohmann::json* member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const nlohmann::json& value, const char* name) {
  const nlohmann::json* m = member(value, name);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

base::Result<nlohmann::json, NetError> post(HttpClient& http, std::string_view path,
                                            const std::optional<std::string>& body,
                                            const std::string* bearer = nullptr) {
  if (!body) return NetError::Unavailable;
  std::string url(API_BASE);
  url += path;
  TRY(HttpReply reply, http.post_json(url, *body, bearer));
  return read_reply_json(reply);
}

}  // namespace

std::optional<std::string> ticket_request_body() {
  return compact(nlohmann::json{{"panel", "tarnovel-desktop"}});
}

std::optional<std::string> client_session_body(std::string_view ticket) {
  return compact(nlohmann::json{{"ticket", std::string(ticket)}});
}

std::optional<std::string> refresh_body(std::string_view refresh_token) {
  return compact(nlohmann::json{{"refreshToken", std::string(refresh_token)}});
}

std::optional<std::string> logout_body(std::string_view refresh_token) {
  return compact(nlohmann::json{{"everywhere", true}, {"refreshToken", std::string(refresh_token)}});
}

base::Result<std::string, NetError> request_ticket(HttpClient& http, std::string_view access) {
  const std::string bearer(access);
  TRY(nlohmann::json value, post(http, "/api/sso/ticket", ticket_request_body(), &bearer));
  const std::string* ticket = string_member(value, "ticket");
  if (!ticket || ticket->size() < 16) return NetError::BadReply;
  return *ticket;
}

base::Result<ClientSession, NetError> redeem_ticket(HttpClient& http, std::string_view ticket) {
  TRY(nlohmann::json value, post(http, "/api/sso/client-session", client_session_body(ticket)));
  const nlohmann::json* user = member(value, "user");
  const std::string* id = user ? string_member(*user, "id") : nullptr;
  const std::string* token = string_member(value, "token");
  const std::string* refresh = string_member(value, "refreshToken");
  if (!id || id->empty() || !token || !refresh) return NetError::BadReply;
  return ClientSession{*id, *token, *refresh};
}

base::Result<RefreshedTokens, NetError> refresh_tokens(HttpClient& http,
                                                       std::string_view refresh_token) {
  TRY(nlohmann::json value, post(http, "/api/auth/refresh", refresh_body(refresh_token)));
  const std::string* token = string_member(value, "token");
  const std::string* refresh = string_member(value, "refreshToken");
  if (!token || !refresh) return NetError::BadReply;
  return RefreshedTokens{*token, *refresh};
}

void logout_everywhere(HttpClient& http, std::string_view refresh_token) {
  const auto body = logout_body(refresh_token);
  if (!body) return;
  std::string url(API_BASE);
  url += "/api/auth/logout";
  (void)http.post_json(url, *body);
}

}  // namespace plenwick
