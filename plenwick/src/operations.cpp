// mint, adopt, forget and the start-time hand-off over the directory, keyring and service
// client. The DeviceLock guard releases on every path; where a step must run after the
// release (the hand-off's log line), the locked part is a function of its own.

#include <plenwick/operations.h>

#include <atomic>

#include <base/text.h>
#include <plenwick/handoff_url.h>
#include <plenwick/keyring.h>
#include <plenwick/signin_log.h>

namespace plenwick {
namespace {

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

// The part shared by mint and adopt once a client session is in hand: a new record from it,
// written to the keyring. The session's access token is not kept.
base::Result<bool, SigninError> store_session(SigninStore& store, const ClientSession& session) {
  auto record = SharedRecord::create(session.user_id, session.refresh_token);
  if (!record) return SigninError::no_vault();
  if (!write_record_secret(store.entry, record_to_json(*record)).ok()) return SigninError::no_vault();
  return true;
}

// True once a process that is about to end has asked the hand-off to stop. It is asked before
// each step that starts something new; the refresh and the write of the rotated record are one
// step, so a record is never left behind whose token the service has already rotated away.
bool stop_asked(const std::atomic<bool>* stop) { return stop && stop->load(); }

base::Result<std::string, HandoffFailure> handoff_under_lock(SigninStore& store,
                                                             std::string_view start_url,
                                                             const std::atomic<bool>* stop) {
  if (stop_asked(stop)) return HandoffFailure::Offline;
  auto lock = lock_device(store.dir, store.lock_timeout);
  if (!lock.ok()) return HandoffFailure::Busy;

  // One keyring session for the read and every write below.
  KeyringSession keyring;
  if (stop_asked(stop)) return HandoffFailure::Offline;
  auto loaded = load_shared_record(store.entry, &keyring);
  if (!loaded.ok()) return HandoffFailure::NoVault;
  if (!loaded.value()) return HandoffFailure::NoRecord;
  const SharedRecord& stored = *loaded.value();

  if (stop_asked(stop)) return HandoffFailure::Offline;
  auto refreshed = refresh_tokens(store.http, stored.refresh_token);
  if (!refreshed.ok()) {
    if (refreshed.error() != NetError::Refused) return HandoffFailure::Offline;
    (void)delete_record_secret(store.entry, &keyring);
    return HandoffFailure::Refused;
  }

  auto rotated = SharedRecord::create(stored.user_id, refreshed->refresh_token);
  if (!rotated) return HandoffFailure::NoVault;
  if (!write_record_secret(store.entry, record_to_json(*rotated), &keyring).ok()) return HandoffFailure::NoVault;

  if (stop_asked(stop)) return HandoffFailure::Offline;
  auto ticket = request_ticket(store.http, refreshed->token);
  if (!ticket.ok()) {
    if (ticket.error() != NetError::Refused) return HandoffFailure::Offline;
    (void)delete_record_secret(store.entry, &keyring);  // the rotated record just written
    return HandoffFailure::Refused;
  }
  return session_handoff_url(ticket.value(), url_path_part(start_url));
}

base::Result<bool> task_outcome(std::string_view name, const base::Result<bool, SigninError>& result,
                                std::string_view success_line) {
  std::string line(name);
  line += ": ";
  if (!result.ok()) {
    line += result.error().text();
    signin_log(line);
    return base::Error(std::string(result.error().text()));
  }
  signin_log(success_line);
  return result.value();
}

}  // namespace

SigninStore make_signin_store(std::filesystem::path dir) {
  return SigninStore{record_entry_id(), std::move(dir), DEVICE_LOCK_TIMEOUT, signin_http_client()};
}

SigninError SigninError::from_net(NetError error) {
  switch (error) {
    case NetError::Refused: return refused();
    case NetError::Unavailable: return other(UNAVAILABLE);
    case NetError::BadReply: break;
  }
  return other(BAD_REPLY);
}

std::string_view handoff_failure_text(HandoffFailure failure) {
  static constexpr std::string_view TEXTS[] = {"no-record", "refused", "offline", "busy", "no-vault"};
  return TEXTS[static_cast<int>(failure)];
}

base::Result<bool, SigninError> mint(SigninStore& store, std::string_view access) {
  if (is_blank(access)) return SigninError::other(BAD_TOKEN);
  auto lock = lock_device(store.dir, store.lock_timeout);
  if (!lock.ok()) return SigninError::busy();

  auto ticket = request_ticket(store.http, access);
  if (!ticket.ok()) return SigninError::from_net(ticket.error());
  auto session = redeem_ticket(store.http, ticket.value());
  if (!session.ok()) return SigninError::from_net(session.error());
  return store_session(store, session.value());
}

base::Result<bool, SigninError> adopt(SigninStore& store, std::string_view ticket) {
  if (is_blank(ticket)) return SigninError::other(BAD_TICKET);
  auto lock = lock_device(store.dir, store.lock_timeout);
  if (!lock.ok()) return SigninError::busy();

  auto session = redeem_ticket(store.http, ticket);
  if (!session.ok()) return SigninError::from_net(session.error());
  return store_session(store, session.value());
}

std::int64_t next_signed_out_stamp(std::int64_t old, std::int64_t now) {
  // The sum wraps: after the largest value comes one below every clock reading.
  const auto bumped = static_cast<std::int64_t>(static_cast<std::uint64_t>(old) + 1u);
  return bumped > now ? bumped : now;
}

base::Result<bool, SigninError> forget(SigninStore& store) {
  auto lock = lock_device(store.dir, store.lock_timeout);
  if (!lock.ok()) return SigninError::busy();

  KeyringSession keyring;
  auto loaded = load_shared_record(store.entry, &keyring);
  if (!loaded.ok()) return SigninError::no_vault();
  const bool had_record = loaded.value().has_value();
  // The service's answer does not matter: the sign-out goes on here in every case.
  if (had_record) logout_everywhere(store.http, loaded.value()->refresh_token);

  // Also without a valid record: an unreadable item is removed here.
  if (!delete_record_secret(store.entry, &keyring).ok()) return SigninError::no_vault();

  // Written while the lock is still held, in the directory it checked; a stamp that cannot
  // be written is not a failure.
  (void)write_signed_out_at(*lock, next_signed_out_stamp(read_signed_out_at(*lock), now_ms()));
  return had_record;
}

base::Result<std::string, HandoffFailure> run_signin_handoff(std::string_view start_url,
                                                             const std::atomic<bool>* stop) {
  SigninStore store = make_signin_store(signin_dir());
  // Before the lock and whatever follows: only a stamp newer than this one means that another
  // application signed out while this one runs.
  SIGNED_OUT_WATERMARK.store(read_signed_out_at(store.dir));
  return handoff_under_lock(store, start_url, stop);
}

std::optional<std::string> log_handoff_outcome(base::Result<std::string, HandoffFailure> outcome) {
  if (!outcome.ok()) {
    std::string line = "start: own sign-in (";
    line += handoff_failure_text(outcome.error());
    line += ")";
    signin_log(line);
    return std::nullopt;
  }
  signin_log("start: shared session \u2192 ticket hand-off");
  return std::move(outcome).value();
}

std::optional<std::string> start_signin_handoff(std::string_view start_url) {
  return log_handoff_outcome(run_signin_handoff(start_url));
}

base::Result<bool> mint_task(const std::filesystem::path& dir, std::string access) {
  base::Result<bool, SigninError> result = SigninError::busy();
  {
    SigninStore store = make_signin_store(dir);
    const std::string token = std::move(access);
    result = mint(store, token);
  }
  return task_outcome("mint", result, "mint: shared record written");
}

base::Result<bool> adopt_task(const std::filesystem::path& dir, std::string ticket) {
  base::Result<bool, SigninError> result = SigninError::busy();
  {
    SigninStore store = make_signin_store(dir);
    const std::string held = std::move(ticket);
    result = adopt(store, held);
  }
  return task_outcome("adopt", result, "adopt: shared record written");
}

base::Result<bool> forget_task(const std::filesystem::path& dir) {
  base::Result<bool, SigninError> result = SigninError::busy();
  {
    SigninStore store = make_signin_store(dir);
    result = forget(store);
  }
  const bool removed = result.ok() && result.value();
  return task_outcome("forget", result, removed ? "forget: record removed" : "forget: no record");
}

}  // namespace plenwick
