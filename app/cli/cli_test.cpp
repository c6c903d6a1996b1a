#include "app/cli/cli.h"
#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "base/fs.h"
#include "base/json.h"
#include "base/sanitizer_reports_test_util.h"
#include "engine/climigration/state.h"
#include "engine/engine.h"
#include "internal/localapi/config_state.h"
#include "internal/localapi/test_server.h"
#include "internal/localconfig/template.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/v1migration_test_util.h"
#include "platform/process.h"
#include "platform/unix_socket.h"

namespace zuvi::cli {
namespace {

namespace fx = v1fixture;
using v1migration::testing::TempDir;

std::string ReadText(const std::string& path) {
  auto t = base::ReadFile(path, 1 << 20);
  return t ? *t : "<missing>";
}

bool Exists(const std::string& path) { return base::Stat(path).has_value(); }

// Every path under root with its size, for comparing a tree before and after a run.
std::map<std::string, int64_t> Tree(const std::string& root) {
  std::map<std::string, int64_t> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    out[it->path().string()] = it->is_regular_file() ? int64_t(it->file_size()) : -1;
  }
  return out;
}

TEST(ParseTest, Table) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    Command command = Command::kHelp;
    std::string source{};
    bool dry_run = false;
    bool passphrase_stdin = false;
    std::string error{};
    Command topic = Command::kHelp;  // the command whose help is asked for
  } cases[] = {
      {{}, false, Command::kHelp, "", false, false, "no command given"},
      {{"--help"}, true, Command::kHelp},
      {{"help"}, true, Command::kHelp},
      {{"-h"}, true, Command::kHelp},
      {{"--version"}, true, Command::kVersion},
      {{"-V"}, true, Command::kVersion},
      {{"version", "--json"}, true, Command::kVersion},
      {{"help", "init"}, true, Command::kHelp, "", false, false, "", Command::kInit},
      {{"--help", "migrate"}, true, Command::kHelp, "", false, false, "", Command::kMigrate},
      {{"help", "frobnicate"},
       false,
       Command::kHelp,
       "",
       false,
       false,
       "help: unknown argument \"frobnicate\""},
      {{"help", "init", "x"},
       false,
       Command::kHelp,
       "",
       false,
       false,
       "help: unknown argument \"x\""},
      {{"config", "--help"}, true, Command::kHelp, "", false, false, "", Command::kConfig},
      {{"version", "-h"}, true, Command::kHelp, "", false, false, "", Command::kVersion},
      {{"version", "x"},
       false,
       Command::kHelp,
       "",
       false,
       false,
       "version: unknown argument \"x\""},
      {{"init"}, true, Command::kInit},
      {{"init", "--help"}, true, Command::kHelp, "", false, false, "", Command::kInit},
      {{"init", "extra"},
       false,
       Command::kHelp,
       "",
       false,
       false,
       "init: unknown argument \"extra\""},
      {{"config"}, true, Command::kConfig},
      {{"config", "-x"},
       false,
       Command::kHelp,
       "",
       false,
       false,
       "config: unknown argument \"-x\""},
      {{"migrate"}, true, Command::kMigrate},
      {{"migrate", "--source", "/old", "--dry-run"}, true, Command::kMigrate, "/old", true},
      {{"migrate", "--dry-run", "--source=/old", "--passphrase-stdin"},
       true,
       Command::kMigrate,
       "/old",
       true,
       true},
      {{"migrate", "--source"},
       false,
       Command::kHelp,
       "",
       false,
       false,
       "--source needs a directory"},
      {{"migrate", "--source="},
       false,
       Command::kHelp,
       "",
       false,
       false,
       "--source needs a directory"},
      {{"migrate", "--source", ""},
       false,
       Command::kHelp,
       "",
       false,
       false,
       "--source needs a directory"},
      {{"migrate", "/old"},
       false,
       Command::kHelp,
       "",
       false,
       false,
       "migrate: unknown argument \"/old\""},
      {{"migrate", "--source", "/old", "--help"},
       true,
       Command::kHelp,
       "",
       false,
       false,
       "",
       Command::kMigrate},
      {{"migrate", "--abandon", "--source", "/old"},
       false,
       Command::kHelp,
       "",
       false,
       false,
       "--abandon takes no other option"},
      {{"frobnicate"}, false, Command::kHelp, "", false, false, "unknown command \"frobnicate\""},
      {{"--init"}, false, Command::kHelp, "", false, false, "unknown command \"--init\""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    auto got = Parse(c.args);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!got) {
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    EXPECT_EQ(got->command, c.command);
    EXPECT_EQ(got->topic, c.topic);
    EXPECT_EQ(got->source, c.source);
    EXPECT_EQ(got->dry_run, c.dry_run);
    EXPECT_EQ(got->passphrase_stdin, c.passphrase_stdin);
  }
}

// One run of the tool against a temporary profile, with its own environment and streams.
class CliTest : public ::testing::Test {
 protected:
  int Run(std::vector<std::string> args, std::string input = "") {
    in_.str(std::move(input));
    in_.clear();
    out_.str("");
    err_.str("");
    Io io;
    io.in = &in_;
    io.out = out_override_ != nullptr ? out_override_ : &out_;
    io.err = &err_;
    io.err_is_terminal = err_is_terminal_;
    io.service_timeout_ms = service_timeout_ms_;
    io.hide_input_echo = hide_echo_;
    io.env.env = [this](std::string_view name) {
      auto it = vars_.find(std::string(name));
      return it == vars_.end() ? std::string() : it->second;
    };
    io.env.working_dir = [this]() -> base::Result<std::string> { return dir_.path(); };
    io.credentials = [](std::string_view,
                        std::string_view) -> base::Result<v1migration::SecretBytes> {
      return base::Err(v1migration::CredentialFailureError("credential was not found"));
    };
    return Main("zuvi", args, io);
  }

