// Saving the configuration through the service: a save that names no text, or text the reader
// refuses, leaves config.toml as it was and is the caller's error; a file the service cannot
// read is its own; a stored file the reader refuses keeps the service from
// starting with the reader's message instead of crashing it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/service/internal/daemon/service_test_util.h"
#include "base/fs.h"
#include "internal/localapi/localapi.h"

namespace zuvi::daemon {
namespace {

namespace fs = std::filesystem;

// "a.a.a...": deep enough (by default) to exhaust a thread's stack in a parser that recurses
// once per part.
std::string DeepKey(int parts = 30'000) {
  std::string key = "a";
  for (int i = 1; i < parts; ++i) key += ".a";
  return key;
}

class ConfigRouteTest : public testing::ServiceTest {
 protected:
  std::string ConfigBytes() {
    base::Result<std::string> text = base::ReadFile(dir_ + "/home/config.toml", 1 << 20);
    EXPECT_TRUE(text) << text.error().message();
    return text ? *text : "";
  }
};

TEST_F(ConfigRouteTest, ASaveWithoutUsableTextLeavesTheFileAsItWas) {
  auto cfg = client_.Config(ctx_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  auto saved = client_.SaveConfig(ctx_, cfg->revision, "[desktop]\ncolor_mode = \"dark\"\n");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  const std::string before = ConfigBytes();
  const std::string rev = saved->revision;

  struct Case {
    std::string name;
    std::string body;
    std::string reason;
    std::string message;
  } cases[] = {
      {"no text", "{\"revision\":\"" + rev + "\"}", "invalid_argument",
       "invalid request body: toml is required"},
      {"null text", "{\"revision\":\"" + rev + "\",\"toml\":null}", "invalid_argument",
       "invalid request body: toml is required"},
      {"deep key", "{\"revision\":\"" + rev + "\",\"toml\":\"" + DeepKey(1'000'000) + " = 1\"}",
       "invalid_argument", "toml: line 1: key has more than 64 parts"},
      {"deep table header", "{\"revision\":\"" + rev + "\",\"toml\":\"[" + DeepKey() + "]\"}",
       "invalid_argument", "toml: line 1: key has more than 64 parts"},
      {"unknown key", "{\"revision\":\"" + rev + "\",\"toml\":\"[desktop]\\nno_such_key = 1\"}",
       "invalid_argument", "unknown key(s): desktop.no_such_key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status st = client_.DoWithStatus(ctx_, "PUT", "/v1/config", c.body, nullptr, 200);
    ASSERT_FALSE(st);
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << st.error().message();
    EXPECT_EQ(e->status, 400);
    EXPECT_EQ(e->reason, c.reason);
    EXPECT_EQ(e->message, c.message);
    EXPECT_EQ(ConfigBytes(), before);
  }
  auto after = client_.Config(ctx_);
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(after->revision, rev);
}

// A save refused because the file itself cannot be read is the service's failure, not the
// caller's text and not a save that failed to apply.
TEST_F(ConfigRouteTest, AFileThatCannotBeReadRefusesTheSaveAsAnInternalFailure) {
  auto cfg = client_.Config(ctx_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  const std::string path = dir_ + "/home/config.toml";
  ASSERT_TRUE(base::Remove(path));
  fs::create_directory(path);
  auto saved = client_.SaveConfig(ctx_, cfg->revision, "[desktop]\ncolor_mode = \"dark\"\n");
  ASSERT_FALSE(saved.ok());
  const api::Error* e = api::FindError(saved.status.error());
  ASSERT_NE(e, nullptr) << saved.status.error().message();
  EXPECT_EQ(e->status, 500);
  EXPECT_EQ(e->reason, "internal");
  EXPECT_EQ(e->message, "cannot read configuration file");
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(ConfigRouteTest, AStoredFileWithADeepKeyIsAStartUpError) {
  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  // Deep enough for the start's own thread too.
  ASSERT_TRUE(
      base::AtomicReplace(dir_ + "/home/config.toml", "[desktop]\n[" + DeepKey(1'000'000) + "]\n"));
  ServiceOptions o;
  o.state_dir = dir_ + "/home";
  o.directory = o.state_dir;
  o.socket_path = dir_ + "/run/zuvi.sock";
  auto svc = Service::Open(ctx_, std::move(o));
  ASSERT_FALSE(svc);
  EXPECT_NE(svc.error().message().find("toml: line 2: key has more than 64 parts"),
            std::string::npos)
      << svc.error().message();
  EXPECT_FALSE(fs::exists(dir_ + "/run/zuvi.sock"));
}

// Saves cut short by a kill leave their staged files behind; the next start removes them and
// nothing else.
TEST_F(ConfigRouteTest, StaleStagedConfigurationFilesAreRemovedAtStart) {
  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  const std::string home = dir_ + "/home";
  for (const char* name : {".zuvi-config-1a2b3c", ".zuvi-config-ffff"}) {
    ASSERT_TRUE(base::AtomicReplace(home + "/" + name, "[desktop]\n"));
  }
  ASSERT_TRUE(base::AtomicReplace(home + "/zuvi-config-notes", "kept"));
  const std::string before = ConfigBytes();
  Reopen();
  ASSERT_TRUE(svc_);
  EXPECT_FALSE(fs::exists(home + "/.zuvi-config-1a2b3c"));
  EXPECT_FALSE(fs::exists(home + "/.zuvi-config-ffff"));
  EXPECT_TRUE(fs::exists(home + "/zuvi-config-notes"));
  EXPECT_EQ(ConfigBytes(), before);
}

// Bodies whose text is stored as it was sent (the configuration file, an item's tags) refuse text
// that is not valid UTF-8, raw or escaped, with the route's 400 body, and write nothing.
class ExactTextRouteTest : public testing::ServiceTest {
 protected:
  // The refusal of a body sent to target.
  void ExpectRefused(const std::string& method, const std::string& target,
                     const std::string& body) {
    base::Status st = client_.DoWithStatus(ctx_, method, target, body, nullptr, 200);
    ASSERT_FALSE(st);
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << st.error().message();
    EXPECT_EQ(e->status, 400);
    EXPECT_EQ(e->reason, "invalid_argument");
    EXPECT_TRUE(e->message.starts_with("invalid request body: json: syntax error at offset"))
        << e->message;
    EXPECT_NE(e->message.find("invalid UTF-8 in string"), std::string::npos) << e->message;
  }
};

// The bytes that are not UTF-8 in a JSON string: a raw one, and an escaped lone surrogate.
const char* const kNotUtf8[] = {"caf\xff", "caf\\udc80"};

TEST_F(ExactTextRouteTest, AConfigurationThatIsNotUtf8IsRefusedAndNotWritten) {
  auto cfg = client_.Config(ctx_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  const std::string path = dir_ + "/home/config.toml";
  const std::string before = base::ReadFile(path, 1 << 20).value_or("<none>");
  for (const char* text : kNotUtf8) {
    SCOPED_TRACE(text);
    ExpectRefused("PUT", "/v1/config",
                  "{\"revision\":\"" + cfg->revision + "\",\"toml\":\"device_name = \\\"" + text +
                      "\\\"\\n\"}");
    EXPECT_EQ(base::ReadFile(path, 1 << 20).value_or("<none>"), before);
  }
  EXPECT_EQ(client_.Config(ctx_)->revision, cfg->revision);
}

TEST_F(ExactTextRouteTest, TagsThatAreNotUtf8AreRefusedAndTheItemKeepsItsOwn) {
  api::SubmitInput in;
  in.request_id = "tagged";
  in.local_only = true;
  clip::Part part;
  part.format = "text/plain";
  part.data = {'h', 'i'};
  in.snapshot.parts.push_back(std::move(part));
  auto committed = client_.Submit(ctx_, in);
  ASSERT_TRUE(committed.ok()) << committed.error().message();
  auto item = client_.GetHistory(ctx_, committed->history_id);
  ASSERT_TRUE(item.ok()) << item.error().message();
  for (const char* tag : kNotUtf8) {
    SCOPED_TRACE(tag);
    ExpectRefused(
        "PATCH", "/v1/history/" + item->id,
        "{\"revision\":" + std::to_string(item->revision) + ",\"tags\":[\"" + tag + "\"]}");
    auto after = client_.GetHistory(ctx_, item->id);
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_EQ(after->revision, item->revision);
    EXPECT_EQ(after->tags, item->tags);
  }
}

}  // namespace
}  // namespace zuvi::daemon
