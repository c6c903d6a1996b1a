#include "app/desktop/internal/desktopui/windows/main/exportaction/write_part.h"

#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>

#include "base/fs.h"
#include "base/io.h"
#include "base/text.h"

namespace zuvi::desktopui::exportaction {
namespace {

// Fails the next read once the context has ended, so a cancelled job stops between chunks even
// when the stream itself would keep delivering.
class ContextReader final : public base::Reader {
 public:
  ContextReader(const base::Context& ctx, base::Reader& in) : ctx_(ctx), in_(in) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (ctx_.Done()) return base::Err(ctx_.Err().error());
    return in_.Read(buf);
  }

 private:
  const base::Context& ctx_;
  base::Reader& in_;
};

// The temporary file, closed and removed unless it was renamed into place.
class Temporary {
 public:
  explicit Temporary(base::File file) : file_(std::move(file)), path_(file_.name()) {}
  ~Temporary() {
    (void)file_.Close();
    if (!kept_) (void)base::Remove(path_);
  }
  base::File& file() { return file_; }
  const std::string& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  base::File file_;
  std::string path_;
  bool kept_ = false;
};

}  // namespace

std::optional<uint32_t> ProcessUmask() {
  // umask(2) can only be read by setting it, which races with other threads creating files.
  base::Result<std::string> status = base::ReadFile("/proc/self/status", 1 << 16);
  if (!status) return std::nullopt;
  return ParseUmask(*status);
}

std::optional<uint32_t> ParseUmask(std::string_view proc_status) {
  std::string_view rest = proc_status;
  constexpr std::string_view kKey = "\nUmask:";
  size_t at = rest.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(at + kKey.size());
  rest = rest.substr(0, rest.find('\n'));
  rest = base::TrimSpace(rest);
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 8);
  if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty()) return std::nullopt;
  return value & 0777;
}

uint32_t ExportedFileMode(std::optional<uint32_t> umask) {
  if (!umask) return 0600;
  return 0666 & ~*umask;
}

base::Result<std::string> WriteExportedHistoryPart(const base::Context& ctx,
                                                   const HistoryContentReader& reader,
                                                   std::string_view history_id, int64_t part_index,
                                                   std::string_view destination,
                                                   std::optional<uint32_t> umask) {
  if (destination.empty()) return base::Err("empty destination path");
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(destination), ec);
  if (ec) return base::Err("make destination absolute: " + ec.message());
  abs = abs.lexically_normal();
  if (!abs.has_filename()) return base::Err("destination is not a file name");
  if (part_index < 0 || part_index > std::numeric_limits<int>::max()) {
    return base::Err("invalid part index");
  }
  if (!reader) return base::Err("no history content reader");

  ZUVI_ASSIGN_OR_RETURN(PartContent part, reader(ctx, history_id, static_cast<int>(part_index)));
  if (!part.body) return base::Err("history content has no body");

  const std::string dir = abs.parent_path().string();
  ZUVI_ASSIGN_OR_RETURN(base::File created, base::CreateStagingFile(dir, kTemporaryPrefix));
  Temporary tmp(std::move(created));
  ContextReader in(ctx, *part.body);
  ZUVI_RETURN_IF_ERROR(base::Copy(tmp.file(), in));
  ZUVI_RETURN_IF_ERROR(tmp.file().Sync());
  // The copy is private while it is being written; the result gets the mode any new file of this
  // user gets. Failing that, the file stays owner-only, which loses nothing.
  (void)tmp.file().SetMode(ExportedFileMode(umask));
  ZUVI_RETURN_IF_ERROR(tmp.file().Close());
  ZUVI_RETURN_IF_ERROR(base::Rename(tmp.path(), abs.string()));
  tmp.Keep();
  // The part is in place; a directory that cannot be flushed only makes it less durable.
  (void)base::SyncDir(dir);
  return abs.string();
}

}  // namespace zuvi::desktopui::exportaction
