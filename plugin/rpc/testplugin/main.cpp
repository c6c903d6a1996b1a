// A plugin executable for tests: speaks the plugin protocol on its standard input and output and
// behaves as its scenario file says.
//
// Scenario (JSON): {"spec": <wire Spec>, "limits": <the most it accepts>, "tags": [...],
//                   "action": {...}, "backend": {...}}
//   - the handshake answers with spec and the field-wise minimum of the offer and limits;
//   - plugin.init, plugin.start and plugin.close answer {};
//   - plugin.process answers a Patch carrying the request's generation and "tags";
//   - plugin.run_action, with "action" {"effect", "notice", "url", "upper", "read_parts",
//     "export"}: "notify" answers the notice, "open_url" the URL, "export_file" the export request
//     "export" ({"part_index", "suggested_name", "mime"}), and commit_text reads the item's text
//     and sends it back (in upper case when "upper"; with "read_parts" the byte count of every
//     part it pulled) as its "action_text" stream;
//   - backend.submit, with "backend" {"queued", "states", "echo"}: reads every part, registers
//     every target, answers queued, then reports each of "states" for each target in order; with
//     "echo" it also hands the parts back through backend.receive on channel "echo";
//   - "process" {"patch", "notify", "hang"}: plugin.process answers "patch" (an rpc Patch; the
//     request's generation unless "wrong_generation") instead of "tags", sends each "notify"
//     message as host.notify first, or with "hang" never answers and ignores the cancel;
//   - "life" {"crash_once", "crash_while", "fail_start", "fail_start_once", "ignore_close",
//     "notify_on_start", "grandchild_file", "dump_file"}: exit shortly after plugin.start (once,
//     marked by the crash_once file, or while the crash_while file exists), refuse plugin.start
//     (always, or once, marked by the fail_start_once file), never answer
//     plugin.close and outlive the connection, call host.notify while starting, start a grandchild
//     at plugin.init and write its PID to a file, write argv, working directory and environment to
//     a file;
//   - "backend" also {"register_unqueued", "exit_in_submit"};
//   - "peer" {"refuse", "wrong_revision", "wrong_once", "log_file", "parts"}: backend.bind and
//     backend.apply_state (refusing the listed revisions with conflict, answering another
//     revision when asked), each logged as a line; backend.pairing_address answers
//     "addr-<purpose>"; backend.connect is a command channel: address "receive:<order>" admits a
//     clip of "parts" and delivers them in that order, and answers a peer ID that lists the
//     outcome of each step; address "identity" runs each identity, peer-event and introduction
//     request once and answers their outcomes the same way;
//   - plugin.on_event writes each event as a line of the peer log file;
//   - "enrich" and "send" (exchanges.h): plugin.enrich and backend.send;
//   - "pair" {"name"}: backend.pair_channel joins with the first code it is given (the channel
//     reported as "name"); while that pairing is held another code answers conflict and a call
//     without a code resumes it (invalid_state before any pairing); backend.leave_channel answers
//     {} and keeps the pairing;
//   - any other method is answered unsupported.
// The process exits when the host closes the connection.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/json.h"
#include "platform/forked_child.h"
#include "platform/proc_control.h"
#include "platform/process.h"
#include "plugin/plugin_json.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/handshake.h"
#include "plugin/rpc/messages_backend.h"
#include "plugin/rpc/messages_peer.h"
#include "plugin/rpc/messages_plugin.h"
#include "plugin/rpc/messages_transfer.h"
#include "plugin/rpc/pipe_stream.h"
#include "plugin/rpc/testplugin/exchanges.h"

