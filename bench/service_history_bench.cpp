// The first history page as the desktop reads it: GET /v1/history over the service's socket,
// from a real vazez child process whose profile holds the benchmark history
// (bench/history_bench_data.h); then, on a private Xvfb display, the time from a change of the
// CLIPBOARD selection to the service's "history" event for it.
//
//   zuvi_service_history_bench [--items=100000] [--dir=/tmp] [--runs=200]
//
// The items are written straight into the profile's store before the service starts; vazez is
// taken from the benchmark's own directory. The selection is taken by this process, which then
// serves its text to the service. Prints p50 and p95 in milliseconds; asserts nothing.

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "bench/history_bench_data.h"
#include "bench/service_bench_util.h"
#include "internal/localapi/localapi.h"
#include "platform/clipboard/x11_clipboard.h"
#include "platform/x11/xvfb_test_util.h"

namespace {

namespace fs = std::filesystem;

// History IDs announced on the event stream, in arrival order.
class Announcements {
 public:
  void Add(const zuvi::api::Event& e) {
    if (e.kind != "history") return;
    std::lock_guard lock(mu_);
    std::string_view info = e.info;
    while (!info.empty()) {
      size_t comma = info.find(',');
      if (comma != 0) ids_.emplace_back(info.substr(0, comma));
      info = comma == std::string_view::npos ? std::string_view() : info.substr(comma + 1);
    }
    cv_.notify_all();
  }
  // Waits up to 5 s for an ID not announced before; false on time-out.
  bool WaitNew() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [this] {
      while (!ids_.empty()) {
        bool fresh = seen_.insert(ids_.front()).second;
        ids_.pop_front();
        if (fresh) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> ids_;
  std::set<std::string> seen_;
};

// Selection change to "history" event, on a fresh profile and a private display.
void TimeSelectionToEvent(const fs::path& exe, const fs::path& parent, int runs) {
  namespace xc = zuvi::platform::clipboard;
  std::string why;
  auto server = zuvi::platform::x11::testing::XvfbServer::Start(why);
  if (!server) {
    fmt::print("selection change to history event: skipped ({})\n", why);
    return;
  }
  const fs::path dir = zuvi::bench::FreshDir(parent / "zuvi_service_selection_bench");
  const auto ctx = zuvi::base::Context::Background();
  zuvi::bench::Service service =
      zuvi::bench::Service::Start(exe, dir, {"DISPLAY=" + server->display()});
  if (!service.ok()) return;
  zuvi::api::Client client(service.socket());
  Announcements announced;
  auto [events_ctx, cancel_events] = zuvi::base::WithCancel(ctx);
  std::thread reader([&client, &announced, events_ctx = events_ctx] {
    (void)client.Events(events_ctx, [&announced](const zuvi::api::Event& e) { announced.Add(e); });
  });
  xc::Options options;
  options.display = server->display();
  auto clip = xc::X11Clipboard::Open(std::move(options));
  if (!clip) {
    fmt::print(stderr, "clipboard: {}\n", clip.error().message());
  } else {
    int n = 0;
    zuvi::bench::Time("selection change to history event", runs, [&]() -> size_t {
      std::string text = fmt::format("selection change {} of the benchmark", n++);
      xc::Item item;
      item.parts.push_back(xc::Part{"text/plain", {text.begin(), text.end()}});
      auto applied = (*clip)->Apply(ctx, item);
      if (!applied) {
        fmt::print(stderr, "apply: {}\n", applied.error().message());
        return 0;
      }
      return announced.WaitNew() ? 1 : 0;
    });
    (*clip)->Stop();
  }
  service.Stop();
  cancel_events();
  reader.join();
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  using zuvi::bench::Time;
  const auto [items, runs, parent] = zuvi::bench::ParseHistoryBenchArgs(argc, argv);
  const fs::path dir = zuvi::bench::FreshDir(parent / "zuvi_service_history_bench");
  const auto ctx = zuvi::base::Context::Background();
  if (!zuvi::bench::SeedHistory(dir, items)) return 1;
  fmt::print("history of {} items\n", items);

  const fs::path exe = fs::path(argv[0]).parent_path() / "vazez";
  zuvi::bench::Service service = zuvi::bench::Service::Start(exe, dir);
  if (!service.ok()) return 1;
  zuvi::api::Client client(service.socket());
  auto list = [&](std::string_view cursor, std::string_view tag) {
    return zuvi::bench::RowsOf(client.ListHistory(ctx, cursor, tag), "list",
                               [](const auto& page) { return page.items.size(); });
  };
  Time("GET /v1/history: first page of 50", runs, [&] { return list("", ""); });
  Time("GET /v1/history: first page, tag filter", runs, [&] { return list("", "work"); });
  Time("GET /v1/service", runs, [&] {
    return zuvi::bench::RowsOf(client.Service(ctx), "service",
                               [](const auto&) { return size_t{1}; });
  });
  service.Stop();
  fs::remove_all(dir);
  TimeSelectionToEvent(exe, parent, runs);
  return 0;
}
