// For tests: a small Secret Service of our own on a private session bus. It keeps items with
// attributes and secrets, answers over the encrypted session only, and lets a test decide how the
// prompt of a locked item behaves.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/secret_service.h"

namespace zuvi::platform::testing {

// kHeld: the prompt answers as kComplete does, but only once CompleteHeldPrompt is called.
enum class PromptAnswer { kComplete, kDismiss, kNever, kHeld };

struct TestSecretItem {
  std::map<std::string, std::string> attributes;
  std::vector<uint8_t> secret;
  bool locked = false;
};

class TestSecretService {
 public:
  TestSecretService(const std::string& address, std::vector<TestSecretItem> items,
                    PromptAnswer answer = PromptAnswer::kComplete)
      : items_(std::move(items)), answer_(answer) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    conn_->requestName("org.freedesktop.secrets");
    const char* svc = "org.freedesktop.Secret.Service";
    service_ = sdbus::createObject(*conn_, "/org/freedesktop/secrets");
    service_->registerMethod("OpenSession")
        .onInterface(svc)
        .implementedAs([this](const std::string& alg, const sdbus::Variant& input) {
          if (alg != "dh-ietf1024-sha256-aes128-cbc-pkcs7") {
            throw sdbus::Error("org.freedesktop.DBus.Error.NotSupported", "algorithm");
          }
          auto ours = NewDHKeyPair();
          auto key = DHSessionKey(*ours, input.get<std::vector<uint8_t>>());
          if (!key) throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "key");
          std::lock_guard lock(mu_);
          session_key_ = *key;
          ++sessions_;
          return std::make_tuple(sdbus::Variant(ours->public_key),
                                 sdbus::ObjectPath("/org/freedesktop/secrets/session/1"));
        });
    service_->registerMethod("SearchItems")
        .onInterface(svc)
        .implementedAs([this](const std::map<std::string, std::string>& query) {
          std::lock_guard lock(mu_);
          std::vector<sdbus::ObjectPath> unlocked, locked;
          for (size_t i = 0; i < items_.size(); ++i) {
            bool match = true;
            for (const auto& [k, v] : query) {
              auto it = items_[i].attributes.find(k);
              match = match && it != items_[i].attributes.end() && it->second == v;
            }
            if (match) (items_[i].locked ? locked : unlocked).push_back(ItemPath(i));
          }
          return std::make_tuple(unlocked, locked);
        });
    service_->registerMethod("Unlock").onInterface(svc).implementedAs(
        [this](const std::vector<sdbus::ObjectPath>& objects) {
          std::lock_guard lock(mu_);
          pending_ = objects;
          return std::make_tuple(std::vector<sdbus::ObjectPath>{},
                                 sdbus::ObjectPath("/org/freedesktop/secrets/prompt/1"));
        });
    service_->finishRegistration();

    const char* prompt_iface = "org.freedesktop.Secret.Prompt";
    prompt_ = sdbus::createObject(*conn_, "/org/freedesktop/secrets/prompt/1");
    prompt_->registerMethod("Prompt")
        .onInterface(prompt_iface)
        .implementedAs([this, prompt_iface](const std::string&) {
          std::function<void()> hook;
          {
            std::lock_guard lock(mu_);
            ++prompts_;
            hook = on_prompt_;
            if (answer_ == PromptAnswer::kComplete) {
              for (const auto& p : pending_) items_[Index(p)].locked = false;
            }
            if (answer_ == PromptAnswer::kHeld) held_ = true;
          }
          if (hook) hook();
          if (answer_ == PromptAnswer::kNever || answer_ == PromptAnswer::kHeld) return;
          prompt_->emitSignal("Completed")
              .onInterface(prompt_iface)
              .withArguments(answer_ == PromptAnswer::kDismiss, sdbus::Variant(std::string()));
        });
    prompt_->registerMethod("Dismiss")
        .onInterface(prompt_iface)
        .implementedAs([this, prompt_iface] {
          {
            std::lock_guard lock(mu_);
            ++dismissals_;
          }
          prompt_->emitSignal("Completed")
              .onInterface(prompt_iface)
              .withArguments(true, sdbus::Variant(std::string()));
        });
    prompt_->registerSignal("Completed")
        .onInterface(prompt_iface)
        .withParameters<bool, sdbus::Variant>();
    prompt_->finishRegistration();

    session_ = sdbus::createObject(*conn_, "/org/freedesktop/secrets/session/1");
    session_->registerMethod("Close")
        .onInterface("org.freedesktop.Secret.Session")
        .implementedAs([this] {
          std::lock_guard lock(mu_);
          ++closed_;
        });
    session_->finishRegistration();

    for (size_t i = 0; i < items_.size(); ++i) {
      auto obj = sdbus::createObject(*conn_, ItemPath(i));
      obj->registerMethod("GetSecret")
          .onInterface("org.freedesktop.Secret.Item")
          .implementedAs([this, i](const sdbus::ObjectPath& session) {
            std::lock_guard lock(mu_);
            if (items_[i].locked)
              throw sdbus::Error("org.freedesktop.Secret.Error.IsLocked", "locked");
            const std::vector<uint8_t> iv(16, 0x5c);
            auto ct = AES128CBCEncrypt(session_key_, iv, items_[i].secret);
            return sdbus::Struct<sdbus::ObjectPath, std::vector<uint8_t>, std::vector<uint8_t>,
                                 std::string>(session, iv, *ct, "text/plain");
          });
      obj->finishRegistration();
      item_objects_.push_back(std::move(obj));
    }
    conn_->enterEventLoopAsync();
  }

  ~TestSecretService() { conn_->leaveEventLoop(); }

  // With kHeld: answers the prompt shown (the items it unlocks are unlocked), if one is.
  void CompleteHeldPrompt() {
    {
      std::lock_guard lock(mu_);
      if (!held_) return;
      held_ = false;
      for (const auto& p : pending_) items_[Index(p)].locked = false;
    }
    prompt_->emitSignal("Completed")
        .onInterface("org.freedesktop.Secret.Prompt")
        .withArguments(false, sdbus::Variant(std::string()));
  }

  // Runs when a prompt is shown (before it answers).
  void OnPrompt(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    on_prompt_ = std::move(hook);
  }
  int prompts() const {
    std::lock_guard lock(mu_);
    return prompts_;
  }
  int dismissals() const {
    std::lock_guard lock(mu_);
    return dismissals_;
  }
  int sessions_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  static sdbus::ObjectPath ItemPath(size_t i) {
    return sdbus::ObjectPath("/org/freedesktop/secrets/collection/login/" + std::to_string(i + 1));
  }
  static size_t Index(const std::string& path) {
    return std::stoul(path.substr(path.rfind('/') + 1)) - 1;
  }

  mutable std::mutex mu_;
  std::vector<TestSecretItem> items_;
  PromptAnswer answer_;
  std::vector<uint8_t> session_key_;
  std::vector<sdbus::ObjectPath> pending_;
  std::function<void()> on_prompt_;
  bool held_ = false;  // a kHeld prompt waits for CompleteHeldPrompt
  int sessions_ = 0, prompts_ = 0, dismissals_ = 0, closed_ = 0;
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> service_, prompt_, session_;
  std::vector<std::unique_ptr<sdbus::IObject>> item_objects_;
};

}  // namespace zuvi::platform::testing
