// One launched plugin process: the staged copy (kept while the child runs), the child, its RPC
// connection and the reaper that notices its end.
//
// The reaper (one thread per session) waits for the child, which also ends whatever the child
// left behind in its process group, removes the staging directory, marks the session exited,
// fails the connection and finally hands the session to the owner's exit callback.
//
// Thread safety: Terminate and Kill may be called from any thread, any number of times. The
// owner joins the reaper with Join, never from the exit callback.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "internal/pluginproc/options.h"
#include "internal/pluginproc/staging.h"
#include "platform/output_tail.h"
#include "platform/process.h"
#include "plugin/rpc/conn.h"

namespace zuvi::pluginproc {

class Session : public std::enable_shared_from_this<Session> {
 public:
  ~Session();

  int pid() const { return proc_->pid(); }
  const std::shared_ptr<plugin::rpc::Conn>& conn() const { return conn_; }
  bool Exited() const { return exited_.IsSet(); }
  // Kills the process tree.
  void Kill();
  // Kills the process tree, fails the connection and waits until the session has exited.
  void Terminate();
  // Waits until the process has ended (killing nothing), or ctx ends.
  base::Status WaitExited(const base::Context& ctx);
  // Waits for the reaper thread; not from the exit callback.
  void Join();

  using ExitFn = std::function<void(const std::shared_ptr<Session>&)>;
  // Stages and starts the plugin and runs the host handshake; the session's requests go to
  // handler. on_exit is called on the reaper thread once a handshaken session has ended.
  static base::Result<std::shared_ptr<Session>> Launch(const base::Context& ctx, const Spec& spec,
                                                       const Options& opts,
                                                       plugin::rpc::Handler handler,
                                                       ExitFn on_exit);

 private:
  Session() = default;
  void Reap();

  Staged staged_;  // the copy that runs, removed by the reaper once the process has exited
  std::unique_ptr<platform::Process> proc_;
  std::shared_ptr<plugin::rpc::ByteStream> stream_;
  std::shared_ptr<plugin::rpc::Conn> conn_;  // set before the reaper can read it
  ExitFn on_exit_;
  // The child's standard error, read into its last lines until the child and its group end.
  std::unique_ptr<platform::OutputTail> stderr_tail_;
  std::function<void(std::string_view, int, const std::vector<std::string>&)> on_stderr_tail_;
  std::string plugin_id_;
  base::Event exited_;
  base::Event armed_;  // the launch finished, with or without a connection
  std::thread reaper_;
};

// Whether the file system holding dir forbids running programs (mounted noexec).
bool NoExecMount(std::string_view dir);

// The error of a start that failed, naming a temporary directory that forbids running programs;
// noexec is the check of the directory's file system.
base::Error StartFailure(const base::Error& cause, std::string_view staging_dir,
                         const std::function<bool(std::string_view)>& noexec = NoExecMount);

}  // namespace zuvi::pluginproc
