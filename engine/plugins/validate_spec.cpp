#include "engine/plugins/validate_spec.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/text.h"
#include "engine/pipeline/validate.h"

namespace zuvi::engine::plugins {
namespace {

bool OneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

bool LowerHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool ValidTitle(std::string_view t) {
  if (t.empty() || t.size() > 64 || !base::ValidUTF8(t)) return false;
  return std::none_of(t.begin(), t.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

template <typename T>
bool Implements(const plugin::Plugin& p) {
  return dynamic_cast<const T*>(&p) != nullptr;
}

// The post actions of one action, by its effect; empty when they are valid.
std::string PostActionProblem(std::string_view effect, const std::vector<std::string>& posts) {
  if (effect == "open_url" || effect == "export_file") {
    if (posts.size() > 2) return "invalid action post actions for " + std::string(effect);
    for (const std::string& p : posts) {
      if (p != "none" && p != "notify") {
        return std::string(effect) + " action only supports none or notify post actions";
      }
    }
  } else if (effect == "notify") {
    if (posts.size() > 1 || (posts.size() == 1 && posts[0] != "none")) {
      return "notify action only supports none post action";
    }
  } else {
    if (posts.empty() || posts.size() > 4) return "invalid action post actions";
    for (const std::string& p : posts) {
      if (!OneOf(p, {"copy", "none", "notify", "select", "present"})) {
        return "invalid action post action";
      }
    }
  }
  std::set<std::string_view> seen;
  for (const std::string& p : posts) {
    if (!seen.insert(p).second) return "repeated action post action";
  }
  if (posts.size() > 1 && seen.contains("none")) {
    return "post action none cannot be combined with other post actions";
  }
  return "";
}

std::string ActionProblem(const plugin::ActionSpec& a) {
  if (!OneOf(a.icon,
             {"", "chat", "code", "devices", "download", "edit", "file", "filter", "folder",
              "globe", "image", "link", "lock", "package", "send", "shield", "tag", "text"})) {
    return "invalid action icon";
  }
  const std::string effect = a.effect.empty() ? "commit_text" : a.effect;
  if (!OneOf(effect, {"commit_text", "open_url", "notify", "export_file"})) {
    return "invalid action effect";
  }
  if (a.timeout_ms < 0 || a.timeout_ms > 300000) {
    return "action timeout is outside 0..300000ms";
  }
  if (a.accepts.empty() || a.accepts.size() > 4) return "invalid action input types";
  if (a.placements.empty() || a.placements.size() > 6) return "invalid action placements";
  std::set<std::string_view> seen;
  for (const std::string& t : a.accepts) {
    if (!OneOf(t, {"text", "image", "files", "directory"}) || !seen.insert(t).second) {
      return "invalid or repeated action input type";
    }
  }
  seen.clear();
  bool cue = false;
  for (const std::string& p : a.placements) {
    if (!OneOf(p, {"cue", "quick_panel", "history.toolbar", "history.item_menu",
                   "history.context_menu", "history.actionbar_more"})) {
      return "invalid action placement";
    }
    if (!seen.insert(p).second) return "repeated action placement";
    cue = cue || p == "cue";
  }
  if (cue && !a.cue) return "cue placement requires a cue block";
  if (!cue && a.cue) return "cue block requires cue placement";
  return "";
}

}  // namespace

base::Status ValidateSpec(const plugin::Spec& spec, const PluginInstance& inst,
                          const plugin::Plugin& impl) {
  const auto fail = [&](std::string_view reason) {
    return base::Err(pipeline::PluginErr(spec.id, reason));
  };
  if (!ValidPluginID(spec.id)) return fail("invalid ID");
  for (std::string_view reserved :
       {kBuiltinP2P, kBuiltinPreview, kBuiltinSecurity, kBuiltinClassify, kBuiltinText}) {
    if (spec.id == reserved && !inst.builtin) return fail(std::string(reserved) + " is reserved");
  }
  if (spec.api_version != 1) return fail("unsupported API version");
  if (spec.version.empty() || spec.version.size() > 64) return fail("invalid version");
  const bool backend = Declares(spec, kSyncBackendCapability);
  if (inst.image_files_as_images && !(inst.process && spec.external_channels && backend)) {
    return fail("image file projection requires an external sync backend process");
  }
  if (!spec.settings_sha256.empty() && !LowerHex64(spec.settings_sha256)) {
    return fail("invalid settings schema digest");
  }
  std::set<std::string_view> caps;
  for (const std::string& c : spec.capabilities) {
    if (!OneOf(c, {"action", "enricher", "observer", "processor", "sync_backend"})) {
      return fail("unsupported capability");
    }
  }
  for (const std::string& c : spec.capabilities) {
    if (!caps.insert(c).second) return fail("a capability is listed twice");
  }
  const bool processor = caps.contains("processor");
  if (processor != Implements<plugin::Processor>(impl)) {
    return fail("capability processor does not match the implementation");
  }
  if (!OneOf(spec.processor_stage, {"", "guard", "annotate"})) {
    return fail("unknown processor stage");
  }
  if (!spec.processor_stage.empty() && !processor) {
    return fail("only processors declare a processor stage");
  }
  const bool action = caps.contains("action");
  if (action != Implements<plugin::Actor>(impl)) {
    return fail("capability action does not match the implementation");
  }
  const bool enricher = caps.contains("enricher");
  if (enricher != Implements<plugin::Enricher>(impl)) {
    return fail("capability enricher does not match the implementation");
  }
  if (spec.enricher.has_value() != enricher) {
    return fail(
        "enricher spec must be declared exactly when the plugin has the enricher capability");
  }
  if (spec.enricher) ZUVI_RETURN_IF_ERROR(pipeline::ValidateEnricherSpec(spec.id, *spec.enricher));
  if ((spec.external_channels || spec.remote_revocation) && !backend) {
    return fail("only sync backends declare channels");
  }
  if (spec.remote_revocation && !spec.external_channels) {
    return fail("remote revocation applies to external channels");
  }
  if (backend && !OneOf(spec.transport_kind, {"peer_sessions", "object_store"})) {
    return fail("a sync backend declares peer_sessions or object_store");
  }
  if (!spec.transport_kind.empty() && !backend) {
    return fail("only sync backends declare a transport kind");
  }
  const bool observer = caps.contains("observer");
  if (observer != Implements<plugin::Observer>(impl)) {
    return fail("capability observer does not match the implementation");
  }
  if (spec.actions.empty() == action) {
    return fail("actions must be declared exactly when the plugin has the action capability");
  }
  std::set<std::string_view> action_ids;
  for (const plugin::ActionSpec& a : spec.actions) {
    if (!ValidActionID(a.id) || !action_ids.insert(a.id).second) {
      return fail("invalid or repeated action ID");
    }
    if (!ValidTitle(a.title)) return fail("invalid action title");
    if (std::string p = ActionProblem(a); !p.empty()) return fail(p);
    if (a.cue) ZUVI_RETURN_IF_ERROR(pipeline::ValidateActionCueSpec(spec.id, a.accepts, *a.cue));
    const std::string effect = a.effect.empty() ? "commit_text" : a.effect;
    if (std::string p = PostActionProblem(effect, a.post_actions); !p.empty()) return fail(p);
  }
  std::set<std::string_view> events;
  bool processor_event = false;
  bool observer_event = false;
  for (const std::string& e : inst.events) {
    if (plugin::IsProcessorEvent(e)) {
      processor_event = true;
    } else if (plugin::IsObserverEvent(e)) {
      observer_event = true;
    } else {
      return fail("unknown event");
    }
  }
  for (const std::string& e : inst.events) {
    if (!events.insert(e).second) return fail("an event is listed twice");
  }
  if (!inst.events.empty() && ((processor && !processor_event) || (observer && !observer_event))) {
    return fail("no subscribed event for one of its capabilities");
  }
  if ((processor_event && !processor) || (observer_event && !observer)) {
    return fail("an event does not match its capabilities");
  }
  return {};
}

}  // namespace zuvi::engine::plugins
