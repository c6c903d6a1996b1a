#include <algorithm>
#include <cstring>
#include <string>

// Xlib last (through the header): its macros must not reach the headers above.
#include "platform/clipboard/selection_transfer.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace zuvi::platform::clipboard {

SelectionTransfer::SelectionTransfer(x11::Connection* conn, ::Window win, int wake_fd,
                                     const std::atomic<bool>* stopping,
                                     const std::string& selection)
    : conn_(conn), dpy_(conn->native()), win_(win), wake_fd_(wake_fd), stopping_(stopping) {
  clipboard_ = AtomOf(selection);
  targets_ = AtomOf("TARGETS");
  incr_ = AtomOf("INCR");
  read_prop_ = AtomOf("ZUVI_SELECTION");
}

void SelectionTransfer::DrainWake() {
  char buf[64];
  while (::read(wake_fd_, buf, sizeof buf) > 0) {
  }
}

// Reads read_prop of our window, deleting it. Format 32 data comes back as longs.
bool SelectionTransfer::GetProperty(size_t max_bytes, ::Atom& type, int& format,
                                    std::vector<uint8_t>& bytes, bool& too_large) {
  long max_longs = static_cast<long>(max_bytes / 4 + 1);
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(dpy_, win_, read_prop_, 0, max_longs, True, AnyPropertyType, &type,
                              &format, &count, &after, &data);
  if (rc != Success) return false;
  size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
  if (data != nullptr) {
    bytes.assign(data, data + count * unit);
    XFree(data);
  } else {
    bytes.clear();
  }
  // The server hands out whole 4-byte units: a property a few bytes past the limit shows here.
  size_t wire = count * static_cast<size_t>(format / 8);
  too_large = after > 0 || (type != incr_ && wire > max_bytes);
  if (after > 0) XDeleteProperty(dpy_, win_, read_prop_);
  return true;
}

// The owner's side of the transfer times out, or never does: it may go on writing a chunk into the
// property each time the property is deleted. Later conversions use a property of their own, so
// that none of those chunks can mix into them.
ReadOutcome SelectionTransfer::Abandon(std::vector<uint8_t>& out) {
  std::vector<uint8_t>().swap(out);  // nothing of a refused transfer is kept
  read_prop_ = AtomOf("ZUVI_SELECTION_" + std::to_string(++abandoned_));
  return ReadOutcome::kTooLarge;
}

ReadOutcome SelectionTransfer::Convert(::Atom target, ::Time time, size_t max_bytes, int timeout_ms,
                                       std::vector<uint8_t>& out, ::Atom& out_type) {
  answered_owner_ = None;
  XDeleteProperty(dpy_, win_, read_prop_);
  XConvertSelection(dpy_, clipboard_, target, read_prop_, win_, time);
  XEvent ev;
  if (!WaitEvent(ev, timeout_ms, [this](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == win_ &&
               e.xselection.selection == clipboard_;
      })) {
    return ReadOutcome::kUnanswered;
  }
  if (ev.xselection.property == None || ev.xselection.target != target) {
    return ReadOutcome::kRefused;
  }
  // The request went to whoever owned the selection when the server took it: one that still owns
  // it now owned it then.
  answered_owner_ = XGetSelectionOwner(dpy_, clipboard_);
  // Notifications of the property written before the answer tell nothing about what follows.
  XEvent stale;
  while (XCheckIfEvent(
      dpy_, &stale,
      [](Display*, XEvent* e, XPointer p) -> int {
        auto* self = reinterpret_cast<SelectionTransfer*>(p);
        return e->type == PropertyNotify && e->xproperty.window == self->win_ &&
               e->xproperty.atom == self->read_prop_;
      },
      reinterpret_cast<XPointer>(this))) {
  }
  int format = 0;
  bool too_large = false;
  if (!GetProperty(max_bytes, out_type, format, out, too_large)) return ReadOutcome::kRefused;
  if (too_large) return ReadOutcome::kTooLarge;
  if (out_type != incr_) return out_type == None ? ReadOutcome::kRefused : ReadOutcome::kOk;
  // INCR's value is the owner's lower bound on the size: a transfer that would end past the limit
  // is refused at once rather than after reading up to the limit in chunks.
  size_t lower_bound = 0;
  if (format == 32 && out.size() >= sizeof(long)) {
    long announced = 0;
    std::memcpy(&announced, out.data(), sizeof(long));
    if (announced > 0) lower_bound = static_cast<size_t>(announced);
    if (lower_bound > max_bytes) return Abandon(out);
  }
  // INCR: deleting the property (done by the read above) asks for the first chunk; a chunk
  // of length zero ends the transfer. Room for the announced size at once spares the copies of
  // a buffer doubling its way up to a large payload.
  out.clear();
  out.reserve(lower_bound);
  for (;;) {
    if (!WaitEvent(ev, timeout_ms, [this](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == win_ &&
                 e.xproperty.atom == read_prop_ && e.xproperty.state == PropertyNewValue;
        })) {
      return ReadOutcome::kUnanswered;
    }
    std::vector<uint8_t> piece;
    ::Atom type = None;
    if (!GetProperty(max_bytes, type, format, piece, too_large)) return ReadOutcome::kRefused;
    if (type == None) continue;  // not written yet after all
    if (piece.empty()) return ReadOutcome::kOk;
    if (too_large || out.size() + piece.size() > max_bytes) return Abandon(out);
    out_type = type;
    out.insert(out.end(), piece.begin(), piece.end());
  }
}

