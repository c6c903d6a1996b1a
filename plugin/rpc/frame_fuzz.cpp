// Random bytes from a plugin process: frames are read and checked one after another until the
// stream fails, and every payload goes through the payload parser; nothing may crash, hang or
// allocate before the header checks pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fuzz.h"
#include "base/io.h"
#include "plugin/rpc/codec.h"
#include "plugin/rpc/frame.h"

namespace zuvi::plugin::rpc {
namespace {

namespace fuzz = base::fuzz;

std::string Frames(
    std::initializer_list<std::tuple<FrameType, uint64_t, uint64_t, std::string>> frames) {
  base::StringWriter w;
  for (const auto& [type, req, stream, payload] : frames) {
    EXPECT_TRUE(WriteFrame(w, type, req, stream, std::string_view(payload)));
  }
  return w.Take();
}

TEST(FrameFuzz, FramesAndPayloadsSurvive) {
  const std::vector<std::string> corpus = {
      Frames({{FrameType::kHello, 0, 0, R"({"version":1,"limits":{"control_bytes":4096}})"}}),
      Frames({{FrameType::kRequest, 1, 0,
               R"({"method":"process","params":{"id":"18446744073709551615"}})"},
              {FrameType::kResponse, 1, 0, R"({"ok":true})"}}),
      Frames({{FrameType::kData, 0, 3, std::string(100, 'd')},
              {FrameType::kWindow, 0, 3, R"({"credit":65536})"},
              {FrameType::kEnd, 0, 3, R"({})"},
              {FrameType::kCancel, 2, 0, ""}}),
  };
  fuzz::Options opt;
  opt.iterations = 10000;
  opt.dictionary = {std::string("\xff\xff\xff\xff", 4),
                    std::string("\0\0\0\0", 4),
                    "\x01",
                    "\x04",
                    "\x07",
                    "{\"",
                    "\"}"};
  const Limits small{4096, 1024, 65536, 1, 4};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    for (const Limits& limits : {kDefaultLimits, small}) {
      base::BytesReader r(in);
      for (int n = 0; n < 64; ++n) {
        auto frame = ReadFrame(r, limits);
        if (!frame) break;
        EXPECT_LE(frame->payload.size(), MaxPayload(frame->type, limits)) << fuzz::CurrentInput();
        (void)ParsePayload(frame->payload);
      }
    }
  });
}

}  // namespace
}  // namespace zuvi::plugin::rpc
