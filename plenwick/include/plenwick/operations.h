#pragma once
// The operations that change or use the shared sign-in: mint, adopt, forget and the
// start-time hand-off, with the task bodies that the sign-in commands run on the blocking
// pool.
//
// Every operation holds the device lock from its first keyring access to its end, so the
// family's applications change the shared sign-in one at a time; the lock is the only
// exclusion, also between threads of one process. All of them block the calling thread (lock
// wait, keyring calls, service requests) and may be called from any thread.
//
// No token, ticket or record text ever reaches an error text or a log line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <base/result.h>
#include <plenwick/directory.h>
#include <plenwick/net.h>
#include <plenwick/record.h>

namespace plenwick {

// What one operation works on; built afresh by its caller and dropped after it returned.
struct SigninStore {
  RecordEntryId entry;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_timeout = DEVICE_LOCK_TIMEOUT;
  HttpClient http;
};

// record_entry_id(), dir, DEVICE_LOCK_TIMEOUT and a new signin_http_client().
SigninStore make_signin_store(std::filesystem::path dir);

inline constexpr std::string_view BAD_TOKEN = "bad-token";
inline constexpr std::string_view BAD_TICKET = "bad-ticket";
inline constexpr std::string_view UNAVAILABLE = "unavailable";
inline constexpr std::string_view BAD_REPLY = "bad-reply";

// Why mint, adopt or forget failed; callers pass on only text().
class SigninError {
 public:
  enum class Kind { Busy, Refused, NoVault, Other };

  static SigninError busy() { return SigninError(Kind::Busy, "busy"); }
  static SigninError refused() { return SigninError(Kind::Refused, "refused"); }
  static SigninError no_vault() { return SigninError(Kind::NoVault, "no-vault"); }
  // other_text is one of the four constants above.
  static SigninError other(std::string_view other_text) { return SigninError(Kind::Other, other_text); }
  static SigninError from_net(NetError error);

  Kind kind() const { return m_kind; }
  std::string_view text() const { return m_text; }

 private:
  SigninError(Kind kind, std::string_view text) : m_kind(kind), m_text(text) {}
  Kind m_kind;
  std::string_view m_text;  // always a constant: it owns nothing
};

// Why the start-time hand-off gave up.
enum class HandoffFailure { NoRecord, Refused, Offline, Busy, NoVault };

std::string_view handoff_failure_text(HandoffFailure failure);

// The access token becomes a ticket, the ticket a client session, the session a new shared
// record. The token is sent as given; only its emptiness is judged trimmed.
base::Result<bool, SigninError> mint(SigninStore& store, std::string_view access);

// The ticket becomes a client session and then a new shared record.
base::Result<bool, SigninError> adopt(SigninStore& store, std::string_view ticket);

// Signs out everywhere: logs the record's sessions out at the service, deletes the item and
// writes a new signed-out stamp, also when there was no record. True when a valid record
// existed. Fails only as busy or no-vault.
base::Result<bool, SigninError> forget(SigninStore& store);

// The stamp that forget writes after `old`: old + 1 (wrapping in 64 bits) when that is later
// than now, else now.
std::int64_t next_signed_out_stamp(std::int64_t old, std::int64_t now);

// At start: notes the present stamp in SIGNED_OUT_WATERMARK, then turns a stored record into the
// address of a one-time web session that leads back to the path of `start_url`. Nothing when it
// gave up. It has written its log line either way.
std::optional<std::string> start_signin_handoff(std::string_view start_url);

// The same in two halves, so that the slow one can run on a thread of its own while the
// application is being made: run_signin_handoff logs nothing; log_handoff_outcome writes the
// line and gives the address. Once `stop` is set, the hand-off gives up before its next step
// (the refresh and the write of the rotated record count as one), always with the lock
// released; the failure it then gives is of no meaning.
base::Result<std::string, HandoffFailure> run_signin_handoff(std::string_view start_url,
                                                             const std::atomic<bool>* stop = nullptr);
std::optional<std::string> log_handoff_outcome(base::Result<std::string, HandoffFailure> outcome);

// The sign-in commands' bodies on the blocking pool: build a store on dir, run the operation,
// write the log line. The error is the bare SigninError text.
base::Result<bool> mint_task(const std::filesystem::path& dir, std::string access);
base::Result<bool> adopt_task(const std::filesystem::path& dir, std::string ticket);
base::Result<bool> forget_task(const std::filesystem::path& dir);

}  // namespace plenwick