  TempDir dir_;
  const std::string profile_ = dir_.path() + "/profile";
  std::map<std::string, std::string> vars_{{"ZUVI_HOME", profile_},
                                           {"HOME", dir_.path() + "/home"},
                                           // No service listens here unless a test puts one there.
                                           {"ZUVI_SOCK", dir_.path() + "/no-service.sock"}};
  std::istringstream in_;
  std::ostringstream out_, err_;
  std::function<std::function<void()>()> hide_echo_;  // empty: the input is no terminal
  bool err_is_terminal_ = false;
  std::ostream* out_override_ = nullptr;  // set: the output goes there instead of out_
  int64_t service_timeout_ms_ = kServiceTimeoutMs;
};

TEST_F(CliTest, UsageAndVersion) {
  EXPECT_EQ(Run({"frobnicate"}), kExitUsage);
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(err_.str().starts_with("zuvi: unknown command \"frobnicate\"\n\nUsage: zuvi "))
      << err_.str();
  EXPECT_EQ(Run({}), kExitUsage);
  EXPECT_NE(err_.str().find("Usage: zuvi"), std::string::npos);

  EXPECT_EQ(Run({"--help"}), kExitOK);
  EXPECT_TRUE(out_.str().starts_with("Usage: zuvi <command>"));
  EXPECT_EQ(err_.str(), "");

  EXPECT_EQ(Run({"--version"}), kExitOK);
  EXPECT_TRUE(out_.str().starts_with("zuvi ")) << out_.str();
  EXPECT_EQ(Run({"version", "--json"}), kExitOK);
  EXPECT_NE(out_.str().find("\"program\":\"zuvi\""), std::string::npos) << out_.str();
  EXPECT_FALSE(Exists(profile_)) << "no command above touches the profile";
}

// Each command's help is its own, however it is asked for; none of it touches the profile.
TEST_F(CliTest, EachCommandHasItsOwnHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string starts;
    std::string has;
  } cases[] = {
      {{"help", "init"}, "Usage: zuvi init\n\n", "an existing config.toml is kept"},
      {{"init", "--help"}, "Usage: zuvi init\n\n", "an existing config.toml is kept"},
      {{"config", "--help"}, "Usage: zuvi config\n\n", "else from config.toml"},
      {{"config", "-h"}, "Usage: zuvi config\n\n", "else from config.toml"},
      {{"migrate", "-h"},
       "Usage: zuvi migrate [--source DIR] [--dry-run] [--passphrase-stdin]\n"
       "       zuvi migrate --abandon\n\n",
       "give up a pending migration"},
      {{"version", "--help"}, "Usage: zuvi version [--json]\n\n", "-V"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ASSERT_EQ(Run(c.args), kExitOK) << err_.str();
    EXPECT_TRUE(out_.str().starts_with(c.starts)) << out_.str();
    EXPECT_NE(out_.str().find(c.has), std::string::npos) << out_.str();
    EXPECT_EQ(out_.str().find("Commands:"), std::string::npos) << "the general help:\n"
                                                               << out_.str();
    EXPECT_EQ(err_.str(), "");
  }
  ASSERT_EQ(Run({"help"}), kExitOK);
  for (const char* command :
       {"  init  ", "  migrate --abandon  ", "  config  ", "  help [COMMAND]"}) {
    EXPECT_NE(out_.str().find(command), std::string::npos) << command << "\n" << out_.str();
  }
  EXPECT_FALSE(Exists(profile_));
}

// A stream that takes nothing, as a file on a full disk.
class RefusingBuf final : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
};

// Output that did not arrive fails the command, whichever it is, with a message on the error
// stream.
TEST_F(CliTest, ACommandWhoseOutputIsNotWrittenFails) {
  RefusingBuf full;
  std::ostream refusing(&full);
  out_override_ = &refusing;
  const std::vector<std::string> commands[] = {
      {"help"}, {"help", "init"}, {"--version"}, {"version", "--json"}, {"init"}, {"config"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args.size() == 1 ? args[0] : args[0] + " " + args[1]);
    refusing.clear();
    EXPECT_EQ(Run(args), kExitFailure);
    EXPECT_TRUE(err_.str().ends_with("zuvi: cannot write to standard output\n")) << err_.str();
  }
}

TEST_F(CliTest, InitCreatesTheProfileOnceAndKeepsAnEditedConfig) {
  ASSERT_EQ(Run({"init"}), kExitOK) << err_.str();
  const std::string config = profile_ + "/config.toml";
  EXPECT_EQ(ReadText(config), config::kTemplate);
  EXPECT_NE(out_.str().find("Created the profile: " + profile_), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("Wrote a commented configuration: " + config), std::string::npos);
  EXPECT_EQ(ReadText(profile_ + "/cli-migration.json"),
            "{\"status\":\"complete\",\"outcome\":\"fresh\"}\n");

  const std::string edited = "[history]\nretention_days = 30\n";
  ASSERT_TRUE(base::AtomicReplace(config, edited));
  ASSERT_EQ(Run({"init"}), kExitOK) << err_.str();
  EXPECT_EQ(ReadText(config), edited);
  EXPECT_NE(out_.str().find("Left the existing configuration unchanged: " + config),
            std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("already set up"), std::string::npos);
}

TEST_F(CliTest, InitLeavesAPendingMigrationAlone) {
  const climigration::State pending{.status = "pending", .source = "/old"};
  ASSERT_TRUE(climigration::Write(profile_, pending));
  ASSERT_EQ(Run({"init"}), kExitOK) << err_.str();
  EXPECT_EQ(*climigration::Read(profile_), pending);
  EXPECT_NE(out_.str().find("run `zuvi migrate`"), std::string::npos) << out_.str();
  // A damaged state is an error, not overwritten.
  ASSERT_TRUE(base::AtomicReplace(profile_ + "/cli-migration.json", std::string_view("{")));
  EXPECT_EQ(Run({"init"}), kExitFailure);
  EXPECT_EQ(err_.str(),
            "zuvi: invalid CLI initialization state; run `zuvi init` or `zuvi migrate`\n");
  EXPECT_EQ(ReadText(profile_ + "/cli-migration.json"), "{");
}

