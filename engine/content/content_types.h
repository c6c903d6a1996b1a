// The records of content as callers see it (descriptors, handles), what a caller hands in to import
// content, and the file and folder sources a host implements for files it owns.
//
// Thread safety: the records are plain values. A host's FileSource may be opened from any thread
// and several times at once; each returned ReadCloser is used by one thread at a time, and the
// engine closes it exactly once and never while a read on it is in progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "sourceapp/json_fields.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::engine {

// A part's kind.
namespace part_kinds {
inline constexpr std::string_view kRepresentation = "representation";
inline constexpr std::string_view kFile = "file";
}  // namespace part_kinds

// MIME types of directory content.
inline constexpr std::string_view kDirectoryReferenceMIME =
    "application/vnd.zuvi.directory-reference";
inline constexpr std::string_view kDirectoryManifestMIME = "application/vnd.zuvi.directory+json";

// One part as callers see it.
struct PartDescriptor {
  std::string id;    // "p1", "p2", ... in part order
  std::string kind;  // part_kinds
  std::string mime;  // lower case
  std::string name;  // a file part's safe name; empty otherwise
  int64_t size = 0;
  bool referenced = false;  // a file the host owns rather than a copy the engine holds
  bool operator==(const PartDescriptor&) const = default;
};

// A content object as callers see it; every field is the caller's own copy.
struct ContentDescriptor {
  std::optional<sourceapp::Application> source_application;
  std::string id;
  std::vector<PartDescriptor> parts;
  int64_t total_size = 0;
  bool operator==(const ContentDescriptor&) const = default;
};

// What import and retain hand back: the descriptor and one lease on the content.
struct ContentHandle {
  ContentDescriptor content;
  std::string lease_id;
  bool operator==(const ContentHandle&) const = default;
};

// ---- host file interfaces ----

// A stream that must be closed. Positional reads are optional.
class ReadCloser : public base::Reader {
 public:
  // Whether ReadAt works on this stream.
  virtual bool CanReadAt() const { return false; }
  // Reads up to buf.size() bytes at offset without moving the stream; kErrEOF at or past the end.
  // The default fails with kErrUnsupported.
  virtual base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset);
  // Releases the stream. Called exactly once by its owner.
  virtual base::Status Close() = 0;
};

// What a host file source reports on every open. Equal values mean an unchanged file.
struct FileMeta {
  int64_t size = 0;
  std::string version;  // opaque; changes whenever the file's bytes may have changed
  bool operator==(const FileMeta&) const = default;
};

// The result of FileSource::Open: a stream the caller must close, and the file's meta.
struct OpenedFile {
  std::unique_ptr<ReadCloser> reader;
  FileMeta meta;
};

// A file the host owns. Open fails with an error that Is(base::kErrNotExist) once the file is gone
// and Is(base::kErrPermission) once it may no longer be read.
class FileSource {
 public:
  virtual ~FileSource() = default;
  virtual base::Result<OpenedFile> Open(const base::Context& ctx) = 0;
};

// A file source whose reference stays valid across engine restarts; the host turns a reference
// back into a source through Options::resolve_file_ref.
class PersistentFileSource : public FileSource {
 public:
  virtual std::string PersistentRef() const = 0;
};

// One entry of a host folder listing.
struct DirectoryEntry {
  std::string path;  // relative to the folder root, "/"-separated; empty for the root itself
  bool directory = false;
  int64_t size = 0;                    // 0 for directories
  std::shared_ptr<FileSource> source;  // a file entry's source
};

// A host folder listing. verify runs after every file of the tree was read and confirms that the
// tree did not change meanwhile; a listing without it is invalid.
struct DirectoryListing {
  std::vector<DirectoryEntry> entries;
  std::function<base::Status(const base::Context&)> verify;
};

// A live folder of the host; a file input with such a source becomes a directory reference.
class DirectorySource : public PersistentFileSource {
 public:
  virtual base::Result<DirectoryListing> ReadDirectory(const base::Context& ctx) = 0;
};

// Turns a stored host file reference back into a source; nullptr when it cannot.
using FileRefResolver = std::function<std::shared_ptr<FileSource>(std::string_view ref)>;

// ---- import input ----

// One clipboard representation: a stream of exactly size bytes. The reader is not owned and must
// outlive the import.
struct RepresentationInput {
  std::string mime;
  int64_t size = 0;
  base::Reader* reader = nullptr;
  // For a text the host made valid UTF-8 from what its source gave: that many bytes, which the
  // size limit counts (making a text valid can lengthen it up to threefold); 0: as given.
  int64_t given = 0;
};

// The largest representation an import takes: an original image, and one of any other format.
inline constexpr int64_t kMaxRepresentationBytes = int64_t{64} << 20;
inline constexpr int64_t kMaxOriginalImageBytes = int64_t{128} << 20;
// The largest representation of mime (a lower-case MIME type) an import takes, so that a host can
// stop reading one before it has read more than an import would take.
int64_t RepresentationLimit(std::string_view mime);

// One file: exactly one of reader (copied into staging; not owned, must outlive the import) and
// source (referenced, not copied).
struct FileInput {
  std::string name;
  std::string mime;
  int64_t size = 0;
  base::Reader* reader = nullptr;
  std::shared_ptr<FileSource> source;
};

// What a caller hands to ImportContent.
struct ContentInput {
  std::optional<sourceapp::Application> source_application;
  std::string observation_key;
  std::vector<RepresentationInput> representations;
  std::vector<FileInput> files;
  std::vector<uint8_t> file_image_png;  // a picture of the single file; kept only when wanted
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::PartDescriptor> {
  using P = zuvi::engine::PartDescriptor;
  static constexpr auto kList =
      FieldList{Field("id", &P::id),     Field("kind", &P::kind),
                Field("mime", &P::mime), Field("name", &P::name, kOmitEmpty),
                Field("size", &P::size), Field("referenced", &P::referenced, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::ContentDescriptor> {
  using C = zuvi::engine::ContentDescriptor;
  static constexpr auto kList = FieldList{
      Field("source_application", &C::source_application, kOmitEmpty), Field("id", &C::id),
      Field("parts", &C::parts), Field("total_size", &C::total_size)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::ContentHandle> {
  using H = zuvi::engine::ContentHandle;
  static constexpr auto kList =
      FieldList{Field("content", &H::content), Field("lease_id", &H::lease_id)};
};
