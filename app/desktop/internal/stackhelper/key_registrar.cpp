#include "app/desktop/internal/stackhelper/key_registrar.h"

#include <map>

#include "internal/desktopkeys/desktopkeys.h"

namespace zuvi::stackhelper {

base::Result<std::string> CombinationOf(std::string_view accelerator) {
  const size_t plus = accelerator.rfind(
      '+', accelerator.size() > 1 ? accelerator.size() - 2 : std::string_view::npos);
  std::string prefix(plus == std::string_view::npos ? "" : accelerator.substr(0, plus + 1));
  std::string key(plus == std::string_view::npos ? accelerator : accelerator.substr(plus + 1));
  if (key == "left" || key == "right" || key == "up" || key == "down") key = "arrow" + key;
  ZUVI_ASSIGN_OR_RETURN(std::string canonical, desktopkeys::Normalize(prefix + key));
  return desktopkeys::Physical(canonical);
}

namespace {

class KeysRegistrar final : public ShortcutRegistrar {
 public:
  explicit KeysRegistrar(std::shared_ptr<globalshortcuts::KeyRegistrar> keys)
      : keys_(std::move(keys)) {}
  base::Status Register(std::string_view accelerator, std::function<void()> fn) override {
    if (registered_.count(std::string(accelerator)) > 0) {
      return base::Err("key already registered: " + std::string(accelerator));
    }
    ZUVI_ASSIGN_OR_RETURN(std::string combination, CombinationOf(accelerator));
    ZUVI_ASSIGN_OR_RETURN(std::function<void()> unregister,
                          keys_->Register(combination, std::move(fn)));
    registered_[std::string(accelerator)] = std::move(unregister);
    return {};
  }
  void Unregister(std::string_view accelerator) override {
    auto it = registered_.find(std::string(accelerator));
    if (it == registered_.end()) return;
    std::function<void()> unregister = std::move(it->second);
    registered_.erase(it);
    if (unregister) unregister();
  }

 private:
  std::shared_ptr<globalshortcuts::KeyRegistrar> keys_;
  std::map<std::string, std::function<void()>> registered_;
};

}  // namespace

std::shared_ptr<ShortcutRegistrar> RegistrarOver(
    std::shared_ptr<globalshortcuts::KeyRegistrar> keys) {
  return std::make_shared<KeysRegistrar>(std::move(keys));
}

}  // namespace zuvi::stackhelper
