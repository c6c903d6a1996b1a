// One clipboard content in memory: its representations (parts), its file list, and the content hash
// that senders write into a transfer header and receivers recompute.
//
// Thread safety: plain values and pure functions; any thread. A snapshot's staged image files
// belong to whoever holds the snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::clip {

// One representation of the content.
struct Part {
  std::string format;         // clipboard format name or MIME type, compared byte for byte
  std::vector<uint8_t> data;  // the bytes, when held in memory
  // Staging of an original image held in a file instead of data (never serialised).
  std::string path;
  int64_t size = 0;    // the staged file's length when path is set
  std::string sha256;  // its digest, 64 lower-case hex digits, or empty
  // The bytes its source gave, when the host decoded them into data of another length (a text made
  // valid UTF-8); 0 when data is as given. Never serialised.
  int64_t given = 0;

  friend bool operator==(const Part&, const Part&) = default;
};

// One entry of a file list.
struct File {
  std::string name;  // base name as shown and sent
  std::string path;  // local path
  int64_t size = 0;
  bool directory = false;

  friend bool operator==(const File&, const File&) = default;
};

struct Snapshot {
  std::optional<sourceapp::Application> source_application;
  std::string copy_id;
  std::vector<Part> parts;
  std::vector<File> files;
  std::vector<uint8_t> file_image_png;  // accompanies a file list; never serialised

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The six MIME types held as staged files and hashed by digest ("image/png" is not one).
bool IsOriginalImage(std::string_view mime);

// The hex decoding of digest when it is set (it is then 64 hex digits), else SHA-256 of data.
std::array<uint8_t, 32> ImageDigest(std::span<const uint8_t> data, std::string_view digest);

// True with no parts and no files.
bool Empty(const Snapshot& s);

// Deletes the staged file of every original-image part with a path; errors are ignored and the
// snapshot is unchanged. Call once, as the holder, when the content is no longer needed.
void ReleaseOriginalImages(const Snapshot& s);

// The content hash: 64 lower-case hex digits, or "" for an empty snapshot.
std::string Hash(const Snapshot& s);
// Hash extended for file copies by the file image's digest or, for folders, the copy ID.
std::string ObservationHash(const Snapshot& s);

// A short description for logs. It never carries clipboard text: kinds, sizes and a short hash.
std::string Summary(const Snapshot& s);

// The JSON form: `source_application` (omitted when absent), `CopyID` (omitted when empty), `Parts`
// (Format, Data in Base64) and `Files` (Name, Path, Size, Directory); staging fields and the file
// image are never written.
std::string Encode(const Snapshot& s);
base::Result<Snapshot> Decode(std::string_view json);
// Decode of a value already parsed: a record that holds a snapshot reads it in place, without
// writing it out and parsing it again (its Base64 data is most of a large submission).
base::Result<Snapshot> Decode(const base::json::Value& doc);

}  // namespace zuvi::clip
