// History exports into a folder and the audit export stream.
#include <sodium.h>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/rooted_dir.h"
#include "internal/directory/directory.h"
#include "internal/localapi/calls.h"
#include "internal/localapi/queries.h"

namespace zuvi::api {
namespace {

constexpr std::string_view kTrailer = "Zuvi-Audit-Export-Status";

std::string_view ExtensionOf(std::string_view mime) {
  if (mime == "image/png") return ".png";
  if (mime == "text/html") return ".html";
  if (mime == "text/plain") return ".txt";
  return ".bin";
}

// A name from the service is used only as one plain file name inside the export folder.
bool ValidExportName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Copies the body into the file, then flushes and closes the file; the first error wins.
base::Status CopyToFile(Response& body, base::File& file) {
  base::Result<uint64_t> n = base::Copy(file, body);
  body.Close();
  base::Status st = n ? base::Status() : base::Status(base::Err(std::move(n).error()));
  if (st) st = file.Sync();
  base::Status closed = file.Close();
  if (st && !closed) st = std::move(closed);
  return st;
}

// Writes everything to a file and a SHA-256 digest at the same time.
class DigestWriter final : public base::Writer {
 public:
  explicit DigestWriter(base::File& file) : file_(file) { crypto_hash_sha256_init(&state_); }
  base::Status Write(std::span<const uint8_t> data) override {
    crypto_hash_sha256_update(&state_, data.data(), data.size());
    written_ += data.size();
    return file_.Write(data);
  }
  std::string Hex() {
    std::array<uint8_t, crypto_hash_sha256_BYTES> out{};
    crypto_hash_sha256_final(&state_, out.data());
    return base::EncodeHex(std::span<const uint8_t>(out));
  }
  uint64_t written() const { return written_; }

 private:
  base::File& file_;
  crypto_hash_sha256_state state_;
  uint64_t written_ = 0;
};

}  // namespace

Reply<std::vector<std::string>> Client::ExportHistory(const base::Context& ctx, std::string_view id,
                                                      std::string_view dest) const {
  Reply<std::vector<std::string>> out;
  Reply<HistoryItem> item = GetHistory(ctx, id);
  if (!item) {
    out.status = std::move(item.status);
    return out;
  }
  if (item->kind == "directory_reference") {
    out.status = base::Err("send the directory reference before exporting its snapshot");
    return out;
  }
  if (item->kind == "directory") {
    out.status = ExportDirectory(ctx, *item, dest, out.value);
    return out;
  }
  if (base::Status st = base::MkdirAll(dest, 0700); !st) {
    out.status = std::move(st);
    return out;
  }
  base::Result<base::RootedDir> root = base::RootedDir::Open(dest);
  if (!root) {
    out.status = base::Err(std::move(root).error());
    return out;
  }
  auto export_part = [&](size_t i) -> base::Status {
    Request req{"GET",
                "/v1/history/" + EscapePath(item->id) + "/content?part=" + std::to_string(i),
                std::nullopt,
                {}};
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Response> resp, Send(ctx, req, false));
    if (resp->status != 200) {
      ErrorBody eb = internal::ReadErrorBody(*resp);
      return base::Err(NewError(std::move(eb.error), std::move(eb.reason), 0));
    }
    std::string name = DispositionFilename(resp->Header("Content-Disposition"));
    if (name.empty()) {
      name = fmt::format("part-{}{}", i + 1, ExtensionOf(item->parts[i].mime));
    }
    if (!ValidExportName(name)) {
      resp->Close();
      return base::Err("invalid export filename");
    }
    base::Result<base::File> file = root->CreateBeneath(name, 0600);
    if (!file) {
      resp->Close();
      return base::Err(std::move(file).error());
    }
    out.value.push_back(name);
    return CopyToFile(*resp, *file);
  };
  for (size_t i = 0; i < item->parts.size(); ++i) {
    if (base::Status st = export_part(i); !st) {
      for (const std::string& name : out.value) (void)root->RemoveBeneath(name);
      root->Close();
      out.status = std::move(st);
      return out;
    }
  }
  return out;
}

