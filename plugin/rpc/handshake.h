// The handshake that opens every plugin connection: the host's HELLO (protocol 1, a fresh nonce,
// the plugin Spec it expects, its offered limits) and the plugin's HELLO_ACK (the nonce back, its own
// spec, the limits it chooses, none above the offer). Also Duplex, which joins a child's two
// pipes into one ByteStream.
//
// Thread safety: a handshake is the only user of its byte stream while it runs. Duplex: one
// reader and one writer at a time; Close from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "plugin/plugin.h"
#include "plugin/plugin_json.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/frame.h"

namespace zuvi::plugin::rpc {

inline constexpr int64_t kProtocolVersion = 1;
inline constexpr int64_t kDefaultHandshakeTimeoutMs = 5000;

struct Hello {
  int64_t protocol = 0;
  std::string nonce;
  plugin::Spec expected_spec;
  Limits limits;
};

struct HelloAck {
  int64_t protocol = 0;
  std::string nonce;
  plugin::Spec spec;
  Limits limits;
};

// Runs the host side on stream and returns the agreed limits. timeout_ms of zero or less means
// 5 s. On a time-out the exchange task stays blocked on stream until the caller closes it (the
// caller then ends the plugin process). A HELLO that would exceed the handshake payload limit is
// refused before anything is sent.
base::Result<Limits> HostHandshake(const base::Context& ctx, std::shared_ptr<ByteStream> stream,
                                   const Limits& offer, const plugin::Spec& expected,
                                   int64_t timeout_ms);

// Runs the plugin side: reads the HELLO, answers with spec and the field-wise minimum of the offer
// and wanted, and returns those limits. Blocks until the HELLO arrives or the stream fails.
base::Result<Limits> PluginHandshake(ByteStream& stream, const plugin::Spec& spec,
                                     const Limits& wanted = kDefaultLimits);

// A byte stream of a reader and a writer; Close runs every closer in order, continuing after a
// failure, and returns the first error.
class Duplex final : public ByteStream {
 public:
  // reader and writer must outlive the Duplex (closers usually end them).
  Duplex(base::Reader& reader, base::Writer& writer,
         std::vector<std::function<base::Status()>> closers);
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return reader_.Read(buf); }
  base::Status Write(std::span<const uint8_t> data) override { return writer_.Write(data); }
  base::Status Close() override;

 private:
  base::Reader& reader_;
  base::Writer& writer_;
  std::vector<std::function<base::Status()>> closers_;
};

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::Hello> {
  using H = plugin::rpc::Hello;
  static constexpr auto kList =
      FieldList{Field("protocol", &H::protocol), Field("nonce", &H::nonce),
                Field("expected_spec", &H::expected_spec), Field("limits", &H::limits)};
};
template <>
struct Fields<plugin::rpc::HelloAck> {
  using H = plugin::rpc::HelloAck;
  static constexpr auto kList =
      FieldList{Field("protocol", &H::protocol), Field("nonce", &H::nonce), Field("spec", &H::spec),
                Field("limits", &H::limits)};
};
}  // namespace zuvi::base::json
