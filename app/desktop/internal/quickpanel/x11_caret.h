// Caret probing for the panel's "caret" placement on X11. The accessibility source (AT-SPI, or a
// fake in tests) can block inside the target application, so it runs on one worker thread behind a
// hard wait: a caller waits at most kCaretWait for an answer, requests are offered to a queue of
// one place without waiting (a full queue finds nothing at once), and a late answer is dropped.
// Every rectangle must pass the believability rules of placement.h before it is used.
//
//   auto prober = std::make_unique<CaretProber>(source);
//   CaretAnswer a = prober->Probe({pid, window_rect});   // kind kNone: nothing found
//   prober->Close();                                     // waits at most kCaretCloseWait
//
// Thread safety: Probe and Close may be called from any thread. The source is called only on the
// worker thread, one request at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/desktop/internal/quickpanel/placement.h"

namespace zuvi::quickpanel {

inline constexpr std::chrono::milliseconds kCaretWait{60};
inline constexpr std::chrono::milliseconds kCaretCloseWait{100};

struct CaretRequest {
  int64_t pid = 0;  // the target's process
  Rect window{};    // the target's frame, physical pixels
  bool has_window = false;
  std::chrono::steady_clock::time_point deadline{};
};

// What a source found: a text caret, or the frame of a focused single-line input with the dpi of
// its monitor. Screen coordinates in physical pixels.
struct CaretFinding {
  AnchorKind kind = AnchorKind::kNone;
  Rect rect{};
  int64_t dpi = kBaseDPI;
};

struct CaretAnswer {
  AnchorKind kind = AnchorKind::kNone;
  Rect rect{};
};

// The accessibility source of the caret.
class CaretSource {
 public:
  virtual ~CaretSource() = default;
  // Called once on the worker thread before the first request (joins the accessibility bus).
  virtual void Start() {}
  // Candidates in order of preference; nothing when none is found.
  virtual std::vector<CaretFinding> Find(const CaretRequest& request) = 0;
  // Called once on the worker thread when it ends.
  virtual void Stop() {}
};

class CaretProber {
 public:
  // wait: how long a caller waits for the worker's answer (tests lengthen it).
  explicit CaretProber(std::shared_ptr<CaretSource> source,
                       std::chrono::milliseconds wait = kCaretWait);
  ~CaretProber();  // Close
  CaretProber(const CaretProber&) = delete;
  CaretProber& operator=(const CaretProber&) = delete;

  // The first believable candidate of the source, or nothing; starts the worker on first use.
  // After Close: nothing, at once, and no worker is started.
  CaretAnswer Probe(CaretRequest request);
  // Stops the worker; waits at most kCaretCloseWait for it to end (a source stuck in a call
  // finishes on its own later).
  void Close();
  // Whether a worker thread was ever started (for tests).
  bool started() const;

  struct Shared;

 private:
  std::shared_ptr<CaretSource> source_;
  const std::chrono::milliseconds wait_;
  std::shared_ptr<Shared> shared_;
  mutable std::mutex mu_;  // guards closed_ and started_
  bool closed_ = false;
  bool started_ = false;
};

// The first believable candidate of findings for request (placement.h's rules).
CaretAnswer ChooseCaret(const std::vector<CaretFinding>& findings, const CaretRequest& request);

}  // namespace zuvi::quickpanel
