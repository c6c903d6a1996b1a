// The parts a plugin run (an action or an enrichment) may open by index, once each, at most four
// at a time. A reader works only while the run's plugin call lasts and while the context it was
// opened with lasts; a part that yields more bytes than declared, ends early or fails underneath
// is reported as the run's fault, so the run fails even when the plugin ignores the error. Where
// the run allows it and the stored part can, a reader also reads at an offset (PartReaderAt).
//
// Thread safety: Open may be called from any thread; each reader serialises its own reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "plugin/plugin.h"

namespace zuvi::engine::pipeline {

inline constexpr int64_t kMaxOpenParts = 4;

// The refusals of one kind of run.
struct PartMessages {
  std::string ended;     // resource_expired
  std::string reopened;  // invalid_argument
  std::string too_many;  // limit_exceeded
};
PartMessages ActionPartMessages();
PartMessages EnrichPartMessages();

class RunParts : public std::enable_shared_from_this<RunParts> {
 public:
  // parts lists the indices (into c's parts) the plugin sees, in order; run_ctx ends when the
  // plugin's call returns; record keeps the first fault of the run. With read_at, a part whose
  // stream reads at an offset is handed out as a plugin::PartReaderAt as well.
  RunParts(std::shared_ptr<ContentObj> c, std::vector<size_t> parts, base::Context run_ctx,
           PartMessages msgs, std::function<void(const base::Error&)> record, bool read_at);

  base::Result<plugin::PartReader> Open(const base::Context& opener, int64_t index);

 private:
  friend class RunPartReader;
  friend class OpenSlot;
  void Closed();

  const std::shared_ptr<ContentObj> c_;
  const std::vector<size_t> parts_;
  const base::Context run_ctx_;
  const PartMessages msgs_;
  const std::function<void(const base::Error&)> record_;
  const bool read_at_;
  std::mutex mu_;
  std::vector<bool> opened_;
  int64_t open_ = 0;
};

}  // namespace zuvi::engine::pipeline