base::Status Client::ExportDirectory(const base::Context& ctx, const HistoryItem& item,
                                     std::string_view dest, std::vector<std::string>& names) const {
  std::vector<int64_t> sizes;
  std::vector<int> file_parts;  // file index -> part index
  int manifest_part = -1;
  for (size_t i = 0; i < item.parts.size(); ++i) {
    const HistoryPart& p = item.parts[i];
    if (p.kind == "file") {
      sizes.push_back(p.size);
      file_parts.push_back(static_cast<int>(i));
    } else if (p.mime == directory::kMimeType) {
      if (manifest_part >= 0) return base::Err("duplicate directory manifest");
      manifest_part = static_cast<int>(i);
    }
  }
  if (manifest_part < 0) return base::Err("missing directory manifest");
  std::string manifest_bytes;
  {
    ZUVI_ASSIGN_OR_RETURN(api::HistoryContent content, HistoryContent(ctx, item.id, manifest_part));
    base::LimitedReader limited(content, directory::kMaxManifestBytes + 1);
    base::Result<std::string> text = base::ReadAll(limited, directory::kMaxManifestBytes + 1);
    content.Close();
    if (!text) return base::Err(std::move(text).error());
    manifest_bytes = std::move(*text);
  }
  ZUVI_ASSIGN_OR_RETURN(directory::Manifest manifest, directory::Decode(manifest_bytes, sizes));
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(dest, 0700));
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir root, base::RootedDir::Open(dest));

  std::vector<std::string> created;  // the r<k> folders of this export
  std::vector<std::string> root_paths;
  auto run = [&]() -> base::Status {
    for (size_t k = 0; k < manifest.roots.size(); ++k) {
      std::string folder = fmt::format("r{}", k);
      ZUVI_RETURN_IF_ERROR(root.MkdirBeneath(folder, 0700));
      created.push_back(folder);
      root_paths.push_back(folder + "/" + manifest.roots[k].name);
    }
    for (const directory::Entry& e : manifest.entries) {
      ZUVI_RETURN_IF_ERROR(ctx.Err());
      std::string target = root_paths[static_cast<size_t>(e.root)];
      if (!e.path.empty()) target += "/" + e.path;
      if (e.directory) {
        ZUVI_RETURN_IF_ERROR(root.MkdirBeneath(target, 0700));
        continue;
      }
      // One file: copy at most size + 1 bytes, checking its length and digest as it is written.
      ZUVI_ASSIGN_OR_RETURN(api::HistoryContent content,
                            HistoryContent(ctx, item.id, file_parts[static_cast<size_t>(e.file)]));
      base::Result<base::File> file = root.CreateBeneath(target, 0600);
      if (!file) return base::Err(std::move(file).error());
      DigestWriter digest(*file);
      base::LimitedReader limited(content, static_cast<uint64_t>(e.size) + 1);
      base::Result<uint64_t> copied = base::Copy(digest, limited);
      content.Close();
      if (!copied) return base::Err(std::move(copied).error());
      if (*copied != static_cast<uint64_t>(e.size) || digest.Hex() != e.sha256) {
        return base::Err("directory export integrity failed");
      }
      ZUVI_RETURN_IF_ERROR(file->Sync());
      ZUVI_RETURN_IF_ERROR(file->Close());
    }
    return {};
  };
  base::Status st = run();
  if (st) {
    names = std::move(root_paths);
    return {};
  }
  for (const std::string& folder : created) {
    if (base::Status removed = root.RemoveAllBeneath(folder); !removed) {
      st = base::Err(base::Wrap(
          std::move(removed).error(),
          fmt::format("directory export failed; cannot remove incomplete root {}", folder)));
    }
  }
  return st;
}

base::Status Client::ExportAudit(const base::Context& ctx, std::string_view format, base::Writer* w,
                                 const AuditQuery& query) const {
  if ((format != "csv" && format != "jsonl") || w == nullptr) {
    return base::Err(NewError("invalid audit export options", "invalid_argument", 0));
  }
  Query q;
  AddAuditFilters(q, query);
  Request req{"POST",
              q.Append("/v1/audit/export"),
              internal::Object().Str("format", format).Take(),
              {{"Content-Type", "application/json"}}};
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Response> resp, Send(ctx, req, true));
  if (resp->status != 200) {
    const int status = resp->status;
    std::string status_text = resp->status_text;
    ErrorBody eb = internal::ReadErrorBody(*resp);
    if (eb.error.empty()) eb.error = std::move(status_text);
    return base::Err(NewError(std::move(eb.error), std::move(eb.reason), status));
  }
  base::Result<uint64_t> copied = base::Copy(*w, *resp);
  const std::string trailer = resp->Trailer(kTrailer);
  resp->Close();
  if (!copied) return base::Err(std::move(copied).error());
  if (trailer == "complete") return {};
  if (!trailer.empty()) return base::Err(NewError("audit export was interrupted", trailer, 0));
  return base::Err(NewError("audit export ended without a completion receipt", "incomplete", 0));
}

}  // namespace zuvi::api
