// The fixed vocabularies of the contract and the comparison of two declarations.

#include <algorithm>
#include <array>
#include <initializer_list>

#include "plugin/plugin.h"

namespace zuvi::plugin {
namespace {

bool OneOf(std::string_view s, std::initializer_list<std::string_view> values) {
  return std::find(values.begin(), values.end(), s) != values.end();
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}
bool SameSet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.size() == b.size() && Sorted(a) == Sorted(b);
}
std::string_view Or(std::string_view s, std::string_view dflt) { return s.empty() ? dflt : s; }

bool MatchEqual(const ActionCueMatch& a, const ActionCueMatch& b) {
  return a.regex == b.regex && a.min_bytes == b.min_bytes && a.max_bytes == b.max_bytes &&
         SameSet(a.required_tags, b.required_tags) && SameSet(a.mime, b.mime);
}

bool CueEqual(const ActionCueSpec& a, const ActionCueSpec& b) {
  if (a.priority != b.priority || !SameSet(a.origins, b.origins)) return false;
  if (a.match.has_value() != b.match.has_value()) return false;
  return !a.match || MatchEqual(*a.match, *b.match);
}

bool ActionEqual(const ActionSpec& a, const ActionSpec& b) {
  if (a.id != b.id || a.title != b.title || a.icon != b.icon || a.timeout_ms != b.timeout_ms) {
    return false;
  }
  if (Or(a.effect, "commit_text") != Or(b.effect, "commit_text")) return false;
  if (a.accepts != b.accepts || a.placements != b.placements || a.post_actions != b.post_actions) {
    return false;
  }
  if (a.cue.has_value() != b.cue.has_value()) return false;
  return !a.cue || CueEqual(*a.cue, *b.cue);
}

bool EnricherEqual(const EnricherSpec& a, const EnricherSpec& b) {
  return a.timeout_ms == b.timeout_ms && SameSet(a.accepts, b.accepts) &&
         SameSet(a.required_tags, b.required_tags) && SameSet(a.triggers, b.triggers) &&
         SameSet(a.annotations, b.annotations);
}

}  // namespace

bool SpecEqual(const Spec& a, const Spec& b) {
  if (a.id != b.id || a.version != b.version || a.api_version != b.api_version ||
      a.settings_sha256 != b.settings_sha256 || a.transport_kind != b.transport_kind) {
    return false;
  }
  if (Or(a.processor_stage, "annotate") != Or(b.processor_stage, "annotate")) return false;
  if (a.external_channels != b.external_channels || a.remote_revocation != b.remote_revocation) {
    return false;
  }
  if (!SameSet(a.capabilities, b.capabilities)) return false;
  if (a.actions.size() != b.actions.size()) return false;
  for (size_t i = 0; i < a.actions.size(); ++i) {
    if (!ActionEqual(a.actions[i], b.actions[i])) return false;
  }
  if (a.enricher.has_value() != b.enricher.has_value()) return false;
  return !a.enricher || EnricherEqual(*a.enricher, *b.enricher);
}

bool IsFinalSyncState(std::string_view s) { return OneOf(s, {"sent", "superseded", "failed"}); }

bool IsCapability(std::string_view s) {
  return OneOf(s, {"processor", "action", "observer", "enricher", "sync_backend"});
}
bool IsProcessorStage(std::string_view s) { return OneOf(s, {"guard", "annotate"}); }
bool IsTransportKind(std::string_view s) { return OneOf(s, {"peer_sessions", "object_store"}); }
bool IsProcessorEvent(std::string_view s) {
  return OneOf(s, {"clipboard.captured", "clipboard.received"});
}
bool IsObserverEvent(std::string_view s) {
  return OneOf(s, {"clipboard.committed", "clipboard.updated", "clipboard.deleted",
                   "clipboard.expired", "clipboard.pasted", "app.started", "app.shutdown"});
}
bool IsItemType(std::string_view s) {
  return OneOf(s, {"text", "image", "files", "directory", "directory_reference"});
}
bool IsOriginKind(std::string_view s) {
  return OneOf(s, {"action", "explicit", "external", "migration", "local_system", "remote_device"});
}
bool IsActionEffect(std::string_view s) {
  return OneOf(s, {"commit_text", "open_url", "notify", "export_file"});
}
bool IsActionPlacement(std::string_view s) {
  return OneOf(s, {"cue", "quick_panel", "history.toolbar", "history.item_menu",
                   "history.context_menu", "history.actionbar_more"});
}
bool IsActionInputType(std::string_view s) {
  return OneOf(s, {"text", "image", "files", "directory"});
}
bool IsPostActionFor(std::string_view effect, std::string_view p) {
  effect = Or(effect, "commit_text");
  if (effect == "commit_text") return OneOf(p, {"copy", "none", "notify", "select", "present"});
  if (effect == "open_url" || effect == "export_file") return OneOf(p, {"none", "notify"});
  if (effect == "notify") return p == "none";
  return false;
}
bool IsActionIcon(std::string_view s) {
  return OneOf(s, {"chat", "code", "devices", "download", "edit", "file", "filter", "folder",
                   "globe", "image", "link", "lock", "package", "send", "shield", "tag", "text"});
}
bool IsEnricherInputType(std::string_view s) { return OneOf(s, {"text", "image", "files"}); }
bool IsEnrichmentTrigger(std::string_view s) {
  return OneOf(s, {"on_commit", "on_demand", "manual"});
}
bool IsEnrichmentStatus(std::string_view s) { return OneOf(s, {"ok", "skipped"}); }
bool IsCueOrigin(std::string_view s) {
  return OneOf(s, {"explicit", "external", "local_system", "remote_device"});
}
bool IsSyncState(std::string_view s) {
  return OneOf(s, {"queued", "sending", "sent", "superseded", "failed"});
}

}  // namespace zuvi::plugin
