#include "internal/pluginproc/proxy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/fs.h"
#include "base/sync.h"
#include "internal/pluginproc/process_plugin.h"
#include "internal/pluginproc/session.h"
#include "internal/pluginproc/test_fixture.h"
#include "plugin/rpc/error.h"

namespace zuvi::pluginproc {
namespace {

using testing::Alive;
using testing::Eventually;
using testing::Proc;

namespace rpc = plugin::rpc;

struct Dump {
  std::vector<std::string> argv;
  std::string cwd;
  std::vector<std::string> env;
};

}  // namespace
}  // namespace zuvi::pluginproc

namespace zuvi::base::json {
template <>
struct Fields<pluginproc::Dump> {
  using D = pluginproc::Dump;
  static constexpr auto kList =
      FieldList{Field("argv", &D::argv), Field("cwd", &D::cwd), Field("env", &D::env)};
};
}  // namespace zuvi::base::json

namespace zuvi::pluginproc {
namespace {

class ProxyTest : public testing::PluginTest {
 protected:
  std::unique_ptr<plugin::Plugin> Started(Spec spec, Options opts) {
    std::unique_ptr<plugin::Plugin> p = New(std::move(spec), std::move(opts));
    base::Status init = p->Init(ctx_, host_, {});
    EXPECT_TRUE(init) << init.error().message();
    base::Status start = p->Start(ctx_);
    EXPECT_TRUE(start) << (start ? "" : start.error().message());
    return p;
  }
  base::Context ctx_ = base::Context::Background();
};

bool HasEntry(const std::vector<std::string>& env, std::string_view prefix) {
  return std::any_of(env.begin(), env.end(),
                     [&](const std::string& e) { return e.starts_with(prefix); });
}

TEST_F(ProxyTest, LaunchesTheStagedCopyWithItsArgumentsDirectoryAndEnvironment) {
  const std::string dump = Path("dump.json");
  const std::string work = Path("work");
  std::filesystem::create_directories(work);
  Spec spec = MakeSpec(Declared({"processor"}), ",\"life\":{\"dump_file\":\"" + dump + "\"}");
  spec.args.push_back("--flag");
  spec.dir = work;
  spec.env = {"EXTRA=1", "EMPTY="};
  ::setenv("http_proxy", "http://proxy:3128", 1);
  std::unique_ptr<plugin::Plugin> p = Started(spec, Quick());
  ::unsetenv("http_proxy");
  EXPECT_EQ(Proc(*p).RuntimeStatus(), "running");
  EXPECT_GT(Proc(*p).ProcessPID(), 0);

  base::Result<Dump> d = base::json::Unmarshal<Dump>(testing::ReadText(dump));
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_EQ(d->argv.size(), 3u);
  EXPECT_EQ(std::filesystem::path(d->argv[0]).filename(), "zuvi-plugin-test.proc");
  EXPECT_EQ(std::filesystem::path(d->argv[0]).parent_path().filename().string().substr(0, 12),
            "zuvi-plugin-");
  // The staged copy stays while the plugin runs (a script's interpreter reads it by its name).
  EXPECT_TRUE(std::filesystem::exists(d->argv[0]));
  EXPECT_EQ(d->argv[1], spec.args[0]);
  EXPECT_EQ(d->argv[2], "--flag");
  EXPECT_EQ(d->cwd, work);
  EXPECT_TRUE(HasEntry(d->env, "ZUVI_PLUGIN_PROTOCOL=1"));
  EXPECT_TRUE(HasEntry(d->env, "ZUVI_PLUGIN_DIR=" + work));
  EXPECT_TRUE(HasEntry(d->env, "EXTRA=1"));
  EXPECT_TRUE(HasEntry(d->env, "EMPTY="));
  EXPECT_TRUE(HasEntry(d->env, "http_proxy=http://proxy:3128"));
  EXPECT_FALSE(HasEntry(d->env, "PATH="));
  EXPECT_FALSE(HasEntry(d->env, "HOME="));

  ASSERT_TRUE(p->Close(ctx_));
  EXPECT_EQ(Proc(*p).RuntimeStatus(), "stopped");
  EXPECT_EQ(Proc(*p).ProcessPID(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(d->argv[0]).parent_path()));
  EXPECT_TRUE(p->Close(ctx_));  // a second Close succeeds at once
}

// A plugin that is a script runs: its interpreter finds the staged copy, which stays until the
// process has exited.
TEST_F(ProxyTest, AScriptPluginRunsFromItsStagedCopyUntilItExits) {
  const std::string seen = Path("seen");
  const std::string script = Path("plugin.sh");
  std::ofstream(script) << "#!/bin/sh\necho \"$0\" > '" << seen << "'\nexec '" << bin_
                        << "' \"$@\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  Spec spec = MakeSpec(Declared({"processor"}));
  spec.path = script;
  spec.sha256 = testing::FileSha256(script);
  std::unique_ptr<plugin::Plugin> p = Started(spec, Quick());
  EXPECT_EQ(Proc(*p).RuntimeStatus(), "running");
  std::string staged = testing::ReadText(seen);
  if (!staged.empty() && staged.back() == '\n') staged.pop_back();
  ASSERT_FALSE(staged.empty());
  EXPECT_TRUE(std::filesystem::exists(staged)) << staged;
  ASSERT_TRUE(p->Close(ctx_));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(staged).parent_path()));
}

