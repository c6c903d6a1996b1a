// The null pipeline, dispatch and device directory: an engine without plugins, sync backends or
// paired devices still stores what it captures (and knows no action).
#include <string_view>

#include "engine/content/content_store.h"
#include "engine/content/content_types.h"
#include "engine/neighbours.h"
#include "engine/history/persist.h"

namespace zuvi::engine {
namespace {

// The pipeline item type of content no processor looked at.
std::string_view ItemTypeOf(const ContentObj& c) {
  std::string_view type = "text";
  for (const PartRec& p : c.parts) {
    if (p.desc.mime == kDirectoryManifestMIME) return "directory";
    if (p.desc.mime == kDirectoryReferenceMIME) return "directory_reference";
    if (p.desc.kind == part_kinds::kFile) {
      type = "files";
    } else if (type == "text" && p.desc.mime.starts_with("image/")) {
      type = "image";
    }
  }
  return type;
}

class NullPipeline final : public ContentPipeline {
 public:
  base::Result<PipelineVerdict> ProcessContent(const base::Context& ctx, std::string_view,
                                               const PipelineOrigin& origin,
                                               ProcessedContent& pc) override {
    if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
    pc.item.type = pc.c ? std::string(ItemTypeOf(*pc.c)) : std::string("text");
    pc.item.origin = origin;
    pc.policy = PipelinePolicy{};
    return PipelineVerdict{};
  }
};

class NullDispatch final : public SyncDispatch {
 public:
  base::Result<DispatchOutcome> DispatchProcessed(const base::Context&,
                                                  const DispatchInput& in) override {
    DispatchOutcome out;
    const bool local = in.req != nullptr && in.req->local_only;
    out.disposition = (local || !in.policy_sync) ? std::string(dispositions::kNotRequested)
                                                 : std::string(dispositions::kNoBackend);
    return out;
  }
};

class NullDeviceDirectory final : public DeviceDirectory {
 public:
  base::Result<std::optional<DeviceRecord>> LoadDevice(std::string_view) override {
    return std::optional<DeviceRecord>{};
  }
};

}  // namespace

base::Result<ActionOutput> ContentPipeline::ProduceAction(const base::Context&, const ActionRun&,
                                                          ActionAuditRecord&) {
  return Fail(codes::kNotFound, "no such action");
}
void ContentPipeline::PublishCue(std::string_view, const ProcessedContent&) {}
void ContentPipeline::EnqueueCommitEnrichment(uint64_t, std::string_view, std::string_view,
                                              const std::vector<std::string>&) {}
base::Status ContentPipeline::RequestEnrichment(uint64_t, std::string_view, std::string_view,
                                                const std::vector<std::string>&,
                                                std::string_view plugin_id, bool) {
  if (!plugin_id.empty()) return Fail(codes::kNotFound, "no such enricher plugin");
  return {};
}

base::Result<TransferInbox> SyncDispatch::AdmitTransfer(const base::Context&,
                                                        const TransferOffer&) {
  return Fail(codes::kPermissionDenied, "the engine did not accept this transfer");
}

std::unique_ptr<ContentPipeline> NewNullPipeline() { return std::make_unique<NullPipeline>(); }
std::unique_ptr<SyncDispatch> NewNullDispatch() { return std::make_unique<NullDispatch>(); }
std::unique_ptr<DeviceDirectory> NewNullDeviceDirectory() {
  return std::make_unique<NullDeviceDirectory>();
}

}  // namespace zuvi::engine
