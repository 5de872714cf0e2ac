// The blocking HTTP client on libcurl (OpenSSL, the system's trust store).
//
// libcurl has one overall time-out; the client needs two: one for sending and waiting for the
// status and headers, and a fresh one for the body. A progress callback enforces both.

#include <plenwick/net.h>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <mutex>

#include "net/trust_store.h"

namespace plenwick {

const std::string_view API_BASE = PLENWICK_API_BASE;

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The system's trust store as libcurl would load it, read once per process: libcurl reads
// the whole bundle again for every connection, and every request has a connection of its own.
X509_STORE* system_trust_store() {
  static X509_STORE* const store = [] () -> X509_STORE* {
    CURL* probe = curl_easy_init();
    if (!probe) return nullptr;
    char* file = nullptr;
    char* dir = nullptr;
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
    curl_easy_getinfo(probe, CURLINFO_CAPATH, &dir);
    X509_STORE* loaded = tls::load_trust_store(file, dir);
    curl_easy_cleanup(probe);
    return loaded;
  }();
  return store;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void*) {
  X509_STORE* store = system_trust_store();
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// A header value may hold tab and visible bytes, but no other control byte and no DEL.
bool is_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

struct Transfer {
  CURL* curl = nullptr;
  Clock::time_point started;
  std::optional<Clock::time_point> headers_done;  // end of the latest header block
  long status = 0;
  std::string body;
  bool skip_body = false;      // a status outside 2xx: the body is not read
  bool request_late = false;   // no status and headers in time
  bool body_late = false;      // the body did not arrive in time
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers_done.reset();  // a new reply (after a redirect or a 1xx) begins
  } else if (line == "\r\n" || line == "\n") {
    t->headers_done = Clock::now();
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->status < 200 || t->status > 299) {
    t->skip_body = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(data, size * count);
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (!t->headers_done) {
    if (now - t->started >= SIGNIN_REQUEST_TIMEOUT) return t->request_late = true, 1;
  } else if (t->status >= 400) {
    return t->skip_body = true, 1;  // a final error status: its body is not read
  } else if (now - *t->headers_done >= SIGNIN_REQUEST_TIMEOUT) {
    return t->body_late = true, 1;
  }
  return 0;
}

// JSON numbers beyond a double's range are valid JSON, which nlohmann refuses to read; the
// replies' members that matter are strings, so such a number becomes null, and everything
// else, wherever it is not JSON, is left for the parser to refuse.
bool is_json_number(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') ++i;
  else if (!digits()) return false;
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// GTK sets the process's locale; a JSON number has a '.' whatever it says.
locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c;
}

std::string within_double_range(const std::string& body) {
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '"') {
      for (++i; i < body.size() && body[i] != '"'; ++i)
        if (body[i] == '\\') ++i;
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const size_t start = i;
      while (i < body.size() && std::strchr("+-.eE0123456789", body[i]) && body[i] != '\0') ++i;
      const std::string token = body.substr(start, i - start);
      if (is_json_number(token) && !std::isfinite(strtod_l(token.c_str(), nullptr, c_locale()))) {
        out.append(body, copied, start - copied);
        out += "null";
        copied = i;
      }
    } else {
      ++i;
    }
  }
  if (copied == 0) return body;
  out.append(body, copied, std::string::npos);
  return out;
}

}  // namespace

struct HttpClient::Impl {
  CURL* curl = nullptr;
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// libcurl and its TLS library are set up by the first request, not here: most operations end
// before sending one (no record, a busy lock), and start-up should not pay for them.
HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpClient signin_http_client() { return HttpClient(); }

base::Result<HttpReply, NetError> HttpClient::post_json(const std::string& url,
                                                         const std::string& body,
                                                         const std::string* bearer) {
  if (!m_impl) return NetError::Unavailable;
  if (bearer && !is_header_value(*bearer)) return NetError::Unavailable;
  if (!m_impl->curl) {
    global_init();
    m_impl->curl = curl_easy_init();
    if (!m_impl->curl) return NetError::Unavailable;
  }
  CURL* curl = m_impl->curl;
  curl_easy_reset(curl);

  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // The value lives only in this list, which is freed right after the transfer.
  std::string authorization;
  if (bearer) {
    authorization = "Authorization: Bearer " + *bearer;
    headers = curl_slist_append(headers, authorization.c_str());
  }
  // An empty Expect keeps curl from waiting for "100 Continue" on larger bodies.
  headers = curl_slist_append(headers, "Expect:");

  Transfer t;
  t.curl = curl;
  const std::string user_agent(SIGNIN_USER_AGENT);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(SIGNIN_CONNECT_TIMEOUT).count()));
  // A backstop only: the progress callback enforces the two limits.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(2 * SIGNIN_REQUEST_TIMEOUT + 1s).count()));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Bodies carry tokens and a 307/308 re-sends them: redirects stay on https.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The trust store comes from on_ssl_context, not from libcurl's own reading of the files.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
  // HTTP/1.1 only: no header compression table ever holds the Authorization value.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // curl silently re-sends a request on a reused connection that turns out dead; a one-time
  // ticket must never be redeemed twice, so every request gets a connection of its own.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);

  t.started = Clock::now();
  const CURLcode code = curl_easy_perform(curl);
  long final_status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &final_status);
  curl_easy_reset(curl);
  curl_slist_free_all(headers);
  std::fill(authorization.begin(), authorization.end(), '\0');

  if (t.skip_body) return HttpReply{t.status, {}, false};
  if (code == CURLE_OK) return HttpReply{final_status ? final_status : t.status, std::move(t.body), true};
  // The status and headers arrived but the body did not: a reply with a broken body.
  if (t.headers_done && !t.request_late) return HttpReply{t.status, std::move(t.body), false};
  return NetError::Unavailable;
}

base::Result<nlohmann::json, NetError> read_reply_json(const HttpReply& reply) {
  if (reply.status == 401 || reply.status == 403) return NetError::Refused;
  if (reply.status < 200 || reply.status > 299) return NetError::Unavailable;
  if (!reply.body_complete) return NetError::BadReply;
  // Strict: one value, JSON white space around it, nothing else; strings must be UTF-8.
  // nlohmann skips a leading byte-order mark, which is not JSON white space.
  if (reply.body.starts_with("\xEF\xBB\xBF")) return NetError::BadReply;
  // nlohmann also takes a NUL byte for the end of the text.
  if (reply.body.find('\0') != std::string::npos) return NetError::BadReply;
  try {
    nlohmann::json value = nlohmann::json::parse(within_double_range(reply.body), nullptr, false);
    if (value.is_discarded()) return NetError::BadReply;
    return value;
  } catch (...) {
    return NetError::BadReply;
  }
}

}  // namespace plenwick