TEST_F(ProxyTest, LaunchFailuresLeaveNoProcessAndNoStaging) {
  plugin::Spec other = Declared({"processor"});
  other.version = "2.0.0";
  const std::string script = Path("script");
  std::ofstream(script) << "not a program\n";
  struct Case {
    std::string name;
    Spec spec;
    std::string message;
  } cases[] = {
      {"another declaration", MakeSpec(Declared({"processor"}), "", &other), "identity_mismatch"},
      {"pin mismatch", MakeSpec(Declared({"processor"})), "pluginproc: executable digest mismatch"},
      {"not a program", MakeSpec(Declared({"processor"})), "pluginproc: cannot start the plugin"},
  };
  cases[1].spec.sha256 = std::string(64, '0');
  cases[2].spec.path = script;
  cases[2].spec.sha256 = testing::FileSha256(script);
  // A private temporary directory: tests in other processes stage into the shared one.
  const std::string tmp = Path("tmp");
  std::filesystem::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  for (Case& c : cases) {
    std::unique_ptr<plugin::Plugin> p = New(c.spec, Quick());
    base::Status st = p->Init(ctx_, host_, {});
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().message().find(c.message), std::string::npos)
        << c.name << ": " << st.error().message();
    EXPECT_EQ(Proc(*p).RuntimeStatus(), "stopped") << c.name;
    EXPECT_EQ(Proc(*p).ProcessPID(), 0) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << c.name;
  }
  ::unsetenv("TMPDIR");
}

// A plugin that dies leaves its last lines of standard error with the host: the cause of a
// crash that stops the start can be read in the host's log.
TEST_F(ProxyTest, TheLastLinesOfAPluginsStandardErrorReachTheHost) {
  Spec spec = MakeSpec(Declared({"processor"}));
  spec.args = {Path("no-such-scenario.json")};  // the test plugin says so on stderr and exits
  std::mutex mu;
  std::vector<std::string> lines;
  std::string id;
  int code = 0;
  base::Event told;
  Options o = Quick();
  o.on_stderr_tail = [&](std::string_view plugin_id, int exit_code,
                         const std::vector<std::string>& tail) {
    std::lock_guard<std::mutex> lock(mu);
    id = std::string(plugin_id);
    code = exit_code;
    lines = tail;
    told.Set();
  };
  std::unique_ptr<plugin::Plugin> p = New(spec, o);
  ASSERT_FALSE(p->Init(ctx_, host_, {}));
  ASSERT_TRUE(told.Wait(ctx_));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(id, "test.proc");
  EXPECT_NE(code, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "testplugin: cannot open " + Path("no-such-scenario.json"));
}

TEST(StartFailureTest, ANoexecTemporaryDirectoryIsNamed) {
  struct Case {
    std::string name;
    int errnum;
    bool noexec;
    std::string message;
  } cases[] = {
      {"refused on a noexec mount", EACCES, true,
       "pluginproc: cannot start the plugin: the temporary directory /var/tmp does not allow "
       "running programs (mounted noexec); point TMPDIR at another directory"},
      {"not permitted on a noexec mount", EPERM, true, "the temporary directory /var/tmp does"},
      {"refused elsewhere", EACCES, false, "pluginproc: cannot start the plugin: exec"},
      {"missing on a noexec mount", ENOENT, true, "pluginproc: cannot start the plugin: exec"},
  };
  for (const Case& c : cases) {
    std::string probed;
    const base::Error err = StartFailure(base::PathError("exec", "/x", c.errnum),
                                         "/var/tmp/zuvi-plugin-1", [&](std::string_view dir) {
                                           probed = dir;
                                           return c.noexec;
                                         });
    EXPECT_NE(err.message().find(c.message), std::string::npos) << c.name << ": " << err.message();
    if (c.errnum != ENOENT) {
      EXPECT_EQ(probed, "/var/tmp/zuvi-plugin-1") << c.name;
    }
  }
}

