#include "app/desktop/internal/board/framework_clipboard.h"
#include "app/desktop/internal/quickpanel/selection_board.h"
#include "internal/nativeboard/nativeboard.h"
#include "platform/clipboard/formats.h"
#include "platform/clipboard/x11_reader.h"

namespace zuvi::board {
namespace {

namespace pc = platform::clipboard;

// Reads open a reader of their own; writes and the change watch go through one selection board.
class X11FrameworkClipboard final : public FrameworkClipboard {
 public:
  X11FrameworkClipboard(std::string display, std::shared_ptr<quickpanel::SelectionBoard> board)
      : display_(std::move(display)), board_(std::move(board)) {}

  base::Result<std::vector<std::string>> Names() override {
    ZUVI_ASSIGN_OR_RETURN(auto reader, Reader());
    ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> targets, reader->Targets(Ctx()));
    std::vector<std::string> names;
    for (const pc::ReadStep& s : pc::PlanReads(targets)) {
      if (!s.format.starts_with("image/")) names.push_back(s.format);
    }
    for (const std::string& t : targets) {
      if (t.starts_with("image/")) names.push_back(t);
    }
    return names;
  }

  base::Result<std::vector<std::string>> FilePaths() override {
    ZUVI_ASSIGN_OR_RETURN(auto data, ReadData({std::string(kUriListFormat)}));
    auto it = data.find(std::string(kUriListFormat));
    if (it == data.end()) return std::vector<std::string>();
    return pc::ParseUriList(base::AsText(it->second));
  }

  base::Result<std::map<std::string, std::vector<uint8_t>>> ReadData(
      const std::vector<std::string>& names) override {
    ZUVI_ASSIGN_OR_RETURN(auto reader, Reader());
    base::Context ctx = Ctx();
    ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> targets, reader->Targets(ctx));
    std::map<std::string, std::vector<uint8_t>> out;
    for (const pc::ReadStep& s : pc::PlanReads(targets)) {
      if (std::find(names.begin(), names.end(), s.format) == names.end()) continue;
      base::Result<std::vector<uint8_t>> bytes =
          reader->Read(ctx, s.target, nativeboard::kMaxTextBytes);
      if (!bytes) {
        if (bytes.error().Is(pc::kErrNoData) || bytes.error().Is(pc::kErrTooLarge)) continue;
        return base::Err(std::move(bytes).error());
      }
      out[s.format] = pc::DecodeTarget(s.decode, std::move(*bytes));
    }
    return out;
  }

  base::Status WriteItem(std::vector<Representation> item,
                         std::optional<WriteOption> option) override {
    clip::Snapshot s;
    for (Representation& r : item) {
      clip::Part p;
      p.format = std::move(r.name);
      p.data = std::move(r.data);
      s.parts.push_back(std::move(p));
    }
    return board_->WriteWithRelease(s, option ? std::move(option->release) : nullptr);
  }

  base::Status WriteFiles(std::vector<std::string> paths,
                          std::optional<WriteOption> option) override {
    clip::Snapshot s;
    for (std::string& p : paths) {
      clip::File f;
      f.path = std::move(p);
      s.files.push_back(std::move(f));
    }
    return board_->WriteWithRelease(s, option ? std::move(option->release) : nullptr);
  }

  std::function<void()> Subscribe(std::function<void()> on_change) override {
    return board_->WatchChanges(std::move(on_change));
  }

 private:
  base::Result<std::unique_ptr<pc::X11Reader>> Reader() { return pc::X11Reader::Open(display_); }
  // One framework call, bounded like a native read.
  static base::Context Ctx() {
    return base::WithTimeout(base::Context::Background(), nativeboard::kReadDeadlineMs).first;
  }

  std::string display_;
  std::shared_ptr<quickpanel::SelectionBoard> board_;
};

}  // namespace

base::Result<std::shared_ptr<FrameworkClipboard>> OpenX11FrameworkClipboard(std::string display) {
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<quickpanel::SelectionBoard> board,
                        quickpanel::SelectionBoard::Open(display));
  return std::shared_ptr<FrameworkClipboard>(
      new X11FrameworkClipboard(std::move(display), std::move(board)));
}

}  // namespace zuvi::board
