// History search over large texts (each stored in its blob with its sketch in the index): the
// time of a search through the engine's API with 0, 5 and 20 texts of 60 MiB beside a history of
// small items, for terms that no large text holds and for one that only the end of one holds, with
// the ratio of each against the history without large texts; and the time and the peak resident
// memory of storing one large text (its sketch built as it is read).
//
//   zuvi_search_large_text_bench [--items=20000] [--runs=20] [--mib=60] [--kind=words]
//                                [--dir=/tmp]
//
// --kind chooses what the large texts hold: words (random words of a dictionary: the system's
// word list when there is one, else made-up words), letters (random letter strings), cjk
// (ideographs without spaces, in words), log (log lines with hexadecimal request IDs), base64.
// Prints p50 and p95 in milliseconds; asserts nothing.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/text.h"
#include "bench/bench_engine.h"
#include "bench/history_bench_data.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/history/history.h"
#include "engine/history/search_documents.h"
#include "internal/store/store.h"

namespace {

namespace engine = zuvi::engine;
namespace store = zuvi::store;

// The process's resident size or its peak (VmRSS, VmHWM) in bytes.
int64_t StatusBytes(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Sets the peak resident size back to the current one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::vector<std::string> Dictionary() {
  std::vector<std::string> words;
  std::ifstream in("/usr/share/dict/words");
  for (std::string w; std::getline(in, w);) {
    if (!w.empty() && w.find('\'') == std::string::npos) words.push_back(w);
  }
  if (words.size() >= 1000) return words;
  // Made-up words of two to four syllables.
  static constexpr std::string_view kSyllables[] = {
      "ka", "lo",  "min", "ter", "sa",  "ven", "ro", "di",  "pel", "tor",
      "na", "ble", "qui", "mar", "zen", "fo",  "ul", "chi", "ras", "ok",
      "be", "tri", "gon", "lu",  "ses", "da",  "ix", "pra"};
  std::mt19937_64 rng(1);
  words.clear();
  for (int i = 0; i < 60000; ++i) {
    std::string w;
    const size_t n = 2 + rng() % 3;
    for (size_t k = 0; k < n; ++k) w += kSyllables[rng() % std::size(kSyllables)];
    words.push_back(std::move(w));
  }
  return words;
}

// A large text of the kind, of exactly bytes bytes (cut at a character's start).
std::string LargeText(std::string_view kind, size_t bytes, uint64_t seed,
                      const std::vector<std::string>& dict) {
  std::mt19937_64 rng(seed);
  std::string out;
  out.reserve(bytes + 256);
  char line[256];
  if (kind == "letters") {
    while (out.size() < bytes) {
      const size_t len = 2 + rng() % 8;
      for (size_t i = 0; i < len; ++i) out.push_back(static_cast<char>('a' + rng() % 26));
      out.push_back(' ');
    }
  } else if (kind == "base64") {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t col = 0; out.size() < bytes; ++col) {
      out.push_back(kAlphabet[rng() % 64]);
      if (col % 76 == 75) out.push_back('\n');
    }
  } else if (kind == "cjk") {
    std::vector<std::string> words;
    for (int i = 0; i < 40000; ++i) {
      std::string w;
      const size_t len = 1 + rng() % 3;
      for (size_t k = 0; k < len; ++k) zuvi::base::AppendRune(w, 0x4e00 + rng() % 3500);
      words.push_back(std::move(w));
    }
    std::geometric_distribution<size_t> pick(0.0005);
    while (out.size() < bytes) {
      out += words[std::min(pick(rng), words.size() - 1)];
      if (rng() % 20 == 0) out += "。";
    }
  } else if (kind == "log") {
    static constexpr std::string_view kMessages[] = {
        "request completed",  "cache miss for key",       "retrying upstream call",
        "user logged in",     "connection reset by peer", "GET /api/v1/items",
        "POST /api/v2/orders"};
    for (int64_t t = 0; out.size() < bytes; t += static_cast<int64_t>(rng() % 50)) {
      const int n = std::snprintf(
          line, sizeof line,
          "2024-05-01T%02d:%02d:%02d.%03dZ INFO [worker-%d] %s id=%016llx took=%dms\n",
          static_cast<int>(t / 3600000 % 24), static_cast<int>(t / 60000 % 60),
          static_cast<int>(t / 1000 % 60), static_cast<int>(t % 1000), static_cast<int>(rng() % 32),
          kMessages[rng() % std::size(kMessages)].data(), static_cast<unsigned long long>(rng()),
          static_cast<int>(rng() % 5000));
      out.append(line, static_cast<size_t>(n));
    }
  } else {
    while (out.size() < bytes) {
      out += dict[rng() % dict.size()];
      out.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
  }
  size_t n = std::min(out.size(), bytes);
  while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xc0) == 0x80) --n;
  out.resize(n);
  return out;
}

