// The context an action plugin records its one result through: a text to commit, a URL to open,
// a notice or a file to export. The first refused result call spoils the run: every later call
// returns that refusal again.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/pipeline/item.h"
#include "engine/pipeline/part_readers.h"
#include "plugin/plugin.h"

namespace zuvi::engine::pipeline {

class ActionContextImpl final : public plugin::ActionContext, public plugin::ActionSource {
 public:
  ActionContextImpl(std::string action_id, std::string effect, pipeline::Item item,
                    std::vector<plugin::ActionPart> parts, bool original_images);

  std::string Action() const override { return action_id_; }
  plugin::Item Item() const override;
  base::Status SetText(std::string text) override;
  base::Status OpenURL(std::string_view url) override;
  base::Status SetNotice(std::string_view notice) override;
  base::Status ExportFile(const plugin::ExportFileSpec& spec) override;
  plugin::ActionSource* Source() override { return this; }
  std::vector<plugin::ActionPart> Parts() const override { return parts_; }
  base::Result<plugin::PartReader> OpenPart(const base::Context& ctx, int64_t index) override;

  // Where OpenPart opens parts; without one every part opening fails.
  void SetOpener(std::shared_ptr<RunParts> opener);
  // Keeps the first fault of the run.
  void RecordFault(const base::Error& err);

  struct Final {
    std::optional<std::string> text;
    std::optional<std::string> url;
    std::optional<std::string> notice;
    std::optional<plugin::ExportFileSpec> export_file;
    std::optional<base::Error> fault;
  };
  // Ends the context and hands back what the run recorded.
  Final End();
  size_t part_count() const { return parts_.size(); }

 private:
  base::Status Record(std::string_view effect, std::string_view wrong_effect_msg,
                      const std::function<base::Status()>& check,
                      const std::function<void()>& store);

  const std::string action_id_;
  const std::string effect_;
  const pipeline::Item item_;
  const std::vector<plugin::ActionPart> parts_;
  const bool original_images_;
  mutable std::mutex mu_;
  bool active_ = true;
  bool recorded_ = false;
  std::shared_ptr<RunParts> opener_;
  Final res_;
};

}  // namespace zuvi::engine::pipeline
