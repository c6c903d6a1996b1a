// Test helper: an in-memory EnrichContext over parts held as strings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "plugin/plugin.h"

namespace zuvi::builtinpreview::testing {

class OwningReader final : public base::Reader {
 public:
  explicit OwningReader(std::string data) : data_(std::move(data)), r_(data_) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return r_.Read(buf); }

 private:
  std::string data_;
  base::BytesReader r_;
};

class FakeEnrichContext final : public plugin::EnrichContext {
 public:
  explicit FakeEnrichContext(plugin::Item item) : item_(std::move(item)) {}

  void AddPart(plugin::ActionPart part, std::string data) {
    part.size = static_cast<int64_t>(data.size());
    parts_.push_back(std::move(part));
    data_.push_back(std::move(data));
  }

  std::string Trigger() const override { return "on_commit"; }
  plugin::Item Item() const override { return item_; }
  std::vector<plugin::ActionPart> Parts() const override { return parts_; }
  base::Result<plugin::PartReader> OpenPart(const base::Context&, int64_t index) override {
    if (index < 0 || static_cast<size_t>(index) >= parts_.size()) {
      return base::Err("invalid or reopened enrich part");
    }
    return plugin::PartReader(std::make_unique<OwningReader>(data_[static_cast<size_t>(index)]));
  }
  base::Status SetResult(plugin::EnrichmentResult result) override {
    if (result_) return base::Err("enricher already produced a result");
    result_ = std::move(result);
    return {};
  }

  const std::optional<plugin::EnrichmentResult>& result() const { return result_; }
  const plugin::EnrichmentAnnotation* Annotation(std::string_view type) const {
    if (!result_) return nullptr;
    for (const auto& a : result_->annotations) {
      if (a.type == type) return &a;
    }
    return nullptr;
  }

 private:
  plugin::Item item_;
  std::vector<plugin::ActionPart> parts_;
  std::vector<std::string> data_;
  std::optional<plugin::EnrichmentResult> result_;
};

}  // namespace zuvi::builtinpreview::testing