namespace {

using namespace zuvi;

struct ActionScenario {
  std::string effect;
  std::string notice;
  std::string url;
  bool upper = false;
  bool read_parts = false;
  std::optional<plugin::rpc::ActionExportFile> export_file;  // key "export"
};

struct BackendScenario {
  bool queued = true;
  std::vector<std::string> states;
  bool echo = false;
  bool register_unqueued = false;
  bool exit_in_submit = false;
};

struct ProcessScenario {
  std::optional<plugin::rpc::Patch> patch;
  bool wrong_generation = false;
  std::vector<std::string> notify;
  bool hang = false;
};

struct LifeScenario {
  std::string crash_once;
  std::string crash_while;
  bool fail_start = false;
  std::string fail_start_once;
  bool ignore_close = false;
  std::string notify_on_start;
  std::string grandchild_file;
  std::string dump_file;
};

struct PeerScenario {
  std::vector<int64_t> refuse;
  bool wrong_revision = false;
  std::string wrong_once;  // answers another revision the first time (marked by this file)
  std::string log_file;
  std::vector<std::string> parts;
};

struct PairScenario {
  std::string name;
};

struct Scenario {
  plugin::Spec spec;
  plugin::rpc::Limits limits = plugin::rpc::kDefaultLimits;
  std::vector<std::string> tags;
  ActionScenario action;
  BackendScenario backend;
  ProcessScenario process;
  LifeScenario life;
  PeerScenario peer;
  testplugin::EnrichScenario enrich;
  testplugin::SendScenario send;
  std::optional<PairScenario> pair;
};

struct DumpRecord {
  std::vector<std::string> argv;
  std::string cwd;
  std::vector<std::string> env;
};

struct ProcessParams {
  plugin::rpc::U64 generation;
};

struct PatchReply {
  plugin::rpc::U64 generation;
  std::vector<std::string> tags;
};

}  // namespace

namespace zuvi::base::json {
template <>
struct Fields<ActionScenario> {
  using A = ActionScenario;
  static constexpr auto kList = FieldList{Field("effect", &A::effect),
                                          Field("notice", &A::notice),
                                          Field("url", &A::url),
                                          Field("upper", &A::upper),
                                          Field("read_parts", &A::read_parts),
                                          Field("export", &A::export_file, kOmitEmpty)};
};
template <>
struct Fields<BackendScenario> {
  using B = BackendScenario;
  static constexpr auto kList =
      FieldList{Field("queued", &B::queued), Field("states", &B::states), Field("echo", &B::echo),
                Field("register_unqueued", &B::register_unqueued),
                Field("exit_in_submit", &B::exit_in_submit)};
};
template <>
struct Fields<ProcessScenario> {
  using P = ProcessScenario;
  static constexpr auto kList =
      FieldList{Field("patch", &P::patch), Field("wrong_generation", &P::wrong_generation),
                Field("notify", &P::notify), Field("hang", &P::hang)};
};
template <>
struct Fields<LifeScenario> {
  using L = LifeScenario;
  static constexpr auto kList = FieldList{
      Field("crash_once", &L::crash_once),           Field("crash_while", &L::crash_while),
      Field("fail_start", &L::fail_start),           Field("fail_start_once", &L::fail_start_once),
      Field("ignore_close", &L::ignore_close),       Field("notify_on_start", &L::notify_on_start),
      Field("grandchild_file", &L::grandchild_file), Field("dump_file", &L::dump_file)};
};
template <>
struct Fields<PeerScenario> {
  using P = PeerScenario;
  static constexpr auto kList =
      FieldList{Field("refuse", &P::refuse), Field("wrong_revision", &P::wrong_revision),
                Field("wrong_once", &P::wrong_once), Field("log_file", &P::log_file),
                Field("parts", &P::parts)};
};
template <>
struct Fields<PairScenario> {
  static constexpr auto kList = FieldList{Field("name", &PairScenario::name)};
};
template <>
struct Fields<DumpRecord> {
  using D = DumpRecord;
  static constexpr auto kList =
      FieldList{Field("argv", &D::argv), Field("cwd", &D::cwd), Field("env", &D::env)};
};
template <>
struct Fields<Scenario> {
  static constexpr auto kList =
      FieldList{Field("spec", &Scenario::spec),       Field("limits", &Scenario::limits),
                Field("tags", &Scenario::tags),       Field("action", &Scenario::action),
                Field("backend", &Scenario::backend), Field("process", &Scenario::process),
                Field("life", &Scenario::life),       Field("peer", &Scenario::peer),
                Field("enrich", &Scenario::enrich),   Field("send", &Scenario::send),
                Field("pair", &Scenario::pair)};
};
template <>
struct Fields<ProcessParams> {
  static constexpr auto kList = FieldList{Field("generation", &ProcessParams::generation)};
};
template <>
struct Fields<PatchReply> {
  static constexpr auto kList =
      FieldList{Field("generation", &PatchReply::generation), Field("tags", &PatchReply::tags)};
};
}  // namespace zuvi::base::json

