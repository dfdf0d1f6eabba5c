// The knowledge store on a PostgreSQL server, shared by many repositories,
// and the choice of store by a URL or a file path.
//
// PostgresLorvessa keeps the same four tables as the SQLite store (plus a
// hidden insertion counter that orders ties as SQLite orders them) and gives
// the same records, ids, time stamps, JSON texts and errors for the same
// calls: text columns compare byte by byte, JSON members are stored as the
// same compact text, a NaN real is stored as null, and constraint failures
// read "FOREIGN KEY constraint failed" and the like. Two differences remain:
// history ids are drawn from a sequence, so a write that fails uses up ids
// that SQLite would hand out again; and a value whose kind its column cannot
// hold (text in a count column) is refused with DatabaseError where SQLite
// would keep it as given.
//
// Many processes on many machines may write at once. Every write runs in one
// transaction; counts are raised in single statements and new rows are
// inserted with "do nothing on conflict", so no update is lost. A transaction
// that loses a race (serialization failure or deadlock) is tried again up to
// kWriteAttempts times, then reported as a DatabaseError saying so.
//
// Connection strings are libpq's: a postgresql:// URL or key=value text,
// with .pgpass and the PG* variables filling in what it leaves out. Errors
// name the URL with its password masked ("postgresql://me:****@host/db").
#pragma once

#include <memory>
#include <string>

#include "velquor/lorvessa/lorvessa.h"
#include "velquor/lorvessa/rows.h"

namespace velquor::lorvessa {

class Connection;

class PostgresLorvessa : public LorvessaBase {
 public:
  static constexpr int kWriteAttempts = 5;

  // Connects and, on first use, creates the tables in one transaction (a
  // database made before repo_count existed gains it). DatabaseError, one
  // line, when the server cannot be reached, refuses the login, or the
  // database holds tables of the same names but another layout.
  explicit PostgresLorvessa(const std::string& url);
  ~PostgresLorvessa() override;

  PostgresLorvessa(const PostgresLorvessa&) = delete;
  PostgresLorvessa& operator=(const PostgresLorvessa&) = delete;

  std::string create_pattern(const Json& pattern) override;
  std::optional<Json> get_pattern(const Json& pattern_id) const override;
  // As in the SQLite store, the default scope is null: any scope.
  std::optional<Json> get_pattern_by_fingerprint(const Json& fingerprint,
                                                 const Json& scope = nullptr) const override;
  void update_pattern(const Json& pattern_id, const Json& updates) override;
  void increment_pattern(const Json& pattern_id, const Json& signal_refs,
                         const Json& observed_at) override;
  std::vector<Json> list_patterns(const Json& scope = nullptr,
                                  const Json& confidence_tier = nullptr,
                                  const Json& min_occurrences = nullptr) const override;
  std::string create_knowledge(const Json& knowledge) override;
  std::optional<Json> get_knowledge(const Json& knowledge_id) const override;
  std::optional<Json> get_knowledge_by_fingerprint(const Json& fingerprint,
                                                   const Json& scope = "local") const override;
  std::vector<Json> list_knowledge(const Json& scope = nullptr) const override;
  std::vector<Json> get_pattern_signals(const Json& pattern_id) const override;
  std::vector<Json> get_pattern_history(const Json& pattern_id) const override;
  std::vector<Json> get_decayed_patterns(const Json& decay_window_days) const override;
  void expire_pattern(const Json& pattern_id) override;
  bool count_repository(const Json& pattern_id, const Json& repository) override;
  void close() override;

  // One learning run as one transaction: the writes between begin and
  // commit reach the database together or, after rollback (or a lost
  // connection), not at all. Each write inside still fails alone, through a
  // savepoint. A run that loses a race is not retried here: the whole run
  // has to be made again.
  void begin_transaction() override;
  void commit_transaction() override;
  void rollback_transaction() override;

  // The URL as errors show it, password masked.
  const std::string origin;

 private:
  std::string _where(std::string_view operation) const;
  std::vector<Json> _fetch_all(std::string_view sql, const Params& params) const;
  std::optional<Json> _fetch_first(std::string_view sql, const Params& params) const;
  void _log_history(const Json& pattern_id, std::string_view action, const Json& details);
  // Runs `work` atomically: a transaction of its own (tried again after a
  // lost race), or a savepoint inside an open run.
  template <typename Work>
  void _in_transaction(Work&& work);
  void _create_tables();

  std::unique_ptr<Connection> _conn;
  bool _run_open = false;
};

// `url` with the password of its user part or of a password= setting
// replaced by "****", fit to be printed.
std::string masked_url(const std::string& url);

// Whether `text` names a PostgreSQL database (postgresql:// or postgres://)
// rather than a SQLite file.
bool is_server_url(const std::string& text);

// The store `url_or_path` names: PostgresLorvessa for a server URL, else the
// SQLite file at that path.
std::unique_ptr<LorvessaBase> open_store(const std::string& url_or_path);

// One repository's view of a store that several repositories share. The
// engines keep speaking of the scope "local"; here "local", "" and null
// (any scope) mean this repository's scope, so each repository finds and
// decays only its own patterns, and other scopes ("community") are passed
// through. Every pattern the repository creates also counts the repository
// once towards the community pattern of the same fingerprint (made on first
// sight, scope "community", repo_count = the repositories that found it).
class RepositoryStore : public LorvessaBase {
 public:
  static constexpr const char* kCommunityScope = "community";

  RepositoryStore(std::unique_ptr<LorvessaBase> store, std::string repository);

  std::string create_pattern(const Json& pattern) override;
  std::optional<Json> get_pattern(const Json& pattern_id) const override;
  std::optional<Json> get_pattern_by_fingerprint(const Json& fingerprint,
                                                 const Json& scope) const override;
  void update_pattern(const Json& pattern_id, const Json& updates) override;
  void increment_pattern(const Json& pattern_id, const Json& signal_refs,
                         const Json& observed_at) override;
  std::vector<Json> list_patterns(const Json& scope = nullptr,
                                  const Json& confidence_tier = nullptr,
                                  const Json& min_occurrences = nullptr) const override;
  std::string create_knowledge(const Json& knowledge) override;
  std::optional<Json> get_knowledge(const Json& knowledge_id) const override;
  std::optional<Json> get_knowledge_by_fingerprint(const Json& fingerprint,
                                                   const Json& scope = "local") const override;
  std::vector<Json> list_knowledge(const Json& scope = nullptr) const override;
  std::vector<Json> get_pattern_signals(const Json& pattern_id) const override;
  std::vector<Json> get_pattern_history(const Json& pattern_id) const override;
  std::vector<Json> get_decayed_patterns(const Json& decay_window_days) const override;
  void expire_pattern(const Json& pattern_id) override;
  bool count_repository(const Json& pattern_id, const Json& repository) override;
  void close() override;
  void begin_transaction() override;
  void commit_transaction() override;
  void rollback_transaction() override;

  const std::string repository;

 private:
  // This repository's scope for "local", "" and null; others unchanged.
  Json _scope(const Json& scope) const;
  // `record` (a pattern or knowledge map) with its scope resolved.
  Json _in_repository(const Json& record) const;

  std::unique_ptr<LorvessaBase> _store;
};

}  // namespace velquor::lorvessa
