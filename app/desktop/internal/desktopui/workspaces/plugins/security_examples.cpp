#include "app/desktop/internal/desktopui/workspaces/plugins/security_examples.h"

#include <initializer_list>

#include "app/desktop/internal/desktopui/i18n.h"
#include "base/encoding.h"

namespace zuvi::desktopui::plugins {
namespace {

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

std::string Marker(std::string_view kind) { return Cat({"-----", "BEGIN ", kind, "-----"}); }

}  // namespace

std::vector<std::string> SecurityRuleExamples(std::string_view rule) {
  if (rule == "private-keys") {
    return {Marker(Cat({"OPENSSH ", "PRIVATE KEY"})), Marker(Cat({"RSA ", "PRIVATE KEY"})),
            Marker(Cat({"PGP ", "PRIVATE KEY BLOCK"})),
            Cat({"PuTTY-User-Key-File-", "3: ssh-rsa"})};
  }
  if (rule == "tokens-jwt") {
    std::string header = base::EncodeBase64(R"({"alg":"HS256","typ":"JWT"})", base::kBase64Url);
    return {Cat({"AK", "IA", "QWRT5ZBVLMXCPD2H"}),
            Cat({"gh", "p_", "k3m5n7p9q2r4s6t8v1w3x5y7z9b2c4d6f8g1"}),
            Cat({"sk-", "proj-", std::string(24, 'x')}),
            Cat({"Authorization: ", "Bearer ", header, "..."})};
  }
  if (rule == "conn-strings") {
    return {Cat({"postgresql://admin:", "b9tvqe", "@db.example.test:5432/app"}),
            Cat({"redis://:", "zq_lantern_ov", "@10.0.0.12:6379/0"}),
            Cat({"mongodb+srv://user:", "h7lumjet", "@cluster0.example.test"})};
  }
  if (rule == "credentials") {
    return {Cat({"DB_PASSWORD=", "qvBrightLamp904"}),
            Cat({"api_key: \"", "live_", "3c1e0d2b7a6f", "\""}),
            Cat({"client_secret=\"", "Rt5wZ7yH3jD6", "\""})};
  }
  if (rule == "password-managers") {
    return {"1Password · Bitwarden · KeePassXC", "Apple Passwords · Keychain Access",
            "Proton Pass · LastPass · Dashlane · Enpass"};
  }
  if (rule == "sensitive-files") {
    return {".env · .env.production · .npmrc", "id_rsa · id_ed25519 · server.pem · private.key",
            "vault.kdbx · credentials.json · kubeconfig"};
  }
  return {};
}

void SecurityRuleExampleHint(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                             std::string_view title, const std::vector<std::string>& examples) {
  if (examples.empty()) return;
  gui::El hint = ui.Box("example");
  hint.Size(20, 20).Radius(10).Shrink(0).Center().Focusable();
  hint.AccessibleName(Tr(v, "查看示例") + "：" + std::string(title));
  const bool hovered = hint.Hovered();
  if (hovered) hint.Background(kit.Color("background-tertiary-hover"));
  hint.TextColor(kit.Color(hovered ? "text-primary" : "text-tertiary"));
  hint.Children([&] { kit.Icon(ui, "warning", 14, "ic"); });
  std::string text;
  for (const std::string& e : examples) {
    if (!text.empty()) text += "\n";
    text += e;
  }
  ui.Tooltip(hint, Tr(v, "匹配示例") + "\n" + text);
}

}  // namespace zuvi::desktopui::plugins
