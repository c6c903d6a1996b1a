#include "platform/secret_service.h"

#include <openssl/crypto.h>
#include <sdbus-c++/sdbus-c++.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/session_bus.h"

namespace zuvi::platform {

namespace {

constexpr const char* kService = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceIface = "org.freedesktop.Secret.Service";
constexpr const char* kItemIface = "org.freedesktop.Secret.Item";
constexpr const char* kSessionIface = "org.freedesktop.Secret.Session";
constexpr const char* kPromptIface = "org.freedesktop.Secret.Prompt";
constexpr const char* kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

using Secret =
    sdbus::Struct<sdbus::ObjectPath, std::vector<uint8_t>, std::vector<uint8_t>, std::string>;

void Cleanse(std::vector<uint8_t>& v) {
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
}

// Runs a prompt and waits for its answer: true when it completed, false when it was dismissed.
base::Result<bool> RunPrompt(const base::Context& ctx, sdbus::IConnection& conn,
                             const sdbus::ObjectPath& path) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> dismissed;
  auto prompt = sdbus::createProxy(conn, kService, path);
  prompt->uponSignal("Completed").onInterface(kPromptIface).call([&](bool d, sdbus::Variant) {
    std::lock_guard lock(mu);
    dismissed = d;
    cv.notify_all();
  });
  prompt->finishRegistration();
  auto wake = ctx.OnDone([&] {
    std::lock_guard lock(mu);
    cv.notify_all();
  });
  prompt->callMethod("Prompt").onInterface(kPromptIface).withArguments(std::string());
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return dismissed.has_value() || ctx.Done(); });
  if (!dismissed) {
    lock.unlock();
    try {
      prompt->callMethod("Dismiss").onInterface(kPromptIface);
    } catch (const sdbus::Error&) {
    }
    return base::Err(ctx.Err().error());
  }
  return !*dismissed;
}

base::Status Read(const base::Context& ctx, sdbus::IConnection& conn, const SecretQuery& query,
                  const std::function<void(std::span<const uint8_t>)>& on_secret) {
  auto service = sdbus::createProxy(conn, kService, kServicePath);
  ZUVI_ASSIGN_OR_RETURN(DHKeyPair ours, NewDHKeyPair());
  sdbus::Variant output;
  sdbus::ObjectPath session;
  service->callMethod("OpenSession")
      .onInterface(kServiceIface)
      .withArguments(std::string(kAlgorithm), sdbus::Variant(ours.public_key))
      .storeResultsTo(output, session);
  struct CloseSession {
    sdbus::IConnection& conn;
    const sdbus::ObjectPath& path;
    ~CloseSession() {
      try {
        sdbus::createProxy(conn, kService, path)->callMethod("Close").onInterface(kSessionIface);
      } catch (const sdbus::Error&) {
      }
    }
  } close_session{conn, session};
  std::vector<uint8_t> server_public = output.get<std::vector<uint8_t>>();
  ZUVI_ASSIGN_OR_RETURN(std::vector<uint8_t> key, DHSessionKey(ours, server_public));

  std::vector<sdbus::ObjectPath> unlocked, locked;
  service->callMethod("SearchItems")
      .onInterface(kServiceIface)
      .withArguments(query.attributes)
      .storeResultsTo(unlocked, locked);
  if (unlocked.empty() && locked.empty()) {
    Cleanse(key);
    return base::Err(kErrSecretNotFound);
  }
  sdbus::ObjectPath item;
  if (!unlocked.empty()) {
    item = unlocked.front();
  } else {
    std::vector<sdbus::ObjectPath> now_unlocked;
    sdbus::ObjectPath prompt;
    service->callMethod("Unlock")
        .onInterface(kServiceIface)
        .withArguments(std::vector<sdbus::ObjectPath>{locked.front()})
        .storeResultsTo(now_unlocked, prompt);
    if (now_unlocked.empty()) {
      if (prompt == "/") {
        Cleanse(key);
        return base::Err(kErrSecretAccess);
      }
      auto completed = RunPrompt(ctx, conn, prompt);
      if (!completed) {
        Cleanse(key);
        return base::Err(completed.error());
      }
      if (!*completed) {
        Cleanse(key);
        return base::Err(base::Error(kErrSecretAccess, "secret service: the prompt was dismissed"));
      }
    }
    item = locked.front();
  }

  Secret secret;
  sdbus::createProxy(conn, kService, item)
      ->callMethod("GetSecret")
      .onInterface(kItemIface)
      .withArguments(session)
      .storeResultsTo(secret);
  std::vector<uint8_t>& iv = secret.get<1>();
  std::vector<uint8_t>& ciphertext = secret.get<2>();
  auto plain = AES128CBCDecrypt(key, iv, ciphertext);
  Cleanse(key);
  Cleanse(ciphertext);
  if (!plain) return base::Err(kErrSecretAccess);
  if (plain->size() > query.max_bytes) {
    Cleanse(*plain);
    return base::Err(kErrSecretTooLarge);
  }
  on_secret(*plain);
  Cleanse(*plain);
  return {};
}

}  // namespace

base::Status ReadServiceSecret(const base::Context& ctx, const std::string& bus_address,
                               const SecretQuery& query,
                               const std::function<void(std::span<const uint8_t>)>& on_secret) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  const std::string address = SessionBusAddress(bus_address);
  if (address.empty() || !SessionBusMayListen(address)) {
    return base::Err(base::Error(kErrSecretAccess, "secret service: no session bus"));
  }
  std::unique_ptr<sdbus::IConnection> conn;
  try {
    conn = sdbus::createSessionBusConnectionWithAddress(address);
  } catch (const sdbus::Error& e) {
    return base::Err(base::Error(kErrSecretAccess, "secret service: " + e.getMessage()));
  }
  // A bus that goes away meanwhile fails the calls below.
  BusLoop loop(*conn, nullptr);
  try {
    return Read(ctx, *conn, query, on_secret);
  } catch (const sdbus::Error& e) {
    return base::Err(base::Error(kErrSecretAccess, "secret service: " + e.getMessage()));
  }
}

}  // namespace zuvi::platform