// Runs for real inside an unprivileged user and mount namespace whose temporary directory is a
// noexec tmpfs: the test binary runs itself there with ZUVI_NOEXEC_DIR set.
TEST_F(ProxyTest, ANoexecTemporaryDirectoryFailsTheStartNamingIt) {
  if (const char* inner = std::getenv("ZUVI_NOEXEC_DIR")) {
    ASSERT_TRUE(NoExecMount(inner));
    std::unique_ptr<plugin::Plugin> p = New(MakeSpec(Declared({"processor"})), Quick());
    base::Status st = p->Init(ctx_, host_, {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "pluginproc: cannot start the plugin: the temporary directory " + std::string(inner) +
                  " does not allow running programs (mounted noexec); point TMPDIR at "
                  "another directory");
    EXPECT_EQ(Proc(*p).ProcessPID(), 0);
    return;
  }
  if (std::system("unshare -Urm sh -c 'mount -t tmpfs -o noexec tmpfs /mnt' >/dev/null 2>&1") !=
      0) {
    GTEST_SKIP() << "no unprivileged mount namespace here; the probe test covers the message";
  }
  const std::string mnt = Path("noexec");
  std::filesystem::create_directories(mnt);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string cmd =
      "unshare -Urm sh -c 'mount -t tmpfs -o noexec tmpfs " + mnt + " && TMPDIR=" + mnt +
      " ZUVI_NOEXEC_DIR=" + mnt + " exec env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + self +
      " --gtest_filter=ProxyTest.ANoexecTemporaryDirectoryFailsTheStartNamingIt'"
      " >" +
      Path("inner.log") + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << testing::ReadText(Path("inner.log"));
  EXPECT_NE(testing::ReadText(Path("inner.log")).find("[  PASSED  ] 1 test"), std::string::npos)
      << testing::ReadText(Path("inner.log"));
}

TEST_F(ProxyTest, AnExitAfterStartIsRestartedAfterTheBackoff) {
  base::ManualClock clock;
  Options o = Quick();
  o.clock = &clock;
  o.backoff_ms = {500};
  const std::string notices = Path("notices");
  std::unique_ptr<plugin::Plugin> p =
      Started(MakeSpec(Declared({"observer"}), ",\"life\":{\"crash_once\":\"" + Path("crashed") +
                                                   "\",\"notify_on_start\":\"starting\"}"),
              o);
  const int first = Proc(*p).ProcessPID();
  ASSERT_TRUE(Eventually([&] { return Proc(*p).RuntimeStatus() == "restarting"; }));
  EXPECT_EQ(Proc(*p).ProcessPID(), 0);
  base::Status call =
      dynamic_cast<plugin::Observer&>(*p).OnEvent(ctx_, {"clipboard.committed", "i", 1});
  ASSERT_FALSE(call);
  EXPECT_EQ(rpc::CodeOf(call.error()), rpc::kCodeUnavailable);
  clock.Advance(499);
  EXPECT_EQ(Proc(*p).RuntimeStatus(), "restarting");
  clock.Advance(1);
  // The restart's plugin.start calls back into the host while the launch holds the proxy's lock.
  ASSERT_TRUE(Eventually([&] { return Proc(*p).RuntimeStatus() == "running"; }));
  EXPECT_NE(Proc(*p).ProcessPID(), first);
  base::Status after =
      dynamic_cast<plugin::Observer&>(*p).OnEvent(ctx_, {"clipboard.committed", "i", 1});
  EXPECT_TRUE(after) << after.error().message() << " " << Proc(*p).RuntimeStatus() << " "
                     << testing::Alive(Proc(*p).ProcessPID());
  std::lock_guard<std::mutex> lock(host_.mu);
  EXPECT_EQ(host_.messages, (std::vector<std::string>{"starting", "starting"}));
}

// A plugin whose first plugin.start fails: with restart_failed_start the failure is taken as a
// crash, its cause is reported, and the plugin runs after the back-off; without it Start fails.
TEST_F(ProxyTest, AFailedFirstStartIsRestartedAfterTheBackoffWithItsCause) {
  base::ManualClock clock;
  Options o = Quick();
  o.clock = &clock;
  o.backoff_ms = {500};
  o.restart_failed_start = true;
  std::mutex mu;
  std::vector<std::string> failures;
  o.on_start_failure = [&](std::string_view id, const base::Error& cause, bool retrying) {
    std::lock_guard<std::mutex> lock(mu);
    failures.push_back(std::string(id) + " " + std::string(rpc::CodeOf(cause)) +
                       (retrying ? " retrying" : " given up"));
  };
  const plugin::Spec declared = Declared({"observer"});
  std::unique_ptr<plugin::Plugin> p =
      Started(MakeSpec(declared, ",\"life\":{\"fail_start_once\":\"" + Path("failed") + "\"}"), o);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(failures, std::vector<std::string>{declared.id + " internal retrying"});
  }
  ASSERT_TRUE(Eventually([&] { return Proc(*p).RuntimeStatus() == "restarting"; }));
  clock.Advance(499);
  EXPECT_EQ(Proc(*p).RuntimeStatus(), "restarting");
  clock.Advance(1);
  ASSERT_TRUE(Eventually([&] { return Proc(*p).RuntimeStatus() == "running"; }));
  base::Status after =
      dynamic_cast<plugin::Observer&>(*p).OnEvent(ctx_, {"clipboard.committed", "i", 1});
  EXPECT_TRUE(after) << after.error().message();

  // Without the option the plugin's refusal is Start's answer.
  Options plain = Quick();
  std::unique_ptr<plugin::Plugin> q =
      New(MakeSpec(declared, ",\"life\":{\"fail_start_once\":\"" + Path("failed-plain") + "\"}"),
          plain);
  ASSERT_TRUE(q->Init(ctx_, host_, {}));
  base::Status start = q->Start(ctx_);
  ASSERT_FALSE(start);
  EXPECT_EQ(rpc::CodeOf(start.error()), rpc::kCodeInternal);
}

