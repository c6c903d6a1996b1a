#include "internal/pairnotice/pairnotice.h"

#include <array>

namespace zuvi::pairnotice {

namespace {

struct Row {
  std::string_view zh;
  std::string_view en;
  std::string_view ja;
  std::string_view pt_br;
  std::string_view ru;
};

constexpr std::string_view kTitle = "新设备";
constexpr std::string_view kAsks = "%s 请求同步剪贴板。打开 zuvi 批准或拒绝。";
constexpr std::string_view kCode = "%s 输入了本机配对码。打开 zuvi，核对指纹后批准。";
constexpr std::string_view kIntroduced = "%s 由 %s 介绍，请求加入。打开 zuvi 批准或拒绝。";

constexpr std::array<Row, 4> kRows = {{
    {kTitle, "New device", "新しいデバイス", "Novo dispositivo", "Новое устройство"},
    {kAsks, "%s requests clipboard sync. Open zuvi to approve or reject.",
     "%s がクリップボード同期を要求しています。zuvi を開いて承認または拒否してください。",
     "%s solicita sincronização. Abra o zuvi para aprovar ou rejeitar.",
     "%s запрашивает синхронизацию буфера обмена. Откройте zuvi для одобрения или отказа."},
    {kCode, "%s entered this device's pairing code. Open zuvi, verify fingerprints and approve.",
     "%s がこのデバイスのコードを入力しました。zuvi "
     "を開き、フィンガープリントを照合して承認してください。",
     "%s inseriu o código deste dispositivo. Abra o zuvi, verifique as impressões digitais e "
     "aprove.",
     "%s ввёл код этого устройства. Откройте zuvi, проверьте отпечатки и одобрите."},
    {kIntroduced, "%s, introduced by %s, requests to join. Open zuvi to approve or reject.",
     "%s が %s の紹介で参加を要求しています。zuvi を開いて承認または拒否してください。",
     "%s, apresentado por %s, solicita entrada. Abra o zuvi para aprovar ou rejeitar.",
     "%s по рекомендации %s запрашивает подключение. Откройте zuvi для одобрения или отказа."},
}};

std::string_view Translate(std::string_view language, std::string_view zh) {
  for (const Row& r : kRows) {
    if (r.zh != zh) continue;
    std::string_view t;
    if (language == "en") t = r.en;
    if (language == "ja") t = r.ja;
    if (language == "pt-BR") t = r.pt_br;
    if (language == "ru") t = r.ru;
    return t.empty() ? zh : t;
  }
  return zh;
}

}  // namespace

std::string Format(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != args.end()) {
      out += *next++;
      ++i;
      continue;
    }
    out += format[i];
  }
  return out;
}

std::pair<std::string, std::string> Text(std::string_view language, std::string_view name,
                                         std::string_view via) {
  std::string title(Translate(language, kTitle));
  if (via.empty()) return {title, Format(Translate(language, kAsks), {name})};
  if (via == "code") return {title, Format(Translate(language, kCode), {name})};
  return {title, Format(Translate(language, kIntroduced), {name, via})};
}

}  // namespace zuvi::pairnotice
