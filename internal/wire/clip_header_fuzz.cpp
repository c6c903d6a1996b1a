// Random clipboard messages as a peer may send them: a header line (with a source application and
// its icon PNG), then the part bodies (a Zstandard-packed TIFF among them). Decoding, validating
// and reading the bodies must never crash or hang, a decoded header must encode back to itself, and
// staging stays inside its root.
#include <stdlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/fuzz.h"
#include "base/io.h"
#include "internal/wire/control.h"
#include "internal/wire/wire.h"
#include "sourceapp/testing.h"

namespace zuvi::wire {
namespace {

namespace fs = std::filesystem;
namespace fuzz = base::fuzz;

std::string Packed(const std::string& raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1));
  return out;
}

std::string Message(std::vector<PartMeta> parts, const std::string& bodies,
                    std::optional<sourceapp::Application> app = std::nullopt) {
  Clip c;
  c.t = "clip";
  c.id = "00112233445566778899aabbccddeeff";
  c.origin = "dev-a";
  c.ts = 1700000000000;
  c.send_seq = 3;
  c.send_intent = "explicit";
  c.parts = std::move(parts);
  c.source_application = std::move(app);
  return Encode(c) + "\n" + bodies;
}

TEST(ClipFuzz, HeaderAndBodiesSurvive) {
  const std::string tiff = "II*\0" + std::string(600, 'x');
  const std::string packed = Packed(tiff);
  const std::vector<std::string> corpus = {
      Message({{"fmt", "text/plain", 5, 0}}, "hello"),
      Message({{"fmt", "text/html", 4, 0}, {"file", "notes.txt", 3, 0}}, "<b/>abc"),
      Message({{"file", "../../etc/passwd", 2, 0}, {"file", "C:\\x\\CON.txt", 1, 0}}, "abc"),
      Message({{"image", "image/tiff", static_cast<int64_t>(tiff.size()),
                static_cast<int64_t>(packed.size())}},
              packed),
      Message({{"image", "image/png", 8, 0}}, "\x89PNG\r\n\x1a\n"),
      Message({}, ""),
      Message({{"fmt", "text/plain", 2, 0}}, "hi",
              sourceapp::Application{"linux", "org.example.Edit", "Edit", "clipboard_owner",
                                     sourceapp::testing::MakePng(16, 16)}),
      Message({{"fmt", "text/plain", 2, 0}}, "hi",
              sourceapp::Application{"windows", "edit.exe", "", "foreground",
                                     sourceapp::testing::MakePng(128, 128, PNG_FORMAT_GRAY)}),
  };
  char tmpl[] = "/tmp/zuvi-wire-fuzz-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = fs::path(tmpl) / "recv";

  fuzz::Options opt;
  opt.iterations = 3000;
  opt.dictionary = {"\"parts\":",
                    "\"zstd_bytes\":",
                    "\"size\":",
                    "\"kind\":\"image\"",
                    "\"kind\":\"file\"",
                    "-1",
                    "99999999999",
                    "\"name\":\"..\"",
                    "\\u202e",
                    "/",
                    "\"icon_png\":\"iVBORw0KGgo"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    const size_t nl = in.find('\n');
    const std::string_view header = in.substr(0, nl);
    const std::string_view rest = nl == std::string_view::npos ? "" : in.substr(nl + 1);
    auto clip = Decode(header);
    (void)DecodeHedgeControl(header);
    (void)DecodeLANControl(header);
    if (!clip) return;
    auto again = Decode(Encode(*clip));
    ASSERT_TRUE(again) << fuzz::CurrentInput();
    EXPECT_EQ(Encode(*again), Encode(*clip)) << fuzz::CurrentInput();
    for (const PartMeta& p : clip->parts) {
      const std::string safe = SafeName(p.name);
      EXPECT_FALSE(safe.empty() || safe == "." || safe == ".." ||
                   safe.find_first_of("/\\") != std::string::npos)
          << p.name << " -> " << safe;
    }
    if (!clip->Validate()) return;
    base::BytesReader body(rest);
    clip::Snapshot snapshot;
    auto dir = ReadClipBody(body, *clip, root, snapshot, Limits{.file = 1 << 16, .total = 1 << 18});
    if (dir && !dir->empty()) {
      EXPECT_EQ(dir->parent_path(), root);
      fs::remove_all(*dir);
    }
    // A failure removes its own staging.
    if (!dir && fs::exists(root)) {
      EXPECT_TRUE(fs::is_empty(root)) << fuzz::CurrentInput();
    }
  });
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace zuvi::wire