namespace zuvi::testplugin {

base::Error Code(std::string_view code) { return plugin::rpc::MakeError(code); }

std::string CodeText(const base::Status& st) {
  if (st) return "ok";
  std::string code(plugin::rpc::CodeOf(st.error()));
  return code.empty() ? "error" : code;
}

void AppendLine(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  base::Result<base::File> f = base::File::Open(
      path, base::OpenMode::kWrite | base::OpenMode::kCreate | base::OpenMode::kAppend);
  if (f) (void)f->WriteString(line + "\n");
}

base::Result<std::string> ReadStream(const base::Context& ctx, const plugin::rpc::Call& call,
                                     const plugin::rpc::StreamDesc& desc) {
  if (desc.stream_id.value == 0) return std::string();
  ZUVI_ASSIGN_OR_RETURN(plugin::rpc::RecvStream s,
                        call.conn->Expect(ctx, call.id, desc, desc.size.value));
  return base::ReadAll(s, static_cast<size_t>(desc.size.value));
}

}  // namespace zuvi::testplugin

namespace {

using plugin::rpc::Call;
using plugin::rpc::Reply;
using testplugin::AppendLine;
using testplugin::CallHost;
using testplugin::Code;
using testplugin::CodeText;
using testplugin::ReadStream;

// Creates the marker file at path; true only for the one call that created it.
bool MarkFirstTime(const std::string& path) {
  return static_cast<bool>(
      base::File::Open(path, base::OpenMode::kWrite | base::OpenMode::kExclusive));
}

Reply RunAction(const base::Context& ctx, const Call& call, const ActionScenario& sc) {
  plugin::rpc::ActionRun run;
  if (!plugin::rpc::DecodeValue(call.params, run) || !plugin::rpc::Validate(run)) {
    return base::Err(Code(plugin::rpc::kCodeInvalidArgument));
  }
  plugin::rpc::ActionResult result;
  result.generation = run.generation;
  result.effect = sc.effect;
  if (sc.effect == "notify") {
    result.notice = sc.notice;
    return plugin::rpc::ReplyWith(result);
  }
  if (sc.effect == "open_url") {
    result.url = sc.url;
    return plugin::rpc::ReplyWith(result);
  }
  if (sc.effect == "export_file") {
    result.export_file = sc.export_file;
    return plugin::rpc::ReplyWith(result);
  }
  std::string text;
  if (run.item.text) {
    ZUVI_ASSIGN_OR_RETURN(text, ReadStream(ctx, call, *run.item.text));
  }
  if (sc.read_parts) {
    // Pulls every part and answers the number of bytes read.
    uint64_t total = 0;
    for (size_t i = 0; i < run.parts.size(); ++i) {
      plugin::rpc::StreamDesc desc;
      ZUVI_RETURN_IF_ERROR(CallHost(ctx, *call.conn, "action.open_part", call.id,
                                    plugin::rpc::OpenActionPart{static_cast<int64_t>(i)}, &desc));
      ZUVI_ASSIGN_OR_RETURN(uint64_t n, testplugin::Drain(ctx, call, desc));
      total += n;
    }
    text = std::to_string(total);
  }
  if (sc.upper) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  ZUVI_ASSIGN_OR_RETURN(plugin::rpc::SendStream out,
                        call.conn->NewSend(ctx, call.id, "action_text", text.size()));
  ZUVI_RETURN_IF_ERROR(CallHost(ctx, *call.conn, "stream.open", call.id, out.desc()));
  ZUVI_RETURN_IF_ERROR(out.Write(base::AsBytes(text)).second);
  ZUVI_RETURN_IF_ERROR(out.Close());
  result.text = out.desc();
  return plugin::rpc::ReplyWith(result);
}

// The code of the pairing this process holds; empty before the first.
std::mutex g_pair_mu;
std::string g_paired;

Reply PairChannel(const Call& call, const PairScenario& sc) {
  plugin::rpc::ChannelPair req;
  if (!plugin::rpc::DecodeValue(call.params, req)) {
    return base::Err(Code(plugin::rpc::kCodeInvalidArgument));
  }
  std::lock_guard<std::mutex> lock(g_pair_mu);
  if (req.code.empty()) {
    if (g_paired.empty()) return base::Err(Code(plugin::rpc::kCodeInvalidState));
  } else if (!g_paired.empty()) {
    return base::Err(Code(plugin::rpc::kCodeConflict));
  } else {
    g_paired = req.code;
  }
  const std::string context = "space-" + g_paired;
  return plugin::rpc::ReplyWith(plugin::rpc::ChannelPairResult{
      std::vector<uint8_t>(context.begin(), context.end()), sc.name});
}

// Work left after an answer (reports, echoes); joined before the process exits.
std::mutex g_tasks_mu;
std::vector<std::thread> g_tasks;

Reply Submit(const base::Context& ctx, const Call& call, const BackendScenario& sc) {
  plugin::rpc::Submit submit;
  if (!plugin::rpc::DecodeValue(call.params, submit) || !plugin::rpc::Validate(submit)) {
    return base::Err(Code(plugin::rpc::kCodeInvalidArgument));
  }
  std::vector<std::pair<std::string, std::string>> parts;
  for (const plugin::rpc::SubmitPart& p : submit.parts) {
    ZUVI_ASSIGN_OR_RETURN(std::string data, ReadStream(ctx, call, p.stream));
    parts.emplace_back(p.mime, std::move(data));
  }
  if (!sc.queued && !sc.register_unqueued) {
    return plugin::rpc::ReplyWith(plugin::rpc::SubmitResult{false});
  }
  ZUVI_RETURN_IF_ERROR(CallHost(ctx, *call.conn, "backend.register", call.id,
                                plugin::rpc::Register{submit.transfer_id, submit.targets}));
  if (sc.exit_in_submit) std::_Exit(3);
  if (sc.register_unqueued) return plugin::rpc::ReplyWith(plugin::rpc::SubmitResult{false});
  std::shared_ptr<plugin::rpc::Conn> conn = call.conn->shared_from_this();
  std::lock_guard<std::mutex> lock(g_tasks_mu);
  g_tasks.emplace_back([conn, submit, parts = std::move(parts), sc] {
    const base::Context bg = conn->context();
    // A step that fails ends the task and says why: the test waiting for what follows would
    // otherwise learn nothing.
    for (const std::string& state : sc.states) {
      for (const std::string& target : submit.targets) {
        base::Status reported = CallHost(bg, *conn, "backend.report", 0,
                                         plugin::rpc::Report{submit.transfer_id, target, state});
        if (!reported) {
          std::fprintf(stderr, "testplugin: backend.report %s %s: %s\n", target.c_str(),
                       state.c_str(), reported.error().message().c_str());
          return;
        }
      }
    }
    if (!sc.echo) return;
    std::vector<plugin::rpc::SendStream> streams;
    plugin::rpc::CallOptions o;
    o.method = "backend.receive";
    o.build = [&](uint64_t id) -> base::Result<base::json::Raw> {
      plugin::rpc::Receive rec;
      rec.channel_id = "echo";
      rec.transfer = submit.transfer_id;
      rec.view = "echo";
      for (const auto& [mime, data] : parts) {
        ZUVI_ASSIGN_OR_RETURN(plugin::rpc::SendStream s,
                              conn->NewSend(bg, id, "receive_part", data.size()));
        rec.parts.push_back(plugin::rpc::ReceivePart{mime, s.desc()});
        streams.push_back(std::move(s));
      }
      ZUVI_ASSIGN_OR_RETURN(std::string text, plugin::rpc::Encode(rec));
      return base::json::Raw{std::move(text)};
    };
    std::thread writer;
    o.sent = [&](uint64_t) {
      writer = std::thread([&] {
        for (size_t i = 0; i < streams.size(); ++i) {
          base::Status written = streams[i].Write(base::AsBytes(parts[i].second)).second;
          if (written) written = streams[i].Close();
          if (!written) {
            std::fprintf(stderr, "testplugin: echo part %zu: %s\n", i,
                         written.error().message().c_str());
            return;
          }
        }
      });
    };
    base::Status echoed = conn->Call(bg, nullptr, std::move(o)).status;
    if (writer.joinable()) writer.join();
    // The host may close the connection as soon as it has taken the echo, before the answer.
    if (!echoed && !conn->Failed()) {
      std::fprintf(stderr, "testplugin: backend.receive: %s\n", echoed.error().message().c_str());
    }
  });
  return plugin::rpc::ReplyWith(plugin::rpc::SubmitResult{true});
}

// ---- lifecycle ----

// Ends the process a moment after the current answer went out.
void ExitSoon(int code) {
  std::thread([code] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::_Exit(code);
  }).detach();
}

