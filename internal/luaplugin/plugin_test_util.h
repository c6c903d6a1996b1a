// Test support for the plugin host: an engine host and contexts that record what a script asks
// of them and refuse the way the engine does, and a plugin loader for short scripts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/luaplugin/luaplugin.h"
#include "plugin/plugin.h"

namespace zuvi::luaplugin {

inline const base::ErrorKind kErrRefused{"test: refused"};

class RecordingHost : public plugin::Host {
 public:
  void Notify(const base::Context&, std::string_view message) override {
    messages.emplace_back(message);
    if (on_notify) on_notify(message);
  }
  std::vector<std::string> messages;
  std::function<void(std::string_view)> on_notify;
};

// Applies each change at once; refuses as the engine would, and everything once ended.
class FakeProcessContext : public plugin::ProcessContext {
 public:
  std::string Event() const override { return event; }
  plugin::Item Item() const override { return item; }
  plugin::Policy Policy() const override { return policy; }
  base::Status AddTag(std::string_view tag) override {
    ZUVI_RETURN_IF_ERROR(Check(!tag.empty()));
    calls.push_back("add_tag " + std::string(tag));
    if (std::find(policy.tags.begin(), policy.tags.end(), tag) == policy.tags.end()) {
      policy.tags.emplace_back(tag);
    }
    return {};
  }
  base::Status RemoveTag(std::string_view tag) override {
    ZUVI_RETURN_IF_ERROR(Check(!tag.empty()));
    calls.push_back("remove_tag " + std::string(tag));
    std::erase(policy.tags, std::string(tag));
    return {};
  }
  base::Status SetPersist(bool persist) override {
    ZUVI_RETURN_IF_ERROR(Check(true));
    calls.push_back(persist ? "set_persist true" : "set_persist false");
    return {};
  }
  base::Status SetSync(bool sync) override {
    ZUVI_RETURN_IF_ERROR(Check(true));
    calls.push_back(sync ? "set_sync true" : "set_sync false");
    return {};
  }
  base::Status SetExpire(std::chrono::nanoseconds after) override {
    ZUVI_RETURN_IF_ERROR(Check(after.count() > 0 && after.count() % 1'000'000 == 0));
    calls.push_back("set_expire " + std::to_string(after.count() / 1'000'000) + "ms");
    return {};
  }

  std::string event = "clipboard.captured";
  plugin::Item item;
  plugin::Policy policy;
  bool ended = false;
  std::vector<std::string> calls;

 private:
  base::Status Check(bool ok) {
    if (ended || !ok) return base::Err(kErrRefused);
    return {};
  }
};

class FakeActionContext : public plugin::ActionContext {
 public:
  std::string Action() const override { return action; }
  plugin::Item Item() const override { return item; }
  base::Status SetText(std::string text) override { return Result("set_text " + text); }
  base::Status OpenURL(std::string_view url) override {
    return Result("open_url " + std::string(url));
  }
  base::Status SetNotice(std::string_view notice) override {
    return Result("set_notice " + std::string(notice));
  }
  base::Status ExportFile(const plugin::ExportFileSpec&) override { return Result("export"); }

  std::string action = "a1";
  plugin::Item item;
  bool ended = false;
  std::vector<std::string> calls;

 private:
  // One result per run.
  base::Status Result(std::string call) {
    if (ended || !calls.empty()) return base::Err(kErrRefused);
    calls.push_back(std::move(call));
    return {};
  }
};

// The declaration of the test scripts: id "demo", version "1.0", API version 1.
inline Spec DemoSpec(std::vector<std::string> capabilities, std::string source) {
  Spec spec;
  spec.id = "demo";
  spec.version = "1.0";
  spec.api_version = 1;
  spec.capabilities = std::move(capabilities);
  spec.source = std::move(source);
  return spec;
}

// A script whose plugin table P matches DemoSpec(capabilities) and holds body's functions; the
// host table given to init is kept in H, so `note(msg)` reports through the host.
inline std::string DemoScript(const std::string& capabilities, const std::string& body) {
  return "local H\n"
         "local function note(m) if H then H:notify(m) end end\n"
         "local P = {id='demo', version='1.0', api_version=1, capabilities={" +
         capabilities +
         "}}\n"
         "function P.init(host, cfg) H = host; CFG = cfg end\n" +
         body + "\nreturn P\n";
}

}  // namespace zuvi::luaplugin