TEST_F(ProxyTest, TheCrashBudgetEndsInUnavailableAndRestartBringsItBack) {
  const std::string flag = Path("crash");
  std::ofstream(flag) << "";
  Options o = Quick();
  o.backoff_ms = {1};
  std::unique_ptr<plugin::Plugin> p =
      Started(MakeSpec(Declared({"processor"}), ",\"life\":{\"crash_while\":\"" + flag + "\"}"), o);
  ASSERT_TRUE(Eventually([&] { return Proc(*p).Unavailable(); }));
  EXPECT_EQ(Proc(*p).RuntimeStatus(), "unavailable");
  EXPECT_EQ(Proc(*p).ProcessPID(), 0);

  std::filesystem::remove(flag);
  ASSERT_TRUE(Proc(*p).Restart(ctx_));
  EXPECT_EQ(Proc(*p).RuntimeStatus(), "running");
  EXPECT_GT(Proc(*p).ProcessPID(), 0);
  base::Status again = Proc(*p).Restart(ctx_);
  ASSERT_FALSE(again);
  EXPECT_EQ(rpc::CodeOf(again.error()), rpc::kCodeInvalidState);
}

TEST_F(ProxyTest, CloseDuringTheBackoffStartsNothing) {
  base::ManualClock clock;
  Options o = Quick();
  o.clock = &clock;
  std::unique_ptr<plugin::Plugin> p = Started(
      MakeSpec(Declared({"processor"}), ",\"life\":{\"crash_once\":\"" + Path("c") + "\"}"), o);
  ASSERT_TRUE(Eventually([&] { return Proc(*p).RuntimeStatus() == "restarting"; }));
  ASSERT_TRUE(p->Close(ctx_));
  clock.Advance(60000);
  EXPECT_EQ(Proc(*p).RuntimeStatus(), "stopped");
  EXPECT_EQ(Proc(*p).ProcessPID(), 0);
}

