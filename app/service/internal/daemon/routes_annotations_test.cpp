// History annotations over the socket: what enrichment stored for an item, with its payload as
// JSON and its assets described, ordered by enricher and type; unknown items are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "engine/core.h"
#include "engine/plugins/instance.h"
#include "engine/storage.h"
#include "internal/localapi/errors.h"
#include "internal/store/store.h"
#include "plugin/plugin.h"

namespace zuvi::daemon {
namespace {

// "test.enrich": an enricher that runs only when asked, so that no run of its own replaces what
// a test stores under its ID.
class QuietEnricher final : public plugin::Enricher {
 public:
  base::Status Init(const base::Context&, plugin::Host&, const plugin::Config&) override {
    return {};
  }
  base::Status Start(const base::Context&) override { return {}; }
  base::Status Close(const base::Context&) override { return {}; }
  plugin::Spec Spec() const override {
    plugin::Spec s;
    s.id = "test.enrich";
    s.version = "3.1";
    s.api_version = 1;
    s.capabilities = {"enricher"};
    s.enricher = plugin::EnricherSpec{{"text"}, {}, {"manual"}, {"a_note.v1", "b_note.v1"}, 0};
    return s;
  }
  base::Status Enrich(const base::Context&, plugin::EnrichContext&) override { return {}; }
};

class AnnotationRoutesTest : public testing::ServiceTest {
 protected:
  std::vector<engine::plugins::PluginInstance> MakePlugins() override {
    engine::plugins::PluginInstance inst;
    inst.plugin = std::make_shared<QuietEnricher>();
    return {std::move(inst)};
  }

  std::string Copy(std::string_view text) { return StoreText(text); }

  // Stores one enrichment result of plugin_id: annotations of the given types, each with its
  // type as payload, as an enrichment run would.
  void Store(const std::string& item, const std::string& plugin_id,
             const std::vector<std::string>& types,
             std::vector<store::AnnotationAsset> assets = {}) {
    store::SaveEnrichmentInput in;
    in.ItemID = item;
    in.PluginID = plugin_id;
    in.PluginVersion = "3.1";
    in.Status = "ok";
    in.NowMs = 1000;
    for (const std::string& t : types) {
      const std::string payload = R"({"kind":")" + t + R"("})";
      in.Annotations.push_back(store::Annotation{
          plugin_id, t, "3.1", store::Bytes(payload.begin(), payload.end()), assets, 1000});
    }
    auto saved = svc_->engine().core().storage->Db().SaveEnrichment(in);
    ASSERT_TRUE(saved) << saved.error().message();
  }
};

TEST_F(AnnotationRoutesTest, AnnotationsAreListedByEnricherThenType) {
  const std::string item = Copy("annotated words");
  // Stored in the opposite of the listed order: plugins that are no enricher here (listed after
  // the enrichers, by ID), then the enricher's types out of order.
  Store(item, "test.zeta", {"z_note.v1"});
  Store(item, "test.alpha", {"a_note.v1"});
  Store(item, "test.enrich", {"b_note.v1", "a_note.v1"},
        {store::AnnotationAsset{"favicon", "image/png", "blob-1", 42}});
  auto list = client_.HistoryAnnotations(ctx_, item);
  ASSERT_TRUE(list.ok()) << list.error().message();
  std::vector<std::string> order;
  for (const base::json::Value& a : *list) {
    const base::json::Value* plugin = a.Find("plugin_id");
    const base::json::Value* type = a.Find("type");
    ASSERT_NE(plugin, nullptr);
    ASSERT_NE(type, nullptr);
    order.push_back(plugin->ToJson() + " " + type->ToJson());
    const base::json::Value* payload = a.Find("payload");
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->ToJson(), R"({"kind":)" + type->ToJson() + "}");
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       R"("test.enrich" "a_note.v1")", R"("test.enrich" "b_note.v1")",
                       R"("test.alpha" "a_note.v1")", R"("test.zeta" "z_note.v1")"}));
  // Assets are described without the blob they live in.
  const std::string first = (*list)[0].ToJson();
  EXPECT_NE(first.find(R"("assets":[{"key":"favicon","mime":"image/png","size":42}])"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("blob-1"), std::string::npos) << first;
}

