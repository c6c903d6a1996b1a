#include "engine/history/search_documents.h"

#include <gumbo.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "base/fs.h"
#include "base/io.h"
#include "base/text.h"
#include "engine/history/history.h"
#include "internal/store/search_text.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kPlain = "text/plain";
constexpr std::string_view kHtml = "text/html";

// Elements whose content is set apart from its neighbours by white space.
constexpr std::array<std::string_view, 34> kBlockElements = {
    "p",       "h1",      "h2",      "h3",       "h4",         "h5",        "h6",
    "br",      "hr",      "li",      "ol",       "ul",         "dl",        "dt",
    "dd",      "tr",      "td",      "th",       "div",        "nav",       "pre",
    "form",    "main",    "aside",   "table",    "header",     "figure",    "footer",
    "address", "article", "section", "fieldset", "blockquote", "figcaption"};

std::string_view ImageExtension(std::string_view mime) {
  static constexpr std::pair<std::string_view, std::string_view> kImages[] = {
      {"image/png", "png"}, {"image/tiff", "tiff"}, {"image/jpeg", "jpg"}, {"image/webp", "webp"},
      {"image/gif", "gif"}, {"image/heic", "heic"}, {"image/heif", "heif"}};
  for (const auto& [m, ext] : kImages) {
    if (m == mime) return ext;
  }
  return {};
}

// The lowered characters after the last dot of the name's last element; none when no dot follows
// the last slash or backslash, or the name ends with the dot.
std::string FileExtension(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == base.size()) return {};
  return FoldSearchText(base.substr(dot + 1));
}

std::string_view ElementName(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  return {};  // unknown elements are never in the block or skip lists
}

bool Skipped(std::string_view name) {
  return name == "head" || name == "style" || name == "script" || name == "template";
}

bool Block(std::string_view name) {
  return std::find(kBlockElements.begin(), kBlockElements.end(), name) != kBlockElements.end();
}

// Collapses runs of white space to single spaces, trimming both ends.
std::string CollapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  for (auto [rune, offset, size] : base::Runes(s)) {
    // Invalid bytes are kept as they stand; only a real space rune separates words.
    const bool valid = !(rune == base::kRuneError && size == 1);
    if (valid && base::IsSpace(rune)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.append(s.substr(offset, size));
  }
  return out;
}

// The data file of a part's blob under history_dir; empty for a name that is no blob's.
std::string BlobPath(const store::HistoryPart& part, std::string_view history_dir) {
  if (!ValidBlobName(part.Blob)) return {};
  return std::string(history_dir) + "/" + part.Blob + "/" + std::string(kBlobDataFile);
}

