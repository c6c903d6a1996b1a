#include "app/desktop/internal/desktopui/workspaces/about/sponsors_load.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_state.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/about/sponsors.h"
#include "base/text.h"
#include "gui/image_decode.h"

namespace zuvi::desktopui::about {

namespace {

SponsorsFetcher ListFetcher(const AboutState& a) {
  if (a.fetchSponsors) return a.fetchSponsors;
  return [client = SponsorHTTPClient()](const base::Context& ctx) {
    return FetchSponsorsHTTP(ctx, client);
  };
}

// One client for all avatars of a list, so that they share its connections.
AvatarFetcher AvatarFetcherOf(const AboutState& a) {
  if (a.fetchAvatar) return a.fetchAvatar;
  return [client = std::make_shared<const SponsorClient>(SponsorHTTPClient())](
             const base::Context& ctx, const std::string& url) {
    return FetchSponsorAvatarHTTP(ctx, *client, url);
  };
}

struct AvatarJob {
  std::string id;
  std::string url;
};

// The avatars waiting for a worker; the workers take from it until it is empty.
struct AvatarQueue {
  std::mutex mu;
  std::deque<AvatarJob> jobs;  // guarded by mu

  std::optional<AvatarJob> Take() {
    std::lock_guard lock(mu);
    if (jobs.empty()) return std::nullopt;
    AvatarJob j = std::move(jobs.front());
    jobs.pop_front();
    return j;
  }
};

std::shared_ptr<const gui::Image> Decode(const std::string& bytes) {
  gui::DecodeOptions options;
  options.box_width = kAvatarPixels;
  options.box_height = kAvatarPixels;
  options.fit = gui::ImageFit::kCover;
  base::Result<std::shared_ptr<const gui::Image>> img = gui::DecodeImage(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), options);
  return img ? *img : nullptr;
}

void RunAvatarWorker(const std::shared_ptr<LiveCore>& core,
                     const std::shared_ptr<AvatarQueue>& queue, const AvatarFetcher& fetch) {
  while (std::optional<AvatarJob> job = queue->Take()) {
    if (core->ctx.Done()) return;
    base::Result<std::string> bytes = fetch(core->ctx, job->url);
    if (!bytes || bytes->empty()) continue;
    std::shared_ptr<const gui::Image> img = Decode(*bytes);
    if (!img) continue;
    core->Post(core->ctx, [id = job->id, img](ViewState& view) {
      about::State(view).sponsorAvatars[id] = img;
    });
  }
}

}  // namespace

void EnsureSponsorsLoaded(ViewState& v) {
  AboutState& a = about::State(v);
  if (a.sponsorsStarted || !v.live) return;
  a.sponsorsStarted = true;
  std::shared_ptr<LiveCore> core = v.live->core;
  core->tasks.Spawn([core, fetch = ListFetcher(a)] {
    base::Result<std::vector<Sponsor>> got = fetch(core->ctx);
    std::vector<Sponsor> list = got ? std::move(*got) : std::vector<Sponsor>();
    core->Post(core->ctx, [list = std::move(list)](ViewState& view) mutable {
      about::State(view).sponsorsLoaded = true;
      about::State(view).sponsors = std::move(list);
      StartSponsorAvatarLoads(view);
    });
  });
}

void StartSponsorAvatarLoads(ViewState& v) {
  AboutState& a = about::State(v);
  if (a.sponsors.empty() || !v.live) return;
  const std::string loopback = SponsorsEndpointFromEnv().loopback_origin;
  auto queue = std::make_shared<AvatarQueue>();
  for (const Sponsor& s : a.sponsors) {
    std::string url(base::TrimSpace(s.Avatar));
    if (url.empty() || !AllowedSponsorURL(url, loopback) || a.sponsorAvatarStarted.contains(s.ID))
      continue;
    a.sponsorAvatarStarted[s.ID] = true;
    queue->jobs.push_back({s.ID, std::move(url)});
  }
  if (queue->jobs.empty()) return;
  std::shared_ptr<LiveCore> core = v.live->core;
  AvatarFetcher fetch = AvatarFetcherOf(a);
  const size_t workers = std::min(kAvatarWorkers, queue->jobs.size());
  for (size_t i = 0; i < workers; ++i) {
    core->tasks.Spawn([core, queue, fetch] { RunAvatarWorker(core, queue, fetch); });
  }
}

}  // namespace zuvi::desktopui::about