TEST_F(AnnotationRoutesTest, AnItemWithoutAnnotationsListsNoneAndAnUnknownItemIsRefused) {
  const std::string item = Copy("plain words");
  auto none = client_.HistoryAnnotations(ctx_, item);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());

  auto unknown = client_.HistoryAnnotations(ctx_, "0123456789abcdef0123456789abcdef");
  ASSERT_FALSE(unknown.ok());
  const api::Error* e = api::FindError(unknown.error());
  ASSERT_NE(e, nullptr) << unknown.error().message();
  EXPECT_EQ(e->status, 404);
  EXPECT_EQ(e->reason, "not_found");
}

TEST_F(AnnotationRoutesTest, AnAssetIsServedAsRawBytes) {
  const std::string item = Copy("linked words");
  const std::string blob = "ann-00112233445566778899aabbccddeeff";
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100000, 'p');
  ASSERT_TRUE(base::AtomicReplace(svc_->engine().core().hist->Dir() + "/" + blob, bytes));
  Store(item, "test.enrich", {"a_note.v1"},
        {store::AnnotationAsset{"image", "image/png", blob, static_cast<int64_t>(bytes.size())}});

  auto asset = client_.HistoryAnnotationAsset(ctx_, item, "test.enrich", "a_note.v1", "image");
  ASSERT_TRUE(asset) << asset.error().message();
  EXPECT_EQ(asset->MIME, "image/png");
  EXPECT_EQ(asset->Size, static_cast<int64_t>(bytes.size()));
  auto body = base::ReadAll(*asset, 1 << 20);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, bytes);
  asset->Close();
  // The reply's reader lets go of its hold on the blob once the server has ended the reply, which
  // can come after the client read its last byte.
  auto [wait, cancel] = base::WithTimeout(base::Context::Background(), 10'000);
  while (svc_->engine().core().hist->Blobs().Holds(blob) != 0 && wait.SleepFor(5)) {
  }
  EXPECT_EQ(svc_->engine().core().hist->Blobs().Holds(blob), 0);
}

TEST_F(AnnotationRoutesTest, UnknownAssetPartsAreRefused) {
  const std::string item = Copy("linked words");
  const std::string blob = "ann-00112233445566778899aabbccddeeff";
  ASSERT_TRUE(base::AtomicReplace(svc_->engine().core().hist->Dir() + "/" + blob, "x"));
  Store(item, "test.enrich", {"a_note.v1"},
        {store::AnnotationAsset{"image", "image/png", blob, 1}});
  struct Case {
    std::string id, plugin, type, key;
    int status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"0123456789abcdef0123456789abcdef", "test.enrich", "a_note.v1", "image", 404, "not_found"},
      {item, "test.other", "a_note.v1", "image", 404, "not_found"},
      {item, "test.enrich", "b_note.v1", "image", 404, "not_found"},
      {item, "test.enrich", "a_note.v1", "favicon", 404, "not_found"},
      {item, "test.enrich", "a_note.v1", "Image", 400, "invalid_argument"},
      {item, "test.enrich", "a_note.v1", "../image", 400, "invalid_argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin + " " + c.type + " " + c.key);
    auto asset = client_.HistoryAnnotationAsset(ctx_, c.id, c.plugin, c.type, c.key);
    ASSERT_FALSE(asset);
    const api::Error* e = api::FindError(asset.error());
    ASSERT_NE(e, nullptr) << asset.error().message();
    EXPECT_EQ(e->status, c.status);
    EXPECT_EQ(e->reason, c.reason);
  }
}

TEST_F(AnnotationRoutesTest, EnrichmentOnRequest) {
  const std::string item = Copy("words to enrich");
  EXPECT_TRUE(client_.EnrichHistory(ctx_, item, "test.enrich", true));
  EXPECT_TRUE(client_.EnrichHistory(ctx_, item, "", false));
  struct Case {
    std::string id, plugin;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {item, "test.none", 404, "no such enricher plugin"},
      {"0123456789abcdef0123456789abcdef", "", 404, "no such history item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.plugin);
    base::Status st = client_.EnrichHistory(ctx_, c.id, c.plugin, false);
    ASSERT_FALSE(st);
    const api::Error* e = api::FindError(st.error());
    ASSERT_NE(e, nullptr) << st.error().message();
    EXPECT_EQ(e->status, c.status);
    EXPECT_EQ(e->reason, "not_found");
    EXPECT_EQ(e->message, c.message);
  }
}

}  // namespace
}  // namespace zuvi::daemon
