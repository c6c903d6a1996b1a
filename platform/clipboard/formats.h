// Conversions between clipboard parts and X selection targets: which offered targets to read and
// how their bytes become parts, which targets an item is served under, and text/uri-list.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard/types.h"

namespace zuvi::platform::clipboard {

// The target by which an owner marks what it offers as a secret (a password, an access token) that
// clipboard histories and sync leave out, and the value that means so.
inline constexpr std::string_view kConcealHintTarget = "x-kde-passwordManagerHint";
inline constexpr std::string_view kConcealHintSecret = "secret";

// Whether an owner's hint bytes mark its content as a secret.
bool IsConcealHint(const std::vector<uint8_t>& hint);
// An item offering text together with the hint.
Item ConcealedTextItem(std::string_view text);
// Whether item carries the hint.
bool IsConcealedItem(const Item& item);

enum class Decode {
  kAsIs,        // the bytes are the part
  kLatin1,      // STRING: ISO 8859-1 to UTF-8
  kHtml,        // UTF-8, or UTF-16 with a byte-order mark; a trailing NUL dropped
  kGnomeFiles,  // x-special/gnome-copied-files: an action line, then URIs
};

struct ReadStep {
  std::string target;  // the selection target to convert
  std::string format;  // the part it becomes
  Decode decode = Decode::kAsIs;
  friend bool operator==(const ReadStep&, const ReadStep&) = default;
};

// The targets to read from an owner offering these, at most one per part format: the text (UTF-8
// preferred), HTML, one image (PNG preferred, else the first image type offered) and the file list.
std::vector<ReadStep> PlanReads(const std::vector<std::string>& offered);

// The part's bytes from the target's bytes.
std::vector<uint8_t> DecodeTarget(Decode decode, std::vector<uint8_t> bytes);

// Whether a part of this format holds text that must be valid UTF-8 ("text/plain", "text/html").
bool IsUtf8TextFormat(std::string_view format);
// Makes a text part's decoded bytes valid UTF-8 in place, so that the copy keeps its text rather
// than losing it: bytes the owner typed STRING (typed_string) are ISO 8859-1, other invalid
// sequences become U+FFFD. Bytes that are valid UTF-8 stay as they are (kNone).
TextRepair RepairText(std::vector<uint8_t>& bytes, bool typed_string);

// One target an applied item answers: its name, the property type it is written with, its bytes.
struct Offer {
  std::string target;
  std::string type;
  std::shared_ptr<const std::vector<uint8_t>> data;
};
// The targets for item, in order of preference. An empty result means nothing can be served.
std::vector<Offer> BuildOffers(const Item& item);

// The local paths of the file: URIs in a text/uri-list (comments, blank lines, other schemes and
// other hosts skipped; percent escapes decoded).
std::vector<std::string> ParseUriList(std::string_view text);
// A text/uri-list of file: URIs for absolute paths, lines ending in CR LF.
std::string FormatUriList(const std::vector<std::string>& paths);

// The file list entries for paths, as the file system describes them now.
std::vector<File> DescribeFiles(const std::vector<std::string>& paths);

}  // namespace zuvi::platform::clipboard
