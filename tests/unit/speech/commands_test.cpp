// The speech commands against recording stand-ins for `which` and `spd-say` on a test PATH.
#include <speech/speech.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

namespace {

// settled tells a command that never replied from one that replied with an error; both have ok
// false.
struct Answer {
  bool settled = false;
  bool ok = false;
  std::string text;
};

// Reads the answer as soon as the command returns, with no waiting, so a reply that comes later
// counts as a failure. The reply shares ownership of the answer, so a late one still writes to
// live memory.
Answer call_command(void (*command)(fw::CommandCall&), const std::string& name, fw::Json args = fw::Json::object()) {
  auto answer = std::make_shared<Answer>();
  fw::CommandCall call;
  call.name = name;
  call.payload = std::move(args);
  call.reply = fw::Reply([answer](bool ok, std::string text) { *answer = {true, ok, std::move(text)}; });
  command(call);
  EXPECT_TRUE(answer->settled) << name << " answered inside the call";
  return *answer;
}

// Logs every run of the stand-in spd-say, one argument a line, each run ended by a marker.
constexpr const char* RECORDING_SPD_SAY =
    "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf '%s\\n' '--run-end--'; } >> \"$SPEECH_LOG\"\n";
constexpr const char* WHICH = "[ -x \"$STANDIN_DIR/$1\" ]\n";

class SpeechCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/speech-test-XXXXXX";
    m_dir = mkdtemp(tmpl);
    m_log = m_dir / "log";
    m_old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH is replaced and not extended, so a real spd-say on the machine is not found. The
    // scripts can therefore use only shell builtins and programs named by full path, such as
    // /bin/sleep.
    setenv("PATH", m_dir.c_str(), 1);
    setenv("STANDIN_DIR", m_dir.c_str(), 1);
    setenv("SPEECH_LOG", m_log.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", m_old_path.c_str(), 1);
    fs::remove_all(m_dir);
  }

  void script(const std::string& name, const std::string& body) {
    const auto path = m_dir / name;
    // The temporary stream closes at the end of the statement. The script must be closed before it
    // is run, since Linux refuses to execute a file that is open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
  }
  void install_standins() {
    script("which", WHICH);
    script("spd-say", RECORDING_SPD_SAY);
  }

  // Splits the log at the markers. Lines after the last marker belong to a run still being written
  // and are left out; a missing log reads as no runs.
  std::vector<Argv> runs() const {
    std::ifstream in(m_log);
    std::vector<Argv> out;
    Argv current;
    for (std::string line; std::getline(in, line);) {
      if (line == "--run-end--") {
        out.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return out;
  }
  // The speaking run is not waited for by the command; wait for its record here.
  std::vector<Argv> wait_for_runs(size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto r = runs();
    while (r.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      r = runs();
    }
    return r;
  }

  fs::path m_dir, m_log;
  std::string m_old_path;
};

TEST_F(SpeechCommands, SpeakCancelsThenSpeaksWithTheExactArguments) {
  install_standins();
  struct Case {
    // A null rate or lang counts as left out. The rate is the distance from 1 in hundredths,
    // rounded and held within -90 to 100: 0.875 gives -12.5 and so -13, while -5 gives -90. The --
    // keeps a text such as -h from being read as an option.
    fw::Json args;
    Argv speaking;
  } cases[] = {
      {{{"text", "hello"}}, {"-r", "0", "--", "hello"}},
      {{{"text", "hello"}, {"rate", nullptr}, {"lang", nullptr}}, {"-r", "0", "--", "hello"}},
      {{{"text", "-h"}, {"rate", 0.875}, {"lang", "en-US"}}, {"-r", "-13", "-l", "en", "--", "-h"}},
      {{{"text", "  two words  "}, {"rate", 1.125}, {"lang", "pt_BR"}}, {"-r", "13", "-l", "pt", "--", "  two words  "}},
      {{{"text", "x"}, {"rate", 0}, {"lang", "fr"}}, {"-r", "-90", "-l", "fr", "--", "x"}},
      {{{"text", "x"}, {"rate", -5}, {"lang", ""}}, {"-r", "-90", "-l", "", "--", "x"}},
      {{{"text", "x"}, {"rate", 1e40}, {"lang", "-US"}}, {"-r", "100", "-l", "", "--", "x"}},
      {{{"text", "x"}, {"rate", 3}}, {"-r", "100", "--", "x"}},
  };
  for (auto& c : cases) {
    fs::remove(m_log);
    const auto answer = call_command(shell::tts_speak, "tts_speak", c.args);
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    const auto r = wait_for_runs(2);
    ASSERT_EQ(r.size(), 2u) << c.args.dump();
    EXPECT_EQ(r[0], (Argv{"-C"}));
    EXPECT_EQ(r[1], c.speaking) << c.args.dump();
  }
}

TEST_F(SpeechCommands, SpeaksTheFirst400CodePoints) {
  install_standins();
  std::string text;
  // Each letter takes two bytes, so the kept text is 800 bytes long; a cut by bytes would stop
  // after 200 letters. The emoji is code point 401 and must go.
  for (int i = 0; i < 400; ++i) text += "ä";
  const auto answer = call_command(shell::tts_speak, "tts_speak", {{"text", text + "😀"}});
  EXPECT_TRUE(answer.ok) << answer.text;
  const auto r = wait_for_runs(2);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].back(), text);
}

