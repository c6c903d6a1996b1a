// zuvi-relay: the relay server. Serves the control API and the storage origin on TCP, keeps its
// state under --data, and takes access keys on its admin socket.

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "internal/relayserver/service.h"
#include "platform/proc_stat.h"
#include "platform/term_signals.h"

int main(int argc, char** argv) {
  using namespace zuvi;
  // A thread a connection, each taking its buffers from the allocator: with its heaps capped they
  // reuse what other threads freed, and a listing's page goes back to the system once sent. 400
  // listings read at 1 KB/s held 240 MiB resident without, 120 MiB with
  // (bench/relay_slow_links_bench.cpp).
  platform::LimitHeapArenas(4);
  platform::ReturnLargeBlocksOnFree(128 << 10);
  auto options = relay::ParseArgs(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().message().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(std::string(relay::Usage()).c_str(), stdout);
    return 0;
  }
  auto service = relay::Service::Start(*options);
  if (!service) {
    std::fprintf(stderr, "zuvi-relay: %s\n", service.error().message().c_str());
    return 1;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  auto watch = platform::WatchTermination([&] {
    std::lock_guard lock(mu);
    stop = true;
    cv.notify_all();
  });
  if (!watch) {
    std::fprintf(stderr, "zuvi-relay: %s\n", watch.error().message().c_str());
    return 1;
  }
  std::printf("zuvi-relay listening control=%s storage=%s admin=%s origin=%s\n",
              (*service)->control_address().c_str(), (*service)->storage_address().c_str(),
              (*service)->admin_path().c_str(), (*service)->origin().c_str());
  std::fflush(stdout);
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return stop; });
  }
  (*watch)();
  (*service)->Stop();
  return 0;
}
