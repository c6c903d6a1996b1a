#include "platform/clipboard/x11_reader.h"

#include <cstdio>

#include "platform/clipboard/x11_clipboard.h"
#include "platform/x11/display.h"

// Xlib last (through the header): its macros must not reach the headers above.
#include "platform/clipboard/selection_transfer.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

namespace zuvi::platform::clipboard {

struct X11Reader::Impl {
  std::unique_ptr<x11::Connection> conn;
  Display* dpy = nullptr;
  ::Window win = None;
  int fixes_event_base = 0;
  int timeout_ms = 2000;
  std::optional<SelectionTransfer> xfer;
  uint64_t changes = 0;

  ~Impl() {
    if (dpy != nullptr && win != None) XDestroyWindow(dpy, win);
  }

  base::Result<void> Usable(const base::Context& ctx) {
    ZUVI_RETURN_IF_ERROR(ctx.Err());
    if (conn->lost()) return base::Err(kErrClosed);
    return {};
  }
};

base::Result<std::unique_ptr<X11Reader>> X11Reader::Open(std::string_view display,
                                                         int read_timeout_ms) {
  auto impl = std::make_unique<Impl>();
  impl->timeout_ms = read_timeout_ms;
  ZUVI_ASSIGN_OR_RETURN(impl->conn, x11::Connection::Open(display));
  Display* dpy = impl->conn->native();
  impl->dpy = dpy;
  ZUVI_RETURN_IF_ERROR(RequireXFixes(dpy, &impl->fixes_event_base));
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  impl->win = XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent,
                            InputOnly, CopyFromParent, CWEventMask, &attrs);
  impl->xfer.emplace(impl->conn.get(), impl->win, -1, nullptr);
  // Counting changes starts before anyone looks at the owner, so none goes unseen.
  XFixesSelectSelectionInput(dpy, impl->win, impl->xfer->clipboard(),
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(dpy, False);
  return std::unique_ptr<X11Reader>(new X11Reader(std::move(impl)));
}

X11Reader::X11Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Reader::~X11Reader() = default;

uint64_t X11Reader::Changes() {
  Impl& m = *impl_;
  if (m.conn->lost()) return m.changes;
  XSync(m.dpy, False);  // everything the server sent so far is queued now
  XEvent ev;
  while (XCheckIfEvent(
      m.dpy, &ev,
      [](Display*, XEvent* e, XPointer p) -> int {
        auto* self = reinterpret_cast<Impl*>(p);
        return e->type == self->fixes_event_base + XFixesSelectionNotify ? True : False;
      },
      reinterpret_cast<XPointer>(&m))) {
    ++m.changes;
  }
  return m.changes;
}

base::Result<std::optional<OwnerState>> X11Reader::Owner(const base::Context& ctx,
                                                         bool with_source) {
  Impl& m = *impl_;
  ZUVI_RETURN_IF_ERROR(m.Usable(ctx));
  ::Window owner = XGetSelectionOwner(m.dpy, m.xfer->clipboard());
  if (owner == None) return std::optional<OwnerState>();
  OwnerState st;
  st.window = owner;
  unsigned long time = 0;
  std::vector<uint8_t> raw;
  ::Atom type = None;
  if (m.xfer->Convert(m.xfer->AtomOf("TIMESTAMP"), CurrentTime, 64, m.timeout_ms, raw, type) ==
          ReadOutcome::kOk &&
      type == XA_INTEGER && raw.size() >= sizeof(long)) {
    long v = 0;
    std::copy_n(raw.data(), sizeof(long), reinterpret_cast<uint8_t*>(&v));
    time = static_cast<unsigned long>(v) & 0xFFFFFFFFUL;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "x11:%lx:%lu", owner, time);
  st.copy_id = buf;
  if (with_source) st.source = SourceOf(*m.conn, owner);
  return std::optional<OwnerState>(std::move(st));
}

base::Result<std::vector<std::string>> X11Reader::Targets(const base::Context& ctx) {
  Impl& m = *impl_;
  ZUVI_RETURN_IF_ERROR(m.Usable(ctx));
  if (XGetSelectionOwner(m.dpy, m.xfer->clipboard()) == None) return std::vector<std::string>();
  std::vector<std::string> names;
  (void)m.xfer->Targets(CurrentTime, m.timeout_ms, names);  // an owner that tells none offers none
  std::erase_if(names, [](const std::string& n) {
    return n == "TARGETS" || n == "TIMESTAMP" || n == "MULTIPLE" || n == "SAVE_TARGETS";
  });
  return names;
}

base::Result<std::vector<uint8_t>> X11Reader::Read(const base::Context& ctx,
                                                   std::string_view target, size_t max_bytes) {
  Impl& m = *impl_;
  ZUVI_RETURN_IF_ERROR(m.Usable(ctx));
  if (XGetSelectionOwner(m.dpy, m.xfer->clipboard()) == None) return base::Err(kErrNoData);
  std::vector<uint8_t> bytes;
  ::Atom type = None;
  switch (m.xfer->Convert(m.xfer->AtomOf(std::string(target)), CurrentTime, max_bytes, m.timeout_ms,
                          bytes, type)) {
    case ReadOutcome::kOk:
      return bytes;
    case ReadOutcome::kTooLarge:
      return base::Err(kErrTooLarge);
    case ReadOutcome::kRefused:
    case ReadOutcome::kUnanswered:
      break;
  }
  if (m.conn->lost()) return base::Err(kErrClosed);
  return base::Err(kErrNoData);
}

}  // namespace zuvi::platform::clipboard
