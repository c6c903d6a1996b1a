// A running relay: its store, the control and storage listeners, the admin socket and the sweep of
// expired transfers, assembled from Options. main.cpp runs one; the tests run one in-process.
//
// Thread safety: Start and Stop from one owner thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "internal/relayserver/http_server.h"
#include "internal/relayserver/relay.h"

namespace zuvi::relay {

class KeyFile;

struct Options {
  std::string listen = "127.0.0.1:0";
  std::string storage_listen = "127.0.0.1:0";
  std::string origin;  // empty: derived from the bound control address
  // The origin of the storage URLs (StorageUrlOrigin); empty: origin's host at the storage port.
  std::string storage_origin;
  std::filesystem::path data_dir;
  // A libpq connection string: the relay's state in that PostgreSQL database, shared with every
  // relay process that names it. Empty: SQLite and chunk files in data_dir.
  std::string postgres;
  std::filesystem::path keys_file;   // optional
  std::filesystem::path admin_path;  // empty: data_dir / "admin.sock"
  std::string tls_cert;              // PEM files; both set: https and wss on both listeners
  std::string tls_key;
  // The reverse proxies whose client addresses both listeners take (ServerHandlers);
  // --trusted-proxy.
  std::vector<std::string> trusted_proxies;
  base::Clock* clock = nullptr;
  int64_t sweep_interval_ms = 60000;
  // 0: the relay's defaults.
  int64_t key_quota_bytes = 0;
  int64_t max_mailboxes_per_key = 0;
  int64_t max_streams_per_key = 0;
  size_t max_listing_bytes = 0;
  int64_t stream_page_events = 0;
  // 0: the listeners' defaults (ServerHandlers).
  int64_t stream_ping_interval_ms = 0;
  int64_t stream_idle_limit_ms = 0;
  // 0: the defaults of the store's share (StoreShare) and of the listeners' slowest reader.
  int64_t store_call_deadline_ms = 0;
  size_t min_answer_bytes_per_s = 0;
  int64_t answer_rate_window_ms = 0;
  int64_t response_write_limit_ms = 0;
  // The request bodies' rate and budget (0 here too: the listeners' defaults).
  int64_t body_rate_window_ms = 0;
  size_t min_body_bytes_per_s = 0;
  size_t max_inflight_body_bytes = 0;
  size_t max_owner_body_bytes = 0;
  bool help = false;  // --help: print Usage and start nothing
};

class Service {
 public:
  ~Service();
  // Opens the store options name: PostgreSQL's database, or SQLite's in the data directory.
  static base::Result<std::unique_ptr<Service>> Start(Options options);
  // Serves store (options' postgres is not looked at; the data directory holds the rest).
  static base::Result<std::unique_ptr<Service>> Start(Options options,
                                                      std::unique_ptr<Store> store);
  void Stop();

  uint16_t control_port() const { return control_->port(); }
  uint16_t storage_port() const { return storage_->port(); }
  const std::string& origin() const { return origin_; }
  // host:port as bound.
  const std::string& control_address() const { return control_address_; }
  const std::string& storage_address() const { return storage_address_; }
  const std::filesystem::path& admin_path() const { return admin_path_; }
  Relay& relay() { return *relay_; }
  const HttpServer& control_server() const { return *control_; }
  const HttpServer& storage_server() const { return *storage_; }
  // The followed --keys file; nullptr without one.
  KeyFile* key_file();

  struct Impl;

 private:
  Service() = default;
  std::unique_ptr<Relay> relay_;
  std::unique_ptr<HttpServer> control_;
  std::unique_ptr<HttpServer> storage_;
  std::string origin_;
  std::string control_address_;
  std::string storage_address_;
  std::filesystem::path admin_path_;
  std::unique_ptr<Impl> impl_;
};

// Parses the command line of zuvi-relay; an error names the bad argument. --help gives options
// with help set and nothing else checked.
base::Result<Options> ParseArgs(int argc, const char* const* argv);
// The command line's description, for --help.
std::string_view Usage();

}  // namespace zuvi::relay