TEST_F(ProxyTest, APluginIgnoringCloseIsKilledWithEverythingItStarted) {
  const std::string grandchild = Path("grandchild");
  Options o = Quick();
  o.stop_timeout_ms = 300;
  std::unique_ptr<plugin::Plugin> p = Started(MakeSpec(Declared({"processor"}),
                                                       ",\"life\":{\"ignore_close\":true,"
                                                       "\"grandchild_file\":\"" +
                                                           grandchild + "\"}"),
                                              o);
  const int pid = Proc(*p).ProcessPID();
  const pid_t gpid = std::stoi(testing::ReadText(grandchild));
  EXPECT_TRUE(Alive(gpid));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(p->Close(ctx_));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_TRUE(Eventually([&] { return !Alive(pid) && !Alive(gpid); }, 2000));
}

TEST_F(ProxyTest, APluginIgnoringACancelIsKilledAfterTheGraceAndRestarted) {
  Options o = Quick();
  o.process_timeout_ms = 50;
  o.cancel_grace_ms = 100;
  const std::string grandchild = Path("grandchild");
  std::unique_ptr<plugin::Plugin> p =
      Started(MakeSpec(Declared({"processor"}),
                       ",\"process\":{\"hang\":true},\"life\":{\"grandchild_file\":\"" +
                           grandchild + "\"}"),
              o);
  const int pid = Proc(*p).ProcessPID();
  const pid_t gpid = std::stoi(testing::ReadText(grandchild));
  testing::FakeProcessContext pc;
  base::Status st = dynamic_cast<plugin::Processor&>(*p).Process(ctx_, pc);
  ASSERT_FALSE(st);
  EXPECT_EQ(rpc::CodeOf(st.error()), rpc::kCodeTimeout);
  ASSERT_TRUE(Eventually([&] { return !Alive(pid) && !Alive(gpid); }));
  ASSERT_TRUE(Eventually(
      [&] { return Proc(*p).RuntimeStatus() == "running" && Proc(*p).ProcessPID() != pid; }));
}

TEST_F(ProxyTest, NotificationsAreCheckedAndLimitedToFivePerSecond) {
  std::vector<std::string> got;
  std::mutex mu;
  Options o = Quick();
  o.notify = [&](std::string_view m) {
    std::lock_guard<std::mutex> lock(mu);
    got.emplace_back(m);
  };
  std::string six;
  for (int i = 0; i < 6; ++i) six += std::string(i ? "," : "") + "\"n" + std::to_string(i) + "\"";
  std::unique_ptr<plugin::Plugin> p =
      Started(MakeSpec(Declared({"processor"}), ",\"process\":{\"notify\":[" + six + "]}"), o);
  testing::FakeProcessContext pc;
  ASSERT_TRUE(dynamic_cast<plugin::Processor&>(*p).Process(ctx_, pc));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(got, (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4"}));
  std::lock_guard<std::mutex> hlock(host_.mu);
  EXPECT_TRUE(host_.messages.empty());
}

TEST(OptionsTest, DefaultsAndBounds) {
  Options o = FillOptions({});
  EXPECT_EQ(o.process_timeout_ms, 200);
  EXPECT_EQ(o.send_timeout_ms, 600000);
  EXPECT_EQ(o.stop_timeout_ms, 5000);
  EXPECT_EQ(o.backoff_ms, (std::vector<int64_t>{1000, 2000, 4000}));
  EXPECT_EQ(o.max_restarts, 3);
  EXPECT_EQ(o.restart_window_ms, 60000);
  EXPECT_EQ(o.max_action_bytes, 67108864);
  Options big;
  big.max_action_bytes = 100 << 20;
  big.backoff_ms = {500};
  EXPECT_EQ(FillOptions(big).max_action_bytes, 67108864);
  EXPECT_EQ(FillOptions(big).backoff_ms, (std::vector<int64_t>{500}));
}

TEST(CarrierTest, OffersExactlyTheDeclaredOperations) {
  auto make = [](std::vector<std::string> caps, std::string transport = "", bool revoke = false) {
    Spec s;
    s.expected.id = "x";
    s.expected.capabilities = std::move(caps);
    s.expected.transport_kind = std::move(transport);
    s.expected.remote_revocation = revoke;
    return New(std::move(s), {});
  };
  auto proc_act = make({"processor", "action"});
  EXPECT_NE(dynamic_cast<plugin::Processor*>(proc_act.get()), nullptr);
  EXPECT_NE(dynamic_cast<plugin::Actor*>(proc_act.get()), nullptr);
  EXPECT_EQ(dynamic_cast<plugin::Observer*>(proc_act.get()), nullptr);
  EXPECT_EQ(dynamic_cast<plugin::Enricher*>(proc_act.get()), nullptr);
  EXPECT_NE(dynamic_cast<ProcessPlugin*>(proc_act.get()), nullptr);
  auto none = make({});
  EXPECT_EQ(dynamic_cast<plugin::Processor*>(none.get()), nullptr);
  EXPECT_EQ(Proc(*none).RuntimeStatus(), "stopped");
  auto backend = make({"sync_backend", "processor"}, "object_store");
  EXPECT_NE(dynamic_cast<plugin::SyncBackend*>(backend.get()), nullptr);
  EXPECT_EQ(dynamic_cast<plugin::ChannelLeaver*>(backend.get()), nullptr);
  EXPECT_EQ(dynamic_cast<plugin::Processor*>(backend.get()), nullptr);
  EXPECT_NE(dynamic_cast<plugin::ChannelLeaver*>(make({"sync_backend"}, "", true).get()), nullptr);
  auto peer = make({"sync_backend"}, "peer_sessions");
  EXPECT_NE(dynamic_cast<rpc::PeerBackend*>(peer.get()), nullptr);
  EXPECT_NE(dynamic_cast<rpc::PeerDispatcher*>(peer.get()), nullptr);
  EXPECT_EQ(dynamic_cast<plugin::SyncBackend*>(peer.get()), nullptr);
}

}  // namespace
}  // namespace zuvi::pluginproc

