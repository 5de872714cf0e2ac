// The signed-out check against a private sign-in directory and a fake main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <panel/panel.h>
#include <signin/watcher.h>

#include "fakes.h"

namespace {

using signin_test::FakeWindow;
using signin_test::SigninDir;
using Requests = std::vector<std::string>;

const std::string START = "https://panel.velto.example/app/hearthline?standalone=1#top";
const std::string LOG_LINE = "[velto-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

std::shared_ptr<FakeWindow> main_window() {
  return std::make_shared<FakeWindow>("main", START);
}

TEST(SignedOutCheck, StampAgainstWatermark) {
  struct Case {
    const char* name;
    std::optional<std::string> stamp;  // file content; nullopt: no file
    std::int64_t watermark;
    bool acts;
  };
  const Case cases[] = {
      {"no stamp file reads 0, equal to a fresh watermark", std::nullopt, 0, false},
      {"unreadable stamp reads 0", "12a", 0, false},
      {"newer stamp", "1700000000123\n", 0, true},
      {"newer than a set watermark", "1700000000124", 1700000000123, true},
      {"equal is not newer", "1700000000123", 1700000000123, false},
      {"older stamp", "1600000000000", 1700000000123, false},
      {"negative stamps compare signed", "-5", -9, true},
      {"a negative stamp is older than 0", "-5", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SigninDir dir;
    if (c.stamp) dir.write_stamp(*c.stamp);
    plenwick::SIGNED_OUT_WATERMARK.store(c.watermark);
    auto window = main_window();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(signin::check_signed_out_elsewhere(*window, START));
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.acts) {
      EXPECT_EQ(window->requests(), (Requests{"clear", "navigate " + START}));
      EXPECT_EQ(plenwick::SIGNED_OUT_WATERMARK.load(), plenwick::read_signed_out_at(dir.path()));
      EXPECT_EQ(log, LOG_LINE);
    } else {
      EXPECT_EQ(window->requests(), Requests{});
      EXPECT_EQ(plenwick::SIGNED_OUT_WATERMARK.load(), c.watermark);
      EXPECT_EQ(log, "");
    }
  }
}

TEST(SignedOutCheck, ActsOncePerStamp) {
  SigninDir dir;
  dir.write_stamp("1700000000123\n");
  auto window = main_window();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(signin::check_signed_out_elsewhere(*window, START));
  EXPECT_TRUE(signin::check_signed_out_elsewhere(*window, START));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), LOG_LINE);
  EXPECT_EQ(window->requests().size(), 2u);
  // A later sign-out acts again.
  dir.write_stamp("1700000000500\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(signin::check_signed_out_elsewhere(*window, START));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(window->requests().size(), 4u);
  EXPECT_EQ(plenwick::SIGNED_OUT_WATERMARK.load(), 1700000000500);
}

TEST(SignedOutCheck, WhenWatchingStops) {
  SigninDir dir;
  // Nothing new, but the window is gone: stop.
  auto closed = std::make_shared<FakeWindow>("main", std::nullopt);
  EXPECT_FALSE(signin::check_signed_out_elsewhere(*closed, START));
  EXPECT_EQ(closed->requests(), Requests{});

  // A failed navigation back stops too, after the data were cleared.
  dir.write_stamp("10");
  auto refusing = main_window();
  refusing->fail("navigate");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(signin::check_signed_out_elsewhere(*refusing, START));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(refusing->requests(), (Requests{"clear", "navigate " + START}));

  // A failed clear is ignored.
  dir.write_stamp("11");
  auto no_clear = main_window();
  no_clear->fail("clear");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(signin::check_signed_out_elsewhere(*no_clear, START));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(no_clear->requests(), (Requests{"clear", "navigate " + START}));
}

TEST(SignedOutCheck, UnparsableStartAddressClearsWithoutNavigating) {
  SigninDir dir;
  dir.write_stamp("10");
  auto window = main_window();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(signin::check_signed_out_elsewhere(*window, "not an address"));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(window->requests(), Requests{"clear"});
  EXPECT_EQ(plenwick::SIGNED_OUT_WATERMARK.load(), 10);
  // ... and it still stops once the window is gone.
  dir.write_stamp("11");
  window->set_url(std::nullopt);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(signin::check_signed_out_elsewhere(*window, "not an address"));
  (void)testing::internal::GetCapturedStderr();
}