TEST_F(CliTest, ConfigFromTheFile) {
  struct Case {
    const char* name;
    std::string file;  // empty: no file
    int code;
    std::vector<std::string> out_has;
    std::string err_has;
  } cases[] = {
      {"no file",
       "",
       kExitOK,
       {"built-in defaults", "retention_days = 180"},
       "No configuration file; the built-in defaults apply (`zuvi init` writes a commented "
       "one).\n"},
      {"template",
       std::string(config::kTemplate),
       kExitOK,
       {"Read from: config.toml (the service is not running)", "retention_days = 180"},
       ""},
      {"edited", "[history]\nretention_days = 30\n", kExitOK, {"retention_days = 30"}, ""},
      {"relay key is not shown",
       "[sync.relay]\nurl = \"https://relay.example.com\"\naccess_key = \"s3cret-key\"\n",
       kExitOK,
       {"Relay access key: set (not shown)", "relay.example.com"},
       ""},
      {"unknown key",
       "[history]\nretention_dayz = 30\n",
       kExitFailure,
       {"Configuration: "},
       "zuvi: the configuration has an error: unknown key"},
      {"syntax", "[history\n", kExitFailure, {}, "zuvi: the configuration has an error: toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::RemoveAll(profile_);
    if (!c.file.empty()) {
      ASSERT_TRUE(base::MkdirAll(profile_));
      ASSERT_TRUE(base::AtomicReplace(profile_ + "/config.toml", c.file));
    }
    EXPECT_EQ(Run({"config"}), c.code) << err_.str();
    for (const std::string& want : c.out_has) {
      EXPECT_NE(out_.str().find(want), std::string::npos) << want << "\n" << out_.str();
    }
    EXPECT_EQ(out_.str().find("s3cret-key"), std::string::npos);
    EXPECT_EQ(out_.str().find("No configuration file"), std::string::npos)
        << "a note among the settings";
    if (c.err_has.empty()) {
      EXPECT_EQ(err_.str(), "");
    } else {
      EXPECT_TRUE(err_.str().starts_with(c.err_has)) << err_.str();
    }
    if (c.file.empty()) {
      EXPECT_FALSE(Exists(profile_)) << "showing must not create the profile";
    }
  }
}

// A config.toml that is a FIFO (or anything but a regular file) is refused at once by `zuvi
// config`; `zuvi init` keeps it, and one that does not parse, and says it cannot be used.
TEST_F(CliTest, AConfigurationThatIsNotARegularFileOrInvalidIsReportedNotWaitedOn) {
  const std::string config = profile_ + "/config.toml";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string why;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); },
       "open " + config + ": not a regular file"},
      {"a directory", [&] { ASSERT_TRUE(base::MkdirAll(config)); },
       "open " + config + ": not a regular file"},
      {"not TOML", [&] { ASSERT_TRUE(base::AtomicReplace(config, "[history\n")); }, "toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::RemoveAll(profile_);
    ASSERT_TRUE(base::MkdirAll(profile_));
    c.make();
    if (std::string_view(c.name) != "not TOML") {
      EXPECT_EQ(Run({"config"}), kExitFailure);
      EXPECT_EQ(err_.str(), "zuvi: " + c.why + "\n");
    }
    EXPECT_EQ(Run({"init"}), kExitFailure);
    EXPECT_NE(out_.str().find("Left the existing configuration unchanged: " + config),
              std::string::npos)
        << out_.str();
    EXPECT_TRUE(
        err_.str().starts_with("zuvi: the existing configuration was kept but cannot be "
                               "used: " +
                               c.why))
        << err_.str();
    EXPECT_TRUE(Exists(config));
  }
}

TEST_F(CliTest, ConfigThroughTheRunningService) {
  config::State state;
  state.path = "/srv/profile/config.toml";
  state.revision = std::string(64, 'a');
  state.config.history.retention_days = 42;
  state.config.sync.relay.access_key_set = true;
  state.restart_required = {"desktop.mode"};
  auto body = base::json::Marshal(state);
  ASSERT_TRUE(body);
  api::testing::ScriptedServer server(
      [&](const api::testing::RecordedRequest&) { return api::testing::JsonReply(200, *body); });
  vars_["ZUVI_SOCK"] = server.socket_path();

  ASSERT_EQ(Run({"config"}), kExitOK) << err_.str();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.last().method, "GET");
  EXPECT_EQ(server.last().target, "/v1/config");
  for (const std::string& want : std::vector<std::string>{
           "Configuration: /srv/profile/config.toml", "Read from: the running service",
           "Revision: " + state.revision, "Restart required for: desktop.mode",
           "Relay access key: set (not shown)", "retention_days = 42"}) {
    EXPECT_NE(out_.str().find(want), std::string::npos) << want << "\n" << out_.str();
  }

  // The service keeps the previous settings in force and reports the file's error.
  state.error = "unknown key(s): history.retention_dayz";
  body = base::json::Marshal(state);
  EXPECT_EQ(Run({"config"}), kExitFailure);
  EXPECT_NE(out_.str().find("retention_days = 42"), std::string::npos);
  EXPECT_NE(err_.str().find("unknown key(s): history.retention_dayz"), std::string::npos)
      << err_.str();

  // A refusal of the service is a failure, not a silent fallback to the file.
  server.set_handler([](const api::testing::RecordedRequest&) {
    return api::testing::JsonReply(500, "{\"error\":\"boom\",\"reason\":\"internal\"}");
  });
  EXPECT_EQ(Run({"config"}), kExitFailure);
  EXPECT_EQ(err_.str(),
            "zuvi: cannot read the configuration from the service: boom; the settings in force "
            "cannot be read\n");

  // A service that takes the connection and never answers is named as such, and the file is not
  // shown in place of the settings in force.
  server.set_handler([](const api::testing::RecordedRequest&) {
    return api::testing::ScriptedReply{.raw = "", .keep_open = true, .close = false};
  });
  service_timeout_ms_ = 50;
  EXPECT_EQ(Run({"config"}), kExitFailure);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "zuvi: the service at " + server.socket_path() +
                            " accepted the connection but did not answer within 50 ms; if it "
                            "keeps not answering, quit the program and start it again; the "
                            "settings in force cannot be read\n");
}

