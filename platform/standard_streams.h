// The process's standard output as a command-line program must treat it: a descriptor the program
// was started without is held so that no file it opens takes its place, and what was written is
// known to have arrived (a full disk, a closed output) before the program says it succeeded.
//
//   platform::HoldMissingStandardDescriptors();  // first thing in main
//   platform::StandardOutput out;
//   std::ostream os(&out);
//   ... os << ...;
//   if (base::Status st = out.Close(); !st) ... report st, exit non-zero
//
// Thread safety: HoldMissingStandardDescriptors before any thread starts; a StandardOutput is used
// by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <streambuf>

#include "base/error.h"

namespace zuvi::platform {

// Descriptors 0, 1 and 2 that are not open are opened on /dev/null the wrong way round (output
// read-only, input write-only), so a file opened later cannot become one of them and a write to a
// closed output still fails. Nothing to report: a descriptor that cannot be held stays closed.
void HoldMissingStandardDescriptors();

// Whether standard error is a terminal.
bool StandardErrorIsTerminal();

// A stream buffer writing to descriptor 1 that remembers the first failure with the system's
// reason; after it, nothing more is written. At a terminal nothing waits in the buffer.
class StandardOutput final : public std::streambuf {
 public:
  StandardOutput();
  ~StandardOutput() override;
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // Writes what is buffered and closes a duplicate of the descriptor (which reports what a file
  // system defers to the close). The first failure of any write: "cannot write to standard
  // output: <reason>", or "standard output is closed" when the program was started without one.
  base::Status Close();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes the buffer out; false once a write failed.
  bool Drain();
  // Writes n bytes from p unless a write failed already; false once one did.
  bool WriteAll(const char* p, size_t n);

  std::array<char, 1 << 16> buf_{};
  int errno_ = 0;  // of the first failed write
};

}  // namespace zuvi::platform
