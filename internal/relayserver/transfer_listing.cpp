#include "internal/relayserver/transfer_listing.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "internal/relayserver/transfer_views.h"

namespace zuvi::relay {
namespace {

constexpr std::string_view kListingHead = "{\"transfers\":[";
constexpr std::string_view kListingTail = "]}";
// Transfers read at a time, at most: the page shrinks to fewer when they are long (an envelope of
// many chunk hashes takes up to about 200 KB).
constexpr int64_t kListingPageTransfers = 64;

class ListingReader final : public base::Reader {
 public:
  ListingReader(Store& store, const base::Context& ctx, std::string mailbox, int64_t now_ms,
                size_t max_bytes)
      : store_(store),
        ctx_(ctx),
        mailbox_(std::move(mailbox)),
        now_ms_(now_ms),
        max_bytes_(max_bytes),
        text_(kListingHead),
        length_(kListingHead.size()) {}

  // Reads the next page into text_ (what is left of it sent first); the end of the listing
  // appended once there is none. A page's text stays within kListingPageBytes but for a single
  // transfer longer than that: the transfers read that do not fit are read again with the next.
  base::Status NextPage() {
    ZUVI_ASSIGN_OR_RETURN(std::vector<TransferRecord> page,
                          store_.ListTransfersAfter(ctx_, mailbox_, now_ms_, after_row_, limit_));
    std::string text = std::move(text_);
    size_t longest = 1;
    bool full = false;
    int64_t on_page = 0;
    for (const TransferRecord& t : page) {
      const std::string item = SummaryJson(t, -1);
      longest = std::max(longest, item.size());
      // Oldest first, cut before the answer would pass what the client reads.
      if (length_ + item.size() + 3 > max_bytes_) {
        ended_ = true;
        break;
      }
      const size_t adds = item.size() + (listed_ > 0 ? 1 : 0);
      if (on_page > 0 && text.size() + adds > kListingPageBytes) {
        full = true;
        break;
      }
      if (listed_ > 0) text += ',';
      text += item;
      length_ += adds;
      ++listed_;
      ++on_page;
      after_row_ = t.row;
    }
    if (!full && static_cast<int64_t>(page.size()) < limit_) ended_ = true;
    limit_ = std::clamp<int64_t>(static_cast<int64_t>(kListingPageBytes / longest), 1,
                                 kListingPageTransfers);
    if (ended_) {
      text += kListingTail;
      length_ += kListingTail.size();
    }
    // Held as long as its reader takes to read it: no more than its text.
    text.shrink_to_fit();
    text_ = std::move(text);
    return {};
  }

  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return 0;
    while (at_ == text_.size()) {
      if (ended_) return base::Err(base::kErrEOF);
      text_.clear();
      at_ = 0;
      ZUVI_RETURN_IF_ERROR(NextPage());
    }
    const size_t n = std::min(buf.size(), text_.size() - at_);
    std::memcpy(buf.data(), text_.data() + at_, n);
    at_ += n;
    // What was sent of a page is let go with the page.
    return n;
  }

 private:
  Store& store_;
  const base::Context ctx_;
  const std::string mailbox_;
  const int64_t now_ms_;
  const size_t max_bytes_;
  std::string text_;    // the page being sent
  size_t at_ = 0;       // of text_, sent
  size_t length_ = 0;   // of the whole listing so far
  int64_t listed_ = 0;  // transfers listed
  int64_t after_row_ = 0;
  int64_t limit_ = 1;  // the first page tells how long the transfers are
  bool ended_ = false;
};

}  // namespace

base::Result<std::unique_ptr<base::Reader>> OpenListing(Store& store, const base::Context& ctx,
                                                        std::string mailbox, int64_t now_ms,
                                                        size_t max_bytes) {
  auto listing = std::make_unique<ListingReader>(store, ctx, std::move(mailbox), now_ms, max_bytes);
  ZUVI_RETURN_IF_ERROR(listing->NextPage());
  return std::unique_ptr<base::Reader>(std::move(listing));
}

}  // namespace zuvi::relay
