#pragma once
// The shared record: one sign-in (user id and refresh token) shared by the service's desktop
// applications, stored as JSON text in one keyring item that every application finds by the
// same three attributes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenwick {

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;        // 1 to 64 bytes of A-Z a-z 0-9 _ -
  std::string refresh_token;  // 16 to 4096 bytes of A-Z a-z 0-9 + - . / = _ ~
  std::int64_t updated_at = 0;

  // A new record stamped with now_ms(), or nothing when either text breaks its rule.
  static std::optional<SharedRecord> create(std::string_view user_id,
                                            std::string_view refresh_token);
};

bool is_valid_user_id(std::string_view user_id);
bool is_valid_refresh_token(std::string_view refresh_token);
// True when some byte lies outside the refresh-token alphabet.
bool has_bad_token_byte(std::string_view bytes);

// The compact JSON form, members in the order v, user_id, refresh_token, updated_at; the
// empty text when it cannot be written.
std::string record_to_json(const SharedRecord& record);

// Reads a stored secret: the object or array form, strictly. Nothing when the text is
// unreadable or the record breaks a rule; the reason is not kept.
std::optional<SharedRecord> record_from_json(std::string_view text);

// The identity of the record's keyring item, the same in every application of the family.
struct RecordEntryId {
  std::string service;
  std::string account;
};

RecordEntryId record_entry_id();

}  // namespace plenwick
