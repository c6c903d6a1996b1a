#include "internal/pairnotice/pairnotice.h"

#include <gtest/gtest.h>

namespace zuvi::pairnotice {
namespace {

TEST(PairNoticeTest, TextsByLanguageAndWay) {
  struct Case {
    std::string language, name, via, title, body;
  } cases[] = {
      {"en", "Laptop", "", "New device",
       "Laptop requests clipboard sync. Open zuvi to approve or reject."},
      {"en", "Laptop", "code", "New device",
       "Laptop entered this device's pairing code. Open zuvi, verify fingerprints and approve."},
      {"en", "Laptop", "Phone", "New device",
       "Laptop, introduced by Phone, requests to join. Open zuvi to approve or reject."},
      {"ja", "PC", "Phone", "新しいデバイス",
       "PC が Phone の紹介で参加を要求しています。zuvi を開いて承認または拒否してください。"},
      {"pt-BR", "PC", "code", "Novo dispositivo",
       "PC inseriu o código deste dispositivo. Abra o zuvi, verifique as impressões digitais e "
       "aprove."},
      {"ru", "ПК", "", "Новое устройство",
       "ПК запрашивает синхронизацию буфера обмена. Откройте zuvi для одобрения или отказа."},
      {"de", "PC", "", "新设备", "PC 请求同步剪贴板。打开 zuvi 批准或拒绝。"},
      {"", "PC", "code", "新设备", "PC 输入了本机配对码。打开 zuvi，核对指纹后批准。"},
      {"zh-CN", "PC", "Pad", "新设备", "PC 由 Pad 介绍，请求加入。打开 zuvi 批准或拒绝。"},
      {"EN", "PC", "", "新设备", "PC 请求同步剪贴板。打开 zuvi 批准或拒绝。"},
  };
  for (const Case& c : cases) {
    auto [title, body] = Text(c.language, c.name, c.via);
    EXPECT_EQ(title, c.title) << c.language;
    EXPECT_EQ(body, c.body) << c.language << "/" << c.via;
  }
}

TEST(PairNoticeTest, NamesAreNeverReadAsFormats) {
  auto [title, body] = Text("en", "%s%s", "100%s");
  EXPECT_EQ(body, "%s%s, introduced by 100%s, requests to join. Open zuvi to approve or reject.");
  EXPECT_EQ(Format("a %s b %s", {"x"}), "a x b %s");
}

}  // namespace
}  // namespace zuvi::pairnotice
