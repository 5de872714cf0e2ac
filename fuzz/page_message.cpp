// The two page message readers: whatever the quick reader accepts, the general one reads
// the same way, and the reader that the router uses gives the general reader's outcome.
//
// Input: the message text as a page posts it.

#include <framework/detail/page_message.h>

#include "oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fw::detail;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto quick = read_page_message_quick(text);
  ReadOutcome general = read_page_message_general(text);
  ReadOutcome either = read_page_message(text);
  if (quick) {
    if (!general.message) oracle::fail("the quick reader accepts what the general reader refuses");
    if (!(*general.message == *quick)) oracle::fail("the two readers read a message differently");
  }
  CHECK(either.message.has_value() == general.message.has_value());
  if (general.message) {
    CHECK(*either.message == *general.message);
    if (general.message->body == PageMessage::Body::Raw) CHECK(general.message->raw.size() <= size);
  } else {
    CHECK(general.unreadable && either.unreadable);
    CHECK(std::string_view(general.unreadable) == either.unreadable);
  }
  return 0;
}