// The zuvi program itself, as a shell runs it.
class ProgramTest : public ::testing::Test {
 protected:
  struct Ran {
    int code = -1;
    std::string err;
  };
  // Runs zuvi with args; its standard output goes to the file stdout_path, or is closed when
  // that is empty. launcher: the words of a program that runs it (as exec does) before its path.
  Ran RunProgram(const std::vector<std::string>& args, const std::string& stdout_path,
                 std::vector<std::string> launcher = {},
                 std::vector<std::string> sanitizer_env = base::testing::SanitizerEnv({"PATH"})) {
    platform::SpawnOptions o;
    o.argv = std::move(launcher);
    if (stdout_path.empty()) {
      for (const char* w : {"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-"}) o.argv.emplace_back(w);
    }
    o.argv.push_back(vazeztest::BinDir() + "/zuvi");
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {"ZUVI_HOME=" + profile_, "HOME=" + dir_.path() + "/home", "ZUVI_SOCK=" + sock_};
    o.env.insert(o.env.end(), sanitizer_env.begin(), sanitizer_env.end());
    const std::string err_path = dir_.path() + "/stderr";
    std::FILE* err = std::fopen(err_path.c_str(), "w");
    std::FILE* out = stdout_path.empty() ? nullptr : std::fopen(stdout_path.c_str(), "w");
    Ran ran;
    if (err == nullptr || (out == nullptr && !stdout_path.empty())) {
      ADD_FAILURE() << "cannot open the program's output files";
    } else {
      o.stderr_fd = fileno(err);
      if (out != nullptr) o.stdout_fd = fileno(out);
      auto p = platform::Spawn(o);
      EXPECT_TRUE(p) << p.error().message();
      if (p) {
        auto code = (*p)->Wait();
        EXPECT_TRUE(code) << code.error().message();
        ran.code = code.value_or(-1);
      }
    }
    if (err != nullptr) std::fclose(err);
    if (out != nullptr) std::fclose(out);
    ran.err = ReadText(err_path);
    return ran;
  }

  TempDir dir_;
  const std::string profile_ = dir_.path() + "/profile";
  std::string sock_ = dir_.path() + "/no-service.sock";
};

// Output into a full disk or a closed standard output fails every command, and says why; the same
// commands into a file succeed.
TEST_F(ProgramTest, OutputIntoAFullDiskOrAClosedOutputFails) {
  const std::vector<std::string> commands[] = {{"help"},   {"help", "init"},      {"-V"},
                                               {"config"}, {"version", "--json"}, {"init"}};
  struct Output {
    const char* name;
    std::string path;  // empty: closed
    int code;
    std::string err;  // the end of the error output
  } outputs[] = {
      {"a file", dir_.path() + "/out", kExitOK, ""},
      {"a full disk", "/dev/full", kExitFailure,
       "zuvi: cannot write to standard output: No space left on device\n"},
      {"a closed output", "", kExitFailure, "zuvi: standard output is closed\n"},
  };
  for (const Output& to : outputs) {
    for (const std::vector<std::string>& args : commands) {
      SCOPED_TRACE(std::string(to.name) + ": " + args[0]);
      (void)base::RemoveAll(profile_);
      const Ran ran = RunProgram(args, to.path);
      EXPECT_EQ(ran.code, to.code) << ran.err;
      EXPECT_TRUE(ran.err.ends_with(to.err)) << ran.err;
      if (to.code == kExitOK) {
        EXPECT_EQ(ran.err.find("standard output"), std::string::npos) << ran.err;
      }
    }
  }
  // Nothing the program opened took the place of the closed output.
  EXPECT_EQ(ReadText(profile_ + "/config.toml"), config::kTemplate);
}

// A service's socket that the user may not open is not taken for "not running": zuvi config says
// what it cannot reach and why, shows no settings as if they were in force, and fails. As root the
// program runs as the nobody user (65534) against a socket of mode 600; as anyone else the
// socket's mode is 000.
TEST_F(ProgramTest, ASocketOfAnotherUserIsNamedNotCalledNotRunning) {
  config::State state;
  state.config.history.retention_days = 42;
  auto body = base::json::Marshal(state);
  ASSERT_TRUE(body);
  api::testing::ScriptedServer server(
      [&](const api::testing::RecordedRequest&) { return api::testing::JsonReply(200, *body); });
  sock_ = server.socket_path();
  namespace fs = std::filesystem;
  fs::permissions(server.dir(), fs::perms(0755));
  fs::permissions(dir_.path(), fs::perms(0755));
  fs::permissions(sock_, fs::perms::none);
  std::vector<std::string> launcher;
  std::vector<std::string> sanitizer_env = base::testing::SanitizerEnv({"PATH"});
  const std::string reports = dir_.path() + "/sanitizer";
  if (platform::UnixConn::Dial(api::testing::Ctx(), sock_)) {
    // Root opens any socket: the program runs as another user, who may write only its reports.
    constexpr const char* kSetpriv = "/usr/bin/setpriv";
    if (!base::Stat(kSetpriv)) GTEST_SKIP() << "root without " << kSetpriv;
    fs::permissions(sock_, fs::perms(0600));
    launcher = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    ASSERT_TRUE(base::MkdirAll(reports));
    fs::permissions(reports, fs::perms::all);
    sanitizer_env = base::testing::SanitizerEnvReportingTo(reports);
  }
  const Ran ran = RunProgram({"config"}, dir_.path() + "/out", launcher, sanitizer_env);
  EXPECT_EQ(ran.code, kExitFailure) << ran.err;
  EXPECT_EQ(ran.err, "zuvi: the service's socket " + sock_ +
                         " cannot be opened (permission denied): a service may be running there "
                         "as another user. Run this as the user the service runs as, or point "
                         "ZUVI_HOME (or ZUVI_SOCK) at a profile of your own; the settings in "
                         "force cannot be read\n");
  EXPECT_EQ(ReadText(dir_.path() + "/out"), "") << "no settings are shown as if in force";
  EXPECT_TRUE(server.requests().empty());
  if (!launcher.empty()) {
    const base::testing::SanitizerLogs logs = base::testing::TakeSanitizerLogs(reports);
    for (const std::string& r : logs.reports) ADD_FAILURE() << r;
  }
}