// The bytes of a text part: its inline bytes, else its blob's data file, which must hold the
// part's size (read into a string of that size).
std::optional<std::string> PartText(const store::HistoryPart& part, std::string_view history_dir) {
  if (!part.Inline.empty()) {
    return std::string(reinterpret_cast<const char*>(part.Inline.data()), part.Inline.size());
  }
  if (part.Blob.empty()) return part.Size == 0 ? std::optional<std::string>("") : std::nullopt;
  const std::string path = BlobPath(part, history_dir);
  if (path.empty()) return std::nullopt;
  auto file = base::File::Open(path, base::OpenMode::kRead);
  if (!file) return std::nullopt;
  auto text = base::ReadSized(*file, static_cast<size_t>(part.Size));
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string FoldSearchText(std::string_view text) { return store::FoldSearchText(text); }

base::Result<std::string> HtmlSearchText(std::string_view html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (output == nullptr || output->document == nullptr) {
    if (output != nullptr) gumbo_destroy_output(&kGumboDefaultOptions, output);
    return base::Err("html: the document cannot be parsed");
  }
  std::string buffer;
  buffer.reserve(html.size());
  // Depth first with an explicit stack, so deep nesting cannot exhaust the thread's stack. A null
  // node marks the end of a block element, where its closing space is written.
  std::vector<const GumboNode*> stack = {output->document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node == nullptr) {
      buffer.push_back(' ');
      continue;
    }
    const GumboVector* children = nullptr;
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT:
        children = &node->v.document.children;
        break;
      case GUMBO_NODE_ELEMENT: {
        const std::string_view name = ElementName(node->v.element);
        if (Skipped(name)) continue;
        if (Block(name)) {
          buffer.push_back(' ');
          stack.push_back(nullptr);
        }
        children = &node->v.element.children;
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        buffer.append(node->v.text.text);
        continue;
      case GUMBO_NODE_TEMPLATE:
      case GUMBO_NODE_COMMENT:
        continue;
    }
    if (children == nullptr) continue;
    for (unsigned i = children->length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return CollapseSpace(buffer);
}

namespace {

// The bytes read per step while a large text's sketch is built.
constexpr size_t kSketchRead = size_t{1} << 20;

// The sketch of a large text part read from its blob piece by piece (see store::SketchBuilder);
// nullopt when the blob cannot be read, holds another size than the part's or is not valid UTF-8.
std::optional<store::TextSketch> SketchPart(const store::HistoryPart& part,
                                            std::string_view history_dir) {
  const std::string path = BlobPath(part, history_dir);
  if (path.empty()) return std::nullopt;
  auto file = base::File::Open(path, base::OpenMode::kRead);
  if (!file) return std::nullopt;
  store::TextFolder folder;
  store::SketchBuilder sketch;
  std::vector<uint8_t> raw(kSketchRead);
  std::string folded;
  int64_t total = 0;
  for (;;) {
    // One byte past the size tells a blob that holds more.
    const auto want = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(raw.size()), part.Size + 1 - total));
    auto n = file->Read(std::span<uint8_t>(raw.data(), want));
    if (!n) {
      if (n.error().Is(base::kErrEOF)) break;
      return std::nullopt;
    }
    if (*n == 0) break;
    total += static_cast<int64_t>(*n);
    if (total > part.Size) return std::nullopt;
    folded.clear();
    folder.Fold(std::string_view(reinterpret_cast<const char*>(raw.data()), *n), folded);
    sketch.Add(folded);
  }
  folded.clear();
  folder.Finish(folded);
  if (total != part.Size || !folder.valid()) return std::nullopt;
  return sketch.Finish();
}

// How DeriveSearch treats a plain text too large for the trigram index.
enum class LargeText {
  kSketch,  // read it and build its sketch, as the index keeps it
  kLater,   // leave it unread, for a search to read and check
};

// As PrepareSearch, with `large` for the plain texts over kMaxIndexedPlainBytes.
void DeriveSearch(store::HistoryItem& item, std::string_view history_dir, int64_t budget,
                  LargeText large) {
  item.SearchBudget = budget;
  item.SearchReady = true;
  item.SearchDocs.clear();
  item.SearchTexts.clear();
  const bool has_plain = std::any_of(item.Parts.begin(), item.Parts.end(), [](const auto& p) {
    return p.Kind != "file" && p.MIME == kPlain;
  });
  for (size_t i = 0; i < item.Parts.size(); ++i) {
    const store::HistoryPart& part = item.Parts[i];
    if (part.Kind == "file") {
      store::SearchDocument doc;
      doc.Text = part.Name;
      doc.Folded = FoldSearchText(part.Name);
      doc.Extension = FileExtension(part.Name);
      item.SearchDocs.push_back(std::move(doc));
      continue;
    }
    if (const std::string_view ext = ImageExtension(part.MIME); !ext.empty()) {
      item.SearchDocs.push_back(store::SearchDocument{"", "", std::string(ext), ""});
      continue;
    }
    const bool html = part.MIME == kHtml && !has_plain;
    if (part.MIME != kPlain && !html) continue;
    const int64_t cap = html ? kMaxHtmlSearchBytes : kMaxPlainSearchBytes;
    if (part.Size > cap || part.Size < 0) {
      item.SearchReady = false;
      continue;
    }
    if (!html && part.Size > kMaxIndexedPlainBytes && part.Inline.empty()) {
      store::SearchText text;
      text.Part = static_cast<int>(i);
      text.Doc = static_cast<int>(item.SearchDocs.size() + item.SearchTexts.size());
      text.Bytes = part.Size;
      if (large == LargeText::kSketch) {
        std::optional<store::TextSketch> sketch = SketchPart(part, history_dir);
        if (!sketch) {
          item.SearchReady = false;
          continue;
        }
        text.Sketched = true;
        text.Sketch = std::move(*sketch);
      }
      item.SearchTexts.push_back(std::move(text));
      continue;
    }
    std::optional<std::string> bytes = PartText(part, history_dir);
    if (!bytes || static_cast<int64_t>(bytes->size()) != part.Size || !base::ValidUTF8(*bytes)) {
      item.SearchReady = false;
      continue;
    }
    std::string text;
    if (html) {
      auto converted = HtmlSearchText(*bytes);
      if (!converted) {
        item.SearchReady = false;
        continue;
      }
      text = std::move(*converted);
    } else {
      text = std::move(*bytes);
    }
    store::SearchDocument doc;
    doc.Folded = FoldSearchText(text);
    doc.Text = std::move(text);
    item.SearchDocs.push_back(std::move(doc));
  }
}

}  // namespace

void PrepareSearch(store::HistoryItem& item, std::string_view history_dir, int64_t budget) {
  DeriveSearch(item, history_dir, budget, LargeText::kSketch);
}

store::SearchDeriver SearchDeriverFor(std::string_view history_dir) {
  return [dir = std::string(history_dir)](store::HistoryItem& item) {
    DeriveSearch(item, dir, item.SearchBudget, LargeText::kLater);
  };
}

store::TextOpener SearchTextOpenerFor(std::string_view history_dir) {
  return [dir = std::string(history_dir)](
             const store::HistoryPart& part) -> base::Result<store::TextReadAt> {
    const std::string path = BlobPath(part, dir);
    if (path.empty()) return base::Err("history search: not a blob: " + part.Blob);
    ZUVI_ASSIGN_OR_RETURN(base::File file, base::File::Open(path, base::OpenMode::kRead));
    auto shared = std::make_shared<base::File>(std::move(file));
    return store::TextReadAt([shared](int64_t offset, std::span<char> out) -> base::Result<size_t> {
      auto n = shared->ReadAt(
          std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()), offset);
      if (!n && n.error().Is(base::kErrEOF)) return size_t{0};
      return n;
    });
  };
}

base::Status RepairSearch(store::Store& st, std::string_view history_dir, int64_t budget) {
  int64_t after = 0;
  while (true) {
    ZUVI_ASSIGN_OR_RETURN(std::vector<store::HistoryItem> items, st.SearchUnready(after));
    if (items.empty()) return {};
    for (store::HistoryItem& item : items) {
      PrepareSearch(item, history_dir, budget);
      ZUVI_RETURN_IF_ERROR(st.RepairSearch(item));
      after = item.Seq;
    }
  }
}

}  // namespace zuvi::engine
