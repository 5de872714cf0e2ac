/*
 * Checks that a reply gives its receiver one answer, whatever its owner does with it. Each test
 * takes a reply from an Answer, which records the number of answers, the success flag and the
 * text, and then settles, drops, moves or races that reply. A resolve is compared as compact JSON
 * text, a reject as the plain message.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes.h"

using namespace fwtest;

TEST(Reply, ResolveWritesCompactJsonInInsertionOrder) {
  Answer a;
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = Json::array({true, nullptr, "x"});
  v["mid"] = 1.5;
  a.reply().resolve(v);
  EXPECT_EQ(a.count, 1);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, R"({"zeta":1,"alpha":[true,null,"x"],"mid":1.5})");
}

TEST(Reply, InvalidUtf8InAStringStillAnswers) {
  Answer a;
  a.reply().resolve(Json(std::string("ok\xff")));
  EXPECT_EQ(a.count, 1);
  EXPECT_TRUE(a.ok);
  // The byte FF cannot occur in UTF-8, so it comes out as U+FFFD, encoded EF BF BD, and the call
  // still succeeds.
  EXPECT_EQ(a.text, "\"ok\xEF\xBF\xBD\"");
}

TEST(Reply, SettlesOnceOnly) {
  Answer a;
  fw::Reply r = a.reply();
  r.reject("first");
  r.resolve(Json(1));
  r.resolve_json_text("2");
  EXPECT_TRUE(r.settled());
  EXPECT_EQ(a.count, 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "first");
}

TEST(Reply, DroppedUnsettledRejectsWithFixedText) {
  Answer a;
  { fw::Reply r = a.reply(); }
  EXPECT_EQ(a.count, 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, fw::DROPPED_REPLY_TEXT);
}

TEST(Reply, MovedReplySettlesThroughItsNewOwnerOnly) {
  Answer a;
  fw::Reply moved;
  {
    fw::Reply r = a.reply();
    moved = std::move(r);
  }  // the moved-from reply says nothing
  EXPECT_EQ(a.count, 0);
  EXPECT_FALSE(moved.settled());
  moved.resolve_json_text("true");
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.text, "true");
}

TEST(Reply, AssigningOverAnUnsettledReplyRejectsIt) {
  Answer first, second;
  fw::Reply r = first.reply();
  r = second.reply();
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(first.text, fw::DROPPED_REPLY_TEXT);
  EXPECT_EQ(second.count, 0);
  r.resolve(Json(nullptr));
  EXPECT_EQ(second.text, "null");
}

TEST(Reply, ReplyMovedToAnotherThreadSettlesThere) {
  Answer a;
  fw::Reply r = a.reply();
  std::thread t([r = std::move(r)]() mutable { r.resolve(Json("from thread")); });
  t.join();
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.text, "\"from thread\"");
}

TEST(Reply, RacingSettlersAnswerExactlyOnce) {
  for (int round = 0; round < 200; ++round) {
    Answer a;
    fw::Reply r = a.reply();
    // Holds the six threads in a spin until all of them exist, so that their settling calls
    // overlap. Either a resolve or a reject may win the race, so only the count is checked.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&, i] {
        while (!go.load()) {
        }
        if (i % 2)
          r.resolve(Json(i));
        else
          r.reject("e" + std::to_string(i));
      });
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(a.count, 1) << "round " << round;
  }
}
