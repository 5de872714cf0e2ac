#include <plenwick/record.h>

#include <nlohmann/json.hpp>

#include <plenwick/directory.h>

namespace plenwick {
namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_valid_user_id(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > 64) return false;
  for (unsigned char c : user_id)
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  return true;
}

bool has_bad_token_byte(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (is_ascii_alnum(c)) continue;
    switch (c) {
      case '+': case '-': case '.': case '/': case '=': case '_': case '~': continue;
      default: return true;
    }
  }
  return false;
}

bool is_valid_refresh_token(std::string_view refresh_token) {
  return refresh_token.size() >= 16 && refresh_token.size() <= 4096 &&
         !has_bad_token_byte(refresh_token);
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id,
                                                 std::string_view refresh_token) {
  if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
  SharedRecord r;
  r.v = 1;
  r.user_id = std::string(user_id);
  r.refresh_token = std::string(refresh_token);
  r.updated_at = now_ms();
  return r;
}

std::string record_to_json(const SharedRecord& record) {
  try {
    auto str = [](const std::string& s) {
      return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    };
    std::string out = "{\"v\":" + std::to_string(record.v);
    out += ",\"user_id\":" + str(record.user_id);
    out += ",\"refresh_token\":" + str(record.refresh_token);
    out += ",\"updated_at\":" + std::to_string(record.updated_at) + "}";
    return out;
  } catch (...) {
    return {};
  }
}

RecordEntryId record_entry_id() { return RecordEntryId{"ir.velto.desktop.signin", "shared"}; }

}  // namespace plenwick
