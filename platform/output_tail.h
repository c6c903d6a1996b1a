// The last lines a child writes to a pipe, such as its standard error: a thread of its own reads
// the pipe until it ends, so that the writer never waits on a full pipe, and keeps the last lines.
//
//   auto pipe = platform::MakePipe();
//   options.stderr_fd = pipe->writer->fd();
//   auto child = platform::Spawn(options);
//   pipe->writer->Close();                        // the child has its own copy
//   platform::OutputTail tail(std::move(pipe->reader), 20, 1024);
//   ... child->Wait() ...
//   std::vector<std::string> lines = tail.Finish(1'000);
//
// Thread safety: Finish may be called from any thread but the reading one, more than once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "platform/process.h"

namespace zuvi::platform {

class OutputTail {
 public:
  // Reads reader until it ends, keeping the last max_lines lines, each cut at max_line_bytes
  // (the rest of a longer line is dropped).
  OutputTail(std::unique_ptr<PipeReader> reader, size_t max_lines, size_t max_line_bytes);
  ~OutputTail();  // Finish(0)
  OutputTail(const OutputTail&) = delete;
  OutputTail& operator=(const OutputTail&) = delete;

  // Waits up to wait_ms for the pipe to end (every holder of its write end closed it), then stops
  // reading and gives the lines kept, oldest first. A descendant of the writer that keeps the
  // pipe open is not waited for longer.
  std::vector<std::string> Finish(int64_t wait_ms);

 private:
  void Read(size_t max_lines, size_t max_line_bytes);

  const std::shared_ptr<PipeReader> reader_;
  base::Event ended_;
  std::vector<std::string> lines_;  // written by the reading thread until ended_ is set
  std::once_flag finished_;
  std::thread thread_;
};

}  // namespace zuvi::platform
