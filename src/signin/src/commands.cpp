/*
 * Answers the page's sign-in commands. Each command except velto_signin_forget first checks that
 * the call comes from the main panel. The state is answered directly, while minting, sharing and
 * signing out run as jobs on the blocking pool, whose completion callback owns the reply and
 * settles it. Both sign-out commands go through forget_on_worker, and velto_signin_forget_here
 * then also resets this window.
 */
#include <signin/commands.h>

#include <memory>
#include <string>

#include <panel/panel.h>
#include <plenwick/directory.h>
#include <url/url.h>

#include "log.h"
#include "ops.h"

namespace signin {

namespace {

using Outcome = base::Result<bool>;

void settle(fw::Reply& reply, const Outcome& outcome) {
  if (outcome.ok())
    reply.resolve(outcome.value());
  else
    reply.reject(outcome.error().text);
}

// The guard's answer, or nullopt when the caller is the main panel.
std::optional<base::Error> refuse_unless_main_panel(const fw::WebviewPtr& window) {
  if (!shell::is_main_panel(*window)) return base::Error(std::string(NOT_MAIN_PANEL));
  return std::nullopt;
}

// Runs job on the blocking pool and answers the call's reply with its outcome.
template <class Job>
void run_blocking(fw::CommandCall& call, Job job) {
  // The job needs the application's runtime, so a call without an application is answered with the
  // same text as a job that did not complete.
  if (!call.app) {
    call.reply.reject(std::string(WORKER_FAILED));
    return;
  }
  call.app->runtime().spawn_blocking(std::move(job),
                                     [reply = std::move(call.reply)](std::optional<Outcome> outcome) mutable {
                                       // An empty optional means the job gave no outcome at all; a
                                       // job that ran and failed arrives as an Outcome holding an
                                       // error.
                                       if (!outcome)
                                         reply.reject(std::string(WORKER_FAILED));
                                       else
                                         settle(reply, *outcome);
                                     });
}

// velto_signin_mint and velto_signin_share: a string argument handed to a task body.
template <Outcome (*Body)(const std::filesystem::path&, std::string)>
void store_signin(fw::CommandCall& call, std::string_view key) {
  // The order of the checks decides the answer: an unreadable argument is reported before the
  // panel check, and a switched-off shared sign-in resolves with false instead of rejecting.
  auto window = fw::read_calling_window(call);
  if (!window.ok()) return call.reply.reject(window.error().text);
  auto value = fw::read_string(call, key);
  if (!value.ok()) return call.reply.reject(value.error().text);
  if (auto refused = refuse_unless_main_panel(window.value())) return call.reply.reject(refused->text);
  if (!plenwick::shared_signin_enabled()) return call.reply.resolve(false);
  // The directory is computed here, before the job is queued, and the string is moved through the
  // job into the task body.
  run_blocking(call, [dir = plenwick::signin_dir(), value = std::move(value).value()]() mutable {
    return Body(dir, std::move(value));
  });
}

}  // namespace

void velto_signin_state(fw::CommandCall& call) {
  auto window = fw::read_calling_window(call);
  if (!window.ok()) return call.reply.reject(window.error().text);
  if (auto refused = refuse_unless_main_panel(window.value())) return call.reply.reject(refused->text);
  // With the shared sign-in off, the right side is not evaluated, so the record is not read.
  const bool signed_in = plenwick::shared_signin_enabled() && detail::shared_record_present();
  fw::Json reply = fw::Json::object();
  reply["signed_in"] = signed_in;
  call.reply.resolve(reply);
}

void velto_signin_mint(fw::CommandCall& call) { store_signin<detail::run_mint_task>(call, "access"); }

void velto_signin_share(fw::CommandCall& call) { store_signin<detail::run_adopt_task>(call, "ticket"); }

void forget_on_worker(fw::TaskRuntime& runtime, std::function<void(Outcome)> done) {
  // Here done runs on the calling thread, before this function returns.
  if (!plenwick::shared_signin_enabled()) return done(false);
  runtime.spawn_blocking([dir = plenwick::signin_dir()] { return detail::run_forget_task(dir); },
                         [done = std::move(done)](std::optional<Outcome> outcome) {
                           done(outcome ? std::move(*outcome) : Outcome(base::Error(std::string(WORKER_FAILED))));
                         });
}

void velto_signin_forget(fw::CommandCall& call) {
  if (!call.app) return call.reply.reject(std::string(WORKER_FAILED));
  // std::function needs a copyable callable, so the moved reply is held by a shared_ptr that the
  // lambda can copy. call.reply must not be used after this.
  auto reply = std::make_shared<fw::Reply>(std::move(call.reply));
  forget_on_worker(call.app->runtime(), [reply](Outcome outcome) { settle(*reply, outcome); });
}

void velto_signin_forget_here(fw::CommandCall& call) {
  auto read = fw::read_calling_window(call);
  if (!read.ok()) return call.reply.reject(read.error().text);
  fw::WebviewPtr window = std::move(read).value();
  if (auto refused = refuse_unless_main_panel(window)) return call.reply.reject(refused->text);
  if (!call.app) return call.reply.reject(std::string(WORKER_FAILED));
  auto reply = std::make_shared<fw::Reply>(std::move(call.reply));
  // An outcome of false also takes the whole path below, including the false given when the shared
  // sign-in is off: the window is still cleared and sent to the panel.
  forget_on_worker(call.app->runtime(), [reply, window](Outcome outcome) {
    // After a failed sign-out the window keeps its data and its page.
    if (!outcome.ok()) return settle(*reply, outcome);
    // The stamp just written is ours: this process's own checks must not act on it.
    plenwick::SIGNED_OUT_WATERMARK.store(plenwick::read_signed_out_at(plenwick::signin_dir()));
    detail::log_line(FORGET_HERE_LINE);
    (void)window->clear_browsing_data();
    // Clearing and navigating are best effort; the reply reports only the sign-out's outcome.
    if (auto panel = url::parse(shell::PANEL_URL)) (void)window->navigate(panel->href());
    settle(*reply, outcome);
  });
}

}  // namespace signin
