#pragma once
// Building and running the application.

#include <functional>
#include <memory>
#include <string>

#include <base/result.h>
#include <framework/app.h>
#include <framework/command.h>
#include <framework/context.h>

namespace fw {

using SetupHook = std::function<Result<void>(App& app)>;

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop on the calling thread and calls the setup hook once as it starts.
  // When the loop ends the process exits with the loop's status; it never returns.
  [[noreturn]] virtual void run() = 0;
};

class Builder {
 public:
  // Makes the framework's per-process state, among it the invoke key from the system's
  // random source. A failure of the random source is fatal (message, then abort).
  Builder();
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  // Initialises GTK and the web engine's context and registers the core command groups.
  Result<std::unique_ptr<Application>> build(AppContext context);

 private:
  std::string m_invoke_key;
  InvokeHandler m_handler;
  SetupHook m_setup;
};

}  // namespace fw
