// A 100 MiB installer sent as 1 MiB pieces of base64 through the real bridge to the updater
// commands (decode, append, progress event), against the raw message handler receiving the
// same strings in the same run. Figures are MiB of installer per second.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <updater/updater.h>

#include "bench_app.h"

namespace {

// Times the same 100 pieces over two paths and prints the speeds. The page builds one random
// piece, warms up the raw path, then runs three rounds, each the updater first and the raw handler
// second, awaiting every call before it sends the next. The updater's clock stops only once 100
// progress events have come in, so event delivery is part of its figure. The elapsed milliseconds
// go to bench_report, whose handler in main prints them, clears the temporary directory and ends
// the run.
const std::string PAGE = bench::page(R"JS(
const PIECES = 100, PIECE = 1 << 20;
function piece() {
  const bytes = new Uint8Array(PIECE);
  for (let i = 0; i < PIECE; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  let s = '';
  for (let i = 0; i < PIECE; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
async function viaUpdater(data) {
  let events = 0;
  const unlisten = await shell.event.listen('velto://update-progress', () => { events++; });
  const t = performance.now();
  await shell.core.invoke('velto_update_begin', { filename: 'bench.appimage', total: PIECES * PIECE });
  let got = 0;
  for (let i = 0; i < PIECES; i++) got = await shell.core.invoke('velto_update_chunk', { data });
  while (events < PIECES) await new Promise(r => setTimeout(r, 1));
  const ms = performance.now() - t;
  await unlisten();
  if (got !== PIECES * PIECE) throw new Error('received ' + got);
  return ms;
}
async function viaRaw(data) {
  const t = performance.now();
  for (let i = 0; i < PIECES; i++) {
    const n = await raw.postMessage(JSON.stringify({ cmd: 'velto_update_chunk', args: { data } }));
    if (!(Number(n) > data.length)) throw new Error('raw answered ' + n);
  }
  return performance.now() - t;
}
(async () => {
  const data = piece();
  await viaRaw(data);  // warm-up
  const rounds = 3, out = { updater: [], raw: [] };
  for (let r = 0; r < rounds; r++) {
    out.updater.push(await viaUpdater(data));
    out.raw.push(await viaRaw(data));
  }
  await shell.core.invoke('bench_report', out);
})().catch(e => shell.core.invoke('bench_report', { error: String(e && e.message || e) }));
)JS");

// The floor: the engine hands the string to native code, which answers its length unread.
std::string raw_answer(const char* text) { return std::to_string(std::strlen(text)); }

// Takes the smallest time, the round least disturbed by other load. An empty list gives 1e18,
// which comes out as a speed of about 0.
double best(const fw::Json& list) {
  double b = 1e18;
  for (const auto& v : list) b = std::min(b, v.get<double>());
  return b;
}

}  // namespace

int main() {
  // The installer lands in a throwaway temporary directory of its own.
  char tmpl[] = "/tmp/bench-update-XXXXXX";
  // mkdtemp fills in the X's in place and returns tmpl itself, so the array has to be writable and
  // outlive tmp.
  const char* tmp = mkdtemp(tmpl);
  if (!tmp) return 2;
  // Set before the app is built, while no thread of the app can be reading the environment; the 1
  // replaces an inherited TMPDIR.
  setenv("TMPDIR", tmp, 1);

  // The two plugin:event commands serve the page's listen and unlisten; the handler below does not
  // answer them.
  auto ctx = bench::context("io.velto.bench.update", PAGE,
                            {"velto_update_begin", "velto_update_chunk", "bench_report", "plugin:event|listen",
                             "plugin:event|unlisten"});
  if (!ctx) return 2;

  fw::Builder builder;
  builder.invoke_handler([tmp = std::string(tmp)](fw::CommandCall& call) -> bool {
    if (call.name == "velto_update_begin") {
      shell::velto_update_begin(call);
    } else if (call.name == "velto_update_chunk") {
      shell::velto_update_chunk(call);
    } else if (call.name == "bench_report") {
      const int status = bench::report(call, [](const fw::Json& r) {
        const double mib = 100.0;
        // Times are in ms: 100 MiB in 400 ms is 100 / 0.4 = 250 MiB/s. The 100 must match PIECES *
        // PIECE in the page.
        const double e2e = mib / (best(r["updater"]) / 1000), raw = mib / (best(r["raw"]) / 1000);
        std::printf("100 MiB installer in 1 MiB base64 pieces (best of 3)\n");
        std::printf("updater end to end %7.1f MiB/s   (decode, append, progress event)\n", e2e);
        std::printf("raw message handler %6.1f MiB/s   (the same strings, answered unread)\n", raw);
        std::printf("end to end / raw    %6.2fx       (goal >= 0.5x)\n", e2e / raw);
      });
      std::error_code ec;
      // Done here because run does not return once the loop has started. It also happens after a
      // failed run, and with ec a failed removal does not throw.
      std::filesystem::remove_all(tmp, ec);
      (void)call.app->request_exit(status);
    } else {
      return false;
    }
    return true;
  });
  builder.setup([](fw::App& app) -> fw::Result<void> {
    // Comes before the window opens, so that the page cannot send an update command earlier than
    // this.
    shell::manage_update_slot(app);
    return bench::open_main_window(app, std::nullopt, raw_answer);
  });
  return bench::run(builder, std::move(*ctx), "bench_update");
}
