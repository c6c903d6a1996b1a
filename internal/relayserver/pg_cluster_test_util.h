// A private PostgreSQL cluster for the relay's tests: initdb in a temporary folder, the server
// listening on a Unix socket in that folder only (no TCP), stopped when the test process ends.
// initdb refuses to run as root, so under root the cluster belongs to the "postgres" user.
//
//   PgCluster& pg = PgCluster::Shared();
//   ASSERT_TRUE(pg.ok()) << pg.error();
//   std::string conninfo = pg.NewDatabase();   // an empty database of its own
//   pg.Restart();                              // as after a crash or an upgrade
//
// Thread safety: Shared and NewDatabase from the test's main thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/fs.h"
#include "platform/proc_control.h"

namespace zuvi::relay {

class PgCluster {
 public:
  static PgCluster& Shared() {
    static PgCluster cluster;
    return cluster;
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  std::string NewDatabase() {
    const std::string name = "relay" + std::to_string(++databases_);
    if (!Shell(Bin("createdb") + " -h " + socket_dir_ + " -U zuvi " + name)) {
      error_ = "createdb failed";
    }
    return "host=" + socket_dir_ + " user=zuvi dbname=" + name;
  }

  // Stops the server, which ends every connection to it, and starts it again on the same data.
  bool Restart() {
    if (!Shell(AsOwner(Bin("pg_ctl") + " -D " + data_ + " -l " + root_ + "/log -m fast -w restart" +
                       " >/dev/null"))) {
      error_ = "pg_ctl restart failed (see " + root_ + "/log)";
      return false;
    }
    return true;
  }

  // Stops every process of the server (SIGSTOP, the postmaster first, so that it starts no other):
  // a database that hangs without closing a connection. Thaw lets them go on.
  bool Freeze() {
    const std::string postmaster = PostmasterPid();
    if (postmaster.empty() || !Shell("kill -STOP " + postmaster)) return false;
    const std::string children = ChildPids(postmaster);
    return children.empty() || Shell("kill -STOP" + children);
  }
  bool Thaw() {
    const std::string postmaster = PostmasterPid();
    if (postmaster.empty()) return false;
    const std::string children = ChildPids(postmaster);
    return (children.empty() || Shell("kill -CONT" + children)) &&
           Shell("kill -CONT " + postmaster);
  }

  ~PgCluster() {
    if (started_)
      (void)Shell(AsOwner(Bin("pg_ctl") + " -D " + data_ + " -m immediate -w stop >/dev/null"));
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  PgCluster() {
    std::string tmpl = "/tmp/zuvi-pg-XXXXXX";  // short: the socket path has a length limit
    if (::mkdtemp(tmpl.data()) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    root_ = tmpl;
    data_ = root_ + "/data";
    socket_dir_ = root_;
    bin_ = FindBinDir();
    if (bin_.empty()) {
      error_ =
          "no PostgreSQL server programs under /usr/lib/postgresql (scripts/setup installs them)";
      return;
    }
    root_user_ = platform::CurrentUid() == 0;
    if (root_user_ && !Shell("chown postgres " + root_)) {
      error_ = "chown to postgres failed";
      return;
    }
    if (!Shell(AsOwner(Bin("initdb") + " -D " + data_ +
                       " -A trust -U zuvi -E UTF8 --no-sync >/dev/null"))) {
      error_ = "initdb failed";
      return;
    }
    const std::string opts = "-k " + socket_dir_ + " -c listen_addresses= -c fsync=off";
    if (!Shell(AsOwner(Bin("pg_ctl") + " -D " + data_ + " -l " + root_ + "/log -w -o '" + opts +
                       "' start >/dev/null"))) {
      error_ = "pg_ctl start failed (see " + root_ + "/log)";
      return;
    }
    started_ = true;
  }

  static std::string FindBinDir() {
    std::error_code ec;
    std::string best;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
      const std::string bin = e.path().string() + "/bin";
      if (std::filesystem::exists(bin + "/initdb", ec) && bin > best) best = bin;
    }
    return best;
  }

  // The server's process ID, from its pid file; "" when it cannot be read.
  std::string PostmasterPid() const {
    std::ifstream file(data_ + "/postmaster.pid");
    long pid = 0;
    return file >> pid && pid > 0 ? std::to_string(pid) : std::string();
  }
  // " ID ID ..." of pid's children.
  static std::string ChildPids(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/task/" + pid + "/children");
    std::string ids;
    for (long child = 0; file >> child;) ids += " " + std::to_string(child);
    return ids;
  }

  std::string Bin(const std::string& name) const { return bin_ + "/" + name; }
  std::string AsOwner(const std::string& cmd) const {
    return root_user_ ? "runuser -u postgres -- " + cmd : cmd;
  }
  static bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

  std::string root_, data_, socket_dir_, bin_, error_;
  bool root_user_ = false;
  bool started_ = false;
  int databases_ = 0;
};

}  // namespace zuvi::relay
