// The rule tables and the construction of a classifier from its settings.

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "internal/plugins/builtinclassify/builtinclassify.h"
#include "internal/plugins/builtinclassify/matchers.h"

namespace zuvi::builtinclassify {
namespace {

constexpr size_t kMaxUserRules = 16;
constexpr size_t kMaxPatternBytes = 1024;
constexpr size_t kMaxTagBytes = 64;

struct DefaultRuleDef {
  const char* tag;
  const char* pattern;
};

const DefaultRuleDef kDefaultRules[] = {
    {"builtin:color", R"((?i)^#[0-9a-f]{6}([0-9a-f]{2})?$)"},
    {"builtin:version",
     R"(^v(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)"},
    {"builtin:uuid", R"((?i)^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$)"},
    {"builtin:ipv4",
     R"(^((25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])\.){3}(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])$)"},
    {"builtin:path",
     R"re(^(?:(?:(?:/|\.{1,2}/|~/)(?:[^/"\p{Cc}\p{Zl}\p{Zp}]+(?:/[^/"\p{Cc}\p{Zl}\p{Zp}]+)*/?)?|(?:[A-Za-z]:[/\\]|\.{1,2}\\)(?:[^/\\:"<>|?*\p{Cc}\p{Zl}\p{Zp}]+(?:[/\\][^/\\:"<>|?*\p{Cc}\p{Zl}\p{Zp}]+)*[/\\]?)?|(?:\\\\|//)[\p{L}\p{N}_-][\p{L}\p{N}_.-]*[/\\][^/\\:"<>|?*\p{Cc}\p{Zl}\p{Zp}]+(?:[/\\][^/\\:"<>|?*\p{Cc}\p{Zl}\p{Zp}]+)*[/\\]?)|"(?:(?:/|\.{1,2}/|~/)(?:[^/"\p{Cc}\p{Zl}\p{Zp}]+(?:/[^/"\p{Cc}\p{Zl}\p{Zp}]+)*/?)?|(?:[A-Za-z]:[/\\]|\.{1,2}\\)(?:[^/\\:"<>|?*\p{Cc}\p{Zl}\p{Zp}]+(?:[/\\][^/\\:"<>|?*\p{Cc}\p{Zl}\p{Zp}]+)*[/\\]?)?|(?:\\\\|//)[\p{L}\p{N}_-][\p{L}\p{N}_.-]*[/\\][^/\\:"<>|?*\p{Cc}\p{Zl}\p{Zp}]+(?:[/\\][^/\\:"<>|?*\p{Cc}\p{Zl}\p{Zp}]+)*[/\\]?)")$)re"},
};

std::shared_ptr<const re2::RE2> Compile(std::string_view pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()),
                                          options);
}

const std::vector<compiledRule>& CompiledDefaults() {
  static const std::vector<compiledRule> rules = [] {
    std::vector<compiledRule> out;
    for (const DefaultRuleDef& def : kDefaultRules) out.push_back({Compile(def.pattern), def.tag});
    return out;
  }();
  return rules;
}

const std::vector<selectableRule>& SelectableTable() {
  static const std::vector<selectableRule> table = {
      {{"builtin:email", "someone@example.com", true}, matchesEmail},
      {{"builtin:json", R"({"ok":true})", false}, wholeText(matchesJSON)},
      {{"builtin:table_text", "A,B\n1,2", false}, wholeText(matchesTable)},
      {{"builtin:ipv6", "2001:db8::1", false}, wholeText(matchesIPv6)},
      {{"builtin:date", "2028-02-29", false}, wholeText(matchesDate)},
  };
  return table;
}

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool IsDefaultTag(std::string_view tag) {
  for (const DefaultRuleDef& def : kDefaultRules) {
    if (tag == def.tag) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> DefaultTags() {
  std::vector<std::string> out;
  for (const DefaultRuleDef& def : kDefaultRules) out.emplace_back(def.tag);
  return out;
}

std::vector<SelectableRule> SelectableRules() {
  std::vector<SelectableRule> out;
  for (const selectableRule& r : SelectableTable()) out.push_back(r.rule);
  return out;
}

base::Result<std::vector<selectableRule>> selectRules(const std::vector<std::string>& disabled,
                                                      const std::vector<std::string>& optional) {
  const auto& table = SelectableTable();
  for (size_t i = 0; i < optional.size(); ++i) {
    bool known = std::any_of(table.begin(), table.end(), [&](const selectableRule& r) {
      return !r.rule.DefaultEnabled && r.rule.Tag == optional[i];
    });
    if (!known) {
      return base::Err(fmt::format("unknown optional classification tag at position {}", i + 1));
    }
    if (std::find(optional.begin(), optional.begin() + static_cast<ptrdiff_t>(i), optional[i]) !=
        optional.begin() + static_cast<ptrdiff_t>(i)) {
      return base::Err(fmt::format("duplicate optional classification tag at position {}", i + 1));
    }
  }
  std::vector<selectableRule> out;
  for (const selectableRule& r : table) {
    bool on =
        r.rule.DefaultEnabled ? !Contains(disabled, r.rule.Tag) : Contains(optional, r.rule.Tag);
    if (on) out.push_back(r);
  }
  return out;
}

base::Result<std::unique_ptr<Plugin>> New(const std::vector<Rule>& rules,
                                          const std::vector<std::string>& disabled,
                                          const std::vector<std::string>& optional) {
  if (rules.size() > kMaxUserRules) {
    return base::Err(fmt::format("at most {} classification rules are allowed", kMaxUserRules));
  }
  const auto& table = SelectableTable();
  for (size_t i = 0; i < disabled.size(); ++i) {
    bool known = IsDefaultTag(disabled[i]) ||
                 std::any_of(table.begin(), table.end(), [&](const selectableRule& r) {
                   return r.rule.DefaultEnabled && r.rule.Tag == disabled[i];
                 });
    if (!known) {
      return base::Err(fmt::format("unknown default classification tag at position {}", i + 1));
    }
    if (std::find(disabled.begin(), disabled.begin() + static_cast<ptrdiff_t>(i), disabled[i]) !=
        disabled.begin() + static_cast<ptrdiff_t>(i)) {
      return base::Err(fmt::format("duplicate default classification tag at position {}", i + 1));
    }
  }
  auto plugin = std::make_unique<Plugin>();
  for (const compiledRule& r : CompiledDefaults()) {
    if (!Contains(disabled, r.tag)) plugin->defaults_.push_back(r);
  }
  ZUVI_ASSIGN_OR_RETURN(plugin->selected_, selectRules(disabled, optional));
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& rule = rules[i];
    if (base::TrimSpace(rule.Tag).empty() || rule.Tag.size() > kMaxTagBytes ||
        !base::ValidUTF8(rule.Tag)) {
      return base::Err(
          fmt::format("classification rule {}: tag must contain 1 to 64 UTF-8 bytes", i + 1));
    }
    if (rule.Pattern.empty() || rule.Pattern.size() > kMaxPatternBytes) {
      return base::Err(fmt::format("classification rule {}: pattern must contain 1 to {} bytes",
                                   i + 1, kMaxPatternBytes));
    }
    auto re = Compile(rule.Pattern);
    if (!re->ok()) {
      return base::Err(fmt::format("classification rule {}: invalid regular expression", i + 1));
    }
    plugin->rules_.push_back({std::move(re), rule.Tag});
  }
  return plugin;
}

}  // namespace zuvi::builtinclassify