namespace zuvi::pluginproc {
namespace {

namespace rpc = plugin::rpc;

// The relay bridges are part of a peer transport's object only when its description says the
// process carries them; without a process they refuse at once and register nothing.
TEST(RelayBridgeFacetTest, OfferedOnlyToAPeerTransportThatCarriesThem) {
  plugin::Spec peer;
  peer.id = "test.peer";
  peer.version = "1";
  peer.api_version = 1;
  peer.capabilities = {"sync_backend"};
  peer.transport_kind = "peer_sessions";
  struct Case {
    const char* name;
    plugin::Spec expected;
    bool relay_bridges;
    bool offered;
  };
  plugin::Spec store = peer;
  store.transport_kind = "object_store";
  const Case cases[] = {{"peer transport carrying them", peer, true, true},
                        {"peer transport without them", peer, false, false},
                        {"another backend", store, true, false}};
  for (const Case& c : cases) {
    Spec spec;
    spec.path = "/nonexistent";
    spec.expected = c.expected;
    spec.relay_bridges = c.relay_bridges;
    std::unique_ptr<plugin::Plugin> p = New(spec, Options{});
    auto* relay = dynamic_cast<rpc::PeerRelayBridge*>(p.get());
    auto* fleet = dynamic_cast<rpc::PeerRelayFleetBridge*>(p.get());
    auto* handoff = dynamic_cast<rpc::PeerRelayHandoffBridge*>(p.get());
    EXPECT_EQ(relay != nullptr, c.offered) << c.name;
    EXPECT_EQ(fleet != nullptr, c.offered) << c.name;
    EXPECT_EQ(handoff != nullptr, c.offered) << c.name;
    EXPECT_EQ(dynamic_cast<rpc::PeerTimedRelayChunkReceiver*>(p.get()) != nullptr, c.offered)
        << c.name;
    if (handoff == nullptr) continue;
    const base::Context bg = base::Context::Background();
    base::Result<rpc::RelayHandoffAck> ack =
        handoff->SendRelayHandoffOffer(bg, "peer", rpc::RelayHandoffOffer{"t", {'{', '}'}, ""});
    ASSERT_FALSE(ack);
    EXPECT_EQ(rpc::CodeOf(ack.error()), "unavailable");
    const std::vector<uint8_t> chunk(32, 1);
    EXPECT_EQ(rpc::CodeOf(handoff->SendRelayChunk(bg, "peer", "t", 0, chunk).error()),
              "unavailable");
    EXPECT_FALSE(handoff->SendRelayClipAck("peer", "t", "received"));
    EXPECT_FALSE(handoff->RegisterRelayClipAckWaiter("peer", "t").registered);
    EXPECT_FALSE(handoff->RegisterRelayChunkAckWaiter("peer", "t").registered);
    EXPECT_FALSE(handoff->PeerHandoffCaps("peer").a);
    relay->PushRelayProfiles();  // nothing to reach: no effect, no wait
    relay->WakePeer("peer");
  }
}

}  // namespace
}  // namespace zuvi::pluginproc