ReadOutcome SelectionTransfer::Targets(::Time time, int timeout_ms,
                                       std::vector<std::string>& names) {
  names.clear();
  std::vector<uint8_t> raw;
  ::Atom type = None;
  const ReadOutcome read = Convert(targets_, time, size_t{1} << 20, timeout_ms, raw, type);
  if (read != ReadOutcome::kOk) return read;
  if (type != XA_ATOM) return ReadOutcome::kRefused;
  std::vector<::Atom> atoms(raw.size() / sizeof(long));
  for (size_t i = 0; i < atoms.size(); ++i) {
    long v = 0;
    std::copy_n(raw.data() + i * sizeof(long), sizeof(long), reinterpret_cast<uint8_t*>(&v));
    atoms[i] = static_cast<::Atom>(v);
  }
  if (atoms.empty()) return ReadOutcome::kOk;
  std::vector<char*> out(atoms.size(), nullptr);
  XGetAtomNames(dpy_, atoms.data(), static_cast<int>(atoms.size()), out.data());
  for (char* n : out) {
    if (n != nullptr) {
      names.emplace_back(n);
      XFree(n);
    }
  }
  return ReadOutcome::kOk;
}

namespace {

// The class of window's WM_CLASS; empty when it has none (or is gone: the process-wide error
// handler lets that pass).
std::string WindowClass(x11::Connection& conn, ::Window window) {
  XClassHint hint{};
  if (XGetClassHint(conn.native(), window, &hint) == 0) return {};
  std::string out = hint.res_class != nullptr ? hint.res_class : "";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return out;
}

}  // namespace

std::optional<SourceApp> SourceOf(x11::Connection& conn, ::Window owner) {
  std::optional<x11::WindowOwner> o = conn.OwnerOf(owner);
  if (!o) return std::nullopt;
  SourceApp app;
  app.window = owner;
  // A toolkit's selection window often has no class of its own; its client leader has.
  app.window_class = WindowClass(conn, owner);
  if (app.window_class.empty()) {
    if (std::optional<unsigned long> leader =
            conn.CardinalProperty(owner, "WM_CLIENT_LEADER", "WINDOW")) {
      if (*leader != 0 && *leader != owner) app.window_class = WindowClass(conn, *leader);
    }
  }
  app.pid = o->pid;
  app.via = o->via;
  if (o->process) {
    app.start_ticks = o->process->start_ticks;
    app.exe_path = o->process->exe_path;
    app.name = o->process->name;
  }
  return app;
}

base::Result<void> RequireXFixes(Display* dpy, int* event_base) {
  int error_base = 0;
  if (!XFixesQueryExtension(dpy, event_base, &error_base)) {
    return base::Err(base::kErrUnsupported, "the X server offers no XFixes extension");
  }
  int major = 0, minor = 0;
  XFixesQueryVersion(dpy, &major, &minor);
  return {};
}

}  // namespace zuvi::platform::clipboard
