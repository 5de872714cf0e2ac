// Round trips through the framework's bridge against a raw message-handler echo.
//
// Both sides send JSON text from the page and answer with JSON text. The raw handler answers
// without parsing: it is the engine's own floor. Figures: a tiny command in sequence, 1000 in
// flight, and a 1 MiB string argument; then, for what a worker's answer costs, 1000 tiny
// task commands in flight against the same raw echo.
//
//   tools/test-env/run -- BUILD/bench/bridge/bench_bridge [--rounds N] [--remote]
//
// --rounds: 9 by default. --remote: the page comes from the test service on the panel's host
// (https) instead of the local scheme, so every call's origin is an address to match.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench_app.h"

namespace {

const std::string PAGE = bench::page(R"JS(
function rawInvoke(cmd, args) {
  return raw.postMessage(JSON.stringify({ cmd, args })).then(t => JSON.parse(t));
}
const viaShell = (cmd, args) => shell.core.invoke(cmd, args);
async function sequential(call, n) {
  const t = performance.now();
  for (let i = 0; i < n; i++) await call('bench_tiny', {});
  return (performance.now() - t) * 1000 / n;  // microseconds per call
}
// Three batches of n, so that the clock's coarse steps weigh less.
async function inFlight(call, n, cmd = 'bench_tiny') {
  const t = performance.now();
  for (let b = 0; b < 3; b++) {
    const all = [];
    for (let i = 0; i < n; i++) all.push(call(cmd, {}));
    await Promise.all(all);
  }
  return (performance.now() - t) * 1000 / (3 * n);
}
async function big(call, n, data) {
  const t = performance.now();
  for (let i = 0; i < n; i++) {
    const len = await call('bench_big', { data });
    if (len !== data.length) throw new Error('length ' + len);
  }
  return (performance.now() - t) / n;  // milliseconds per call
}
// Rounds alternate which side goes first, so neither always meets a warmer machine; each
// round's figures of the two sides are taken next to each other, and the report is the
// median over rounds, which a busy neighbour moves less than a mean.
(async () => {
  const rounds = (await shell.core.invoke('bench_rounds', {})) || 9;
  const data = 'A'.repeat(1 << 20);
  await sequential(viaShell, 200); await sequential(rawInvoke, 200);
  await big(viaShell, 2, data); await big(rawInvoke, 2, data);
  const runs = {
    seq: c => sequential(c, 500),
    flight: c => inFlight(c, 1000),
    big: c => big(c, 5, data),
    // A task command: answered from a worker thread through the main loop.
    task: c => inFlight(c, 1000, c === viaShell ? 'bench_task' : 'bench_tiny'),
  };
  const out = {};
  for (const k of Object.keys(runs)) out[k] = [];
  for (let r = 0; r < rounds; r++) {
    for (const [k, run] of Object.entries(runs)) {
      let f, w;
      if (r % 2 === 0) { f = await run(viaShell); w = await run(rawInvoke); }
      else { w = await run(rawInvoke); f = await run(viaShell); }
      out[k].push([f, w]);
    }
  }
  await shell.core.invoke('bench_report', out);
})().catch(e => shell.core.invoke('bench_report', { error: String(e) }));
)JS");

// The raw echo: the text's length when it is big, else null; no parsing.
std::string raw_answer(const char* text) {
  size_t n = std::strlen(text);
  return n > 4096 ? std::to_string(n - std::strlen("{\"cmd\":\"bench_big\",\"args\":{\"data\":\"\"}}")) : "null";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// rounds: [[framework, raw], ...]
void print_row(const char* what, const char* unit, const fw::Json& rounds) {
  std::vector<double> f, r, ratio;
  for (const auto& pair : rounds) {
    f.push_back(pair[0].get<double>());
    r.push_back(pair[1].get<double>());
    ratio.push_back(f.back() / r.back());
  }
  auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
  std::printf("%-24s framework %8.1f %s   raw %8.1f %s   ratio %.2fx (rounds %.2f..%.2f)\n", what, median(f), unit,
              median(r), unit, median(ratio), *lo, *hi);
}

// Where the remote page is served: the test service's own site folder, on the panel's host.
std::optional<std::string> publish_remote_page() {
  const char* dir = std::getenv("VELTO_SERVICE_DIR");
  const char* host = std::getenv("VELTO_PANEL_HOST");
  if (!dir || !host) {
    std::fprintf(stderr, "bench_bridge: --remote needs the test environment (tools/test-env/run)\n");
    return std::nullopt;
  }
  std::string site = std::string(dir) + "/site";
  g_mkdir_with_parents(site.c_str(), 0755);
  if (!g_file_set_contents((site + "/bench-bridge.html").c_str(), PAGE.c_str(), -1, nullptr)) return std::nullopt;
  return std::string("https://") + host;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  bool remote = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--remote") == 0) remote = true;
  }
  std::optional<std::string> origin;
  if (remote && !(origin = publish_remote_page())) return 2;

  auto ctx = bench::context("io.velto.bench.bridge", PAGE,
                            {"bench_tiny", "bench_task", "bench_big", "bench_report", "bench_rounds"}, origin);
  if (!ctx) return 2;

  fw::Builder builder;
  builder.invoke_handler([rounds](fw::CommandCall& call) -> bool {
    if (call.name == "bench_rounds") {
      call.reply.resolve(rounds);
    } else if (call.name == "bench_tiny") {
      call.reply.resolve(nullptr);
    } else if (call.name == "bench_task") {
      call.app->runtime().spawn([reply = std::move(call.reply)]() mutable { reply.resolve(nullptr); });
    } else if (call.name == "bench_big") {
      auto data = fw::read_string(call, "data");
      if (data.ok()) call.reply.resolve(data->size());
      else call.reply.reject(data.error().text);
    } else if (call.name == "bench_report") {
      const int status = bench::report(call, [](const fw::Json& r) {
        print_row("tiny, sequential", "us", r["seq"]);
        print_row("tiny, 1000 in flight", "us", r["flight"]);
        print_row("1 MiB string argument", "ms", r["big"]);
        print_row("task, 1000 in flight", "us", r["task"]);
      });
      (void)call.app->request_exit(status);
    } else {
      return false;
    }
    return true;
  });
  builder.setup([origin](fw::App& app) -> fw::Result<void> {
    return bench::open_main_window(app, origin ? std::optional(*origin + "/bench-bridge.html") : std::nullopt,
                                   raw_answer);
  });
  return bench::run(builder, std::move(*ctx), "bench_bridge");
}
