// The guard processor: examines each new item and, on a detection, keeps it out of the
// synchronised history according to the mode.

#include <chrono>
#include <string>

#include "internal/plugins/builtinsecurity/builtinsecurity.h"

namespace zuvi::builtinsecurity {

// The notice names the family only, never the content. Its text is the interface's source
// language: the desktop shows it translated.
std::string NoticeFor(Family family) {
  switch (family) {
    case Family::kPrivateKey:
      return "检测到敏感内容：私钥";
    case Family::kToken:
      return "检测到敏感内容：访问令牌";
    case Family::kConnectionString:
      return "检测到敏感内容：连接字符串";
    case Family::kCredential:
      return "检测到敏感内容：凭据";
    case Family::kPasswordManager:
      return "检测到敏感内容：密码管理器";
    case Family::kSensitiveFile:
      return "检测到敏感内容：敏感文件";
    case Family::kCustomPattern:
    case Family::kCustomKeyword:
      return "检测到敏感内容：自定义规则";
    case Family::kBlockedApp:
      return "检测到敏感内容：已屏蔽的应用";
  }
  return "检测到敏感内容";
}

Guard::Guard() {
  // The default settings always validate.
  (void)Configure(Settings{});
}

base::Status Guard::Configure(const Settings& settings) {
  ZUVI_RETURN_IF_ERROR(settings.Validate());
  ZUVI_ASSIGN_OR_RETURN(auto detector, newDetector(settings.DetectorOptions()));
  settings_ = settings;
  detector_ = std::move(detector);
  return {};
}

base::Status Guard::Init(const base::Context&, plugin::Host& host, const plugin::Config& config) {
  host_ = &host;
  Settings settings;
  if (auto it = config.find("security"); it != config.end() && !it->second.is_null()) {
    // A decoding error names the key and the type, never the value.
    if (auto st = base::json::Decode(it->second, settings); !st) {
      return base::Err(base::WrapAs(plugin::kErrInvalidConfig, st.error(), "security"));
    }
  }
  if (auto st = Configure(settings); !st) {
    return base::Err(base::WrapAs(plugin::kErrInvalidConfig, st.error(), kPluginID));
  }
  return {};
}

base::Status Guard::Start(const base::Context&) {
  // The detectors' patterns compile on first use; pay that here, not within the first copied
  // item's processing limit, which a guard call that runs over lets the item pass.
  plugin::Item sample;
  sample.type = "text";
  sample.text = "password = sample-value AKIA0000 4111 1111 1111 1111";
  if (detector_ != nullptr) (void)detector_->Examine(sample);
  return {};
}
base::Status Guard::Close(const base::Context&) { return {}; }

plugin::Spec Guard::Spec() const {
  plugin::Spec spec;
  spec.id = std::string(kPluginID);
  spec.version = "1.0.0";
  spec.api_version = 1;
  spec.capabilities = {"processor"};
  spec.processor_stage = "guard";
  return spec;
}

base::Status Guard::Process(const base::Context& ctx, plugin::ProcessContext& pc) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  if (pc.Event() == "clipboard.received" && !settings_.InterceptReceivedEnabled()) return {};
  std::optional<Family> found = detector_->Examine(pc.Item());
  if (!found) return {};

  if (auto* audit = dynamic_cast<AuditReasonSetter*>(&pc))
    audit->SetAuditReason(ReasonCode(*found));
  // A refused change fails the call and discards every change; the pipeline then blocks
  // synchronisation for a guard-stage processor, so a detection never syncs.
  ZUVI_RETURN_IF_ERROR(pc.SetSync(false));
  std::string mode = settings_.EffectiveMode();
  if (mode == "block") {
    ZUVI_RETURN_IF_ERROR(pc.SetPersist(false));
  } else {
    if (mode == "expire") {
      ZUVI_RETURN_IF_ERROR(pc.SetExpire(std::chrono::seconds(settings_.EffectiveExpireSeconds())));
    }
    ZUVI_RETURN_IF_ERROR(pc.AddTag(settings_.EffectiveTag()));
  }
  if (settings_.NotifyEnabled() && host_ != nullptr) host_->Notify(ctx, NoticeFor(*found));
  return {};
}

}  // namespace zuvi::builtinsecurity
