#include "engine/observe/capabilities.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "base/text.h"
#include "engine/core/error.h"
#include "engine/observe/clipboard.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kTextFormats[] = {"text/plain", "text/html"};
constexpr std::string_view kImageFormats[] = {"image/png", "image/tiff", "image/jpeg", "image/webp",
                                              "image/gif", "image/heic", "image/heif"};

bool IsAbility(std::string_view a) {
  return a == abilities::kAvailable || a == abilities::kUnavailable ||
         a == abilities::kUnsupported || a == abilities::kPermissionRequired;
}

base::Result<std::vector<std::string>> NormalizeFormats(const std::vector<std::string>& in,
                                                        std::string_view message) {
  std::vector<std::string> out;
  out.reserve(in.size());
  std::set<std::string, std::less<>> seen;
  for (const std::string& raw : in) {
    std::string mime = base::AsciiLower(base::TrimSpace(raw));
    const bool ok = !mime.empty() && mime.size() <= 127 && mime.find('/') != std::string::npos &&
                    mime.find_first_of(" \t\r\n") == std::string::npos;
    if (!ok) return Fail(codes::kInvalidArgument, message);
    if (seen.insert(mime).second) out.push_back(std::move(mime));
  }
  std::sort(out.begin(), out.end());
  return out;
}

template <size_t N>
void RemoveFormats(std::vector<std::string>& list, const std::string_view (&drop)[N]) {
  std::erase_if(list, [&](const std::string& f) {
    return std::find(std::begin(drop), std::end(drop), f) != std::end(drop);
  });
}

}  // namespace

const std::vector<std::string>& CoreFormats() {
  static const std::vector<std::string> kFormats = {"text/plain", "text/html",  "image/png",
                                                    "image/tiff", "image/jpeg", "image/webp",
                                                    "image/gif",  "image/heic", "image/heif"};
  return kFormats;
}

base::Result<HostCapabilities> NormalizeHost(const HostCapabilities& host) {
  HostCapabilities out;
  out.observe = host.observe.empty() ? std::string(abilities::kUnsupported) : host.observe;
  if (!IsAbility(out.observe)) return Fail(codes::kInvalidArgument, "unknown observe ability");
  out.apply = host.apply.empty() ? std::string(abilities::kUnsupported) : host.apply;
  if (!IsAbility(out.apply)) return Fail(codes::kInvalidArgument, "unknown apply ability");
  ZUVI_ASSIGN_OR_RETURN(out.read_formats,
                        NormalizeFormats(host.read_formats, "invalid MIME type in ReadFormats"));
  ZUVI_ASSIGN_OR_RETURN(out.write_formats,
                        NormalizeFormats(host.write_formats, "invalid MIME type in WriteFormats"));
  out.read_files = host.read_files;
  out.write_files = host.write_files;
  return out;
}

bool TypeAllowed(const Settings& s, std::span<const std::string> known_backends,
                 std::string_view kind) {
  if (kind != "text" && kind != "images" && kind != "files") return false;
  if (known_backends.empty()) return true;
  for (const std::string& id : known_backends) {
    auto it = s.backend_policies.find(id);
    const BackendSyncPolicy* p = it == s.backend_policies.end() ? nullptr : &it->second;
    if (kind == "text" && (p == nullptr || p->text)) return true;
    if (kind == "images" && (p == nullptr || p->images)) return true;
    if (kind == "files" && s.sync.files && (p == nullptr || p->files)) return true;
  }
  return false;
}

Capabilities CapabilitiesOf(const HostCapabilities& host, const ObserveEngineState& state) {
  const Settings& s = *state.settings;
  const auto allowed = [&](std::string_view kind) {
    return TypeAllowed(s, state.known_backends, kind);
  };
  Capabilities caps;
  caps.host = host;
  caps.core_formats = CoreFormats();
  HostCapabilities& eff = caps.effective;
  eff = host;
  const auto not_core = [](const std::string& f) {
    const auto& core_formats = CoreFormats();
    return std::find(core_formats.begin(), core_formats.end(), f) == core_formats.end();
  };
  std::erase_if(eff.read_formats, not_core);
  std::erase_if(eff.write_formats, not_core);

  bool blocked = false;
  if (!state.running) {
    caps.restrictions.emplace_back("not_running");
    blocked = true;
  }
  if (state.suspended) {
    caps.restrictions.emplace_back("suspended");
    blocked = true;
  }
  if (!s.sync.enabled) {
    caps.restrictions.emplace_back("sync_disabled");
    blocked = true;
  }
  if (!allowed("text")) {
    caps.restrictions.emplace_back("text_disabled");
    RemoveFormats(eff.read_formats, kTextFormats);
    RemoveFormats(eff.write_formats, kTextFormats);
  }
  if (!allowed("images")) {
    caps.restrictions.emplace_back("images_disabled");
    RemoveFormats(eff.read_formats, kImageFormats);
    RemoveFormats(eff.write_formats, kImageFormats);
  }
  if (!allowed("files")) {
    caps.restrictions.emplace_back("files_disabled");
    eff.read_files = false;
    eff.write_files = false;
  }
  if (blocked) {
    eff.read_formats.clear();
    eff.write_formats.clear();
    eff.read_files = false;
    eff.write_files = false;
    if (eff.observe == abilities::kAvailable) eff.observe = abilities::kUnavailable;
    if (eff.apply == abilities::kAvailable) eff.apply = abilities::kUnavailable;
  }
  return caps;
}

BackendSwitches BackendSwitchesOf(const Settings& s, std::string_view backend_id) {
  auto it = s.backend_policies.find(std::string(backend_id));
  if (it == s.backend_policies.end()) return {true, true, s.sync.files, 0};
  const BackendSyncPolicy& p = it->second;
  return {p.text, p.images, p.files && s.sync.files, p.auto_file_max_bytes};
}

Capabilities Clipboard::CapsLocked() { return CapabilitiesOf(host_.Locked(), gate_.StateLocked()); }

base::Result<Capabilities> Clipboard::GetCapabilities(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx));
  std::lock_guard lock(mu_);
  return CapsLocked();
}

base::Status Clipboard::UpdateHostCapabilities(const base::Context& ctx,
                                               const HostCapabilities& host) {
  base::Status st;
  {
    ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx));
    auto normalized = NormalizeHost(host);
    if (!normalized) {
      st = base::Err(normalized.error());
    } else {
      std::lock_guard lock(mu_);
      host_.SetLocked(std::move(*normalized));
      if (host_.Locked().apply != abilities::kAvailable) KillTicketLocked();
      gate_.PublishCapabilitiesLocked();
    }
  }
  EmitCancelledApply(ctx);
  return st;
}

}  // namespace zuvi::engine
