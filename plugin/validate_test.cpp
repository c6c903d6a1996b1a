#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/plugin.h"

namespace zuvi::plugin {
namespace {

TEST(ValidatePluginOpenURLTest, Table) {
  struct Case {
    std::string url;
    bool ok;
  };
  const std::string long_ok = "https://example.com/" + std::string(8192 - 20, 'a');
  const std::vector<Case> cases = {
      {"https://example.com/a b", false},
      {"https://example.com/a%20b", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"http://:8080/x", false},
      {"http:///path", false},
      {"ftp://example.com/", false},
      {"example.com", false},
      {"mailto:a@b.example", true},
      {"mailto:a@b.example?subject=hi", true},
      {"mailto:@b.example", false},
      {"mailto:a@", false},
      {"mailto://a@b.example", false},
      {long_ok, true},
      {long_ok + "a", false},
      {"https://example.com/\u00a0", false},
      {"", false},
      {"https://[::1]:8080/", true},
      {"https://example.com/%zz", false},
  };
  for (const Case& c : cases) {
    base::Status st = ValidatePluginOpenURL(c.url);
    EXPECT_EQ(st.has_value(), c.ok) << c.url;
    if (!st) {
      EXPECT_TRUE(st.error().Is(kErrInvalidArgument));
    }
  }
}

TEST(ValidateActionNoticeTest, Table) {
  struct Case {
    std::string notice;
    bool ok;
  };
  const std::vector<Case> cases = {
      {std::string(256, 'n'), true}, {std::string(257, 'n'), false},
      {"two\nlines", false},         {"   ", false},
      {"a\u0085b", false},           {"done", true},
      {"tab\there", false},          {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValidateActionNotice(c.notice).has_value(), c.ok) << c.notice;
}

TEST(ValidateExportFileSpecTest, Table) {
  struct Case {
    ExportFileSpec spec;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{0, "report.txt", "text/plain"}, true},
      {{0, "überblick.pdf", "application/pdf"}, true},
      {{0, ".", "text/plain"}, false},
      {{0, "..", "text/plain"}, false},
      {{0, "a/b.txt", "text/plain"}, false},
      {{0, "a\\b.txt", "text/plain"}, false},
      {{0, "C:report.txt", "text/plain"}, false},
      {{0, std::string(256, 'a'), "text/plain"}, false},
      {{-1, "report.txt", "text/plain"}, false},
      {{0, "report.txt", "  text/plain; charset=utf-8  "}, true},
      {{0, "report.txt", "text"}, false},
      {{0, "report.txt", ""}, false},
      {{0, "report.txt", "text/" + std::string(124, 'a')}, false},
      {{0, "bell\a.txt", "text/plain"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateExportFileSpec(c.spec).has_value(), c.ok)
        << c.spec.suggested_name << " " << c.spec.mime;
  }
}

TEST(SpecEqualTest, OrderRules) {
  Spec a;
  a.id = "acme.tools";
  a.version = "1.0.0";
  a.api_version = 1;
  a.capabilities = {"processor", "action"};
  ActionSpec act;
  act.id = "upper";
  act.title = "Upper";
  act.accepts = {"text", "image"};
  act.placements = {"cue"};
  act.cue.emplace().origins = {"explicit", "external"};
  a.actions = {act};
  Spec b = a;
  b.capabilities = {"action", "processor"};
  b.processor_stage = "annotate";
  b.actions[0].effect = "commit_text";
  b.actions[0].cue->origins = {"external", "explicit"};
  EXPECT_TRUE(SpecEqual(a, b));
  EXPECT_TRUE(SpecEqual(b, a));
  Spec c = a;
  c.actions[0].accepts = {"image", "text"};
  EXPECT_FALSE(SpecEqual(a, c));
  Spec d = a;
  d.actions[0].title = "Other";
  EXPECT_FALSE(SpecEqual(a, d));
  Spec e = a;
  ActionSpec lower;
  lower.id = "lower";
  lower.title = "Lower";
  e.actions.push_back(lower);
  Spec f = a;
  f.actions.insert(f.actions.begin(), lower);
  EXPECT_FALSE(SpecEqual(e, f));
}

}  // namespace
}  // namespace zuvi::plugin
