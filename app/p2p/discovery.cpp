#include "app/p2p/discovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace zuvi::p2p {
namespace {

constexpr char kIdKey[] = "id=";

class AvahiDiscovery final : public Discovery {
 public:
  explicit AvahiDiscovery(std::function<void()> found) : found_(std::move(found)) {}

  ~AvahiDiscovery() override {
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr) avahi_client_free(client_);  // frees its groups and browsers too
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

  bool Start() {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) return false;
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), nullptr,
                               nullptr, &error);
    if (client_ == nullptr) return false;
    browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                         kServiceType, nullptr, AvahiLookupFlags(0), OnBrowse,
                                         this);
    if (browser_ == nullptr) return false;
    return avahi_threaded_poll_start(poll_) == 0;
  }

  void Publish(std::string_view self_id, uint16_t port) override {
    avahi_threaded_poll_lock(poll_);
    if (group_ == nullptr) {
      group_ = avahi_entry_group_new(client_, nullptr, nullptr);
    } else {
      avahi_entry_group_reset(group_);
    }
    if (group_ != nullptr) {
      // Instance names are at most 63 bytes; the TXT record carries the whole ID.
      const std::string name = "zuvi " + std::string(self_id.substr(0, 48));
      const std::string txt = kIdKey + std::string(self_id);
      if (avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                        AvahiPublishFlags(0), name.c_str(), kServiceType,
                                        nullptr, nullptr, port, txt.c_str(), nullptr) == 0) {
        avahi_entry_group_commit(group_);
      } else {
        std::fprintf(stderr, "zuvi-p2p: cannot publish the service: %s\n",
                     avahi_strerror(avahi_client_errno(client_)));
      }
    }
    avahi_threaded_poll_unlock(poll_);
  }

  std::vector<Endpoint> Find(std::string_view peer_id) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Endpoint> out;
    for (const auto& [name, seen] : seen_) {
      if (seen.first == peer_id) out.push_back(seen.second);
    }
    return out;
  }

 private:
  static void OnBrowse(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol proto,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<AvahiDiscovery*>(data);
    if (event == AVAHI_BROWSER_NEW) {
      // The resolver frees itself in OnResolve.
      (void)avahi_service_resolver_new(self->client_, iface, proto, name, type, domain,
                                       AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), OnResolve, self);
    } else if (event == AVAHI_BROWSER_REMOVE) {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->seen_.erase(Key(iface, proto, name));
    }
  }

  static void OnResolve(AvahiServiceResolver* r, AvahiIfIndex iface, AvahiProtocol proto,
                        AvahiResolverEvent event, const char* name, const char*, const char*,
                        const char*, const AvahiAddress* address, uint16_t port,
                        AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<AvahiDiscovery*>(data);
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr && port != 0) {
      AvahiStringList* id = avahi_string_list_find(txt, "id");
      char text[AVAHI_ADDRESS_STR_MAX];
      if (id != nullptr && avahi_address_snprint(text, sizeof text, address) != nullptr) {
        const std::string entry(reinterpret_cast<const char*>(avahi_string_list_get_text(id)),
                                avahi_string_list_get_size(id));
        const bool link_local = address->proto == AVAHI_PROTO_INET6 &&
                                std::strncmp(text, "fe80", 4) == 0;
        if (entry.rfind(kIdKey, 0) == 0 && !link_local) {
          {
            std::lock_guard<std::mutex> lock(self->mu_);
            self->seen_[Key(iface, proto, name)] = {entry.substr(std::strlen(kIdKey)),
                                                    Endpoint{text, port}};
          }
          if (self->found_) self->found_();
        }
      }
    }
    avahi_service_resolver_free(r);
  }

  static std::string Key(AvahiIfIndex iface, AvahiProtocol proto, const char* name) {
    return std::to_string(iface) + "/" + std::to_string(proto) + "/" + name;
  }

  std::function<void()> found_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  std::mutex mu_;
  // By service instance (interface, protocol, name): the device ID and where it answered.
  std::map<std::string, std::pair<std::string, Endpoint>> seen_;
};

}  // namespace

std::unique_ptr<Discovery> StartDiscovery(std::function<void()> found) {
  auto d = std::make_unique<AvahiDiscovery>(std::move(found));
  if (!d->Start()) {
    std::fprintf(stderr, "zuvi-p2p: no mDNS daemon; peers are reached at their addresses\n");
    return nullptr;
  }
  return d;
}

}  // namespace zuvi::p2p
