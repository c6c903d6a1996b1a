// A plugin executable for tests: speaks the plugin protocol on its standard input and output and
// behaves as its scenario file says.
//
// Scenario (JSON): {"spec": <wire Spec>, "limits": <the most it accepts>, "tags": [...],
//                   "action": {...}, "backend": {...}}
//   - the handshake answers with spec and the field-wise minimum of the offer and limits;
//   - plugin.init, plugin.start and plugin.close answer {};
//   - plugin.process answers a Patch carrying the request's generation and "tags";
//   - plugin.run_action, with "action" {"effect", "notice", "url", "upper"}: "notify" answers the
//     notice, "open_url" the URL, and commit_text reads the item's text and sends it back (in upper
//     case when "upper") as its "action_text" stream;
//   - backend.submit, with "backend" {"queued", "states", "echo"}: reads every part, registers
//     every target, answers queued, then reports each of "states" for each target in order; with
//     "echo" it also hands the parts back through backend.receive on channel "echo";
//   - any other method is answered unsupported.
// The process exits when the host closes the connection.

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/json.h"
#include "platform/process.h"
#include "plugin/plugin_json.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/handshake.h"
#include "plugin/rpc/messages_backend.h"
#include "plugin/rpc/messages_plugin.h"

namespace {

using namespace zuvi;

struct ActionScenario {
  std::string effect;
  std::string notice;
  std::string url;
  bool upper = false;
};

struct BackendScenario {
  bool queued = true;
  std::vector<std::string> states;
  bool echo = false;
};

struct Scenario {
  plugin::Spec spec;
  plugin::rpc::Limits limits = plugin::rpc::kDefaultLimits;
  std::vector<std::string> tags;
  ActionScenario action;
  BackendScenario backend;
};

struct ProcessParams {
  plugin::rpc::U64 generation;
};

struct PatchReply {
  plugin::rpc::U64 generation;
  std::vector<std::string> tags;
};

class StdioStream final : public plugin::rpc::ByteStream {
 public:
  StdioStream() : in_(0), out_(1) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return in_.Read(buf); }
  base::Status Write(std::span<const uint8_t> data) override { return out_.Write(data); }
  base::Status Close() override {
    (void)in_.Close();
    return out_.Close();
  }

 private:
  platform::PipeReader in_;
  platform::PipeWriter out_;
};

}  // namespace

namespace zuvi::base::json {
template <>
struct Fields<ActionScenario> {
  using A = ActionScenario;
  static constexpr auto kList = std::tuple{Field("effect", &A::effect), Field("notice", &A::notice),
                                           Field("url", &A::url), Field("upper", &A::upper)};
};
template <>
struct Fields<BackendScenario> {
  using B = BackendScenario;
  static constexpr auto kList =
      std::tuple{Field("queued", &B::queued), Field("states", &B::states), Field("echo", &B::echo)};
};
template <>
struct Fields<Scenario> {
  static constexpr auto kList =
      std::tuple{Field("spec", &Scenario::spec), Field("limits", &Scenario::limits),
                 Field("tags", &Scenario::tags), Field("action", &Scenario::action),
                 Field("backend", &Scenario::backend)};
};
template <>
struct Fields<ProcessParams> {
  static constexpr auto kList = std::tuple{Field("generation", &ProcessParams::generation)};
};
template <>
struct Fields<PatchReply> {
  static constexpr auto kList =
      std::tuple{Field("generation", &PatchReply::generation), Field("tags", &PatchReply::tags)};
};
}  // namespace zuvi::base::json

namespace {

using plugin::rpc::Call;
using plugin::rpc::Reply;

base::Error Code(std::string_view code) { return plugin::rpc::MakeError(code); }

// A nested or top-level call of this plugin.
base::Status CallHost(const base::Context& ctx, plugin::rpc::Conn& conn, std::string_view method,
                      uint64_t parent, const auto& params) {
  plugin::rpc::CallOptions o;
  o.method = std::string(method);
  o.parent = parent;
  base::Result<std::string> text = plugin::rpc::Encode(params);
  if (!text) return base::Err(text.error());
  o.params = base::json::Raw{std::move(*text)};
  return conn.Call(ctx, nullptr, std::move(o)).status;
}

base::Result<std::string> ReadStream(const base::Context& ctx, const Call& call,
                                     const plugin::rpc::StreamDesc& desc) {
  if (desc.stream_id.value == 0) return std::string();
  ZUVI_ASSIGN_OR_RETURN(plugin::rpc::RecvStream s,
                        call.conn->Expect(ctx, call.id, desc, desc.size.value));
  return base::ReadAll(s, static_cast<size_t>(desc.size.value));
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
  std::string text;
  if (run.item.text) {
    ZUVI_ASSIGN_OR_RETURN(text, ReadStream(ctx, call, *run.item.text));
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
  if (!sc.queued) return plugin::rpc::ReplyWith(plugin::rpc::SubmitResult{false});
  ZUVI_RETURN_IF_ERROR(CallHost(ctx, *call.conn, "backend.register", call.id,
                                plugin::rpc::Register{submit.transfer_id, submit.targets}));
  std::shared_ptr<plugin::rpc::Conn> conn = call.conn->shared_from_this();
  std::lock_guard<std::mutex> lock(g_tasks_mu);
  g_tasks.emplace_back([conn, submit, parts = std::move(parts), sc] {
    const base::Context bg = conn->context();
    for (const std::string& state : sc.states) {
      for (const std::string& target : submit.targets) {
        if (!CallHost(bg, *conn, "backend.report", 0,
                      plugin::rpc::Report{submit.transfer_id, target, state})) {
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
          if (!streams[i].Write(base::AsBytes(parts[i].second)).second) return;
          if (!streams[i].Close()) return;
        }
      });
    };
    (void)conn->Call(bg, nullptr, std::move(o));
    if (writer.joinable()) writer.join();
  });
  return plugin::rpc::ReplyWith(plugin::rpc::SubmitResult{true});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCENARIO.json\n", argv[0]);
    return 2;
  }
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

  auto stream = std::make_shared<StdioStream>();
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
    if (call.method == "plugin.init" || call.method == "plugin.start" ||
        call.method == "plugin.close") {
      return plugin::rpc::ReplyWith(plugin::rpc::Empty{});
    }
    if (call.method == "plugin.process") {
      ProcessParams p;
      // The test plugin reads only the generation; the host's validators cover the rest.
      if (!base::json::Decode(call.params, p)) {
        return base::Err(plugin::rpc::MakeError(plugin::rpc::kCodeInvalidArgument));
      }
      return plugin::rpc::ReplyWith(PatchReply{p.generation, sc.tags});
    }
    if (call.method == "plugin.run_action") return RunAction(ctx, call, sc.action);
    if (call.method == "backend.submit") return Submit(ctx, call, sc.backend);
    return base::Err(plugin::rpc::MakeError(plugin::rpc::kCodeUnsupported));
  };
  std::shared_ptr<plugin::rpc::Conn> conn = plugin::rpc::Conn::New(stream, std::move(opts));
  (void)conn->WaitDone(base::Context::Background());
  std::vector<std::thread> tasks;
  {
    std::lock_guard<std::mutex> lock(g_tasks_mu);
    tasks.swap(g_tasks);
  }
  for (std::thread& t : tasks) t.join();
  return 0;
}
