#include "app/desktop/internal/stackhelper/key_registrar.h"

#include <gtest/gtest.h>

#include <map>

namespace zuvi::stackhelper {
namespace {

TEST(CombinationOfTest, AcceleratorsBackToTheRegistrarsGrammar) {
  const std::pair<std::string, std::string> cases[] = {
      {"shift+left", "shift+arrowleft"},
      {"shift+down", "shift+arrowdown"},
      {"ctrl+alt+shift+v", "ctrl+alt+shift+v"},
      {"escape", "escape"},
      {"ctrl+,", "ctrl+comma"},
      {"alt+-", "alt+minus"},
      {"ctrl+shift+super+v", "ctrl+shift+super+v"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CombinationOf(in).value_or("!"), out) << in;
  EXPECT_FALSE(CombinationOf("hyper+x"));
  // Every default session key makes the round trip.
  SessionShortcuts d = DefaultSessionShortcuts();
  for (const auto* list : {&d.Prev, &d.Next, &d.Paste, &d.Exit}) {
    for (const std::string& k : *list) {
      base::Result<std::string> c = CombinationOf(k);
      ASSERT_TRUE(c) << k;
      EXPECT_EQ(desktopkeys::Accelerator(*c), k);
    }
  }
}

class RecordingKeys final : public globalshortcuts::KeyRegistrar {
 public:
  base::Result<std::function<void()>> Register(std::string_view combination,
                                               std::function<void()> on_press) override {
    if (combination == "escape" && refuse_escape) return base::Err("key taken");
    grabbed[std::string(combination)] = std::move(on_press);
    return std::function<void()>([this, c = std::string(combination)] { grabbed.erase(c); });
  }
  std::map<std::string, std::function<void()>> grabbed;
  bool refuse_escape = false;
};

TEST(RegistrarOverTest, RegistersUnregistersAndRefuses) {
  auto keys = std::make_shared<RecordingKeys>();
  std::shared_ptr<ShortcutRegistrar> r = RegistrarOver(keys);
  int pressed = 0;
  ASSERT_TRUE(r->Register("shift+left", [&] { ++pressed; }));
  EXPECT_FALSE(r->Register("shift+left", [] {}));  // once per key
  keys->grabbed.at("shift+arrowleft")();
  EXPECT_EQ(pressed, 1);
  r->Unregister("shift+left");
  EXPECT_TRUE(keys->grabbed.empty());
  r->Unregister("shift+left");  // harmless twice
  keys->refuse_escape = true;
  EXPECT_FALSE(r->Register("escape", [] {}));
  EXPECT_FALSE(r->Register("hyper+x", [] {}));
}

}  // namespace
}  // namespace zuvi::stackhelper