std::vector<std::string> g_argv;

Reply Init(const LifeScenario& sc) {
  if (!sc.dump_file.empty()) {
    DumpRecord d;
    d.argv = g_argv;
    d.cwd = std::filesystem::current_path().string();
    d.env = platform::Environ();
    base::Result<std::string> text = base::json::Marshal(d);
    if (text) AppendLine(sc.dump_file, *text);
  }
  if (!sc.grandchild_file.empty()) {
    // A copy of this process that waits to be killed. It stays in this process's group and
    // keeps the protocol pipes open, as anything a plugin starts would, and it is never waited
    // for or killed from here: ending it is the host's job.
    base::Result<std::unique_ptr<platform::ForkedChild>> child =
        platform::ForkedChild::Start([](platform::ChildLink& link) -> int { link.Hold(); });
    if (!child) return base::Err(Code(plugin::rpc::kCodeInternal));
    AppendLine(sc.grandchild_file, std::to_string((*child)->pid()));
    (void)child->release();
  }
  return plugin::rpc::ReplyWith(plugin::rpc::Empty{});
}

Reply Start(const base::Context& ctx, const Call& call, const LifeScenario& sc) {
  if (sc.fail_start) return base::Err(Code(plugin::rpc::kCodeInternal));
  if (!sc.fail_start_once.empty() && MarkFirstTime(sc.fail_start_once)) {
    return base::Err(Code(plugin::rpc::kCodeInternal));
  }
  if (!sc.notify_on_start.empty()) {
    ZUVI_RETURN_IF_ERROR(
        CallHost(ctx, *call.conn, "host.notify", call.id, plugin::rpc::Notify{sc.notify_on_start}));
  }
  if (!sc.crash_while.empty() && base::Stat(sc.crash_while)) ExitSoon(0);
  if (!sc.crash_once.empty() && MarkFirstTime(sc.crash_once)) ExitSoon(1);
  return plugin::rpc::ReplyWith(plugin::rpc::Empty{});
}

