// The event streams each access key holds open, within a cap: a stream takes a place before it
// is upgraded and gives it back when it ends, so that one key cannot take the threads and memory
// of every stream the listener serves.
//
// Thread safety: every method may be called from any thread; a Place may go on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zuvi::relay {

class StreamPlaces {
 public:
  // A place of one key's, held until the last copy goes.
  using Place = std::shared_ptr<const void>;

  // A place for key_hash, or nullptr when it holds max already.
  Place Take(std::string_view key_hash, int64_t max);
  // The places key_hash holds now.
  int64_t Held(std::string_view key_hash) const;

 private:
  void Give(const std::string& key_hash);

  mutable std::mutex mu_;
  std::map<std::string, int64_t, std::less<>> held_;  // GUARDED_BY(mu_): only keys holding one
};

}  // namespace zuvi::relay
