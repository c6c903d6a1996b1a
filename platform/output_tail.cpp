#include "platform/output_tail.h"

#include <array>
#include <utility>

#include "base/context.h"

namespace zuvi::platform {

OutputTail::OutputTail(std::unique_ptr<PipeReader> reader, size_t max_lines, size_t max_line_bytes)
    : reader_(std::move(reader)) {
  thread_ = std::thread([this, max_lines, max_line_bytes] {
    Read(max_lines, max_line_bytes);
    ended_.Set();
  });
}

OutputTail::~OutputTail() { (void)Finish(0); }

void OutputTail::Read(size_t max_lines, size_t max_line_bytes) {
  std::string line;
  bool cut = false;  // the rest of an over-long line is dropped
  auto push = [&] {
    if (max_lines == 0) return;
    if (lines_.size() == max_lines) lines_.erase(lines_.begin());
    lines_.push_back(std::move(line));
    line.clear();
  };
  std::array<uint8_t, 4096> buf;
  for (;;) {
    base::Result<size_t> n = reader_->Read(buf);
    if (!n) break;
    for (size_t i = 0; i < *n; ++i) {
      const char c = static_cast<char>(buf[i]);
      if (c == '\n') {
        if (!cut) push();
        cut = false;
      } else if (!cut) {
        line.push_back(c);
        if (line.size() == max_line_bytes) {
          push();
          cut = true;
        }
      }
    }
  }
  if (!line.empty()) push();
}

std::vector<std::string> OutputTail::Finish(int64_t wait_ms) {
  std::call_once(finished_, [&] {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), wait_ms);
    if (!ended_.Wait(ctx)) (void)reader_->Close();
    cancel();
    thread_.join();
  });
  return lines_;
}

}  // namespace zuvi::platform