Reply Process(const base::Context& ctx, const Call& call, const Scenario& sc) {
  ProcessParams p;
  // The test plugin reads only the generation; the host's validators cover the rest.
  if (!base::json::Decode(call.params, p))
    return base::Err(Code(plugin::rpc::kCodeInvalidArgument));
  for (const std::string& m : sc.process.notify) {
    ZUVI_RETURN_IF_ERROR(CallHost(ctx, *call.conn, "host.notify", call.id, plugin::rpc::Notify{m}));
  }
  if (sc.process.hang) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  const uint64_t generation = p.generation.value + (sc.process.wrong_generation ? 1 : 0);
  if (sc.process.patch) {
    plugin::rpc::Patch patch = *sc.process.patch;
    patch.generation.value = generation;
    return plugin::rpc::ReplyWith(patch);
  }
  return plugin::rpc::ReplyWith(PatchReply{plugin::rpc::U64{generation}, sc.tags});
}

// ---- peer transport ----

Reply ApplyState(const base::Context& ctx, const Call& call, const PeerScenario& sc) {
  plugin::rpc::ApplyState req;
  if (!plugin::rpc::DecodeValue(call.params, req)) {
    return base::Err(Code(plugin::rpc::kCodeInvalidArgument));
  }
  ZUVI_ASSIGN_OR_RETURN(std::string text, ReadStream(ctx, call, req.snapshot));
  base::Result<plugin::rpc::SyncState> state =
      base::json::Unmarshal<plugin::rpc::SyncState>(text, base::json::kStrict);
  if (!state || state->revision.value != req.revision.value) {
    return base::Err(Code(plugin::rpc::kCodeInvalidArgument));
  }
  const int64_t rev = static_cast<int64_t>(req.revision.value);
  const size_t peers = state->peers ? state->peers->size() : 0;
  if (std::find(sc.refuse.begin(), sc.refuse.end(), rev) != sc.refuse.end()) {
    AppendLine(sc.log_file, "refused " + std::to_string(rev));
    return base::Err(Code(plugin::rpc::kCodeConflict));
  }
  AppendLine(sc.log_file, "state " + std::to_string(rev) + " peers " + std::to_string(peers));
  plugin::rpc::Revision answer{req.revision};
  if (sc.wrong_revision || (!sc.wrong_once.empty() && MarkFirstTime(sc.wrong_once))) {
    answer.revision.value += 1;
  }
  return plugin::rpc::ReplyWith(answer);
}

