#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

// A PostgreSQL cluster the tests start themselves (tests/support/pg-cluster.sh): the one ctest
// starts for a whole suite run, or a private one that a test may stop and start again.
class TPgCluster {
 public:
  // The cluster ctest started before the suite. Throws, saying so, when there is none: a suite
  // that needs a server fails rather than skipping.
  static const TPgCluster& Shared();
  // A cluster of the caller's own, stopped and removed when it goes.
  static std::unique_ptr<TPgCluster> StartPrivate();

  ~TPgCluster();
  TPgCluster(const TPgCluster&) = delete;
  TPgCluster& operator=(const TPgCluster&) = delete;

  // The superuser over the cluster's private socket, without a password.
  std::string AdminUrl(const std::string& database) const;
  // The desk role over TCP on 127.0.0.1, its password in the cluster's password file.
  std::string DeskUrl(const std::string& database) const;
  std::string Port() const { return Value("PGPORT"); }
  std::string DeskRole() const { return Value("DESK_ROLE"); }
  std::string Value(const std::string& key) const;

  // A private cluster only: the server stopped (its data kept), and started again.
  void Pause() const;
  void Resume() const;

 private:
  TPgCluster(std::string envFile, bool owned);
  void Script(const std::string& command) const;

  std::string EnvFile_;
  bool Owned_;
  std::map<std::string, std::string> Values_;
};

// A database of its own for one test, in a cluster: with `tables`, the program's tables made by the
// schema code and the desk role granted what a desk needs (docs/OPERATIONS.md). Dropped at the end.
class TPgTestDatabase {
 public:
  // `encoding`: the database's own, when not the cluster's UTF-8.
  explicit TPgTestDatabase(const TPgCluster& cluster = TPgCluster::Shared(), bool tables = true,
                           const std::string& encoding = "");
  ~TPgTestDatabase();
  TPgTestDatabase(const TPgTestDatabase&) = delete;
  TPgTestDatabase& operator=(const TPgTestDatabase&) = delete;

  const std::string& Name() const { return Name_; }
  std::string DeskUrl() const { return Cluster_.DeskUrl(Name_); }
  std::string AdminUrl() const { return Cluster_.AdminUrl(Name_); }

  // Every row of `sql`, as the superuser, each value as text ("<NULL>" for NULL).
  std::vector<std::vector<std::string>> Query(const std::string& sql) const;

 private:
  const TPgCluster& Cluster_;
  std::string Name_;
};

// The statements docs/OPERATIONS.md gives for a desk's role: read, add and update rows, nothing
// more.
std::vector<std::string> DeskGrants(const std::string& role);
