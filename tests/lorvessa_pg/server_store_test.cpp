// The store on a server: many writers at once, a writer killed halfway, the
// layouts it meets in a database, and URLs printed without their password.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "shared/errors.h"
#include "tests/lorvessa_pg/test_server.h"
#include "velquor/lorvessa_pg/lorvessa_pg.h"

namespace velquor::lorvessa {
namespace {

class ServerStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::test_server_url().empty()) GTEST_SKIP() << "no test server: run through ctest";
    schema = std::make_unique<testing::ScratchSchema>();
  }

  std::string count(const std::string& sql) const { return schema->raw_text(sql); }

  std::unique_ptr<testing::ScratchSchema> schema;
};

Json candidate(const std::string& fingerprint) {
  return {{"fingerprint", fingerprint}, {"discovery_method", "commit_sha"},
          {"pattern_type", "co_occurrence"}, {"sources", {"git", "ci"}},
          {"metrics", {"git:churn"}}};
}

// Runs `work` in a child process with a connection of its own; the child's
// exit status is 0 when `work` returned.
pid_t spawn(const std::string& url, const std::function<void(PostgresLorvessa&)>& work) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int status = 0;
  try {
    PostgresLorvessa store(url);
    work(store);
  } catch (const std::exception& error) {
    fprintf(stderr, "child %d: %s\n", ::getpid(), error.what());
    status = 1;
  }
  ::_exit(status);
}

int exit_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(ServerStoreTest, EightWritersAtOnceLoseNoUpdate) {
  const std::string id = PostgresLorvessa(schema->url()).create_pattern(candidate("shared"));
  constexpr int kWriters = 8, kIncrements = 20;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.push_back(spawn(schema->url(), [&, w](PostgresLorvessa& store) {
      // All race to make the same new pattern and to count themselves.
      const std::string raced = store.create_pattern(candidate("raced"));
      for (int i = 0; i < kIncrements; ++i)
        store.increment_pattern(id, Json{"w" + std::to_string(w), "common"}, "2025-01-01T00:00:00Z");
      store.count_repository(raced, "repo" + std::to_string(w));
      store.count_repository(raced, "repo" + std::to_string(w));
    }));
  for (pid_t pid : writers) EXPECT_EQ(exit_status(pid), 0);

  PostgresLorvessa store(schema->url());
  EXPECT_EQ(store.get_pattern(id).value()["occurrence_count"], 1 + kWriters * kIncrements);
  EXPECT_EQ(store.get_pattern_signals(id).size(), kWriters + 1u);
  EXPECT_EQ(store.get_pattern_history(id).size(), 1u + kWriters * kIncrements);
  Json raced = store.get_pattern_by_fingerprint("raced").value();
  EXPECT_EQ(raced["repo_count"], kWriters);
  EXPECT_EQ(count("SELECT count(*) FROM pattern_history WHERE action = 'created'"), "2");
}