TEST_F(SpeechCommands, BlankCutSpeaksNothing) {
  install_standins();
  // Not blank as a whole, but its first 400 characters are, so the silence shows that the blank
  // check looks at the text after the cut.
  const auto answer = call_command(shell::tts_speak, "tts_speak", {{"text", std::string(400, ' ') + "a"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");
  // There is no record to wait for when nothing should run, so a stray run gets a moment to show
  // up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(runs().empty());
}

TEST_F(SpeechCommands, StopCancelsAllSpeech) {
  install_standins();
  const auto answer = call_command(shell::tts_stop, "tts_stop", {{"anything", 1}});
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(runs(), (std::vector<Argv>{{"-C"}}));  // waited for: already on record
}

TEST_F(SpeechCommands, NoBackendWithoutSpdSayOrWithoutWhich) {
  script("which", WHICH);
  // Blank text is answered with null when a backend is there; the error shows that the probe comes
  // before the blank check.
  auto speak = call_command(shell::tts_speak, "tts_speak", {{"text", "   "}});
  EXPECT_FALSE(speak.ok);
  EXPECT_EQ(speak.text, "no tts backend");
  EXPECT_EQ(call_command(shell::tts_stop, "tts_stop").text, "null");

  fs::remove(m_dir / "which");
  script("spd-say", RECORDING_SPD_SAY);
  speak = call_command(shell::tts_speak, "tts_speak", {{"text", "hello"}});
  EXPECT_EQ(speak.text, "no tts backend");
  EXPECT_EQ(call_command(shell::tts_stop, "tts_stop").text, "null");
  EXPECT_TRUE(runs().empty());
}

TEST_F(SpeechCommands, ArgumentErrorsComeBeforeTheProbe) {
  struct Case {
    fw::Json args;
    const char* key;
  } cases[] = {
      {fw::Json::object(), "`text`"},
      {{{"text", 5}}, "`text`"},
      {{{"text", "a"}, {"lang", 5}}, "`lang`"},
      {{{"text", "a"}, {"rate", "fast"}}, "`rate`"},
      {{{"text", "a"}, {"rate", true}}, "`rate`"},
  };
  for (auto& c : cases) {
    const auto answer = call_command(shell::tts_speak, "tts_speak", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find(c.key), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.find("tts_speak"), std::string::npos) << answer.text;
  }
}

TEST_F(SpeechCommands, SpeakingProgramThatCannotStartAnswersTheSystemError) {
  // The probe says yes, but spd-say is gone from PATH: the cancelling run's failure is
  // ignored, the speaking run's is the answer.
  script("which", "exit 0\n");
  const auto answer = call_command(shell::tts_speak, "tts_speak", {{"text", "hello"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "No such file or directory");
}

// tts_available's cache lives for the whole process, so its life story is one test.
TEST_F(SpeechCommands, AvailableIsProbedOnceForTheProcess) {
  // The first call fixes the answer, so it must be made before spd-say exists. If another test
  // called tts_available earlier in the same process, this one would depend on their order.
  script("which", WHICH);
  EXPECT_EQ(call_command(shell::tts_available, "tts_available").text, "false");
  script("spd-say", RECORDING_SPD_SAY);
  EXPECT_EQ(call_command(shell::tts_available, "tts_available").text, "false");
  // Speaking probes afresh, so it works although the cache says otherwise.
  EXPECT_TRUE(call_command(shell::tts_speak, "tts_speak", {{"text", "hi"}}).ok);
  EXPECT_EQ(wait_for_runs(2).size(), 2u);
}

TEST_F(SpeechCommands, FinishedSpeakingProcessIsReaped) {
  script("which", WHICH);
  // Only the speaking run stores its pid, and it does so before its log record, so once two runs
  // are on record the pid file is complete.
  script("spd-say", std::string("[ \"$1\" = -C ] || echo $$ > \"$SPEECH_LOG.pid\"\n") + RECORDING_SPD_SAY);
  ASSERT_TRUE(call_command(shell::tts_speak, "tts_speak", {{"text", "hi"}}).ok);
  ASSERT_EQ(wait_for_runs(2).size(), 2u);
  int pid = 0;
  std::ifstream(m_log.string() + ".pid") >> pid;
  ASSERT_GT(pid, 0);
  // A zombie still answers kill(pid, 0); only a reaped process is gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(kill(pid, 0), 0) << "the speaking process was left a zombie";
}

TEST_F(SpeechCommands, HungProgramsAreBoundedAndKilled) {
  // A cancelling run that never ends: the command goes on after the bound and speaks.
  script("which", WHICH);
  // exec keeps the pid just written: the sleep takes over the shell's process, so killing that pid
  // ends the sleep itself. This run never reaches the log, which is why one record is expected
  // below.
  script("spd-say",
         std::string("if [ \"$1\" = -C ]; then echo $$ > \"$SPEECH_LOG.hung\"; exec /bin/sleep 30; fi\n") +
             RECORDING_SPD_SAY);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(call_command(shell::tts_speak, "tts_speak", {{"text", "hi"}}).ok);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  const auto r = wait_for_runs(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (Argv{"-r", "0", "--", "hi"}));
  int pid = 0;
  std::ifstream(m_log.string() + ".hung") >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_NE(kill(pid, 0), 0) << "the hung run was killed and reaped";

  // A probe that never ends counts as no backend.
  script("which", "exec /bin/sleep 30\n");
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(call_command(shell::tts_speak, "tts_speak", {{"text", "hi"}}).text, "no tts backend");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