// Admits a clip of sc.parts and delivers its parts in the given order.
std::string RunReceive(const base::Context& ctx, plugin::rpc::Conn& conn, const PeerScenario& sc,
                       std::string_view order) {
  plugin::rpc::ReceiveOpen open;
  open.connection_id = "conn-1";
  open.session_token = std::string(64, 'a');
  open.clip.wire_id = "wire-1";
  open.clip.origin = "origin-1";
  open.clip.at_ms.value = 1;
  open.clip.hash = std::string(64, 'b');
  for (size_t i = 0; i < sc.parts.size(); ++i) {
    open.clip.parts.push_back(plugin::rpc::ClipPart{static_cast<int64_t>(i), "representation",
                                                    "text/plain", "",
                                                    plugin::rpc::U64{sc.parts[i].size()}});
  }
  plugin::rpc::ReceiveGrant grant;
  plugin::rpc::CallOptions o;
  o.method = "sync_host.receive_open";
  base::Result<std::string> params = plugin::rpc::Encode(open);
  if (!params) return "encode";
  o.params = base::json::Raw{std::move(*params)};
  base::Status st = conn.Call(ctx, &grant, std::move(o)).status;
  if (!st) return "open." + CodeText(st);
  if (grant.decision != "accept" || !grant.receive_id) return "discard";
  const std::string receive_id = *grant.receive_id;

  std::vector<std::string> results;
  std::mutex results_mu;
  std::thread parts;
  plugin::rpc::PeerReceiveResult outcome;
  plugin::rpc::CallOptions r;
  r.method = "sync_host.receive";
  r.params = base::json::Raw{*plugin::rpc::Encode(plugin::rpc::PeerReceive{receive_id})};
  r.sent = [&](uint64_t root) {
    parts = std::thread([&, root] {
      for (char c : order) {
        const size_t index = static_cast<size_t>(c - '0');
        const std::string data = index < sc.parts.size() ? sc.parts[index] : std::string();
        plugin::rpc::SendStream stream;
        plugin::rpc::CallOptions po;
        po.method = "sync_host.receive_part";
        po.parent = root;
        po.build = [&](uint64_t) -> base::Result<base::json::Raw> {
          plugin::rpc::PeerReceivePart part{receive_id, static_cast<int64_t>(index), {}};
          if (!data.empty()) {
            ZUVI_ASSIGN_OR_RETURN(stream, conn.NewSend(ctx, root, "receive_part", data.size()));
            part.stream = stream.desc();
          } else {
            part.stream.purpose = "receive_part";
          }
          ZUVI_ASSIGN_OR_RETURN(std::string text, plugin::rpc::Encode(part));
          return base::json::Raw{std::move(text)};
        };
        base::Status pst = conn.Call(ctx, nullptr, std::move(po)).status;
        AppendLine(sc.log_file, "part " + std::to_string(index) + " " + CodeText(pst));
        // The data follows only once the host took the stream; a refused one is never written.
        if (pst && !data.empty() && stream.Write(base::AsBytes(data)).second) (void)stream.Close();
        std::lock_guard<std::mutex> lock(results_mu);
        results.push_back(CodeText(pst));
      }
    });
  };
  st = conn.Call(ctx, &outcome, std::move(r)).status;
  if (parts.joinable()) parts.join();
  std::string out = st ? outcome.outcome : "receive." + CodeText(st);
  for (const std::string& res : results) out += "." + res;
  return out;
}

