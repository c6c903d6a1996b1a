#include "app/p2p/framing.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvi::p2p {
namespace {

std::string Header(uint8_t type, uint32_t n) {
  std::string h(1, static_cast<char>(type));
  for (int shift = 24; shift >= 0; shift -= 8) h.push_back(static_cast<char>((n >> shift) & 0xff));
  return h;
}

TEST(Framing, FramesRoundTripBackToBack) {
  std::string wire = *EncodeFrame(FrameType::kHello, "{\"a\":1}");
  wire += *EncodeFrame(FrameType::kPing, "");
  wire += *EncodeFrame(FrameType::kData, std::string(kMaxPayload, 'x'));
  base::BytesReader in(wire);
  base::Result<Frame> a = ReadFrame(in);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, FrameType::kHello);
  EXPECT_EQ(a->payload, "{\"a\":1}");
  base::Result<Frame> b = ReadFrame(in);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, FrameType::kPing);
  EXPECT_TRUE(b->payload.empty());
  base::Result<Frame> c = ReadFrame(in);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->payload.size(), kMaxPayload);
  base::Result<Frame> end = ReadFrame(in);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(base::kErrEOF));
}

TEST(Framing, OversizedFramesAreRefusedOnBothSides) {
  EXPECT_FALSE(EncodeFrame(FrameType::kData, std::string(kMaxPayload + 1, 'x')));
  const std::string wire = Header(8, kMaxPayload + 1);
  base::BytesReader in(wire);
  base::Result<Frame> f = ReadFrame(in);
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().Is(kErrProtocol));
}

TEST(Framing, MalformedInputIsAProtocolError) {
  const struct {
    const char* name;
    std::string wire;
  } cases[] = {
      {"unknown type", Header(0, 0)},
      {"type past the last", Header(20, 0)},
      {"end inside the header", std::string("\x01\x00\x00", 3)},
      {"end inside the payload", Header(1, 10) + "abc"},
  };
  for (const auto& c : cases) {
    base::BytesReader in(c.wire);
    base::Result<Frame> f = ReadFrame(in);
    ASSERT_FALSE(f) << c.name;
    EXPECT_TRUE(f.error().Is(kErrProtocol)) << c.name;
  }
}

}  // namespace
}  // namespace zuvi::p2p
