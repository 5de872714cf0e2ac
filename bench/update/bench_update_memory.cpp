// The shell process's resident memory across three 200 MiB installers sent in pieces of
// base64 through the real bridge: before the first, and 2 s after each (the engine frees its
// copies of the messages on its own timers). A download that is over should leave nothing
// behind, so the figures after each installer should stay level.
//   bench_update_memory [PIECE_MIB]     (default 1; BENCH_MALLOC_INFO=1 prints malloc_info)

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <updater/updater.h>

#include "bench_app.h"

namespace {

// PIECE_MIB is put in front of the script.
const char* SCRIPT = R"JS(
const TOTAL = 200 * (1 << 20), PIECE = PIECE_MIB * (1 << 20), UPDATES = 3;
const settled = () => new Promise(r => setTimeout(r, 2000));
function piece() {
  const bytes = new Uint8Array(PIECE);
  for (let i = 0; i < PIECE; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  let s = '';
  for (let i = 0; i < PIECE; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
(async () => {
  const data = piece();
  await settled();
  const out = { memory: [await shell.core.invoke('bench_memory', {})] };
  for (let u = 0; u < UPDATES; u++) {
    await shell.core.invoke('velto_update_begin', { filename: 'bench.appimage', total: TOTAL });
    let got = 0;
    for (let i = 0; i < TOTAL; i += PIECE) got = await shell.core.invoke('velto_update_chunk', { data });
    if (got !== TOTAL) throw new Error('received ' + got);
    await settled();
    out.memory.push(await shell.core.invoke('bench_memory', {}));
  }
  await shell.core.invoke('bench_report', out);
})().catch(e => shell.core.invoke('bench_report', { error: String(e && e.message || e) }));
)JS";

// Resident set size of this process in MiB, from /proc.
double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return -1;
}

// The resident part of glibc's main heap, in MiB, from /proc.
double heap_rss_mib() {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool in_heap = false;
  while (std::getline(smaps, line)) {
    if (line.find(" [heap]") != std::string::npos) in_heap = true;
    else if (in_heap && line.rfind("Rss:", 0) == 0) return std::strtod(line.c_str() + 4, nullptr) / 1024.0;
  }
  return 0;
}

// The process's resident memory, the main heap's, and what glibc's arenas hold in use.
fw::Json memory_figures() {
  const struct mallinfo2 m = mallinfo2();
  constexpr double MIB = 1 << 20;
  return {{"rss", rss_mib()}, {"heap", heap_rss_mib()}, {"in_use", double(m.uordblks) / MIB},
          {"mapped", double(m.hblkhd) / MIB}};
}

std::string raw_answer(const char*) { return "0"; }

}  // namespace

int main(int argc, char** argv) {
  const double piece_mib = argc > 1 ? std::strtod(argv[1], nullptr) : 1;
  if (!(piece_mib > 0 && piece_mib <= 200)) {
    std::fprintf(stderr, "usage: bench_update_memory [PIECE_MIB], 0 < PIECE_MIB <= 200\n");
    return 2;
  }
  char tmpl[] = "/tmp/bench-update-memory-XXXXXX";
  const char* tmp = mkdtemp(tmpl);
  if (!tmp) return 2;
  setenv("TMPDIR", tmp, 1);

  const std::string page = bench::page("const PIECE_MIB = " + std::to_string(piece_mib) + ";" + SCRIPT);
  auto ctx = bench::context("io.velto.bench.update-memory", page,
                            {"velto_update_begin", "velto_update_chunk", "bench_memory", "bench_report"});
  if (!ctx) return 2;

  fw::Builder builder;
  builder.invoke_handler([tmp = std::string(tmp), piece_mib](fw::CommandCall& call) -> bool {
    if (call.name == "velto_update_begin") {
      shell::velto_update_begin(call);
    } else if (call.name == "velto_update_chunk") {
      shell::velto_update_chunk(call);
    } else if (call.name == "bench_memory") {
      if (std::getenv("BENCH_MALLOC_INFO")) malloc_info(0, stderr);
      call.reply.resolve(memory_figures());
    } else if (call.name == "bench_report") {
      const int status = bench::report(call, [piece_mib](const fw::Json& r) {
        const auto& m = r["memory"];
        auto rss = [&](size_t i) { return m[i]["rss"].get<double>(); };
        std::printf("the shell process's memory, 200 MiB installers in %g MiB pieces of base64, 2 s after each\n",
                    piece_mib);
        std::printf("                  resident   main heap resident   malloc in use (of it in own maps)\n");
        for (size_t i = 0; i < m.size(); ++i)
          std::printf("%-16s %7.1f MiB %11.1f MiB %13.1f MiB (%.1f MiB)\n",
                      i == 0 ? "before the first" : ("after update " + std::to_string(i)).c_str(), rss(i),
                      m[i]["heap"].get<double>(), m[i]["in_use"].get<double>() + m[i]["mapped"].get<double>(),
                      m[i]["mapped"].get<double>());
        std::printf("growth after 1, 2, 3: %+.1f %+.1f %+.1f MiB   (goal: level after the first, near 0)\n",
                    rss(1) - rss(0), rss(2) - rss(0), rss(3) - rss(0));
      });
      std::error_code ec;
      std::filesystem::remove_all(tmp, ec);
      (void)call.app->request_exit(status);
    } else {
      return false;
    }
    return true;
  });
  builder.setup([](fw::App& app) -> fw::Result<void> {
    shell::manage_update_slot(app);
    return bench::open_main_window(app, std::nullopt, raw_answer);
  });
  return bench::run(builder, std::move(*ctx), "bench_update_memory");
}
