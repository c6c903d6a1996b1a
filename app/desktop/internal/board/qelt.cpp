#include "app/desktop/internal/board/qelt.h"

#include <algorithm>
#include <filesystem>

#include "base/fs.h"
#include "internal/imagecapture/imagecapture.h"

namespace zuvi::board {
namespace {

// The text formats read through the framework; images come from the native reader.
constexpr std::string_view kTextReadList[] = {"text/plain", "text/html"};

bool Listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

clip::File FileOf(const std::string& raw) {
  clip::File f;
  f.path = std::filesystem::path(raw).lexically_normal().string();
  while (f.path.size() > 1 && (f.path.back() == '/' || f.path.back() == '\\')) f.path.pop_back();
  size_t sep = f.path.find_last_of("/\\");
  f.name = sep == std::string::npos ? f.path : f.path.substr(sep + 1);
  if (base::Result<base::FileInfo> info = base::Stat(f.path)) {
    f.directory = info->IsDir();
    f.size = info->IsDir() ? 0 : info->size;
  }
  return f;
}

std::optional<WriteOption> OptionOf(std::function<void()> release) {
  if (!release) return std::nullopt;
  return WriteOption{std::move(release)};
}

}  // namespace

Native NativeFor(std::string display) {
  Native n;
  n.open = [display] { return nativeboard::Board::New(display); };
  n.source = [display]() -> base::Result<nativeboard::Source> {
    ZUVI_ASSIGN_OR_RETURN(nativeboard::Board b, nativeboard::Board::New(display));
    return b.ClipboardSource();
  };
  n.generation = [display]() -> base::Result<std::string> {
    ZUVI_ASSIGN_OR_RETURN(nativeboard::Board b, nativeboard::Board::New(display));
    return b.ClipboardGeneration();
  };
  return n;
}

base::Result<std::string> Qelt::CopyId() {
  ZUVI_ASSIGN_OR_RETURN(std::string g, native_.generation());
  return g.empty() ? std::string("0") : g;
}

base::Result<clip::Snapshot> Qelt::ReadContent() {
  clip::Snapshot snap;
  ZUVI_ASSIGN_OR_RETURN(snap.copy_id, CopyId());
  ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> names, framework_->Names());
  if (Listed(names, kFileListFormat) || Listed(names, kUriListFormat)) {
    // A list that cannot be read, or is empty, leaves the text and images to speak.
    base::Result<std::vector<std::string>> paths = framework_->FilePaths();
    if (paths && !paths->empty()) {
      for (const std::string& p : *paths) snap.files.push_back(FileOf(p));
    }
  }
  if (snap.files.empty()) {
    std::vector<std::string> wanted;
    for (std::string_view f : kTextReadList) {
      if (Listed(names, f)) wanted.emplace_back(f);
    }
    if (!wanted.empty()) {
      ZUVI_ASSIGN_OR_RETURN(auto data, framework_->ReadData(wanted));
      for (const std::string& f : wanted) {
        auto it = data.find(f);
        if (it == data.end() || it->second.empty()) continue;
        clip::Part part;
        part.format = f;
        part.data = std::move(it->second);
        snap.parts.push_back(std::move(part));
      }
    }
    bool image = std::any_of(names.begin(), names.end(), [](const std::string& n) {
      return n.starts_with("image/") || !imagecapture::CanonicalMIME(n).empty();
    });
    if (image) {
      base::Result<nativeboard::Board> native = native_.open();
      if (!native) return base::Err(imagecapture::ToError(imagecapture::Codes::kUnavailable));
      ZUVI_ASSIGN_OR_RETURN(clip::Snapshot images, native->Read());
      for (clip::Part& p : images.parts) {
        if (p.format.starts_with("image/")) snap.parts.push_back(std::move(p));
      }
    }
  }
  ZUVI_ASSIGN_OR_RETURN(std::string now, CopyId());
  if (now != snap.copy_id) return base::Err(kErrClipboardChanged);
  return snap;
}

base::Result<clip::Snapshot> Qelt::Read() {
  ZUVI_ASSIGN_OR_RETURN(nativeboard::Source source, native_.source());
  ZUVI_ASSIGN_OR_RETURN(clip::Snapshot snap, ReadContent());
  ZUVI_ASSIGN_OR_RETURN(std::string now, native_.generation());
  if (now != source.generation) return base::Err(nativeboard::kErrChangedDuringRead);
  if (!clip::Empty(snap)) snap.source_application = sourceapp::Clone(source.application);
  return snap;
}

base::Status Qelt::Write(const clip::Snapshot& snapshot) {
  return WriteWithRelease(snapshot, nullptr);
}

base::Status Qelt::WriteWithRelease(const clip::Snapshot& snapshot, std::function<void()> release) {
  if (!snapshot.files.empty()) {
    std::vector<std::string> paths;
    for (const clip::File& f : snapshot.files) paths.push_back(f.path);
    return framework_->WriteFiles(std::move(paths), OptionOf(std::move(release)));
  }
  std::vector<Representation> item;
  for (const clip::Part& p : snapshot.parts) item.push_back(Representation{p.format, p.data});
  return framework_->WriteItem(std::move(item), OptionOf(std::move(release)));
}

std::function<void()> Qelt::WatchChanges(std::function<void()> on_change) {
  return framework_->Subscribe(std::move(on_change));
}

}  // namespace zuvi::board
