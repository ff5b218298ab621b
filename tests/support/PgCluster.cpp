/*
 * Gives tests a PostgreSQL server and databases of their own in it. TPgCluster reads an
 * environment file once, when constructed, and builds its connection URLs from those values; a
 * shell script does the starting, pausing and stopping. TPgTestDatabase creates a database over
 * the admin URL, fills it if asked and drops it in its destructor. It holds its cluster by
 * reference, so the cluster must outlive it.
 */
#include "tests/support/PgCluster.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "store/PgConnectionUnit.h"
#include "store/ServerSchema.h"

namespace {

const std::string ClusterScript = DOORLOCK_SOURCE_DIR "/tests/support/pg-cluster.sh";

std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("no PostgreSQL test cluster: " + path +
                             " is missing (ctest's pg_cluster_start fixture starts one; run the "
                             "suite through ctest, with the postgresql package installed)");
  }
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    // Only the first "=" splits, so "A=b=c" gives A the value "b=c"; a line without one is
    // skipped, and a repeated key keeps its last value.
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return values;
}

}  // namespace

// EnvFile_ is declared before Values_ and so is initialised first; ReadEnvFile relies on that
// order.
TPgCluster::TPgCluster(std::string envFile, bool owned)
    : EnvFile_(std::move(envFile)), Owned_(owned), Values_(ReadEnvFile(EnvFile_)) {}

TPgCluster::~TPgCluster() {
  // The shared cluster is not owned and keeps running for the other test programs. An exception
  // leaving a destructor would end the process, hence the catch.
  if (Owned_) {
    try {
      Script("stop");
    } catch (const std::exception&) {
      // A cluster that will not stop is left for the machine's clean-up of /tmp.
    }
  }
}

const TPgCluster& TPgCluster::Shared() {
  // Built on the first call; if that throws, the next call tries again.
  static const TPgCluster shared(DOORLOCK_PG_CLUSTER_ENV, false);
  return shared;
}

std::unique_ptr<TPgCluster> TPgCluster::StartPrivate() {
  static std::atomic<int> started{0};
  // The process id separates test programs running at once, the counter the clusters within one:
  // process 4321 gets "...-4321-0.env", then "...-4321-1.env".
  const std::string envFile = "/tmp/doorlock-pg-private-" + std::to_string(::getpid()) + "-" +
                              std::to_string(started++) + ".env";
  const std::string command = "'" + ClusterScript + "' start '" + envFile + "' >/dev/null";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("no PostgreSQL test cluster could be started: " + command);
  }
  // std::make_unique cannot reach the private constructor.
  return std::unique_ptr<TPgCluster>(new TPgCluster(envFile, true));
}

std::string TPgCluster::Value(const std::string& key) const {
  const auto found = Values_.find(key);
  if (found == Values_.end()) {
    throw std::runtime_error("no " + key + " in " + EnvFile_);
  }
  return found->second;
}

std::string TPgCluster::AdminUrl(const std::string& database) const {
  // The host part of the URL is empty, so the `host` parameter decides where to connect.
  return "postgresql:///" + database + "?host=" + Value("PGHOST") + "&port=" + Value("PGPORT") +
         "&user=" + Value("PGUSER");
}

std::string TPgCluster::DeskUrl(const std::string& database) const {
  return "postgresql://" + Value("DESK_ROLE") + "@127.0.0.1:" + Value("PGPORT") + "/" + database +
         "?passfile=" + Value("DESK_PASSFILE") + "&sslmode=disable";
}

void TPgCluster::Script(const std::string& command) const {
  const std::string line = "'" + ClusterScript + "' " + command + " '" + EnvFile_ + "' >/dev/null";
  if (std::system(line.c_str()) != 0) {
    throw std::runtime_error("pg-cluster.sh " + command + " failed");
  }
}

void TPgCluster::Pause() const {
  Script("pause");
}

void TPgCluster::Resume() const {
  Script("resume");
}

std::vector<std::string> DeskGrants(const std::string& role) {
  return {"GRANT SELECT, INSERT, UPDATE ON T_Room, T_IssueCardRecord, T_Desk TO " + role};
}

TPgTestDatabase::TPgTestDatabase(const TPgCluster& cluster, bool tables,
                                 const std::string& encoding)
    : Cluster_(cluster) {
  static std::atomic<int> created{0};
  // Goes into SQL unquoted, so it keeps to lower-case letters, digits and underscores.
  Name_ = "doorlock_test_" + std::to_string(::getpid()) + "_" + std::to_string(created++);
  {
    TPgConnection admin(Cluster_.AdminUrl("postgres"));
    // PostgreSQL copies template1 by default and refuses another encoding for it; template0 allows
    // one, and the C locale goes with any encoding.
    admin.Exec("CREATE DATABASE " + Name_ +
               (encoding.empty() ? ""
                                 : " ENCODING '" + encoding +
                                       "' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'"));
  }
  if (!tables) {
    return;
  }
  TPgConnection admin(AdminUrl());
  CreateServerSchema(admin);
  // The tables must exist before rights on them can be granted.
  for (const std::string& grant : DeskGrants(Cluster_.DeskRole())) {
    admin.Exec(grant);
  }
}

TPgTestDatabase::~TPgTestDatabase() {
  try {
    TPgConnection admin(Cluster_.AdminUrl("postgres"));
    // A database cannot be dropped from a connection to itself, hence "postgres" above. FORCE ends
    // sessions still open on it, which would otherwise make the drop fail.
    admin.Exec("DROP DATABASE IF EXISTS " + Name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
    // The cluster goes at the end of the run, and this database with it.
  }
}

std::vector<std::vector<std::string>> TPgTestDatabase::Query(const std::string& sql) const {
  TPgConnection admin(AdminUrl());
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : admin.Exec(sql).Rows) {
    auto& line = rows.emplace_back();
    for (const auto& value : row) {
      line.push_back(value.value_or("<NULL>"));
    }
  }
  return rows;
}
