// Building and running the application.

#include <framework/builder.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "gtk_app.h"

namespace fw {
namespace {

constexpr size_t INVOKE_KEY_BYTES = 16;

// Returns 32 lowercase hex characters. The router compares this key with the one in every page
// message, so failing to get random bytes ends the process instead of going on with a weaker key.
std::string make_invoke_key() {
  uint8_t bytes[INVOKE_KEY_BYTES];
  size_t got = 0;
  while (got < sizeof bytes) {
    // May deliver fewer bytes than asked or be interrupted by a signal, so the loop continues from
    // got until the array is full.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "failed to make the invoke key: getrandom: %s\n", std::strerror(errno));
      std::abort();
    }
    got += size_t(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (uint8_t b : bytes) {
    // High half first: 175 is 10 * 16 + 15 and becomes "af".
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

// argv[0] of this process: GApplication takes every further argument for a file to open.
std::string program_name() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  return first.empty() ? std::string("velto") : first;
}

class GtkApplicationRun final : public Application {
 public:
  GtkApplicationRun(GtkApplication* gtk_app, std::shared_ptr<gtk::GtkApp> app, SetupHook setup)
      : m_gtk_app(gtk_app), m_app(std::move(app)), m_setup(std::move(setup)) {}

  // Never returns, so this object stays valid as the signal's data for the whole loop. The loop is
  // marked as ended before anything else, and a requested code, even 0, replaces GTK's own status.
  [[noreturn]] void run() override {
    g_signal_connect(m_gtk_app, "activate", G_CALLBACK(on_activate), this);
    std::string argv0 = program_name();
    // Points into argv0, which must live until g_application_run returns.
    char* argv[] = {argv0.data(), nullptr};
    int status = g_application_run(G_APPLICATION(m_gtk_app), 1, argv);
    gtk::mark_loop_ended();
    if (auto code = m_app->requested_exit()) status = *code;
    m_app->cleanup_before_exit();
    std::exit(status);
  }

 private:
  static void on_activate(GApplication* gapp, gpointer data) {
    auto* self = static_cast<GtkApplicationRun*>(data);
    // The signal can come more than once; the setup hook runs only for the first.
    if (self->m_activated) return;
    self->m_activated = true;
    // Keep the application alive while the hook runs; from then on its windows hold it.
    g_application_hold(gapp);
    if (self->m_setup) {
      // The hook runs inside the loop on the main thread, so windows it builds are created
      // directly. An error from it aborts the process.
      auto result = self->m_setup(*self->m_app);
      if (!result) {
        std::fprintf(stderr, "error while running velto desktop shell: %s\n", result.error().text.c_str());
        std::abort();
      }
    }
    g_application_release(gapp);
  }

  GtkApplication* m_gtk_app;
  std::shared_ptr<gtk::GtkApp> m_app;
  SetupHook m_setup;
  bool m_activated = false;
};

}  // namespace

// The key is made once per Builder, before any page API source or router needs it.
Builder::Builder() : m_invoke_key(make_invoke_key()) {}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  m_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  m_setup = std::move(hook);
  return *this;
}

// Call it on the thread that will run the loop: that thread is marked as the main one, and GTK is
// initialised there first. The handler and the hook are moved out, so they serve a single build.
// The GtkApp has to be held by a shared_ptr, since it posts work with shared_from_this().
Result<std::unique_ptr<Application>> Builder::build(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return Error("failed to initialise GTK");
  gtk::mark_main_thread();
  // No application id: a second process runs on its own instead of handing over to the first.
  GtkApplication* gtk_app = gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS);
  if (!gtk_app) return Error("failed to create the GTK application");
  auto app = std::make_shared<gtk::GtkApp>(std::move(context), m_invoke_key, std::move(m_handler));
  TRY_VOID(app->init_web(gtk_app));
  return std::unique_ptr<Application>(new GtkApplicationRun(gtk_app, std::move(app), std::move(m_setup)));
}

}  // namespace fw