class MigrateTest : public CliTest {
 protected:
  // Starts the service on the profile and returns the texts its history serves; the service is
  // stopped and reaped before it returns.
  std::multiset<std::string> ServedTexts() {
    std::multiset<std::string> texts;
    const std::string sock = dir_.path() + "/service.sock";
    auto service = vazeztest::StartVazez(sock, {}, vazeztest::ServiceEnv(profile_, sock));
    EXPECT_NE(service, nullptr);
    if (service == nullptr) return texts;
    api::Client client(sock);
    const base::Context ctx = base::Context::Background();
    auto page = client.ListHistory(ctx, "", "");
    EXPECT_TRUE(page.ok()) << page.error().message();
    if (!page.ok()) return texts;
    for (const api::HistoryItem& item : page->items) {
      auto text = client.HistoryPreview(ctx, item);
      EXPECT_TRUE(text) << text.error().message();
      if (text) texts.insert(*text);
    }
    return texts;
  }

  fx::Written Make(std::string name) {
    fx::Fixture f;
    // Copied yesterday: within the history's retention, which the service applies at its start.
    const int64_t yesterday = base::RealClock().Now() - 86'400'000;
    f.entries = {{.id = "e1",
                  .created_ms = yesterday,
                  .reps = {{.mime = "text/plain", .data = fx::B("hello")}}},
                 {.id = "e2",
                  .created_ms = yesterday,
                  .reps = {{.mime = "text/plain", .data = fx::B("world")}}}};
    auto w = fx::Write(f, dir_.path() + "/" + name);
    EXPECT_TRUE(w);
    return w ? *w : fx::Written{};
  }
};

