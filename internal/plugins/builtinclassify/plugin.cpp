// The classifier's processing step: kind tags, the rules and matchers over the item's text.

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "internal/plugins/builtinclassify/builtinclassify.h"

namespace zuvi::builtinclassify {
namespace {

const re2::RE2& WebLinkPattern() {
  static const re2::RE2 re(R"re((?i)https?://[^\s<>"]+)re");
  return re;
}

const re2::RE2& AppLinkPattern() {
  static const re2::RE2 re(
      R"re((?i)\b(?:vscode|vscode-insiders|cursor|obsidian|notion|figma|linear|slack|discord|tg|zoommtg|raycast|iterm2|warp|zed|weixin)://[^\s<>"]+)re");
  return re;
}

// The longest prefix of text of at most max bytes that does not split a UTF-8 sequence.
std::string_view Prefix(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

base::Result<std::vector<std::string>> ReadTagList(const plugin::Config& config,
                                                   const std::string& key) {
  std::vector<std::string> out;
  auto it = config.find(key);
  if (it == config.end() || it->second.is_null()) return out;
  if (auto st = base::json::Decode(it->second, out); !st) {
    return base::Err(base::WrapAs(plugin::kErrInvalidConfig, st.error(), key));
  }
  return out;
}

bool StartsWithWord(std::string_view line, std::string_view word) {
  if (!line.starts_with(word)) return false;
  if (line.size() == word.size()) return true;
  char next = line[word.size()];
  return next == ' ' || next == '(' || next == '{' || next == '<' || next == ':';
}

bool IsCodeLine(std::string_view line) {
  static constexpr std::array<std::string_view, 30> kKeywords = {
      "import", "from", "def",    "class", "function", "const",     "let",    "var",
      "return", "if",   "for",    "while", "package",  "func",      "public", "private",
      "fn",     "impl", "struct", "enum",  "using",    "namespace", "async",  "export",
      "switch", "case", "try",    "catch", "static",   "void"};
  if (line.starts_with("#include") || line.starts_with("#define") || line.starts_with("//") ||
      line.starts_with("/*") || line.starts_with("*/")) {
    return true;
  }
  char last = line.back();
  if (last == ';' || last == '{' || last == '}') return true;
  if (line.ends_with("):") || line.ends_with("=>") || line.ends_with("->")) return true;
  for (std::string_view kw : kKeywords) {
    if (StartsWithWord(line, kw)) return true;
  }
  return false;
}

}  // namespace

bool LooksLikeCode(std::string_view text) {
  constexpr size_t kMaxLines = 2000;
  size_t lines = 0;
  size_t code_lines = 0;
  size_t pos = 0;
  while (pos <= text.size() && lines < kMaxLines) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    line = base::TrimSpace(line);
    if (!line.empty()) {
      ++lines;
      if (IsCodeLine(line)) ++code_lines;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines >= 2 && code_lines >= 2 && code_lines * 2 >= lines;
}

bool ContainsLink(std::string_view text) {
  re2::StringPiece sp(text.data(), text.size());
  return re2::RE2::PartialMatch(sp, WebLinkPattern()) ||
         re2::RE2::PartialMatch(sp, AppLinkPattern());
}

base::Status Plugin::Init(const base::Context&, plugin::Host&, const plugin::Config& config) {
  std::vector<Rule> rules;
  if (auto it = config.find("rules"); it != config.end() && !it->second.is_null()) {
    if (auto st = base::json::Decode(it->second, rules); !st) {
      return base::Err(base::WrapAs(plugin::kErrInvalidConfig, st.error(), "rules"));
    }
  }
  ZUVI_ASSIGN_OR_RETURN(auto disabled, ReadTagList(config, "disabled_default_tags"));
  ZUVI_ASSIGN_OR_RETURN(auto optional, ReadTagList(config, "enabled_optional_tags"));
  auto built = New(rules, disabled, optional);
  if (!built) return base::Err(base::WrapAs(plugin::kErrInvalidConfig, built.error(), kPluginID));
  defaults_ = std::move((*built)->defaults_);
  rules_ = std::move((*built)->rules_);
  selected_ = std::move((*built)->selected_);
  return {};
}

base::Status Plugin::Start(const base::Context&) {
  // Patterns compile and build their matching state on first use; pay that here, not within the
  // first copied item's processing limit.
  plugin::Item sample;
  sample.type = "text";
  sample.text = R"(#a1b2c3 https://example.com/a {"ok":true} if (x) { return 1; })";
  (void)Classify(sample);
  return {};
}
base::Status Plugin::Close(const base::Context&) { return {}; }

plugin::Spec Plugin::Spec() const {
  plugin::Spec spec;
  spec.id = std::string(kPluginID);
  spec.version = "1.0.0";
  spec.api_version = 1;
  spec.capabilities = {"processor"};
  spec.processor_stage = "annotate";
  return spec;
}

std::vector<std::string> Plugin::Classify(const plugin::Item& item) const {
  std::set<std::string> tags;
  if (item.type == "text") {
    tags.emplace(kTagText);
  } else if (item.type == "image") {
    tags.emplace(kTagImage);
  } else if (item.type == "files") {
    tags.emplace(kTagFiles);
  } else if (item.type == "directory" || item.type == "directory_reference") {
    tags.emplace(kTagFolder);
  }
  if (!item.text.empty()) {
    bool whole = item.text.size() <= kMaxExamineBytes;
    std::string_view text = Prefix(item.text, kMaxExamineBytes);
    re2::StringPiece sp(text.data(), text.size());
    // The default rules describe a whole text; a prefix can never be one of them.
    if (whole) {
      for (const compiledRule& r : defaults_) {
        if (re2::RE2::PartialMatch(sp, *r.pattern)) tags.insert(r.tag);
      }
    }
    for (const compiledRule& r : rules_) {
      if (re2::RE2::PartialMatch(sp, *r.pattern)) tags.insert(r.tag);
    }
    for (const selectableRule& r : selected_) {
      if (r.match(text, whole)) tags.insert(r.rule.Tag);
    }
    if (item.type == "text") {
      if (ContainsLink(text)) tags.emplace(kTagLink);
      if (LooksLikeCode(text)) tags.emplace(kTagCode);
    }
  }
  return {tags.begin(), tags.end()};
}

base::Status Plugin::Process(const base::Context& ctx, plugin::ProcessContext& pc) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  for (const std::string& tag : Classify(pc.Item())) {
    ZUVI_RETURN_IF_ERROR(pc.AddTag(tag));
  }
  return {};
}

}  // namespace zuvi::builtinclassify
