// What a message of many small containers costs the main thread before its key is checked.
//
// Any frame can post to the handler "shell" without the invoke key, so the text is read
// before the key decides. The page posts {"cmd":…,"key":"wrong","args":[{},{},…]} straight
// to the handler, then makes a granted call; the time to that call's answer is what the
// hostile message held the main thread (the engine's own transfer of the text included).
// The same with empty arrays in place of the objects; and, as the engine's floor, the
// objects' text posted to the raw handler, which answers unread. Figures: ms per message,
// medians over rounds; objects / arrays at each N, and t(2N) / t(N) for each kind.
//
//   tools/test-env/run -- BUILD/bench/page_message/bench_page_message [--from N] [--to N] [--rounds R]
//
// Defaults: N from 16000 to 256000, doubling; 5 rounds.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_app.h"

namespace {

const std::string PAGE = bench::page(R"JS(
const handler = window.webkit.messageHandlers.shell;
function text(n, item) {
  return '{"cmd":"plugin:app|version","key":"wrong","args":[' + new Array(n).fill(item).join(',') + ']}';
}
// The hostile message is dropped and never answered; the granted call behind it is. The
// page's clock is coarse: a small message is posted several times and the time shared out.
async function viaShell(t, times) {
  const start = performance.now();
  for (let i = 0; i < times; i++) handler.postMessage(t);
  await shell.core.invoke('bench_tiny', {});
  return (performance.now() - start) / times;
}
async function viaRaw(t, times) {
  const start = performance.now();
  const all = [];
  for (let i = 0; i < times; i++) all.push(raw.postMessage(t));
  await Promise.all(all);
  return (performance.now() - start) / times;
}
(async () => {
  const [from, to, rounds] = await shell.core.invoke('bench_settings', {});
  await viaShell(text(1000, '{}'), 1); await viaShell(text(1000, '[]'), 1); await viaRaw(text(1000, '{}'), 1);
  const out = [];
  for (let n = from; n <= to; n *= 2) {
    const objects = text(n, '{}'), arrays = text(n, '[]');
    const times = Math.max(1, Math.ceil(256000 / n));
    const row = { n, objects: [], arrays: [], raw: [] };
    for (let r = 0; r < rounds; r++) {
      // Alternate which kind goes first, so neither always meets a warmer machine.
      if (r % 2 === 0) { row.objects.push(await viaShell(objects, times)); row.arrays.push(await viaShell(arrays, times)); }
      else { row.arrays.push(await viaShell(arrays, times)); row.objects.push(await viaShell(objects, times)); }
      row.raw.push(await viaRaw(objects, times));
    }
    out.push(row);
  }
  await shell.core.invoke('bench_report', { rows: out });
})().catch(e => shell.core.invoke('bench_report', { error: String(e && e.message || e) }));
)JS");

std::string raw_answer(const char*) { return "null"; }

double median(const fw::Json& list) {
  std::vector<double> v;
  for (const auto& x : list) v.push_back(x.get<double>());
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_rows(const fw::Json& rows) {
  std::printf("%8s %9s %12s %12s %12s %9s %9s %9s\n", "N", "KB", "objects ms", "arrays ms", "raw ms", "obj/arr",
              "obj 2N/N", "arr 2N/N");
  double last_o = 0, last_a = 0;
  for (const auto& row : rows) {
    const double n = row["n"].get<double>();
    const double o = median(row["objects"]), a = median(row["arrays"]), r = median(row["raw"]);
    char grow_o[16] = "-", grow_a[16] = "-";
    if (last_o > 0) std::snprintf(grow_o, sizeof grow_o, "%.2f", o / last_o);
    if (last_a > 0) std::snprintf(grow_a, sizeof grow_a, "%.2f", a / last_a);
    std::printf("%8.0f %9.0f %12.1f %12.1f %12.1f %9.2f %9s %9s\n", n, (3 * n + 50) / 1024, o, a, r, o / a, grow_o,
                grow_a);
    last_o = o;
    last_a = a;
  }
  std::printf("goal: obj/arr <= 2 at every N; 2N/N <= 2 (plus noise)\n");
}

}  // namespace

int main(int argc, char** argv) {
  long from = 16000, to = 256000, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--from") == 0) from = std::max(1L, std::atol(argv[i + 1]));
    else if (std::strcmp(argv[i], "--to") == 0) to = std::max(1L, std::atol(argv[i + 1]));
    else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1L, std::atol(argv[i + 1]));
  }
  auto ctx = bench::context("io.velto.bench.page_message", PAGE, {"bench_tiny", "bench_settings", "bench_report"});
  if (!ctx) return 2;

  fw::Builder builder;
  builder.invoke_handler([=](fw::CommandCall& call) -> bool {
    if (call.name == "bench_settings") {
      call.reply.resolve(fw::Json::array({from, to, rounds}));
    } else if (call.name == "bench_tiny") {
      call.reply.resolve(nullptr);
    } else if (call.name == "bench_report") {
      const int status = bench::report(call, [](const fw::Json& r) { print_rows(r["rows"]); });
      (void)call.app->request_exit(status);
    } else {
      return false;
    }
    return true;
  });
  builder.setup([](fw::App& app) -> fw::Result<void> { return bench::open_main_window(app, std::nullopt, raw_answer); });
  return bench::run(builder, std::move(*ctx), "bench_page_message");
}
