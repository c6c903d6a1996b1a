#include "engine/pipeline/actions.h"

#include "base/text.h"
#include "engine/core/error.h"

namespace zuvi::engine::pipeline {

inline constexpr size_t kMaxText = size_t{64} << 20;

ActionContextImpl::ActionContextImpl(std::string action_id, std::string effect, pipeline::Item item,
                                     std::vector<plugin::ActionPart> parts, bool original_images)
    : action_id_(std::move(action_id)),
      effect_(std::move(effect)),
      item_(std::move(item)),
      parts_(std::move(parts)),
      original_images_(original_images) {}

plugin::Item ActionContextImpl::Item() const { return PluginItem(original_images_, item_); }

base::Status ActionContextImpl::Record(std::string_view effect, std::string_view wrong_effect_msg,
                                       const std::function<base::Status()>& check,
                                       const std::function<void()>& store) {
  std::lock_guard lock(mu_);
  if (!active_) return Fail(codes::kResourceExpired, "the action has ended");
  if (res_.fault) return base::Err(*res_.fault);
  base::Status st;
  if (effect_ != effect) {
    st = Fail(codes::kInvalidArgument, wrong_effect_msg);
  } else if (recorded_) {
    st = Fail(codes::kInvalidArgument, "the action already produced a result");
  } else {
    st = check();
  }
  if (!st) {
    res_.fault = st.error();
    return st;
  }
  store();
  recorded_ = true;
  return {};
}

base::Status ActionContextImpl::SetText(std::string text) {
  return Record(
      "commit_text", "this action does not return text",
      [&]() -> base::Status {
        if (text.empty() || !base::ValidUTF8(text)) {
          return Fail(codes::kInvalidArgument, "the result must be non-empty UTF-8 text");
        }
        if (text.size() > kMaxText) {
          return Fail(codes::kLimitExceeded, "the result is over the representation limit");
        }
        return {};
      },
      [&] { res_.text = std::move(text); });
}

base::Status ActionContextImpl::OpenURL(std::string_view url) {
  return Record(
      "open_url", "this action does not return an open_url intent",
      [&]() -> base::Status {
        if (!plugin::ValidatePluginOpenURL(url)) {
          return Fail(codes::kInvalidArgument, "the open URL is invalid or not permitted");
        }
        return {};
      },
      [&] { res_.url = std::string(url); });
}

base::Status ActionContextImpl::SetNotice(std::string_view notice) {
  return Record(
      "notify", "this action does not return a notice",
      [&]() -> base::Status {
        if (!plugin::ValidateActionNotice(notice)) {
          return Fail(codes::kInvalidArgument,
                      "the notice must be non-empty single-line UTF-8 within 256 bytes");
        }
        return {};
      },
      [&] { res_.notice = std::string(notice); });
}

base::Status ActionContextImpl::ExportFile(const plugin::ExportFileSpec& spec) {
  return Record(
      "export_file", "this action does not return an export_file intent",
      [&]() -> base::Status {
        if (!plugin::ValidateExportFileSpec(spec) || spec.part_index < 0 ||
            spec.part_index >= static_cast<int64_t>(parts_.size())) {
          return Fail(codes::kInvalidArgument, "the export_file spec is invalid or out of range");
        }
        return {};
      },
      [&] { res_.export_file = spec; });
}

void ActionContextImpl::SetOpener(std::shared_ptr<RunParts> opener) {
  std::lock_guard lock(mu_);
  opener_ = std::move(opener);
}

void ActionContextImpl::RecordFault(const base::Error& err) {
  std::lock_guard lock(mu_);
  if (!res_.fault) res_.fault = err;
}

base::Result<plugin::PartReader> ActionContextImpl::OpenPart(const base::Context& ctx,
                                                             int64_t index) {
  std::shared_ptr<RunParts> opener;
  {
    std::lock_guard lock(mu_);
    if (!active_ || !opener_) return Fail(codes::kResourceExpired, "the action has ended");
    opener = opener_;
  }
  return opener->Open(ctx, index);
}

ActionContextImpl::Final ActionContextImpl::End() {
  std::lock_guard lock(mu_);
  active_ = false;
  return res_;
}

}  // namespace zuvi::engine::pipeline