// Stores text as a history item whose one part lives in a blob, as a copy stores it: the blob
// written, the search documents and sketch derived from it, the item inserted.
bool StoreLarge(engine::Engine& e, const std::string& id, int64_t created_ms,
                const std::string& text) {
  engine::History& hist = *e.core().hist;
  const std::string blob = fmt::format("{:032x}", std::hash<std::string>()(id));
  std::filesystem::create_directories(hist.Dir() + "/" + blob);
  if (!zuvi::base::AtomicReplace(hist.Dir() + "/" + blob + "/data", text)) return false;
  store::HistoryItem item;
  item.ID = id;
  item.Kind = "text";
  item.OriginKind = "local_system";
  item.CreatedMs = created_ms;
  item.UpdatedMs = created_ms;
  item.TotalBytes = static_cast<int64_t>(text.size());
  store::HistoryPart& part = item.Parts.emplace_back();
  part.Kind = "rep";
  part.MIME = "text/plain";
  part.Size = item.TotalBytes;
  part.Blob = blob;
  engine::PrepareSearch(item, hist.Dir(), hist.SearchBudget());
  if (!item.SearchReady) fmt::print(stderr, "{}: not indexed\n", id);
  auto r = e.core().storage->Db().InsertHistory(item);
  if (!r) fmt::print(stderr, "insert: {}\n", r.error().message());
  return static_cast<bool>(r);
}

}  // namespace

int main(int argc, char** argv) {
  using zuvi::bench::Ms;
  auto args = zuvi::bench::ParseHistoryBenchArgs(argc, argv);
  int64_t items = 20000;
  int runs = 20;
  size_t mib = 60;
  std::string kind = "words";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--items=")) items = args.items;
    if (a.starts_with("--runs=")) runs = args.runs;
    if (a.starts_with("--mib=")) mib = std::stoul(std::string(a.substr(6)));
    if (a.starts_with("--kind=")) kind = std::string(a.substr(7));
  }
  const std::filesystem::path dir =
      zuvi::bench::FreshDir(args.dir / "zuvi_search_large_text_bench");
  const auto ctx = zuvi::base::Context::Background();
  std::unique_ptr<engine::Engine> created = zuvi::bench::OpenBenchEngine(dir);
  if (!created) return 1;
  engine::Engine& e = *created;
  store::Store& st = e.core().storage->Db();

  // The small items; one in a hundred holds the token that only small items hold.
  std::mt19937_64 rng(42);
  for (int64_t n = 0; n < items; ++n) {
    store::HistoryItem item = zuvi::bench::MakeItem(n, rng, fmt::format("{:032x}", n));
    if (n % 100 == 0) {
      std::string text = "invoice qzv-4711 for " + std::to_string(n);
      item.Parts[0].Inline.assign(text.begin(), text.end());
      item.Parts[0].Size = static_cast<int64_t>(text.size());
      item.SearchDocs[0] = store::SearchDocument{text, zuvi::base::AsciiLower(text), "", ""};
    }
    if (auto r = st.InsertHistory(item); !r) {
      fmt::print(stderr, "insert: {}\n", r.error().message());
      return 1;
    }
  }
  fmt::print("history of {} small items; large texts of {} MiB ({})\n", items, mib, kind);

  const std::vector<std::string> dict = Dictionary();
  struct Query {
    std::string label;
    std::string term;
  };
  const Query queries[] = {
      {"only small items hold it (qzv-4711)", "qzv-4711"},
      {"no item holds it (blorptastic)", "blorptastic"},
      {"a dictionary word (hello)", "hello"},
      {"only the end of one large text", "zuvi-end-marker"},
  };
  std::vector<double> base(std::size(queries), 0);
  int stored = 0;
  for (const int large : {0, 5, 20}) {
    for (; stored < large; ++stored) {
      std::string text = LargeText(kind, mib << 20, 100 + static_cast<uint64_t>(stored), dict);
      if (stored == 0) {
        // The marker replaces the last characters whole.
        size_t cut = text.size() - 16;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
        text.resize(cut);
        text += " zuvi-end-marker";
      }
      const int64_t rss = StatusBytes("VmRSS");
      ResetPeak();
      const auto start = std::chrono::steady_clock::now();
      if (!StoreLarge(e, fmt::format("large{}", stored), 1'800'000'000'000 + stored, text)) {
        return 1;
      }
      if (stored == 0) {
        fmt::print(
            "storing one large text: {:.0f} ms, peak resident size {:.1f} MiB above the "
            "{:.1f} MiB before (the text itself held beside it)\n",
            Ms(std::chrono::steady_clock::now() - start),
            static_cast<double>(StatusBytes("VmHWM") - rss) / (1 << 20),
            static_cast<double>(rss) / (1 << 20));
      }
    }
    fmt::print("-- {} large texts\n", large);
    for (size_t q = 0; q < std::size(queries); ++q) {
      std::vector<double> ms;
      size_t hits = 0;
      for (int r = 0; r < runs; ++r) {
        engine::HistorySearchRequest req;
        req.query.text_terms = {queries[q].term};
        const auto start = std::chrono::steady_clock::now();
        auto page = e.SearchHistory(ctx, req);
        ms.push_back(Ms(std::chrono::steady_clock::now() - start));
        if (!page) {
          fmt::print(stderr, "search: {}\n", page.error().message());
          return 1;
        }
        hits = page->hits.size();
      }
      std::sort(ms.begin(), ms.end());
      const double p50 = ms[ms.size() / 2];
      const double p95 = ms[static_cast<size_t>(0.95 * static_cast<double>(ms.size() - 1))];
      if (large == 0) base[q] = p50;
      fmt::print("{:<42} p50 {:8.2f} ms  p95 {:8.2f} ms  x{:.2f} of none  ({} hits)\n",
                 queries[q].label, p50, p95, base[q] > 0 ? p50 / base[q] : 0.0, hits);
    }
  }
  (void)e.Close(ctx);
  std::filesystem::remove_all(dir);
  return 0;
}