TEST_F(MigrateTest, ImportsThenSkipsOnARerun) {
  const fx::Written w = Make("old");
  ASSERT_EQ(Run({"migrate", "--source", w.root, "--passphrase-stdin"}, "correct horse\n"), kExitOK)
      << err_.str();
  EXPECT_NE(out_.str().find("Status: complete\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("Imported: 2\n"), std::string::npos) << out_.str();
  EXPECT_NE(err_.str().find("Importing: 2/2\n"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("Verifying: 2/2\n"), std::string::npos) << err_.str();
  auto state = climigration::Read(profile_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, "complete");
  EXPECT_EQ(state->outcome, "imported");
  EXPECT_TRUE(Exists(profile_ + "/zuvi.db"));

  // A relative source is taken from the working directory.
  ASSERT_EQ(Run({"migrate", "--source=old", "--passphrase-stdin"}, "correct horse\r\n"), kExitOK)
      << err_.str();
  EXPECT_NE(out_.str().find("Already imported (skipped): 2\n"), std::string::npos) << out_.str();

  // The service started on the profile serves what was imported.
  EXPECT_EQ(ServedTexts(), (std::multiset<std::string>{"hello", "world"}));
}

// Progress into a log or a pipe is a line at each tenth of a stage, not one per entry; at a
// terminal one line per stage is rewritten in place.
TEST_F(MigrateTest, ProgressIsALineATenthOrOneLineRewrittenAtATerminal) {
  fx::Fixture f;
  const int64_t yesterday = base::RealClock().Now() - 86'400'000;
  constexpr int kEntries = 40;
  for (int i = 0; i < kEntries; ++i) {
    const std::string text = "entry " + std::to_string(i);
    f.entries.push_back({.id = "e" + std::to_string(i),
                         .created_ms = yesterday,
                         .reps = {{.mime = "text/plain", .data = fx::B(text)}}});
  }
  auto w = fx::Write(f, dir_.path() + "/many");
  ASSERT_TRUE(w);
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a terminal" : "a file");
    (void)base::RemoveAll(profile_);
    err_is_terminal_ = terminal;
    ASSERT_EQ(Run({"migrate", "--source", w->root, "--passphrase-stdin"}, "correct horse\n"),
              kExitOK)
        << err_.str();
    const std::string err = err_.str();
    const std::string done = "Importing: 40/40\n";
    EXPECT_NE(err.find(done), std::string::npos) << err;
    EXPECT_NE(err.find("Verifying: 40/40\n"), std::string::npos) << err;
    if (terminal) {
      EXPECT_EQ(count(err, "Importing: "), count(err, "\rImporting: ")) << err;
      EXPECT_EQ(count(err, "Importing: 1/40\n"), 0u) << err;
      EXPECT_NE(err.find("\rImporting: 1/40\rImporting: 2/40"), std::string::npos) << err;
      EXPECT_NE(err.find("\r" + done + "\rVerifying: "), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find('\r'), std::string::npos) << err;
      EXPECT_LE(count(err, "Importing: "), 11u) << err;
      EXPECT_LE(count(err, "Verifying: "), 11u) << err;
    }
  }
}

TEST_F(MigrateTest, DryRunWritesNothing) {
  const fx::Written w = Make("old");
  ASSERT_EQ(
      Run({"migrate", "--dry-run", "--source", w.root, "--passphrase-stdin"}, "correct horse"),
      kExitOK)
      << err_.str();
  EXPECT_NE(out_.str().find("Status: ready\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("Dry run: nothing was written."), std::string::npos);
  // Its progress says that it checks: it imports nothing.
  EXPECT_NE(err_.str().find("Checking: 2/2\n"), std::string::npos) << err_.str();
  EXPECT_EQ(err_.str().find("Importing"), std::string::npos) << err_.str();
  EXPECT_FALSE(Exists(profile_));

  // At a terminal the passphrase is asked for with the echo off, and the echo comes back.
  int hidden = 0, restored = 0;
  hide_echo_ = [&] {
    ++hidden;
    return std::function<void()>([&] { ++restored; });
  };
  ASSERT_EQ(
      Run({"migrate", "--dry-run", "--source", w.root, "--passphrase-stdin"}, "correct horse\n"),
      kExitOK)
      << err_.str();
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(restored, 1);
  EXPECT_TRUE(err_.str().starts_with("Passphrase of the previous version: ")) << err_.str();
}

TEST_F(MigrateTest, Failures) {
  const fx::Written w = Make("old");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string err;
  } cases[] = {
      {"wrong passphrase",
       {"migrate", "--source", w.root, "--passphrase-stdin"},
       "wrong\n",
       kExitFailure,
       "zuvi: v1 migration: credentials unavailable or incorrect"},
      {"no passphrase and no stored key",
       {"migrate", "--source", w.root},
       "",
       kExitFailure,
       "zuvi: v1 migration: credential was not found; supply the old passphrase (give it on "
       "standard input with --passphrase-stdin)\n"},
      {"empty stdin",
       {"migrate", "--source", w.root, "--passphrase-stdin"},
       "",
       kExitFailure,
       "zuvi: no passphrase on standard input\n"},
      {"no such folder",
       {"migrate", "--source", dir_.path() + "/nothing", "--passphrase-stdin"},
       "correct horse\n",
       kExitFailure,
       "zuvi: the source folder " + dir_.path() + "/nothing does not exist\n"},
      {"a file for the folder",
       {"migrate", "--source", w.database, "--passphrase-stdin"},
       "correct horse\n",
       kExitFailure,
       "zuvi: the source " + w.database + " is not a folder\n"},
      {"a folder that is no source",
       {"migrate", "--source", w.root + "/vault", "--passphrase-stdin"},
       "correct horse\n",
       kExitFailure,
       "zuvi: " + w.root + "/vault: v1 migration: unsupported or damaged source format\n"},
      {"no default source",
       {"migrate", "--passphrase-stdin"},
       "correct horse\n",
       kExitFailure,
       "zuvi: cannot locate the previous version's data directory (no "},
      {"missing option value",
       {"migrate", "--source"},
       "",
       kExitUsage,
       "zuvi: --source needs a directory\n"},
  };
  // A profile below folders that do not exist yet: a refused run creates none of them.
  vars_["ZUVI_HOME"] = dir_.path() + "/not/yet/profile";
  const std::map<std::string, int64_t> before = Tree(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.args, c.input), c.code);
    EXPECT_TRUE(err_.str().starts_with(c.err)) << err_.str();
    EXPECT_EQ(Tree(dir_.path()), before);
  }
}

TEST_F(MigrateTest, AtATerminalWithoutAStoredKeyThePassphraseIsAskedForUnseen) {
  const fx::Written w = Make("old");
  int hidden = 0, restored = 0;
  hide_echo_ = [&] {
    ++hidden;
    return std::function<void()>([&] { ++restored; });
  };
  ASSERT_EQ(Run({"migrate", "--dry-run", "--source", w.root}, "correct horse\n"), kExitOK)
      << err_.str();
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(restored, 1);
  EXPECT_NE(err_.str().find("Passphrase of the previous version: "), std::string::npos)
      << err_.str();
  EXPECT_NE(out_.str().find("Status: ready\n"), std::string::npos) << out_.str();

  // A wrong one typed there is refused like one given on standard input.
  EXPECT_EQ(Run({"migrate", "--source", w.root}, "wrong\n"), kExitFailure);
  EXPECT_NE(err_.str().find("credentials unavailable or incorrect"), std::string::npos)
      << err_.str();
  EXPECT_EQ(err_.str().find("--passphrase-stdin"), std::string::npos) << err_.str();
  EXPECT_FALSE(Exists(profile_));
}

TEST_F(MigrateTest, ADryRunOfADamagedSourceSaysWhatItFoundAndThatNothingWasWritten) {
  fx::Fixture f;
  const int64_t yesterday = base::RealClock().Now() - 86'400'000;
  f.entries = {{.id = "good",
                .created_ms = yesterday,
                .reps = {{.mime = "text/plain", .data = fx::B("hello")}}},
               {.id = "bad",
                .created_ms = yesterday,
                .reps = {{.mime = "text/plain", .data = fx::B("lost"), .corrupt = true}}}};
  auto w = fx::Write(f, dir_.path() + "/old");
  ASSERT_TRUE(w);
  EXPECT_EQ(
      Run({"migrate", "--dry-run", "--source", w->root, "--passphrase-stdin"}, "correct horse\n"),
      kExitFailure);
  EXPECT_NE(out_.str().find("Status: partial\n"), std::string::npos) << out_.str();
  EXPECT_EQ(err_.str().substr(err_.str().find("zuvi: ")),
            "zuvi: the dry run found problems in the source (entries that cannot be read: 1, "
            "missing parts: 1); nothing was written, and an import would be partial\n");
  EXPECT_EQ(err_.str().find("pending"), std::string::npos) << err_.str();
  EXPECT_FALSE(Exists(profile_));
}

// With the default retention (180 days from creation) the service's first clean-up would take
// every imported entry older than that: they are counted before the import writes, the user is
// told, and they are still there once the service started.
TEST_F(MigrateTest, OldEntriesSurviveTheServicesFirstStartAndTheUserIsTold) {
  fx::Fixture f;
  const int64_t now = base::RealClock().Now();
  const int64_t day = 86'400'000;
  f.entries = {{.id = "old1",
                .created_ms = now - 400 * day,
                .reps = {{.mime = "text/plain", .data = fx::B("very old")}}},
               {.id = "old2",
                .created_ms = now - 200 * day,
                .reps = {{.mime = "text/plain", .data = fx::B("old")}}},
               {.id = "new",
                .created_ms = now - day,
                .reps = {{.mime = "text/plain", .data = fx::B("new")}}}};
  auto w = fx::Write(f, dir_.path() + "/old");
  ASSERT_TRUE(w);
  ASSERT_EQ(Run({"migrate", "--source", w->root, "--passphrase-stdin"}, "correct horse\n"), kExitOK)
      << err_.str();
  const std::string note =
      "Entries older than the history retention of 180 days: 2 of 3; the import keeps them by "
      "setting history.retention_days = 0 (no time limit) in config.toml.";
  // Before the import's first progress line, and in the report.
  EXPECT_LT(err_.str().find(note), err_.str().find("Importing: ")) << err_.str();
  EXPECT_NE(out_.str().find("Older than the retention: 2\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find(note), std::string::npos) << out_.str();

  EXPECT_EQ(ServedTexts(), (std::multiset<std::string>{"very old", "old", "new"}));

  // A retention the user set in config.toml stays theirs; the run says what it will do.
  ASSERT_TRUE(base::AtomicReplace(profile_ + "/config.toml",
                                  std::string_view("[history]\nretention_days = 300\n")));
  ASSERT_EQ(
      Run({"migrate", "--dry-run", "--source", w->root, "--passphrase-stdin"}, "correct horse\n"),
      kExitOK)
      << err_.str();
  EXPECT_NE(err_.str().find("Entries older than the history retention of 300 days: 1 of 3; the "
                            "service deletes them when it next starts"),
            std::string::npos)
      << err_.str();
}

// A source that can never complete (its database is empty) no longer pins the profile: the
// refusal says how to give it up, `zuvi migrate --abandon` does, and a good source imports.
TEST_F(MigrateTest, ADamagedPendingSourceCanBeAbandoned) {
  const fx::Written bad = Make("bad");
  ASSERT_TRUE(base::AtomicReplace(bad.database, std::string_view()));
  EXPECT_EQ(Run({"migrate", "--source", bad.root, "--passphrase-stdin"}, "correct horse\n"),
            kExitFailure);
  ASSERT_EQ(climigration::Read(profile_)->status, "pending");

  fx::Fixture other;
  other.seed = 2;
  other.profile_id = "profile-2";
  other.entries = {{.id = "x",
                    .created_ms = base::RealClock().Now(),
                    .reps = {{.mime = "text/plain", .data = fx::B("x")}}}};
  auto good = fx::Write(other, dir_.path() + "/good");
  ASSERT_TRUE(good);
  EXPECT_EQ(Run({"migrate", "--source", good->root, "--passphrase-stdin"}, "correct horse\n"),
            kExitFailure);
  EXPECT_NE(err_.str().find("complete the pending source before importing a different source "
                            "(the pending source is " +
                            bad.root +
                            "): finish it with `zuvi migrate`, or, if it can never be "
                            "imported, give it up with `zuvi migrate --abandon`"),
            std::string::npos)
      << err_.str();

  ASSERT_EQ(Run({"migrate", "--abandon"}), kExitOK) << err_.str();
  EXPECT_NE(out_.str().find("Abandoned the pending migration from " + bad.root), std::string::npos)
      << out_.str();
  EXPECT_FALSE(Exists(profile_ + "/cli-migration.json"));
  ASSERT_EQ(Run({"migrate", "--source", good->root, "--passphrase-stdin"}, "correct horse\n"),
            kExitOK)
      << err_.str();
  EXPECT_EQ(climigration::Read(profile_)->status, "complete");

  EXPECT_EQ(Run({"migrate", "--abandon"}), kExitFailure);
  EXPECT_EQ(err_.str(), "zuvi: no pending migration to abandon\n");
}

// A pending import's source that was damaged or removed since says how to give the import up.
TEST_F(MigrateTest, APendingSourceDamagedOrRemovedSinceSaysHowToGiveItUp) {
  const std::string hint =
      "; it is the source of the pending migration: if it can never be imported, give it up with "
      "`zuvi migrate --abandon` (what it imported stays in the history)\n";
  struct Case {
    const char* name;
    std::function<void(const fx::Written&)> damage;
    std::function<std::string(const fx::Written&)> said;  // before the hint
  } cases[] = {
      {"removed", [](const fx::Written& w) { ASSERT_TRUE(base::RemoveAll(w.root)); },
       [](const fx::Written& w) { return "the source folder " + w.root + " does not exist"; }},
      {"key slot removed",
       [](const fx::Written& w) { ASSERT_TRUE(base::RemoveAll(w.root + "/vault")); },
       [](const fx::Written& w) {
         return w.root + ": v1 migration: unsupported or damaged source format";
       }},
      {"database damaged",
       [](const fx::Written& w) {
         ASSERT_TRUE(base::AtomicReplace(w.database, std::string(4096, 'x')));
       },
       [](const fx::Written&) {
         return std::string("v1 migration: unsupported or damaged source format");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::Written w = Make(std::string("old-") + c.name);
    ASSERT_TRUE(base::RemoveAll(profile_));
    ASSERT_TRUE(
        climigration::Write(profile_, climigration::State{.status = "pending", .source = w.root}));
    c.damage(w);
    EXPECT_EQ(Run({"migrate", "--passphrase-stdin"}, "correct horse\n"), kExitFailure);
    EXPECT_EQ(err_.str(), "zuvi: " + c.said(w) + hint);
  }
  // Another source that cannot be read is no pending import's.
  const fx::Written other = Make("other");
  ASSERT_TRUE(base::RemoveAll(profile_));
  ASSERT_TRUE(base::RemoveAll(other.root + "/vault"));
  EXPECT_EQ(Run({"migrate", "--source", other.root, "--passphrase-stdin"}, "correct horse\n"),
            kExitFailure);
  EXPECT_EQ(err_.str(),
            "zuvi: " + other.root + ": v1 migration: unsupported or damaged source format\n");
}

// A profile secrets file that is a FIFO (or damaged) is named, and the run ends at once.
TEST_F(MigrateTest, AnUnusableProfileSecretsFileIsNamed) {
  fx::Fixture f;
  f.layout = fx::Layout::kV3;
  f.entries = {{.id = "e1",
                .created_ms = base::RealClock().Now(),
                .reps = {{.mime = "text/plain", .data = fx::B("hello")}}}};
  auto w = fx::Write(f, dir_.path() + "/old");
  ASSERT_TRUE(w);
  const std::string secrets = w->root + "/vault/profile-secrets-v1";
  ASSERT_TRUE(base::Remove(secrets));
  ASSERT_EQ(::mkfifo(secrets.c_str(), 0600), 0);
  for (const char* dry : {"--dry-run", "--passphrase-stdin"}) {
    SCOPED_TRACE(dry);
    EXPECT_EQ(Run({"migrate", dry, "--source", w->root, "--passphrase-stdin"}, "correct horse\n"),
              kExitFailure);
    EXPECT_EQ(err_.str(), "zuvi: v1 migration: the profile secrets file " + secrets +
                              " is damaged or cannot be read\n");
  }
  EXPECT_FALSE(Exists(profile_ + "/zuvi.db"));
}

// The report names each tag whose name was cleaned or that was left out.
TEST_F(MigrateTest, TagsCleanedOrLeftOutAreNamed) {
  fx::Fixture f;
  const int64_t yesterday = base::RealClock().Now() - 86'400'000;
  f.tags = {{"t1", "to\tdo"}, {"t2", "\n"}};
  fx::Entry e{.id = "e1",
              .created_ms = yesterday,
              .reps = {{.mime = "text/plain", .data = fx::B("hello")}}};
  e.tag_ids = {"t1", "t2"};
  f.entries = {e};
  auto w = fx::Write(f, dir_.path() + "/tagged");
  ASSERT_TRUE(w);
  ASSERT_EQ(Run({"migrate", "--source", w->root, "--passphrase-stdin"}, "correct horse\n"), kExitOK)
      << err_.str();
  EXPECT_NE(out_.str().find("Imported: 1\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("Tag left out (no acceptable name remains): \"\\n\"\n"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("Tag renamed (control characters made spaces): \"to\\tdo\" is now "
                            "\"to do\"\n"),
            std::string::npos)
      << out_.str();
}

// A source database replaced by a FIFO fails the run at once instead of hanging it.
TEST_F(MigrateTest, ASourceDatabaseThatIsAFifoIsRefused) {
  const fx::Written w = Make("old");
  ASSERT_TRUE(base::Remove(w.database));
  ASSERT_EQ(::mkfifo(w.database.c_str(), 0600), 0);
  EXPECT_EQ(Run({"migrate", "--source", w.root, "--passphrase-stdin"}, "correct horse\n"),
            kExitFailure);
  EXPECT_TRUE(err_.str().starts_with("zuvi: ")) << err_.str();
  EXPECT_FALSE(Exists(profile_ + "/zuvi.db"));
}

TEST_F(MigrateTest, RunningServiceIsRefusedWithAClearMessage) {
  const fx::Written w = Make("old");
  ASSERT_EQ(Run({"migrate", "--source", w.root, "--passphrase-stdin"}, "correct horse\n"), kExitOK)
      << err_.str();
  const std::string before = ReadText(profile_ + "/cli-migration.json");
  // An engine holding the data directory stands for the running service.
  engine::Options eo;
  eo.data_dir = *base::Canonical(profile_);
  eo.migration_mode = true;
  auto held = engine::Engine::New(base::Context::Background(), std::move(eo));
  ASSERT_TRUE(held) << held.error().message();
  // Refused before anything else: no passphrase is asked for or read, no import announced.
  const std::string refusal =
      "zuvi: the profile is in use by the running program or its service; quit it first, then "
      "run `zuvi migrate` again\n";
  EXPECT_EQ(Run({"migrate", "--source", w.root, "--passphrase-stdin"}, "correct horse\n"),
            kExitFailure);
  EXPECT_EQ(err_.str(), refusal);
  EXPECT_EQ(in_.tellg(), 0) << "the passphrase was read";
  int asked = 0;
  hide_echo_ = [&] {
    ++asked;
    return std::function<void()>([] {});
  };
  EXPECT_EQ(Run({"migrate", "--source", w.root}), kExitFailure);
  EXPECT_EQ(err_.str(), refusal);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(ReadText(profile_ + "/cli-migration.json"), before);
  EXPECT_TRUE((*held)->Close(base::Context::Background()));
}

TEST_F(MigrateTest, PendingSourceIsTheDefault) {
  const fx::Written w = Make("old");
  ASSERT_TRUE(
      climigration::Write(profile_, climigration::State{.status = "pending", .source = w.root}));
  ASSERT_EQ(Run({"migrate", "--passphrase-stdin"}, "correct horse\n"), kExitOK) << err_.str();
  EXPECT_EQ(climigration::Read(profile_)->status, "complete");
}

}  // namespace
}  // namespace zuvi::cli
