#include "internal/relayclient/trust_store.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "base/fs.h"

namespace zuvi::relayclient {
namespace {

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

// What tells one version of a bundle file from the next.
struct FileVersion {
  bool exists = false;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint64_t inode = 0;
  bool operator==(const FileVersion&) const = default;
};

FileVersion VersionOf(const std::string& path) {
  if (path.empty()) return {};
  auto info = base::Stat(path);
  if (!info) return {};
  return {true, info->size, info->mtime_ns, info->ino};
}

std::string OpenSslReason() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown reason";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// The bundle and folder a device trusts when none is configured: curl's own defaults, else
// OpenSSL's.
struct SystemBundle {
  std::string file;
  std::string dir;
};
const SystemBundle& System() {
  static const SystemBundle b = [] {
    SystemBundle s;
    if (const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW); v != nullptr) {
      if (v->cainfo != nullptr) s.file = v->cainfo;
      if (v->capath != nullptr) s.dir = v->capath;
    }
    return s;
  }();
  return b;
}

base::Result<StorePtr> ReadBundle(const std::string& ca_file) {
  StorePtr store(X509_STORE_new());
  if (!store) return base::Err(base::Error("relay transport: " + OpenSslReason()));
  if (!ca_file.empty()) {
    if (X509_STORE_load_file(store.get(), ca_file.c_str()) != 1) {
      return base::Err(base::Error("relay transport: cannot read the authorities of " + ca_file +
                                   ": " + OpenSslReason()));
    }
    return store;
  }
  const SystemBundle& sys = System();
  if (sys.file.empty() && sys.dir.empty()) {
    if (X509_STORE_set_default_paths(store.get()) != 1) {
      return base::Err(
          base::Error("relay transport: cannot read the system's authorities: " + OpenSslReason()));
    }
    return store;
  }
  // A folder is looked up certificate by certificate as needed; either may be missing.
  bool any = false;
  if (!sys.file.empty() && X509_STORE_load_file(store.get(), sys.file.c_str()) == 1) any = true;
  if (!sys.dir.empty() && X509_STORE_load_path(store.get(), sys.dir.c_str()) == 1) any = true;
  ERR_clear_error();
  if (!any) {
    return base::Err(base::Error("relay transport: cannot read the system's authorities from " +
                                 (sys.file.empty() ? sys.dir : sys.file)));
  }
  return store;
}

struct Cached {
  FileVersion version;
  StorePtr store;
};

std::mutex g_mu;
std::map<std::string, Cached>* g_stores = new std::map<std::string, Cached>();  // GUARDED_BY(g_mu)
std::atomic<int64_t> g_reads{0};

}  // namespace

base::Status TrustBundle(SSL_CTX* ctx, const std::string& ca_file) {
  const FileVersion now = VersionOf(ca_file.empty() ? System().file : ca_file);
  std::lock_guard lock(g_mu);
  Cached& c = (*g_stores)[ca_file];
  if (!c.store || !(c.version == now)) {
    ZUVI_ASSIGN_OR_RETURN(StorePtr fresh, ReadBundle(ca_file));
    ++g_reads;
    c.store = std::move(fresh);
    c.version = now;
  }
  // The context takes its own reference: the store lives while any connection uses it.
  SSL_CTX_set1_cert_store(ctx, c.store.get());
  return {};
}

int64_t TrustBundleReads() { return g_reads.load(); }

}  // namespace zuvi::relayclient
