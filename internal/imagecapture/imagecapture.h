// The rules by which encoded images are recognised: the canonical MIME type of a format name, the
// choice of which image representation of a clipboard offer to capture, sniffing an image's type
// from its first bytes, and structural walks that prove a whole GIF, WebP, HEIC or HEIF file is
// complete.
//
// Thread safety: pure functions over names, byte slices and readers; no state, any thread. A reader
// passed in is used by the calling thread only for the duration of the call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace zuvi::imagecapture {

// A machine error code. The empty code means success. Codes only ever name static text, so a Code
// is a cheap value that may be kept for as long as the caller likes.
class Code {
 public:
  constexpr Code() = default;

  constexpr std::string_view value() const { return value_; }
  constexpr bool empty() const { return value_.empty(); }
  std::string str() const { return std::string(value_); }

  friend constexpr bool operator==(Code a, Code b) { return a.value_ == b.value_; }
  friend constexpr bool operator==(Code a, std::string_view b) { return a.value_ == b; }

 private:
  friend struct Codes;
  constexpr explicit Code(std::string_view value) : value_(value) {}

  std::string_view value_;
};

struct Codes {
  // No supported image type.
  static constexpr Code kUnsupported{"unsupported"};
  // Larger than the type's size limit.
  static constexpr Code kLimitExceeded{"limit_exceeded"};
  // Malformed, truncated or inconsistent data, a read error of the source, or a bad argument.
  static constexpr Code kInvalidArgument{"invalid_argument"};
  // The clipboard could not be read (reported by the clipboard reader with the same type).
  static constexpr Code kUnavailable{"unavailable"};
};

// The typed detail carried by an error made from a Code; its message is the code itself.
struct Error final : base::ErrorDetail {
  explicit Error(Code c) : code(c) {}
  Code code;
};

// A base::Error whose message is code's text and whose detail is an Error with the code.
// REQUIRES: !code.empty().
base::Error ToError(Code code);
// The code of the first Error detail along err's chain, or the empty code.
Code CodeOf(const base::Error& err);

// One representation that a clipboard offers.
struct Offer {
  std::string token;  // the name as the clipboard reports it (a MIME type or a platform type name)
};

// The result of Choose.
struct Choice {
  // "read_encoded" (read the offer at index unchanged), "derived_bitmap_png" (read the platform
  // bitmap converted to PNG), "none" (nothing to capture) or "reject" (code says why).
  std::string_view kind;
  // The canonical MIME type of the captured bytes; empty for none and reject.
  std::string_view mime;
  // The chosen offer's token as offered (read_encoded only).
  std::string token;
  // Position of the chosen offer in the offer list; -1 for every other kind.
  int64_t index = -1;
  // The most bytes that may be read for it; 0 for none and reject.
  int64_t limit = 0;
  // Codes::kInvalidArgument or Codes::kUnsupported for reject; empty otherwise.
  Code code;
};

inline constexpr std::string_view kKindReadEncoded = "read_encoded";
inline constexpr std::string_view kKindDerivedBitmapPNG = "derived_bitmap_png";
inline constexpr std::string_view kKindNone = "none";
inline constexpr std::string_view kKindReject = "reject";

// The canonical MIME type of a format name ("IMAGE/JPG; q=1" gives "image/jpeg"), or empty when the
// name is not a supported image type. The result views static text.
std::string_view CanonicalMIME(std::string_view name);

// Chooses which of offers to capture. accepted lists the MIME types the caller takes (any names;
// only their canonical types count, in no particular order). With keep_first off, the canonical
// type that sorts first in byte order wins, and the earliest offer among those of that type.
// byte_limit lowers the type's size limit when positive; 0 means the type limits alone; negative
// is rejected.
Choice Choose(std::span<const Offer> offers, std::span<const std::string> accepted, bool keep_first,
              bool derived_bitmap_available, int64_t byte_limit);

// Checks the head of an image of the named type: reads exactly min(size, 4096) bytes from r and
// sniffs them. PNG, JPEG and TIFF are checked this way only. Never seeks or closes r and never
// reads past the declared size. Returns the empty code on success.
Code Validate(std::string_view mime, base::Reader& r, int64_t size);

// The type the head bytes show ("image/png", "image/jpeg", "image/tiff", "image/gif",
// "image/webp", "image/heic", "image/heif"), or empty. head is the first bytes of the image
// (callers pass at most 4096); size is the declared total size (callers that know only the head
// pass the larger of the known size and head.size()). The result views static text.
std::string_view HeaderMIME(std::span<const uint8_t> head, int64_t size);

// Proves the image is whole: GIF, WebP, HEIC and HEIF are walked structure by structure to exactly
// the declared size, with nothing after it; PNG, JPEG and TIFF go through Validate. Reads at most
// size + 1 bytes from r, in constant memory; never seeks or closes r. Returns the empty code on
// success.
Code ValidateComplete(std::string_view mime, base::Reader& r, int64_t size);

}  // namespace zuvi::imagecapture
