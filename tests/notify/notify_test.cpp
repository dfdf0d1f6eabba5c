#include <gtest/gtest.h>

#include <atomic>

#include "shared/file_io.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/stub_server.h"
#include "velquor/notify/notify.h"

namespace velquor::notify {
namespace {

using cli::testing::Outcome;
using cli::testing::ScratchDir;
using testing::ScopedEnv;
using testing::StubServer;

constexpr const char* kDigest = "*velquor* 1 significant change\n- CI / Build / Build Duration\n";

// A data directory whose advisory holds one change of `deviation` stddev.
void write_advisory(const fs::path& dir, double deviation) {
  fs::create_directories(dir / "phase5");
  Json change = {{"family", "ci"}, {"metric", "run_duration"}, {"deviation_stddev", deviation}};
  write_file_atomic(dir / "phase5" / "advisory.json",
                    dump_compact(Json{{"changes", Json::array({change})}}));
  write_file_atomic(dir / "phase5" / "chat.txt", kDigest);
}

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override { write_advisory(dir_.path(), 3.2); }

  // `velquor notify DIR` against `url` with the extra arguments.
  Outcome notify(const std::string& url, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"notify", dir_.str(), "--webhook", url};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli::testing::velquor(args);
  }

  ScratchDir dir_;
  ScopedEnv no_proxy_{"no_proxy", "127.0.0.1"};
  ScopedEnv fast_{"VELQUOR_BACKOFF_SCALE", "0.01"};
  ScopedEnv no_url_{"VELQUOR_WEBHOOK_URL", nullptr};
};

