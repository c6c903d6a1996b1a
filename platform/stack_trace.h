// The calling thread's own call stack as text, for reports of faults inside the program.
//
// Thread safety: may be called from any thread (not from a signal handler: it allocates).
#pragma once

#include <cstddef>
#include <string>

namespace zuvi::platform {

// One frame a line, innermost first, as the system's unwinder and symbol table name them
// ("<module>(<symbol>+<offset>) [<address>]"), cut to max_bytes bytes; "" when no frame can be
// taken.
std::string CallStackText(size_t max_bytes);

}  // namespace zuvi::platform
