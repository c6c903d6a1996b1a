#include "engine/pipeline/validate.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <string>

#include "base/text.h"
#include "engine/core/error.h"
#include "engine/pipeline/cues.h"
#include "engine/pipeline/tag_text.h"
#include "plugin/rpc/messages_plugin.h"

namespace zuvi::engine::pipeline {
namespace {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char* kHex = "0123456789abcdef";
      out += "\\x";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

}  // namespace

base::Error PluginErr(std::string_view plugin_id, std::string_view reason) {
  return NewErr(codes::kInvalidArgument, "plugin " + Quote(plugin_id) + ": " + std::string(reason));
}

base::Status ValidateEnricherSpec(std::string_view id, const plugin::EnricherSpec& spec) {
  const auto fail = [&](std::string_view reason) { return base::Err(PluginErr(id, reason)); };
  if (spec.timeout_ms < 0 || spec.timeout_ms > 120000) {
    return fail("enricher timeout is outside 0..120000ms");
  }
  if (spec.accepts.empty() || spec.accepts.size() > 3) return fail("invalid enricher accepts");
  std::set<std::string> seen;
  for (const std::string& a : spec.accepts) {
    if (!OneOf(a, {"text", "image", "files"}) || !seen.insert(a).second) {
      return fail("invalid or repeated enricher input type");
    }
  }
  if (spec.triggers.empty() || spec.triggers.size() > 3) return fail("invalid enricher triggers");
  seen.clear();
  for (const std::string& t : spec.triggers) {
    if (!OneOf(t, {"on_commit", "on_demand", "manual"}) || !seen.insert(t).second) {
      return fail("invalid or repeated enricher trigger");
    }
  }
  if (spec.required_tags.size() > 16) return fail("too many enricher required tags");
  seen.clear();
  for (const std::string& t : spec.required_tags) {
    if (!ValidTagText(t) || !seen.insert(t).second) {
      return fail("invalid or repeated enricher required tag");
    }
  }
  if (spec.annotations.size() > 16) return fail("too many enricher annotation types");
  seen.clear();
  for (const std::string& a : spec.annotations) {
    if (!plugin::rpc::ValidAnnotationType(a) || !seen.insert(a).second) {
      return fail("invalid or repeated enricher annotation type");
    }
  }
  return {};
}

base::Status ValidateActionCueSpec(std::string_view id, const std::vector<std::string>& accepts,
                                   const plugin::ActionCueSpec& cue) {
  const auto fail = [&](std::string_view reason) { return base::Err(PluginErr(id, reason)); };
  if (cue.priority < -1000 || cue.priority > 1000) {
    return fail("action cue priority must be within -1000..1000");
  }
  if (cue.origins.empty() || cue.origins.size() > 4) {
    return fail("action cue origins must be non-empty");
  }
  std::set<std::string> seen;
  for (const std::string& o : cue.origins) {
    if (!OneOf(o, {"explicit", "external", "local_system", "remote_device"})) {
      return fail("invalid action cue origin");
    }
    if (!seen.insert(o).second) return fail("repeated action cue origin");
  }
  bool predicate = false;
  if (cue.match) {
    const plugin::ActionCueMatch& m = *cue.match;
    if (m.required_tags.size() > 32) return fail("too many action cue required tags");
    seen.clear();
    for (const std::string& t : m.required_tags) {
      if (!ValidTagText(t) || !seen.insert(t).second) {
        return fail("invalid or repeated action cue required tag");
      }
    }
    if (!m.regex.empty()) {
      if (m.regex.size() > 512 || !base::ValidUTF8(m.regex)) {
        return fail("action cue regex exceeds limit or is not valid UTF-8");
      }
      re2::RE2::Options opts;
      opts.set_log_errors(false);
      re2::RE2 re(m.regex, opts);
      if (!re.ok()) return fail("invalid action cue regex");
    }
    if (m.min_bytes < 0 || m.max_bytes < 0 ||
        (m.min_bytes > 0 && m.max_bytes > 0 && m.max_bytes < m.min_bytes)) {
      return fail("invalid action cue byte bounds");
    }
    if (m.mime.size() > 16) return fail("too many action cue mime patterns");
    seen.clear();
    for (const std::string& raw : m.mime) {
      const std::string p = NormalCueMIME(raw);
      if (p.empty() || p.size() > 128 || !base::ValidUTF8(p) || !seen.insert(p).second) {
        return fail("invalid or repeated action cue mime pattern");
      }
    }
    predicate = !m.required_tags.empty() || !m.regex.empty() || m.min_bytes > 0 || m.max_bytes > 0;
  }
  if (accepts.size() == 1 && accepts[0] == "text" && !predicate) {
    return fail(
        "text-only cue action must declare at least one match predicate (required_tags, regex, "
        "min_bytes, or max_bytes)");
  }
  return {};
}

}  // namespace zuvi::engine::pipeline
