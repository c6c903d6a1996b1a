// Waiting until a descriptor another library owns (a database client's socket) is ready, for as
// long as a context allows.
//
//   ZUVI_RETURN_IF_ERROR(platform::WaitFd(ctx, PQsocket(conn), platform::FdReady::kRead));
//
// Thread safety: plain functions.
#pragma once

#include "base/context.h"
#include "base/error.h"

namespace zuvi::platform {

enum class FdReady {
  kRead,       // readable (or closed)
  kReadWrite,  // readable or writable
};

// Success once fd is ready for what; ctx's error when it ends first.
base::Status WaitFd(const base::Context& ctx, int fd, FdReady what);

}  // namespace zuvi::platform
