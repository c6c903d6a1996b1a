// A service in this process on a private temporary profile and socket, without clipboard
// access unless a test gives it one, and a client of its socket: what the service tests share.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/service/internal/daemon/daemon.h"
#include "base/log.h"
#include "internal/localapi/errors.h"
#include "internal/localapi/localapi.h"

namespace zuvi::daemon::testing {

// Every record as one line of text, to look for a record's parts and for leaked secrets.
class LinesLogger final : public base::Logger {
 public:
  bool Enabled(base::LogLevel) const override { return true; }
  void Log(base::LogLevel, std::string_view message,
           std::span<const base::LogAttr> attrs) override {
    std::string line(message);
    for (const base::LogAttr& a : attrs) {
      line += " " + std::string(a.key) + "=";
      if (const auto* s = std::get_if<std::string_view>(&a.value)) line += *s;
      if (const auto* n = std::get_if<int64_t>(&a.value)) line += std::to_string(*n);
      if (const auto* e = std::get_if<const base::Error*>(&a.value); e && *e) {
        line += (*e)->message();
      }
    }
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  bool Has(std::string_view a, std::string_view b) const {
    std::lock_guard lock(mu_);
    for (const std::string& l : lines_) {
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    }
    return false;
  }
  bool Mentions(std::string_view text) const { return Has(text, text); }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-service-XXXXXX";
    char* made = mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir_ = made;
    PrepareProfile(dir_ + "/home");
    Reopen();
  }
  // Opens the service on the test's profile and socket (again, after the test shut it down).
  void Reopen() {
    ServiceOptions o;
    o.state_dir = dir_ + "/home";
    o.directory = o.state_dir;
    o.socket_path = dir_ + "/run/zuvi.sock";
    o.open_clipboard = [this]() -> base::Result<std::unique_ptr<ClipboardSource>> {
      return MakeClipboard();
    };
    o.logger = &logger_;
    o.plugins = MakePlugins();
    Configure(o);
    o.clock = CueClock();
    auto svc = Service::Open(ctx_, std::move(o));
    ASSERT_TRUE(svc) << svc.error().message();
    svc_ = std::move(*svc);
    client_ = api::Client(dir_ + "/run/zuvi.sock");
  }
  void TearDown() override {
    if (svc_) {
      EXPECT_TRUE(svc_->Shutdown());
    }
    svc_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Lays out the profile's state directory (not yet created) before the service opens it.
  virtual void PrepareProfile(const std::string& /*state_dir*/) {}
  // The service's clipboard; none by default.
  virtual std::unique_ptr<ClipboardSource> MakeClipboard() { return nullptr; }
  // Plugin instances the service loads beside its built-in ones; none by default.
  virtual std::vector<engine::plugins::PluginInstance> MakePlugins() { return {}; }
  // Anything else a test sets on the service's options.
  virtual void Configure(ServiceOptions& /*options*/) {}
  // The clock of the service's action cue; nullptr: the real clock.
  virtual base::Clock* CueClock() { return nullptr; }

  // Commits a snapshot of the given parts as a new local item through the socket, under
  // in.request_id and in's other settings; the item's ID ("" when the call failed the test).
  std::string CommitLocal(api::SubmitInput in,
                          std::vector<std::pair<std::string, std::string>> format_and_data) {
    in.local_only = true;
    for (const auto& [format, data] : format_and_data) {
      clip::Part part;
      part.format = format;
      part.data.assign(data.begin(), data.end());
      in.snapshot.parts.push_back(std::move(part));
    }
    auto r = client_.Submit(ctx_, in);
    EXPECT_TRUE(r.ok()) << r.error().message();
    if (!r.ok()) return "";
    EXPECT_EQ(r->phase, "committed");
    return r->history_id;
  }
  // Stores text as a new local item (a local-only submission of one text/plain part, committed);
  // the item's ID.
  std::string StoreText(std::string_view text) {
    api::SubmitInput in;
    in.request_id = "req-" + std::string(text);
    return CommitLocal(in, {{"text/plain", std::string(text)}});
  }

  // The service's refusal of a request sent as given (its message, reason and status); a refusal
  // with status 0 and the reason in the message when it was answered, or failed otherwise.
  api::Error Refusal(std::string_view method, std::string target, std::string body) {
    base::Status st =
        client_.DoWithStatus(ctx_, method, std::move(target), std::move(body), nullptr, 200);
    api::Error refusal;
    if (st) {
      refusal.message = "answered";
    } else if (const api::Error* e = api::FindError(st.error())) {
      refusal = *e;
    } else {
      refusal.message = st.error().message();
    }
    return refusal;
  }

  std::string dir_;
  base::Context ctx_ = base::Context::Background();
  base::StderrLogger logger_{base::LogLevel::kWarn};
  std::unique_ptr<Service> svc_;
  api::Client client_{""};
};

}  // namespace zuvi::daemon::testing