TEST(SignedOutCheck, NavigatesToTheParsedStartAddress) {
  SigninDir dir;
  dir.write_stamp("10");
  auto window = main_window();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(signin::check_signed_out_elsewhere(*window, "https://PANEL.velto.example/app/hearthline"));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(window->requests(), (Requests{"clear", "navigate https://panel.velto.example/app/hearthline"}));
}

TEST(FocusHook, OnlyGainingTheFocusChecks) {
  using Kind = fw::WindowEvent::Kind;
  struct Case {
    fw::WindowEvent event;
    bool checks;
  };
  const Case cases[] = {
      {{Kind::Focused, true}, true},    {{Kind::Focused, false}, false}, {{Kind::Moved, true}, false},
      {{Kind::Resized, false}, false},  {{Kind::CloseRequested, true}, false},
      {{Kind::Destroyed, false}, false}, {{Kind::Other, true}, false},
  };
  for (const auto& c : cases) {
    SigninDir dir;
    dir.write_stamp("10");
    auto window = main_window();
    testing::internal::CaptureStderr();
    signin::focus_signout_check_hook(*window, START, c.event);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(!window->requests().empty(), c.checks) << "event kind " << static_cast<int>(c.event.kind);
    EXPECT_EQ(plenwick::SIGNED_OUT_WATERMARK.load(), c.checks ? 10 : 0);
  }
}

// Each check that does not act ends by asking for the window's address: the times of those
// asks are the times of the checks.
class TimedWindow : public FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  fw::Result<std::string> current_url() const override {
    {
      std::lock_guard lock(m_times_mutex);
      m_times.push_back(std::chrono::steady_clock::now());
    }
    return FakeWindow::current_url();
  }
  std::vector<std::chrono::steady_clock::time_point> check_times() const {
    std::lock_guard lock(m_times_mutex);
    return m_times;
  }

 private:
  mutable std::mutex m_times_mutex;
  mutable std::vector<std::chrono::steady_clock::time_point> m_times;
};

TEST(WatchLoop, ChecksEveryIntervalAndEndsWithTheWindow) {
  using std::chrono::steady_clock;
  static_assert(signin::WATCH_INTERVAL == std::chrono::milliseconds(1500));
  // A loaded machine makes the checks late, never early: a sleep does not end before its time.
  // So the lower bounds are exact and the upper ones allow for load.
  const auto load_margin = std::chrono::seconds(30);
  SigninDir dir;
  dir.write_stamp("10");
  auto window = std::make_shared<TimedWindow>("main", START);
  testing::internal::CaptureStderr();
  const auto started = steady_clock::now();
  auto done = std::async(std::launch::async, [window] { signin::signin_watch_loop(window, START); });
  const auto wait_for = [&](auto&& ready) {
    while (!ready() && steady_clock::now() - started < load_margin)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return steady_clock::now();
  };
  // The first check comes after one interval, not at once, and acts on the stamp.
  const auto acted = wait_for([&] { return window->requests().size() >= 2; });
  EXPECT_GE(acted - started, signin::WATCH_INTERVAL);
  EXPECT_EQ(window->requests(), (Requests{"clear", "navigate " + START}));
  // Watching goes on after acting, one check per interval. The shortest of two gaps has only
  // the sleep's own lateness in it, far below a second even on a busy machine.
  wait_for([&] { return window->check_times().size() >= 3; });
  const auto times = window->check_times();
  ASSERT_GE(times.size(), 3u);
  const auto gap1 = times[1] - times[0], gap2 = times[2] - times[1];
  EXPECT_GE(gap1, signin::WATCH_INTERVAL);
  EXPECT_GE(gap2, signin::WATCH_INTERVAL);
  EXPECT_LT(std::min(gap1, gap2), signin::WATCH_INTERVAL + std::chrono::seconds(1));
  // It ends at the first check that finds the window gone.
  window->set_url(std::nullopt);
  EXPECT_EQ(done.wait_for(signin::WATCH_INTERVAL + load_margin), std::future_status::ready) << "the loop went on";
  done.wait();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), LOG_LINE);
}

}  // namespace
