// Test helper: an in-memory ProcessContext with the engine's tag and expiry rules, for the tests
// of the built-in processors.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/text.h"
#include "plugin/plugin.h"

namespace zuvi::plugins::plugintest {

class FakeProcessContext final : public plugin::ProcessContext {
 public:
  explicit FakeProcessContext(plugin::Item item, std::string event = "clipboard.captured")
      : event_(std::move(event)), item_(std::move(item)) {
    policy_.persist = true;
    policy_.sync = true;
  }

  std::string Event() const override { return event_; }
  plugin::Item Item() const override { return item_; }
  plugin::Policy Policy() const override { return policy_; }

  base::Status AddTag(std::string_view tag) override {
    if (tag.empty() || tag.size() > 64 || !base::ValidUTF8(tag)) return base::Err("invalid tag");
    if (std::find(policy_.tags.begin(), policy_.tags.end(), tag) != policy_.tags.end()) return {};
    if (policy_.tags.size() >= 32) return base::Err("too many tags");
    policy_.tags.emplace_back(tag);
    std::sort(policy_.tags.begin(), policy_.tags.end());
    return {};
  }
  base::Status RemoveTag(std::string_view tag) override {
    std::erase(policy_.tags, std::string(tag));
    return {};
  }
  base::Status SetPersist(bool persist) override {
    policy_.persist = persist;
    return {};
  }
  base::Status SetSync(bool sync) override {
    policy_.sync = sync;
    return {};
  }
  base::Status SetExpire(std::chrono::nanoseconds after) override {
    if (after <= std::chrono::nanoseconds(0) ||
        after % std::chrono::milliseconds(1) != std::chrono::nanoseconds(0)) {
      return base::Err("expiry must be positive whole milliseconds");
    }
    policy_.expire_after = after;
    return {};
  }

 private:
  std::string event_;
  plugin::Item item_;
  plugin::Policy policy_;
};

inline plugin::Item TextItem(std::string text) {
  plugin::Item item;
  item.id = "engine-0000000000000001";
  item.type = "text";
  item.text = std::move(text);
  item.formats = {"text/plain"};
  item.origin.kind = "local_system";
  return item;
}

}  // namespace zuvi::plugins::plugintest
