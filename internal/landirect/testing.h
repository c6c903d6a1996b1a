// Test seams of the LAN-direct package; nothing in the product calls them.
//
// Thread safety: set before the code under test runs, not while it runs.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "base/fs.h"
#include "base/rooted_dir.h"

namespace zuvi::landirect::testing {

// Replaces the file system's free-bytes answer; an empty function restores it.
void SetFreeBytesForTesting(std::function<base::Result<uint64_t>(const base::RootedDir&)> fn);

}  // namespace zuvi::landirect::testing

namespace zuvi::landirect::testing {
// Lets loopback addresses pass the LAN test, so that two endpoints can meet on 127.0.0.1.
void AllowLoopbackForTesting(bool allow);
}  // namespace zuvi::landirect::testing
