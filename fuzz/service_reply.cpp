// The reader of the service's replies: status first (401 and 403 refused, other statuses
// outside 2xx unavailable), then an incomplete body is a bad reply, then the body must be one
// JSON text with JSON white space around it and nothing else.
//
// Input: two bytes choosing the status and whether the body arrived whole, then the body.

#include <plenwick/net.h>

#include "oracle.h"

namespace {

constexpr long STATUSES[] = {200, 201, 204, 299, 300, 199, 401, 403, 404, 500, 0, 100};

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
    if (!r) oracle::fail("a JSON body was not read");
    // What was read is written back as JSON of the same kind.
    CHECK(oracle::is_json_text(r->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict)));
  } else {
    if (r) oracle::fail("a body that is not JSON was read");
    CHECK(r.error() == E::BadReply);
  }
  return 0;
}
