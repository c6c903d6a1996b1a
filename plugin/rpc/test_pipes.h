// Test helper: two connected ByteStreams over a pair of real pipes.
#pragma once

#include <memory>
#include <utility>

#include "platform/process.h"
#include "plugin/rpc/pipe_stream.h"

namespace zuvi::plugin::rpc::testing {

using PipeStream = rpc::PipeStream;

inline std::pair<std::shared_ptr<PipeStream>, std::shared_ptr<PipeStream>> StreamPair() {
  platform::Pipe a = std::move(*platform::MakePipe());
  platform::Pipe b = std::move(*platform::MakePipe());
  return {std::make_shared<PipeStream>(std::move(a.reader), std::move(b.writer)),
          std::make_shared<PipeStream>(std::move(b.reader), std::move(a.writer))};
}

}  // namespace zuvi::plugin::rpc::testing