Reply Connect(const base::Context& ctx, const Call& call, const PeerScenario& sc) {
  plugin::rpc::Connect req;
  if (!plugin::rpc::DecodeValue(call.params, req)) {
    return base::Err(Code(plugin::rpc::kCodeInvalidArgument));
  }
  plugin::rpc::ConnectResult result;
  if (req.address.starts_with("receive:")) {
    result.peer_id = RunReceive(ctx, *call.conn, sc, std::string_view(req.address).substr(8));
  } else if (req.address == "identity") {
    result.peer_id = testplugin::RunIdentity(ctx, *call.conn, sc.log_file);
  } else {
    result.peer_id = req.expected_peer_id.empty() ? "peer-1" : req.expected_peer_id;
  }
  return plugin::rpc::ReplyWith(result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCENARIO.json\n", argv[0]);
    return 2;
  }
  g_argv.assign(argv, argv + argc);
  FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "testplugin: cannot open %s\n", argv[1]);
    return 2;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  base::Result<Scenario> scenario = base::json::Unmarshal<Scenario>(text, base::json::kStrict);
  if (!scenario) {
    std::fprintf(stderr, "testplugin: bad scenario: %s\n", scenario.error().message().c_str());
    return 2;
  }

  auto stream = std::make_shared<plugin::rpc::PipeStream>(
      std::make_shared<platform::PipeReader>(0), std::make_shared<platform::PipeWriter>(1));
  base::Result<plugin::rpc::Limits> limits =
      plugin::rpc::PluginHandshake(*stream, scenario->spec, scenario->limits);
  if (!limits) {
    std::fprintf(stderr, "testplugin: handshake: %s\n", limits.error().message().c_str());
    return 1;
  }
  const Scenario sc = *scenario;
  plugin::rpc::Options opts;
  opts.role = plugin::rpc::Role::kPlugin;
  opts.limits = *limits;
  opts.handler = [&sc](const base::Context& ctx,
                       const plugin::rpc::Call& call) -> plugin::rpc::Reply {
    const std::string& m = call.method;
    if (m == "plugin.init") return Init(sc.life);
    if (m == "plugin.start") return Start(ctx, call, sc.life);
    if (m == "plugin.close") {
      if (sc.life.ignore_close) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }
      return plugin::rpc::ReplyWith(plugin::rpc::Empty{});
    }
    if (m == "plugin.process") return Process(ctx, call, sc);
    if (m == "plugin.run_action") return RunAction(ctx, call, sc.action);
    if (m == "plugin.on_event") {
      plugin::rpc::Event ev;
      if (!plugin::rpc::DecodeValue(call.params, ev)) return base::Err(Code("invalid_argument"));
      AppendLine(sc.peer.log_file,
                 "event " + ev.kind + " " + ev.item_id + " " + std::to_string(ev.at_ms.value));
      return plugin::rpc::ReplyWith(plugin::rpc::Empty{});
    }
    if (m == "plugin.enrich") return testplugin::Enrich(ctx, call, sc.enrich);
    if (m == "backend.submit") return Submit(ctx, call, sc.backend);
    if (m == "backend.send") return testplugin::Send(ctx, call, sc.send, sc.peer.log_file);
    if (m == "backend.bind") {
      AppendLine(sc.peer.log_file, "bind");
      return plugin::rpc::ReplyWith(plugin::rpc::Empty{});
    }
    if (m == "backend.apply_state") return ApplyState(ctx, call, sc.peer);
    if (m == "backend.connect") return Connect(ctx, call, sc.peer);
    if (sc.pair && m == "backend.pair_channel") return PairChannel(call, *sc.pair);
    if (sc.pair && m == "backend.leave_channel") {
      return plugin::rpc::ReplyWith(plugin::rpc::Empty{});
    }
    if (m == "backend.pairing_address") {
      plugin::rpc::PairingAddressRequest req;
      if (!plugin::rpc::DecodeValue(call.params, req)) {
        return base::Err(plugin::rpc::MakeError(plugin::rpc::kCodeInvalidArgument));
      }
      return plugin::rpc::ReplyWith(plugin::rpc::PairingAddress{"addr-" + req.purpose});
    }
    return base::Err(plugin::rpc::MakeError(plugin::rpc::kCodeUnsupported));
  };
  std::shared_ptr<plugin::rpc::Conn> conn = plugin::rpc::Conn::New(stream, std::move(opts));
  (void)conn->WaitDone(base::Context::Background());
  if (sc.life.ignore_close) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::vector<std::thread> tasks;
  {
    std::lock_guard<std::mutex> lock(g_tasks_mu);
    tasks.swap(g_tasks);
  }
  for (std::thread& t : tasks) t.join();
  return 0;
}
