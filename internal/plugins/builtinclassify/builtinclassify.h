// The built-in classifier: an in-process processor plugin ("builtin.classify") that tags
// clipboard text through five default rules, five selectable matcher rules and up to sixteen user
// rules, and tags every item with its kind (text, image, files, folder, plus code and link for
// text).
//
// Settings (the instance's configuration): "rules" (a list of {pattern, tag}),
// "disabled_default_tags" and "enabled_optional_tags" (lists of tags).
//
// Thread safety: a built Plugin is read-only after Init; Process may run on several threads at
// once. The compiled start-up tables are shared read-only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "plugin/plugin.h"

namespace re2 {
class RE2;
}

namespace zuvi::builtinclassify {

inline constexpr std::string_view kPluginID = "builtin.classify";

// Kind tags added by the processing step.
inline constexpr std::string_view kTagText = "builtin:text";
inline constexpr std::string_view kTagImage = "builtin:image";
inline constexpr std::string_view kTagFiles = "builtin:files";
inline constexpr std::string_view kTagFolder = "builtin:folder";
inline constexpr std::string_view kTagCode = "builtin:code";
inline constexpr std::string_view kTagLink = "builtin:link";

// A user rule.
struct Rule {
  std::string Pattern;
  std::string Tag;
  friend bool operator==(const Rule&, const Rule&) = default;
};

struct SelectableRule {
  std::string Tag;
  std::string Example;
  bool DefaultEnabled = false;
};

struct compiledRule {
  std::shared_ptr<const re2::RE2> pattern;
  std::string tag;
};

using Matcher = std::function<bool(std::string_view text, bool whole)>;

struct selectableRule {
  SelectableRule rule;
  Matcher match;
};

// The tags of the five default rules, in table order.
std::vector<std::string> DefaultTags();
// The five selectable rules (tag, example, on by default), in table order.
std::vector<SelectableRule> SelectableRules();

// The selectable rules that are on for these lists, in table order.
base::Result<std::vector<selectableRule>> selectRules(const std::vector<std::string>& disabled,
                                                      const std::vector<std::string>& optional);

// How much of a long text the processing step examines.
inline constexpr size_t kMaxExamineBytes = 256 * 1024;

class Plugin final : public plugin::Processor {
 public:
  Plugin() = default;

  // Builds the classifier from its three settings; the first broken entry fails it (plain error
  // values with fixed English messages).
  friend base::Result<std::unique_ptr<Plugin>> New(const std::vector<Rule>& rules,
                                                   const std::vector<std::string>& disabled,
                                                   const std::vector<std::string>& optional);

  // Reads the three settings from config (absent keys are empty lists) and builds the rules.
  base::Status Init(const base::Context& ctx, plugin::Host& host,
                    const plugin::Config& config) override;
  base::Status Start(const base::Context& ctx) override;
  plugin::Spec Spec() const override;
  base::Status Close(const base::Context& ctx) override;
  base::Status Process(const base::Context& ctx, plugin::ProcessContext& pc) override;

  // The tags this classifier gives an item (sorted, without repeats); Process adds each.
  std::vector<std::string> Classify(const plugin::Item& item) const;

  const std::vector<compiledRule>& defaults() const { return defaults_; }
  const std::vector<compiledRule>& rules() const { return rules_; }
  const std::vector<selectableRule>& selected() const { return selected_; }

 private:
  std::vector<compiledRule> defaults_;
  std::vector<compiledRule> rules_;
  std::vector<selectableRule> selected_;
};

base::Result<std::unique_ptr<Plugin>> New(const std::vector<Rule>& rules,
                                          const std::vector<std::string>& disabled,
                                          const std::vector<std::string>& optional);

// True when the text looks like source code (several lines with the shape of statements).
bool LooksLikeCode(std::string_view text);
// True when the text holds a web link or a link of a desktop application.
bool ContainsLink(std::string_view text);

}  // namespace zuvi::builtinclassify

template <>
struct zuvi::base::json::Fields<zuvi::builtinclassify::Rule> {
  static constexpr auto kList =
      json::FieldList{json::Field("pattern", &zuvi::builtinclassify::Rule::Pattern),
                      json::Field("tag", &zuvi::builtinclassify::Rule::Tag)};
};
