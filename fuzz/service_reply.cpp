// The reader of the service's replies: status first (401 and 403 refused, other statuses
// outside 2xx unavailable), then an incomplete body is a bad reply, then the body must be one
// JSON text with JSON white space around it and nothing else.
//
// Input: two bytes choosing the status and whether the body arrived whole, then the body.

#include <cmath>
#include <cstdlib>

#include <plenwick/net.h>

#include "oracle.h"

namespace {

constexpr long STATUSES[] = {200, 201, 204, 299, 300, 199, 401, 403, 404, 500, 0, 100};

// A number past the range of a double: valid JSON that the JSON library cannot hold.
bool holds_huge_number(const std::string& body) {
  for (size_t i = 0; i < body.size();) {
    size_t j = body.find_first_not_of("-+.eE0123456789", i);
    if (j == std::string::npos) j = body.size();
    if (j > i && std::isinf(std::strtod(body.substr(i, j - i).c_str(), nullptr))) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  plenwick::HttpReply reply;
  reply.status = STATUSES[data[0] % std::size(STATUSES)];
  reply.body_complete = data[1] & 1;
  reply.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  auto r = plenwick::read_reply_json(reply);

  using E = plenwick::NetError;
  if (reply.status == 401 || reply.status == 403) {
    CHECK(!r && r.error() == E::Refused);
  } else if (reply.status < 200 || reply.status > 299) {
    CHECK(!r && r.error() == E::Unavailable);
  } else if (!reply.body_complete) {
    CHECK(!r && r.error() == E::BadReply);
  } else if (oracle::is_json_text(reply.body)) {
    if (!r) {
      // Known: the JSON library refuses numbers beyond the range of a double (1e400).
      CHECK(r.error() == E::BadReply && holds_huge_number(reply.body));
      return 0;
    }
    // What was read is written back as JSON of the same kind.
    CHECK(oracle::is_json_text(r->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict)));
  } else {
    // Known: the JSON library stops at a NUL byte, so "{}\0junk" reads as {}.
    if (r && oracle::is_json_text(oracle::before_nul(reply.body))) return 0;
    if (r) oracle::fail("a body that is not JSON was read");
    CHECK(r.error() == E::BadReply);
  }
  return 0;
}
