#include "internal/pluginproc/session.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/fs.h"
#include "platform/mounts.h"
#include "platform/output_tail.h"
#include "plugin/rpc/handshake.h"
#include "plugin/rpc/pipe_stream.h"

namespace zuvi::pluginproc {

bool NoExecMount(std::string_view dir) { return platform::MountedNoExec(dir).value_or(false); }

base::Error StartFailure(const base::Error& cause, std::string_view staging_dir,
                         const std::function<bool(std::string_view)>& noexec) {
  const int errnum = base::ErrnoOf(cause);
  if ((errnum == EACCES || errnum == EPERM) && noexec(staging_dir)) {
    const std::string parent = std::filesystem::path(staging_dir).parent_path().string();
    return base::Error("pluginproc: cannot start the plugin: the temporary directory " + parent +
                       " does not allow running programs (mounted noexec); point TMPDIR at "
                       "another directory");
  }
  return base::Error("pluginproc: cannot start the plugin: " + cause.message());
}

Session::~Session() {
  Kill();
  if (reaper_.joinable()) {
    if (reaper_.get_id() == std::this_thread::get_id())
      reaper_.detach();
    else
      reaper_.join();
  }
}

void Session::Kill() {
  if (proc_) (void)proc_->Kill();
}

void Session::Terminate() {
  Kill();
  if (conn_)
    (void)conn_->Close();
  else if (stream_)
    (void)stream_->Close();
  (void)exited_.Wait(base::Context::Background());
}

base::Status Session::WaitExited(const base::Context& ctx) { return exited_.Wait(ctx); }

void Session::Join() {
  if (reaper_.joinable() && reaper_.get_id() != std::this_thread::get_id()) reaper_.join();
}

namespace {

constexpr int64_t kStderrDrainMs = 1000;

}  // namespace

void Session::Reap() {
  base::Result<int> code = proc_->Wait();
  // The process and its group have ended: nothing runs the copy any more.
  staged_.Remove();
  // Wait ended the child's group, so its standard error ends once drained; a descendant that left
  // the group and keeps it open is not waited for long.
  if (stderr_tail_) {
    const std::vector<std::string> lines = stderr_tail_->Finish(kStderrDrainMs);
    if (on_stderr_tail_ && !lines.empty()) on_stderr_tail_(plugin_id_, code ? *code : -1, lines);
  }
  exited_.Set();
  (void)armed_.Wait(base::Context::Background());
  if (conn_) {
    (void)conn_->Close();
    std::shared_ptr<Session> self = weak_from_this().lock();
    if (self && on_exit_) on_exit_(self);
  } else if (stream_) {
    (void)stream_->Close();
  }
}

base::Result<std::shared_ptr<Session>> Session::Launch(const base::Context& ctx, const Spec& spec,
                                                       const Options& opts,
                                                       plugin::rpc::Handler handler,
                                                       ExitFn on_exit) {
  base::Result<Staged> staged = StageExecutable(spec.path, spec.sha256, spec.expected.id);
  if (!staged) return base::Err(std::move(staged).error());
  std::shared_ptr<Session> s(new Session());
  s->on_exit_ = std::move(on_exit);

  platform::SpawnOptions so;
  so.argv.push_back(staged->path);
  so.argv.insert(so.argv.end(), spec.args.begin(), spec.args.end());
  so.env = BuildEnv("linux", CurrentEnv(), spec.env, spec.dir, TempDir());
  so.dir = spec.dir;
  so.stderr_to_null = true;
  std::optional<platform::Pipe> err_pipe;
  if (opts.on_stderr_tail) {
    if (base::Result<platform::Pipe> p = platform::MakePipe()) {
      err_pipe = std::move(*p);
      so.stderr_fd = err_pipe->writer->fd();
    }
  }
  base::Result<std::unique_ptr<platform::Process>> proc = platform::Spawn(so);
  for (int tries = 0; !proc && base::ErrnoOf(proc.error()) == ETXTBSY && tries < 5; ++tries) {
    // Another thread's fork may briefly hold a descriptor of the copy; try again.
    (void)base::Context::Background().SleepFor(10);
    proc = platform::Spawn(so);
  }
  if (!proc) {
    base::Error err = StartFailure(proc.error(), staged->dir);
    staged->Remove();
    return base::Err(std::move(err));
  }
  s->proc_ = std::move(*proc);
  if (err_pipe) {
    // The child has its own copy; ours goes so that the reader sees the end with the child's.
    (void)err_pipe->writer->Close();
    s->on_stderr_tail_ = opts.on_stderr_tail;
    s->plugin_id_ = spec.expected.id;
    s->stderr_tail_ = std::make_unique<platform::OutputTail>(std::move(err_pipe->reader),
                                                             kStderrTailLines, kStderrLineBytes);
  }
  // The copy stays until the process has exited: a script's interpreter opens it by its name
  // once it runs, and may read it again later. A host that dies meanwhile leaves it to the next
  // start's RemoveStaleStaging.
  s->staged_ = std::move(*staged);
  s->stream_ = std::make_shared<plugin::rpc::PipeStream>(s->proc_->shared_stdout(),
                                                         s->proc_->shared_stdin());
  s->reaper_ = std::thread([raw = s.get()] { raw->Reap(); });

  base::Result<plugin::rpc::Limits> limits = plugin::rpc::HostHandshake(
      ctx, s->stream_, plugin::rpc::kDefaultLimits, spec.expected, opts.start_timeout_ms);
  if (!limits) {
    s->armed_.Set();
    s->Terminate();
    s->Join();
    return base::Err(std::move(limits).error());
  }
  plugin::rpc::Options co;
  co.role = plugin::rpc::Role::kHost;
  co.limits = *limits;
  co.handler = std::move(handler);
  co.cancel_grace_ms = opts.cancel_grace_ms;
  std::weak_ptr<Session> weak = s;
  co.on_stuck = [weak] {
    if (auto locked = weak.lock()) locked->Kill();
  };
  s->conn_ = plugin::rpc::Conn::New(s->stream_, std::move(co));
  s->armed_.Set();
  return s;
}

}  // namespace zuvi::pluginproc