TEST_F(ServerStoreTest, KilledWriterLeavesWholeWritesOnly) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t writer = spawn(schema->url(), [&](PostgresLorvessa& store) {
    store.create_pattern(candidate("before the run"));
    store.begin_transaction();
    for (int i = 0; i < 20; ++i) store.create_pattern(candidate("in the run " + std::to_string(i)));
    ssize_t written = ::write(ready[1], "x", 1);
    (void)written;
    ::pause();  // killed here, the run neither committed nor rolled back
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(writer, SIGKILL);
  EXPECT_EQ(exit_status(writer), 128 + SIGKILL);
  ::close(ready[0]);
  ::close(ready[1]);

  // The server drops the open run with the connection: what was committed
  // stays whole, and the run's rows can be written again without waiting.
  PostgresLorvessa store(schema->url());
  std::vector<Json> patterns = store.list_patterns();
  ASSERT_EQ(patterns.size(), 1u);
  EXPECT_EQ(patterns[0]["fingerprint"], "before the run");
  EXPECT_EQ(count("SELECT count(*) FROM pattern_history"), "1");
  store.create_pattern(candidate("in the run 0"));
  EXPECT_EQ(store.list_patterns().size(), 2u);
}

TEST_F(ServerStoreTest, RunTransactionCommitsTogetherAndFailedWritesFallAlone) {
  PostgresLorvessa store(schema->url());
  PostgresLorvessa reader(schema->url());
  store.begin_transaction();
  std::string id = store.create_pattern(candidate("fp1"));
  // A failing write inside the run takes only itself back.
  EXPECT_THROW(store.increment_pattern("ghost", Json{"e1"}, "2025-01-01"), DatabaseError);
  store.increment_pattern(id, Json{"e1"}, "2025-01-01");
  EXPECT_TRUE(reader.list_patterns().empty());
  store.commit_transaction();
  EXPECT_EQ(reader.get_pattern(id).value()["occurrence_count"], 2);

  store.begin_transaction();
  store.expire_pattern(id);
  store.rollback_transaction();
  EXPECT_EQ(reader.get_pattern(id).value()["expired"], 0);
  EXPECT_THROW(store.commit_transaction(), DatabaseError);
}

TEST_F(ServerStoreTest, OlderDatabaseGainsRepoCount) {
  count(
      "CREATE TABLE patterns (pattern_id TEXT PRIMARY KEY, fingerprint TEXT NOT NULL, scope TEXT "
      "NOT NULL, discovery_method TEXT NOT NULL, pattern_type TEXT NOT NULL, sources TEXT NOT "
      "NULL, metrics TEXT NOT NULL, description_statistical TEXT, description_semantic TEXT, "
      "correlation_strength DOUBLE PRECISION, occurrence_count BIGINT DEFAULT 1, first_seen TEXT "
      "NOT NULL, last_seen TEXT NOT NULL, confidence_tier TEXT NOT NULL, confidence_status TEXT "
      "NOT NULL, expired BIGINT DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
      "row_order BIGSERIAL);"
      "INSERT INTO patterns (pattern_id, fingerprint, scope, discovery_method, pattern_type, "
      "sources, metrics, first_seen, last_seen, confidence_tier, confidence_status, created_at, "
      "updated_at) VALUES ('old', 'fp0', 'local', 'm', 't', '[\"git\"]', '[]', 'a', 'b', "
      "'statistical', 'emerging', 'c', 'd')");
  PostgresLorvessa store(schema->url());
  Json old = store.get_pattern("old").value();
  EXPECT_EQ(old["repo_count"], 0);
  EXPECT_EQ(old["sources"], Json({"git"}));
  store.count_repository("old", "alpha");
  EXPECT_EQ(PostgresLorvessa(schema->url()).get_pattern("old").value()["repo_count"], 1);
}

TEST_F(ServerStoreTest, AnotherProgramsTablesAreRefusedUntouched) {
  count("CREATE TABLE patterns (id SERIAL PRIMARY KEY, name TEXT)");
  try {
    PostgresLorvessa store(schema->url());
    FAIL();
  } catch (const DatabaseError& error) {
    std::string message = error.what();
    EXPECT_NE(message.find("table 'patterns' has no column 'pattern_id'"), std::string::npos)
        << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_EQ(message.find("velquor-test-secret"), std::string::npos) << message;
  }
  // Nothing was added to it, nor made beside it.
  EXPECT_EQ(count("SELECT count(*) FROM information_schema.columns WHERE table_name = "
                  "'patterns' AND table_schema = current_schema()"),
            "2");
  EXPECT_EQ(count("SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                  "current_schema()"),
            "1");
}

TEST(MaskedUrlTest, PasswordsNeverShow) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgresql://me:s3cret@db.example:5432/kb", "postgresql://me:****@db.example:5432/kb"},
      {"postgres://me:p@ss@host/kb", "postgres://me:****@host/kb"},
      {"postgresql://me@host/kb", "postgresql://me@host/kb"},
      {"postgresql:///kb?host=/tmp&password=s3cret&port=5", "postgresql:///kb?host=/tmp&password=****&port=5"},
      {"host=db password='a b' dbname=kb", "host=db password=**** dbname=kb"},
      {"/var/lib/velquor/password=x.db", "/var/lib/velquor/password=x.db"},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(masked_url(url), masked) << url;
}

}  // namespace
}  // namespace velquor::lorvessa
