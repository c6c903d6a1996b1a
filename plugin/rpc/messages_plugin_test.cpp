#include "plugin/rpc/messages_plugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin/rpc/message_test_util.h"

namespace zuvi::plugin::rpc {
namespace {

using testing::Outcome;

Item ValidItem(std::string_view purpose) {
  Item it;
  it.id = "item-1";
  it.type = "text";
  it.text = StreamDesc{3, 5, std::string(purpose)};
  it.origin.kind = "local_system";
  return it;
}

template <typename R>
struct Case {
  const char* name;
  std::function<void(R&)> change;
  std::string want;
};

template <typename R>
void RunTable(const R& valid, const std::vector<Case<R>>& cases) {
  for (const Case<R>& c : cases) {
    R r = valid;
    c.change(r);
    EXPECT_EQ(Outcome(Validate(r)), c.want) << c.name;
  }
}

TEST(ProcessValidateTest, ItemAndPolicyRules) {
  Process valid;
  valid.event = "clipboard.captured";
  valid.generation = 1;
  valid.item = ValidItem(kPurposeProcessText);
  valid.policy.tags = {"a", "b"};
  RunTable<Process>(
      valid,
      {
          {"valid", [](Process&) {}, ""},
          {"received event", [](Process& p) { p.event = "clipboard.received"; }, ""},
          {"other event", [](Process& p) { p.event = "clipboard.committed"; }, "bad event"},
          {"bad app",
           [](Process& p) {
             p.item.source_application = sourceapp::Application{};
             p.item.id = "";  // the application is checked first
           },
           "invalid_argument"},
          {"empty id", [](Process& p) { p.item.id = ""; }, "bad item id"},
          {"129-byte id", [](Process& p) { p.item.id = std::string(129, 'i'); }, "bad item id"},
          {"128-byte id", [](Process& p) { p.item.id = std::string(128, 'i'); }, ""},
          {"bad type", [](Process& p) { p.item.type = "video"; }, "bad item type"},
          {"empty origin", [](Process& p) { p.item.origin.kind = ""; }, "bad origin"},
          {"null text", [](Process& p) { p.item.text.reset(); }, ""},
          {"text stream 0", [](Process& p) { p.item.text->stream_id = 0; },
           "bad stream description"},
          {"enrich purpose", [](Process& p) { p.item.text->purpose = "enrich_text"; },
           "bad stream description"},
          {"4096 formats", [](Process& p) { p.item.formats.assign(4096, "text/plain"); }, ""},
          {"4097 formats", [](Process& p) { p.item.formats.assign(4097, "text/plain"); },
           "too many entries"},
          {"4097 files",
           [](Process& p) {
             p.item.files.assign(4097, WireFile{"f", 1});
           },
           "too many entries"},
          {"33 tags",
           [](Process& p) {
             p.policy.tags.clear();
             for (int i = 0; i < 33; ++i) p.policy.tags.push_back("t" + std::to_string(i));
           },
           "too many tags"},
          {"empty tag", [](Process& p) { p.policy.tags = {""}; }, "bad tag"},
          {"65-byte tag", [](Process& p) { p.policy.tags = {std::string(65, 't')}; }, "bad tag"},
          {"invalid utf-8 tag", [](Process& p) { p.policy.tags = {"\xff"}; }, "bad tag"},
      });
}

TEST(PatchValidateTest, ExpiryAndTags) {
  RunTable<Patch>(
      Patch{}, {
                   {"empty", [](Patch&) {}, ""},
                   {"expire 0", [](Patch& p) { p.expire_after_ms = U64{0}; }, "invalid_argument"},
                   {"expire max", [](Patch& p) { p.expire_after_ms = U64{9223372036854}; }, ""},
                   {"expire max+1", [](Patch& p) { p.expire_after_ms = U64{9223372036855}; },
                    "invalid_argument"},
                   {"same tag twice",
                    [](Patch& p) {
                      p.tags = std::vector<std::string>{"x", "x"};
                    },
                    "invalid_argument"},
                   {"empty tags clear", [](Patch& p) { p.tags = std::vector<std::string>{}; }, ""},
                   {"33 tags",
                    [](Patch& p) {
                      p.tags.emplace();
                      for (int i = 0; i < 33; ++i) p.tags->push_back("t" + std::to_string(i));
                    },
                    "invalid_argument"},
               });
}

TEST(PatchWireTest, AbsentKeysMeanNoChangeAndEmptyTagsAreKept) {
  Patch p;
  p.generation = 4;
  EXPECT_EQ(*Encode(p), R"({"generation":"4"})");
  p.tags = std::vector<std::string>{};
  p.persist = false;
  EXPECT_EQ(*Encode(p), R"({"generation":"4","persist":false,"tags":[]})");
  Patch back;
  ASSERT_TRUE(Decode(R"({"generation":"4","tags":[]})", back));
  ASSERT_TRUE(back.tags.has_value());
  EXPECT_TRUE(back.tags->empty());
  EXPECT_FALSE(back.persist.has_value());
  EXPECT_FALSE(Decode(R"({"generation":"4","colour":"red"})", back));
}

TEST(ActionRunValidateTest, ActionIDAndParts) {
  ActionRun valid;
  valid.action_id = "to_upper";
  valid.generation = 2;
  valid.item = ValidItem(kPurposeProcessText);
  valid.parts = {ActionPart{"text/plain", false, "", 5}};
  RunTable<ActionRun>(
      valid,
      {
          {"valid", [](ActionRun&) {}, ""},
          {"uppercase", [](ActionRun& r) { r.action_id = "toUpper"; }, "bad action id"},
          {"65 bytes", [](ActionRun& r) { r.action_id = std::string(65, 'a'); }, "bad action id"},
          {"64 bytes", [](ActionRun& r) { r.action_id = std::string(64, 'a'); }, ""},
          {"leading digit", [](ActionRun& r) { r.action_id = "1a"; }, "bad action id"},
          {"4097 parts", [](ActionRun& r) { r.parts.assign(4097, r.parts[0]); },
           "too many action parts"},
          {"size over int64", [](ActionRun& r) { r.parts[0].size = uint64_t{1} << 63; },
           "bad action part"},
          {"257-byte mime", [](ActionRun& r) { r.parts[0].mime = std::string(257, 'm'); },
           "bad action part"},
          {"4097-byte name", [](ActionRun& r) { r.parts[0].name = std::string(4097, 'n'); },
           "bad action part"},
          {"enrich text purpose", [](ActionRun& r) { r.item.text->purpose = "enrich_text"; },
           "bad stream description"},
      });
}

TEST(EnrichValidateTest, TriggerPartsAndPurpose) {
  Enrich valid;
  valid.trigger = "on_commit";
  valid.generation = 3;
  valid.item = ValidItem(kPurposeEnrichText);
  RunTable<Enrich>(
      valid, {
                 {"valid", [](Enrich&) {}, ""},
                 {"bad trigger", [](Enrich& e) { e.trigger = "nightly"; }, "bad enrich trigger"},
                 {"4097 parts", [](Enrich& e) { e.parts.assign(4097, ActionPart{}); },
                  "too many enrich parts"},
                 {"bad part",
                  [](Enrich& e) {
                    e.parts = {ActionPart{"\xff", false, "", 0}};
                  },
                  "bad enrich part"},
                 {"process purpose", [](Enrich& e) { e.item.text->purpose = "process_text"; },
                  "bad stream description"},
             });
}

TEST(EventAndNotifyValidateTest, Lengths) {
  EXPECT_EQ(Outcome(Validate(Event{"clipboard.committed", "", 0})), "");
  EXPECT_EQ(Outcome(Validate(Event{"", "x", 0})), "bad event");
  EXPECT_EQ(Outcome(Validate(Event{std::string(129, 'k'), "x", 0})), "bad event");
  EXPECT_EQ(Outcome(Validate(Event{"k", std::string(129, 'i'), 0})), "bad event");
  EXPECT_EQ(Outcome(Validate(Notify{std::string(1024, 'n')})), "");
  EXPECT_EQ(Outcome(Validate(Notify{std::string(1025, 'n')})), "invalid_argument");
  EXPECT_EQ(Outcome(Validate(Notify{"\xc3"})), "invalid_argument");
}

EnrichAnnotation Annotation(std::string type, int assets = 0) {
  EnrichAnnotation a;
  a.type = std::move(type);
  a.payload = base::json::Raw{R"({"title":"t"})"};
  for (int i = 0; i < assets; ++i) {
    a.assets.push_back(EnrichAssetDesc{"k" + std::to_string(i), "image/png",
                                       StreamDesc{uint64_t(2 * i + 2), 100, "enrich_asset"}});
  }
  return a;
}

TEST(EnrichResultValidateTest, RulesInOrder) {
  EnrichResult valid;
  valid.generation = 3;
  valid.status = "ok";
  valid.search_docs = {EnrichSearchDoc{"ocr", "hello"}};
  valid.add_tags = {"link"};
  valid.annotations = {Annotation("link_preview.v1", 2)};
  RunTable<EnrichResult>(
      valid,
      {
          {"valid", [](EnrichResult&) {}, ""},
          {"skipped with a tag",
           [](EnrichResult& r) {
             r.status = "skipped";
             r.search_docs.clear();
             r.annotations.clear();
           },
           "invalid_argument"},
          {"skipped empty",
           [](EnrichResult& r) {
             r = EnrichResult{};
             r.status = "skipped";
           },
           ""},
          {"other status", [](EnrichResult& r) { r.status = "done"; }, "invalid_argument"},
          {"17 docs", [](EnrichResult& r) { r.search_docs.assign(17, r.search_docs[0]); },
           "limit_exceeded"},
          {"kind base", [](EnrichResult& r) { r.search_docs[0].kind = "base"; },
           "invalid_argument"},
          {"empty text", [](EnrichResult& r) { r.search_docs[0].text = ""; }, "invalid_argument"},
          {"65537-byte doc",
           [](EnrichResult& r) { r.search_docs[0].text = std::string(65537, 'd'); },
           "limit_exceeded"},
          {"docs over 256 KiB",
           [](EnrichResult& r) {
             r.search_docs.assign(5, EnrichSearchDoc{"ocr", std::string(65536, 'd')});
           },
           "limit_exceeded"},
          {"33 tags",
           [](EnrichResult& r) {
             r.add_tags.clear();
             for (int i = 0; i < 33; ++i) r.add_tags.push_back("t" + std::to_string(i));
           },
           "limit_exceeded"},
          {"tag twice",
           [](EnrichResult& r) {
             r.add_tags = {"a", "a"};
           },
           "invalid_argument"},
          {"9 annotations",
           [](EnrichResult& r) {
             r.annotations.clear();
             for (int i = 0; i < 9; ++i)
               r.annotations.push_back(Annotation("t.v" + std::to_string(i + 1)));
           },
           "limit_exceeded"},
          {"same type twice",
           [](EnrichResult& r) { r.annotations.push_back(Annotation("link_preview.v1")); },
           "invalid_argument"},
          {"bad type", [](EnrichResult& r) { r.annotations[0].type = "link_preview"; },
           "invalid_argument"},
          {"empty payload", [](EnrichResult& r) { r.annotations[0].payload.text = ""; },
           "invalid_argument"},
          {"bad payload", [](EnrichResult& r) { r.annotations[0].payload.text = "{"; },
           "invalid_argument"},
          {"9 assets", [](EnrichResult& r) { r.annotations[0] = Annotation("a.v1", 9); },
           "limit_exceeded"},
          {"gif asset", [](EnrichResult& r) { r.annotations[0].assets[0].mime = "image/gif"; },
           "invalid_argument"},
          {"repeated key",
           [](EnrichResult& r) { r.annotations[0].assets[1].key = r.annotations[0].assets[0].key; },
           "invalid_argument"},
          {"bad key", [](EnrichResult& r) { r.annotations[0].assets[0].key = "Key"; },
           "invalid_argument"},
          {"stream 0", [](EnrichResult& r) { r.annotations[0].assets[0].stream.stream_id = 0; },
           "invalid_argument"},
          {"wrong purpose",
           [](EnrichResult& r) { r.annotations[0].assets[0].stream.purpose = "action_text"; },
           "invalid_argument"},
          {"size 0", [](EnrichResult& r) { r.annotations[0].assets[0].stream.size = 0; },
           "limit_exceeded"},
          {"size 256 KiB + 1",
           [](EnrichResult& r) { r.annotations[0].assets[0].stream.size = 262145; },
           "limit_exceeded"},
          {"assets over 512 KiB",
           [](EnrichResult& r) {
             r.annotations[0] = Annotation("a.v1", 3);
             for (auto& a : r.annotations[0].assets) a.stream.size = 200000;
           },
           "limit_exceeded"},
      });
}

TEST(VocabularyTest, AnnotationTypesAndDocKinds) {
  struct Case {
    std::string_view text;
    bool annotation;
    bool doc_kind;
  };
  for (const Case& c : std::vector<Case>{
           {"link_preview.v1", true, false},
           {"qr_preview.v12", true, false},
           {"a.v0", false, false},
           {"a.v01", false, false},
           {"A.v1", false, false},
           {"a.b.v1", false, false},
           {"ocr", false, true},
           {"base", false, false},
           {"ocr_2", false, true},
           {"ocr-2", false, false},
           {"", false, false},
       }) {
    EXPECT_EQ(ValidAnnotationType(c.text), c.annotation) << c.text;
    EXPECT_EQ(ValidEnrichDocKind(c.text), c.doc_kind) << c.text;
  }
  EXPECT_FALSE(ValidAnnotationType(std::string(62, 'a') + ".v1"));  // 65 bytes
  EXPECT_FALSE(ValidEnrichDocKind(std::string(33, 'k')));
}

TEST(ItemWireTest, KeysInOrderNullTextAndDecimalSizes) {
  plugin::Item item;
  item.id = "i";
  item.type = "files";
  item.origin.kind = "explicit";
  item.files = {plugin::File{"a.txt", 12}};
  Item w = ToWire(item, std::nullopt);
  EXPECT_EQ(*Encode(w), R"({"id":"i","type":"files","text":null,"formats":[],)"
                        R"("origin":{"kind":"explicit","device_id":"","plugin_id":""},)"
                        R"("files":[{"name":"a.txt","size":"12"}]})");
  plugin::Policy pol;
  pol.tags = {"x"};
  pol.expire_after = std::chrono::seconds(2);
  EXPECT_EQ(ToWire(pol, 1000).expires_at_ms.value, 3000u);
  pol.expire_after = std::chrono::nanoseconds(-1);
  EXPECT_EQ(ToWire(pol, 1000).expires_at_ms.value, 0u);
}

}  // namespace
}  // namespace zuvi::plugin::rpc
