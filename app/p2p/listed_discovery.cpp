#include "app/p2p/listed_discovery.h"

#include <utility>

#include "base/fs.h"

namespace zuvi::p2p {
namespace {

constexpr size_t kMaxListing = 64 * 1024;

class Listed final : public Discovery {
 public:
  explicit Listed(std::string path) : path_(std::move(path)) {}

  void Publish(std::string_view, uint16_t) override {}

  std::vector<Endpoint> Find(std::string_view peer_id) override {
    base::Result<std::string> text = base::ReadFile(path_, kMaxListing);
    if (!text) return {};
    std::string_view rest = *text;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const size_t blank = line.find(' ');
      if (blank != std::string_view::npos && line.substr(0, blank) == peer_id) {
        return ParseAddressList(line.substr(blank + 1));
      }
    }
    return {};
  }

 private:
  const std::string path_;
};

}  // namespace

std::unique_ptr<Discovery> ListedDiscovery(std::string path) {
  return std::make_unique<Listed>(std::move(path));
}

}  // namespace zuvi::p2p