// Each case: the answers the stub gives in turn (the last one repeats), and
// what the command must make of them.
TEST_F(NotifyTest, DeliveryOutcomes) {
  struct Case {
    const char* name;
    std::vector<StubServer::Answer> answers;
    int status;
    int requests;
    const char* said;
  };
  const auto answer = [](int status, const char* body, int delay_ms = 0,
                         httplib::Headers headers = {}) {
    return StubServer::Answer{status, body, delay_ms, std::move(headers)};
  };
  const std::vector<Case> cases = {
      {"success", {answer(200, "ok")}, 0, 1, "(HTTP 200, 1 attempt)"},
      {"429 then success", {answer(429, "slow down", 0, {{"Retry-After", "1"}}), answer(200, "ok")},
       0, 2, "(HTTP 200, 2 attempts)"},
      {"503 twice then success", {answer(503, ""), answer(503, ""), answer(200, "ok")}, 0, 3,
       "3 attempts"},
      {"500 forever", {answer(500, "boom")}, 1, 4, "HTTP 500: boom (after 4 attempts)"},
      {"404 is not retried", {answer(404, "no_team")}, 1, 1, "HTTP 404: no_team (after 1 attempt)"},
      {"timeout is not retried", {answer(200, "ok", 2500)}, 1, 1, "not delivered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> requests{0};
    Outcome outcome;
    std::string url;
    {
      StubServer stub([&](const httplib::Request&) {
        const size_t turn = static_cast<size_t>(requests++);
        return c.answers[std::min(turn, c.answers.size() - 1)];
      });
      url = stub.base_url() + "/hooks/T000/SECRET-TOKEN";
      outcome = notify(url, {"--timeout", "1"});
      if (c.status == 0) {
        EXPECT_EQ(Json::parse(stub.seen().body), (Json{{"text", kDigest}}));
      }
    }
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(requests.load(), c.requests);
    const std::string& said = c.status == 0 ? outcome.out : outcome.err;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ((outcome.out + outcome.err).find("SECRET-TOKEN"), std::string::npos);
    if (c.status != 0) {
      EXPECT_EQ(cli::testing::line_count(outcome.err), 1u) << outcome.err;
    }
  }
}

TEST_F(NotifyTest, BadUrlsFailWithoutShowingThem) {
  struct Case {
    std::string url;
    int status;
  };
  const std::vector<Case> cases = {
      {"hooks.example.com/SECRET-TOKEN", 2},  // no scheme
      {"ftp://example.com/SECRET-TOKEN", 2},
      {"https:///SECRET-TOKEN", 2},                    // no host
      {"http://127.0.0.1:99999/SECRET-TOKEN", 1},      // a port libcurl refuses
      {"http://127.0.0.1:9/SECRET-TOKEN", 1},          // nothing listens
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Outcome outcome = notify(c.url);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(cli::testing::line_count(outcome.err), 1u) << outcome.err;
    EXPECT_EQ(outcome.err.find("SECRET-TOKEN"), std::string::npos) << outcome.err;
  }
  ScopedEnv from_env("VELQUOR_WEBHOOK_URL", "nonsense-SECRET-TOKEN");
  const Outcome outcome = cli::testing::velquor({"notify", dir_.str()});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("VELQUOR_WEBHOOK_URL needs"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("SECRET-TOKEN"), std::string::npos) << outcome.err;
}

// --only-if: a 3.2-stddev change is HIGH, so HIGH posts and CRITICAL stays
// quiet; the URL comes from the environment here.
TEST_F(NotifyTest, OnlyIfPostsWhenTheAdvisoryReachesTheLevel) {
  std::atomic<int> requests{0};
  StubServer stub([&](const httplib::Request&) {
    ++requests;
    return StubServer::Answer{200, "ok", 0, {}};
  });
  ScopedEnv url("VELQUOR_WEBHOOK_URL", (stub.base_url() + "/hook").c_str());
  Outcome quiet = cli::testing::velquor({"notify", dir_.str(), "--only-if", "critical"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_NE(quiet.out.find("not posted"), std::string::npos);
  EXPECT_EQ(requests.load(), 0);
  Outcome posted = cli::testing::velquor({"notify", dir_.str(), "--only-if", "HIGH"});
  EXPECT_EQ(posted.status, 0) << posted.err;
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(cli::testing::velquor({"notify", dir_.str(), "--only-if", "loud"}).status, 2);
}

TEST_F(NotifyTest, AllClearPostsTheSummaryNotAnOlderDigest) {
  write_file_atomic(dir_.path() / "phase5" / "advisory.json", R"({"changes": []})");
  write_file_atomic(dir_.path() / "phase5" / "summary.txt", "All clear.");
  const Outcome outcome = cli::testing::velquor({"notify", dir_.str(), "--print"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(Json::parse(outcome.out), (Json{{"text", "All clear."}}));
}

// A run that finds nothing significant leaves phase5/ as it was: signals
// newer than the advisory mean the advisory is an older run's.
TEST_F(NotifyTest, AnAdvisoryOlderThanTheSignalsIsNotPosted) {
  const fs::path signals = dir_.path() / "phase2" / "git_signals.json";
  fs::create_directories(signals.parent_path());
  write_file_atomic(signals, "[]");
  fs::last_write_time(signals, fs::last_write_time(dir_.path() / "phase5" / "advisory.json") +
                                   std::chrono::seconds(5));
  const Outcome outcome = cli::testing::velquor({"notify", dir_.str(), "--print"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("is older than the signals"), std::string::npos) << outcome.out;
}

TEST(WebhookBody, EachFormatCarriesTheText) {
  const std::string text = "line one\nline two\n";
  EXPECT_EQ(webhook_body(*format_named("slack"), text), (Json{{"text", text}}));
  EXPECT_EQ(webhook_body(*format_named("mattermost"), text)["text"], text);
  const Json teams = webhook_body(*format_named("teams"), text);
  EXPECT_EQ(teams["@type"], "MessageCard");
  EXPECT_EQ(teams["text"], "line one\n\nline two\n\n");
  EXPECT_FALSE(format_named("irc"));
}

TEST(WebhookUrl, MaskedFormKeepsOnlySchemeAndHost) {
  EXPECT_EQ(masked_url("https://hooks.example.com/services/T0/B0/XYZ"), "https://hooks.example.com/…");
  EXPECT_EQ(masked_url("http://user:pass@chat.local:8065/hooks/abc?x=1"), "http://chat.local:8065/…");
  EXPECT_EQ(masked_url("garbage-token"), "<webhook URL>");
}

TEST(RetryWait, DoublesUnlessTheServiceAsksAndNeverExceedsTheLongestWait) {
  using std::chrono::milliseconds;
  EXPECT_EQ(retry_wait(1, ""), milliseconds(1000));
  EXPECT_EQ(retry_wait(3, ""), milliseconds(4000));
  EXPECT_EQ(retry_wait(1, "7"), milliseconds(7000));
  EXPECT_EQ(retry_wait(1, "86400"), kLongestWait);
  EXPECT_EQ(retry_wait(2, "soon"), milliseconds(2000));  // unreadable: the doubling wait
  ScopedEnv pinned("VELQUOR_NOW", "2026-01-01T00:00:00Z");
  EXPECT_EQ(retry_wait(1, "Thu, 01 Jan 2026 00:00:12 GMT"), milliseconds(12000));
  EXPECT_EQ(retry_wait(1, "Wed, 31 Dec 2025 23:00:00 GMT"), milliseconds(0));
}

}  // namespace
}  // namespace velquor::notify
