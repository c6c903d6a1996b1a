#include "engine/pipeline/cues.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/text.h"
#include "engine/pipeline/item.h"

namespace zuvi::engine::pipeline {
namespace {

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::string NormalCueMIME(std::string_view s) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  auto b = std::find_if(s.begin(), s.end(), not_space);
  auto e = std::find_if(s.rbegin(), s.rend(), not_space).base();
  std::string out = b < e ? std::string(b, e) : std::string();
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool MatchesCueMIME(const std::vector<std::string>& formats,
                    const std::vector<std::string>& patterns) {
  std::vector<std::string> fs;
  fs.reserve(formats.size());
  for (const std::string& f : formats) fs.push_back(NormalCueMIME(f));
  for (const std::string& raw : patterns) {
    const std::string p = NormalCueMIME(raw);
    if (p.empty()) continue;
    for (const std::string& f : fs) {
      if (p.back() == '/' ? f.starts_with(p) : f == p) return true;
    }
  }
  return false;
}

std::string_view CueText(std::string_view text) {
  if (text.size() <= kCueTextBytes) return text;
  size_t cut = kCueTextBytes;
  // Back to the first byte of the character that holds the cut position.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::vector<CueAction> MatchCueActions(const std::vector<CueRule>& rules, const CueMatchInput& in) {
  std::vector<std::string> plain_formats;
  for (const std::string& f : in.formats) {
    if (!IsOriginalImage(f)) plain_formats.push_back(f);
  }
  const std::string_view text = CueText(in.text);
  struct Hit {
    const CueRule* rule;
  };
  std::vector<Hit> hits;
  for (const CueRule& r : rules) {
    if (!r.cue) continue;
    if (!Contains(r.cue->origins, in.origin_kind)) continue;
    if (!Contains(r.accepts, in.item_type)) continue;
    if (r.cue->match) {
      const plugin::ActionCueMatch& m = *r.cue->match;
      bool ok = std::all_of(m.required_tags.begin(), m.required_tags.end(),
                            [&](const std::string& t) { return Contains(in.tags, t); });
      if (!ok) continue;
      if (m.min_bytes != 0 && in.size_bytes < m.min_bytes) continue;
      if (m.max_bytes != 0 && in.size_bytes > m.max_bytes) continue;
      if (!m.mime.empty() &&
          !MatchesCueMIME(r.original_images ? in.formats : plain_formats, m.mime)) {
        continue;
      }
    }
    if (r.regex) {
      if (in.text.empty()) continue;
      if (!re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *r.regex)) continue;
    }
    hits.push_back(Hit{&r});
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.rule->cue->priority != b.rule->cue->priority) {
      return a.rule->cue->priority > b.rule->cue->priority;
    }
    if (a.rule->plugin_order != b.rule->plugin_order) {
      return a.rule->plugin_order < b.rule->plugin_order;
    }
    return a.rule->key < b.rule->key;
  });
  std::vector<CueAction> out;
  for (const Hit& h : hits) {
    out.push_back(CueAction{h.rule->key, h.rule->plugin_id, h.rule->title, h.rule->icon,
                            h.rule->cue->priority});
  }
  return out;
}

}  // namespace zuvi::engine::pipeline
