#include "shell_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include <context/context.h>
#include <framework/builder.h>

#include "cli_flags.h"
#include "dispatcher.h"
#include "locale_rules.h"
#include "process_args.h"
#include "setup.h"
#include "start_url.h"

namespace shell {

namespace {

constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// Set only when absent: a value the user gave, even an empty one, is kept.
void set_webkit_defaults() {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

struct ContextJob {
  fw::EmbeddedAssets assets;
  std::optional<fw::AppContext> context;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "velto-context");
  try {
    job->context.emplace(context::build_context_thread(std::move(job->assets)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    settle_start_signin();
    std::abort();
  } catch (...) {
    std::fputs("failure while building the application context\n", stderr);
    settle_start_signin();
    std::abort();
  }
  return nullptr;
}

// The context is built on a thread with a large stack; the caller waits for it.
fw::AppContext build_context(fw::EmbeddedAssets assets) {
  ContextJob job{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    settle_start_signin();
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

void shell_main() {
  const CliMode mode = match_cli_flags(process_arguments());
  if (mode != CliMode::Window) run_cli_mode(mode);

  set_webkit_defaults();
  std::string start_url = choose_start_url();
  // Its keyring, lock and service work overlaps everything up to the setup hook, which waits
  // for it where the main window's address is chosen.
  begin_start_signin(start_url);
  std::string title = localized_title();

  fw::Builder builder;
  StartParams params{std::move(title), std::move(start_url)};
  builder.invoke_handler(invoke_handler);
  builder.setup([params = std::move(params)](fw::App& app) mutable { return setup_app(app, std::move(params)); });

  fw::AppContext context = build_context(context::embedded_assets());

  auto application = builder.build(std::move(context));
  if (!application) {
    std::fprintf(stderr, "error while running velto desktop shell: %s\n", application.error().text.c_str());
    settle_start_signin();
    std::abort();
  }
  application.value()->run();
  std::abort();  // run() ends the process itself
}

}  // namespace shell
