// `zuvi config`: the settings in force and any error, from the running service when it answers,
// else read from config.toml the way the service would read it.
#include <cerrno>
#include <memory>
#include <ostream>

#include "app/cli/cli.h"
#include "app/cli/profile.h"
#include "base/fs.h"
#include "internal/localapi/localapi.h"
#include "internal/localconfig/parse.h"
#include "internal/localconfig/toml_writer.h"
#include "platform/unix_socket.h"

namespace zuvi::cli {

namespace {

// The socket of a service of this profile, or empty when none can be running (no ZUVI_SOCK and
// no profile directory): asking must not create the profile.
std::string SocketPath(const localpaths::Environment& env) {
  if (env.env(localpaths::kSocketEnv).empty() && !ProfileExists(env)) return "";
  auto socket = localpaths::Socket(env);
  return socket ? *socket : "";
}

// Prints the state; the exit code tells whether the configuration has an error.
int Print(std::string_view program, Io& io, const config::State& s, std::string_view from) {
  std::ostream& out = *io.out;
  out << "Configuration: " << s.path << "\n";
  out << "Read from: " << from << "\n";
  if (!s.revision.empty()) out << "Revision: " << s.revision << "\n";
  for (const std::string& w : s.deprecation_warnings) out << "Warning: " << w << "\n";
  if (!s.restart_required.empty()) {
    out << "Restart required for:";
    for (const std::string& k : s.restart_required) out << " " << k;
    out << "\n";
  }
  if (!s.apply_error.empty()) out << "Apply error: " << s.apply_error << "\n";
  config::Config shown = s.config;
  // The relay access key never leaves the service or this tool.
  shown.sync.relay.access_key.clear();
  if (s.config.sync.relay.access_key_set) {
    out << "Relay access key: set (not shown)\n";
  }
  auto text = config::EncodeToml(shown);
  if (!text) return Fail(program, io, text.error());
  out << "\n" << *text;
  if (!s.error.empty()) {
    *io.err << program << ": the configuration has an error (the settings above stay in force "
            << "until it is fixed): " << s.error << "\n";
    return kExitFailure;
  }
  return kExitOK;
}

int FromFile(std::string_view program, Io& io) {
  auto dir = localpaths::ResolveDir(io.env);
  if (!dir) return Fail(program, io, dir.error());
  const std::string path = ConfigPath(*dir);
  config::State s;
  s.path = path;
  auto bytes = base::ReadFile(path, kMaxConfigFileBytes);
  if (!bytes) {
    if (!bytes.error().Is(base::kErrNotExist)) return Fail(program, io, bytes.error());
    // A note, not a setting: the settings shown stay a valid configuration file.
    *io.err << "No configuration file; the built-in defaults apply (`" << program
            << " init` writes a commented one).\n";
    return Print(program, io, s, "built-in defaults (the service is not running)");
  }
  auto parsed = config::ParseWithMeta(*bytes);
  if (!parsed) {
    *io.out << "Configuration: " << path << "\n"
            << "Read from: config.toml (the service is not running)\n";
    *io.err << program << ": the configuration has an error: " << parsed.error().message() << "\n";
    return kExitFailure;
  }
  s.config = std::move(parsed->config);
  s.config.sync.relay.access_key_set = !s.config.sync.relay.access_key.empty();
  s.deprecation_warnings = std::move(parsed->warnings);
  return Print(program, io, s, "config.toml (the service is not running)");
}

// A wait as the user reads it: "5 s", "250 ms".
std::string Seconds(int64_t ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Why the service at socket, which the client could not ask (err), is out of reach; empty when
// no service runs there (no socket file, or nobody listening), so that config.toml is what
// applies. A socket the user may not open can belong to a running service of another user.
std::string UnreachableService(const std::string& socket, const base::Error& err,
                               int64_t timeout_ms) {
  if (err.Is(base::kDeadlineExceeded)) {
    return "the service at " + socket + " accepted the connection but did not answer within " +
           Seconds(timeout_ms) + "; if it keeps not answering, quit the program and start it again";
  }
  if (!err.Is(api::kErrServiceNotRunning)) {
    return "cannot read the configuration from the service: " + err.message();
  }
  // The client's dial failure does not say why; dialling again does.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), timeout_ms);
  base::Result<std::unique_ptr<platform::UnixConn>> conn = platform::UnixConn::Dial(ctx, socket);
  cancel();
  if (conn) {
    (*conn)->Close();
    return "the service at " + socket + " cannot be asked (" + err.message() +
           "); run the command again";
  }
  const int errnum = base::ErrnoOf(conn.error());
  if (errnum == EACCES || errnum == EPERM) {
    return "the service's socket " + socket +
           " cannot be opened (permission denied): a service may be running there as another "
           "user. Run this as the user the service runs as, or point ZUVI_HOME (or ZUVI_SOCK) at "
           "a profile of your own";
  }
  if (errnum == ENOENT || errnum == ECONNREFUSED) return "";
  return "the service's socket " + socket + " cannot be opened: " + conn.error().message();
}

}  // namespace

int Config(std::string_view program, Io& io) {
  const std::string socket = SocketPath(io.env);
  if (socket.empty()) return FromFile(program, io);
  api::Client client(socket);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), io.service_timeout_ms);
  api::Reply<api::ConfigState> reply = client.Config(ctx);
  cancel();
  if (!reply) {
    const std::string why = UnreachableService(socket, reply.error(), io.service_timeout_ms);
    if (why.empty()) return FromFile(program, io);
    return Fail(program, io, why + "; the settings in force cannot be read");
  }
  return Print(program, io, reply.value, "the running service");
}

}  // namespace zuvi::cli
