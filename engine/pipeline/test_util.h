// Test support for the pipeline: in-process plugins whose capability calls run a test's function,
// and content objects built from plain parts.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/content/content_store.h"
#include "engine/content/content_types.h"
#include "engine/core/error.h"
#include "plugin/plugin.h"

namespace zuvi::engine::pipeline {

using Strings = std::vector<std::string>;

// A plugin with every capability the test fills in; Spec is the given declaration.
class FakePlugin : public virtual plugin::Plugin {
 public:
  explicit FakePlugin(plugin::Spec spec) : spec_(std::move(spec)) {}
  base::Status Init(const base::Context&, plugin::Host& host, const plugin::Config&) override {
    host_ = &host;
    return {};
  }
  base::Status Start(const base::Context&) override { return {}; }
  plugin::Spec Spec() const override { return spec_; }
  base::Status Close(const base::Context&) override {
    if (on_close) on_close();
    return {};
  }
  plugin::Host* host() const { return host_; }
  std::function<void()> on_close;

 private:
  plugin::Spec spec_;
  plugin::Host* host_ = nullptr;
};

class FakeProcessor final : public FakePlugin, public plugin::Processor {
 public:
  using Fn = std::function<base::Status(const base::Context&, plugin::ProcessContext&)>;
  FakeProcessor(std::string id, std::string stage, Fn fn)
      : FakePlugin(SpecOf(std::move(id), std::move(stage))), fn_(std::move(fn)) {}
  base::Status Process(const base::Context& ctx, plugin::ProcessContext& pc) override {
    return fn_(ctx, pc);
  }
  static plugin::Spec SpecOf(std::string id, std::string stage) {
    plugin::Spec s;
    s.id = std::move(id);
    s.version = "1";
    s.api_version = 1;
    s.capabilities = {"processor"};
    s.processor_stage = std::move(stage);
    return s;
  }

 private:
  Fn fn_;
};

class FakeActor final : public FakePlugin, public plugin::Actor {
 public:
  using Fn = std::function<base::Status(const base::Context&, plugin::ActionContext&)>;
  FakeActor(plugin::Spec spec, Fn fn) : FakePlugin(std::move(spec)), fn_(std::move(fn)) {}
  base::Status Run(const base::Context& ctx, plugin::ActionContext& ac) override {
    return fn_(ctx, ac);
  }

 private:
  Fn fn_;
};

class FakeObserver final : public FakePlugin, public plugin::Observer {
 public:
  using Fn = std::function<base::Status(const base::Context&, const plugin::Event&)>;
  FakeObserver(std::string id, Fn fn) : FakePlugin(SpecOf(std::move(id))), fn_(std::move(fn)) {}
  base::Status OnEvent(const base::Context& ctx, const plugin::Event& ev) override {
    return fn_(ctx, ev);
  }
  static plugin::Spec SpecOf(std::string id) {
    plugin::Spec s;
    s.id = std::move(id);
    s.version = "1";
    s.capabilities = {"observer"};
    return s;
  }

 private:
  Fn fn_;
};

class FakeEnricher final : public FakePlugin, public plugin::Enricher {
 public:
  using Fn = std::function<base::Status(const base::Context&, plugin::EnrichContext&)>;
  FakeEnricher(plugin::Spec spec, Fn fn) : FakePlugin(std::move(spec)), fn_(std::move(fn)) {}
  base::Status Enrich(const base::Context& ctx, plugin::EnrichContext& ec) override {
    return fn_(ctx, ec);
  }

 private:
  Fn fn_;
};

inline plugin::Spec ActorSpec(std::string id, std::vector<plugin::ActionSpec> actions) {
  plugin::Spec s;
  s.id = std::move(id);
  s.version = "1";
  s.capabilities = {"action"};
  s.actions = std::move(actions);
  return s;
}

inline plugin::Spec EnricherSpecOf(std::string id, plugin::EnricherSpec e,
                                   std::string version = "1") {
  plugin::Spec s;
  s.id = std::move(id);
  s.version = std::move(version);
  s.capabilities = {"enricher"};
  s.enricher = std::move(e);
  return s;
}

// One part of a test content object.
struct TestPart {
  std::string kind = std::string(part_kinds::kRepresentation);
  std::string mime;
  std::string data;  // held in memory
  std::string name;  // a file's name
  int64_t size = -1;  // -1: data's size
};

inline std::shared_ptr<ContentObj> MakeContent(const std::vector<TestPart>& parts) {
  auto c = std::make_shared<ContentObj>();
  c->id = "c1";
  int i = 0;
  for (const TestPart& p : parts) {
    PartRec rec;
    rec.desc.id = "p" + std::to_string(++i);
    rec.desc.kind = p.kind;
    rec.desc.mime = p.mime;
    rec.desc.name = p.name;
    rec.desc.size = p.size >= 0 ? p.size : static_cast<int64_t>(p.data.size());
    if (p.kind != part_kinds::kFile) rec.data = std::vector<uint8_t>(p.data.begin(), p.data.end());
    c->total += rec.desc.size;
    c->parts.push_back(std::move(rec));
  }
  return c;
}

// A representation held in memory, and a file of the given size.
inline TestPart Rep(std::string mime, std::string data = "") {
  TestPart p;
  p.mime = std::move(mime);
  p.data = std::move(data);
  return p;
}
inline TestPart FilePart(std::string name, int64_t size) {
  TestPart p;
  p.kind = std::string(part_kinds::kFile);
  p.name = std::move(name);
  p.size = size;
  return p;
}

inline std::shared_ptr<ContentObj> TextContent(const std::string& text) {
  return MakeContent({Rep("text/plain", text)});
}

// A cue match with the given fields.
inline plugin::ActionCueMatch CueMatchOf(Strings tags, std::string regex, int64_t min_bytes,
                                         int64_t max_bytes, Strings mime) {
  plugin::ActionCueMatch m;
  m.required_tags = std::move(tags);
  m.regex = std::move(regex);
  m.min_bytes = min_bytes;
  m.max_bytes = max_bytes;
  m.mime = std::move(mime);
  return m;
}

// The engine code of an error, or "" for success.
inline std::string CodeOf(const base::Error& err) { return ErrorOf(err).code; }
template <typename T>
std::string CodeOf(const base::Result<T>& r) {
  return r ? std::string() : ErrorOf(r.error()).code;
}
inline std::string TextOf(const base::Error& err) { return ErrorOf(err).Text(); }

}  // namespace zuvi::engine::pipeline
