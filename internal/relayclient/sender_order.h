// The order of a mailbox owner's calls about one sender key (its registration with a size cap,
// its revocation). Two registrations of one key on separate connections may reach the relay in
// either order on a slow link, and the relay keeps the one that lands last: an older cap could
// then stand in for a newer one. So one call of a key is in flight at a time, and a call made while
// another is in flight goes once that one was answered, unless a newer call of the key came in
// meanwhile: the newest goes, and the calls it overtook take its answer as theirs.
//
// Thread safety: every method may be called from any thread; a call runs on its caller's thread,
// with no lock held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::relayclient {

class SenderCallOrder {
 public:
  // call() in key's turn, or the answer of a newer call of key that went instead. Errors: call's,
  // that newer call's, or ctx's end while waiting for the turn.
  base::Status Run(const base::Context& ctx, const std::string& key,
                   const std::function<base::Status()>& call);
  // The calls of key waiting for their turn now.
  size_t Waiting(const std::string& key);

 private:
  struct Turns {
    uint64_t issued = 0;         // calls of the key so far
    std::set<uint64_t> waiting;  // the calls waiting for their turn
    bool busy = false;           // a call is in flight
    uint64_t answered = 0;       // the newest call answered, which answers every older one
    base::Status answer;         // its answer
  };

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Turns> keys_;  // guarded by mu_; a key while a call of it waits or runs
};

}  // namespace zuvi::relayclient
