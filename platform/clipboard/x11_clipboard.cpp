#include "platform/clipboard/x11_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "platform/clipboard/formats.h"
#include "platform/x11/display.h"

// Xlib last: its macros (None, Status, Bool) must not reach the headers above.
#include "platform/clipboard/selection_transfer.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

namespace zuvi::platform::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

// How many milliseconds a new ownership waits at most for the server's clock to pass the last.
constexpr int kFreshTimeTries = 50;

std::string CopyId(::Window owner, ::Time time) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "x11:%lx:%lu", owner, time);
  return buf;
}

// One outgoing INCR transfer.
struct Transfer {
  ::Window requestor = None;
  ::Atom property = None;
  ::Atom type = None;
  std::shared_ptr<const std::vector<uint8_t>> data;
  size_t offset = 0;
  Clock::time_point last_progress;
};

struct Request {
  Item item;
  std::vector<Offer> offers;
  base::Event done;
  std::atomic<bool> abandoned{false};
  std::optional<base::Result<Applied>> result;  // set before done
};

}  // namespace

struct X11Clipboard::Impl {
  Options opts;
  std::unique_ptr<x11::Connection> conn;
  Display* dpy = nullptr;
  ::Window win = None;
  int fixes_event_base = 0;
  int wake[2] = {-1, -1};
  size_t chunk = 0;  // the largest property written at once; larger offers go through INCR
  std::thread thread;
  std::atomic<bool> stopping{false};

  std::mutex mu;
  bool closed = false;                           // guarded by mu
  std::deque<std::shared_ptr<Request>> pending;  // guarded by mu

  // Loop thread only from here on.
  std::optional<SelectionTransfer> xfer;
  ::Atom clipboard = None, targets = None, timestamp = None, incr = None;
  ::Atom time_prop = None;
  bool owning = false;
  ::Time owned_time = CurrentTime;
  Item owned_item;
  std::vector<Offer> offers;
  std::vector<Transfer> transfers;
  uint64_t sequence = 0;

  ~Impl() {
    // A connection whose server went away takes no more requests: Xlib would wait on it for ever,
    // and the window went with the server.
    if (dpy != nullptr && win != None && conn != nullptr && !conn->CheckLost()) {
      XDestroyWindow(dpy, win);
    }
    conn.reset();
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }

  ::Atom AtomOf(const std::string& name) { return XInternAtom(dpy, name.c_str(), False); }

  void Wake() {
    char c = 1;
    (void)!::write(wake[1], &c, 1);
  }
  void DrainWake() {
    char buf[64];
    while (::read(wake[0], buf, sizeof buf) > 0) {
    }
  }

  template <typename Pred>
  bool WaitEvent(XEvent& out, int timeout_ms, Pred pred) {
    return xfer->WaitEvent(out, timeout_ms, pred);
  }

  // A server timestamp: the time of a zero-length append to our own window.
  ::Time ServerTime() {
    XChangeProperty(dpy, win, time_prop, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    if (!WaitEvent(ev, opts.read_timeout_ms, [this](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == win &&
                 e.xproperty.atom == time_prop;
        })) {
      return CurrentTime;
    }
    return ev.xproperty.time;
  }

  // Whether a selection-owner notification waits in the queue (left there).
  bool NewerNotificationQueued() {
    struct Peek {
      Impl* self;
      bool found;
    } peek{this, false};
    XEvent ev;
    XCheckIfEvent(
        dpy, &ev,
        [](Display*, XEvent* e, XPointer p) -> int {
          auto* peek = reinterpret_cast<Peek*>(p);
          if (e->type == peek->self->fixes_event_base + XFixesSelectionNotify &&
              reinterpret_cast<XFixesSelectionNotifyEvent*>(e)->selection ==
                  peek->self->clipboard) {
            peek->found = true;
          }
          return False;
        },
        reinterpret_cast<XPointer>(&peek));
    return peek.found;
  }

  void Deliver(Snapshot snap) {
    snap.sequence = ++sequence;
    if (opts.on_change) opts.on_change(std::move(snap));
  }

  // Whether the owner offers the conceal hint with the secret value (the secret itself is left
  // unread then).
  bool OffersConcealHint(const std::vector<std::string>& offered, ::Time time) {
    if (std::find(offered.begin(), offered.end(), kConcealHintTarget) == offered.end()) {
      return false;
    }
    std::vector<uint8_t> hint;
    ::Atom type = None;
    return xfer->Convert(AtomOf(std::string(kConcealHintTarget)), time, 64, opts.read_timeout_ms,
                         hint, type) == ReadOutcome::kOk &&
           IsConcealHint(hint);
  }

  // Reads the clipboard of owner (selection time given by the server's notification).
  void ReadAndReport(::Window owner, ::Time time, bool initial) {
    Snapshot snap;
    snap.initial = initial;
    if (owner == None) {
      Deliver(std::move(snap));
      return;
    }
    snap.copy_id = CopyId(owner, time);
    if (owner == win) {
      if (!owning || (time != CurrentTime && time != owned_time)) return;  // superseded
      snap.own = true;
      snap.copy_id = CopyId(win, owned_time);
      snap.concealed = IsConcealedItem(owned_item);
      if (!snap.concealed) {
        snap.parts = owned_item.parts;
        snap.files = DescribeFiles(owned_item.file_paths);
      }
      Deliver(std::move(snap));
      return;
    }
    // Identify the owner before reading: it may be gone by the time the reads finish.
    snap.source = SourceOf(*conn, owner);
    if (opts.on_reading) opts.on_reading();
    std::vector<std::string> offered;
    const ReadOutcome listed = xfer->Targets(time, opts.read_timeout_ms, offered);
    // Whether owner itself answered every read: then the copy is its own, whoever took the
    // selection afterwards.
    bool answered_by_owner = xfer->answered_owner() == owner;
    snap.concealed = OffersConcealHint(offered, time);
    for (const ReadStep& step : snap.concealed ? std::vector<ReadStep>() : PlanReads(offered)) {
      std::vector<uint8_t> bytes;
      ::Atom type = None;
      const size_t limit = opts.part_limit ? opts.part_limit(step.format) : opts.max_part_bytes;
      const ReadOutcome read =
          xfer->Convert(AtomOf(step.target), time, limit, opts.read_timeout_ms, bytes, type);
      answered_by_owner = answered_by_owner && xfer->answered_owner() == owner;
      switch (read) {
        case ReadOutcome::kOk: {
          const size_t given = bytes.size();
          Part part{step.format, DecodeTarget(step.decode, std::move(bytes))};
          if (IsUtf8TextFormat(step.format)) {
            const TextRepair how = RepairText(part.data, type == XA_STRING);
            if (how != TextRepair::kNone) snap.repaired.push_back({step.format, how});
          }
          if (part.data.size() != given) part.given = given;
          if (step.format == "text/uri-list") {
            std::string_view text(reinterpret_cast<const char*>(part.data.data()),
                                  part.data.size());
            snap.files = DescribeFiles(ParseUriList(text));
          }
          snap.parts.push_back(std::move(part));
          break;
        }
        case ReadOutcome::kTooLarge:
          snap.oversized.push_back(step.format);
          break;
        case ReadOutcome::kRefused:
        case ReadOutcome::kUnanswered:
          snap.failed.push_back(step.format);
          break;
      }
    }
    // A selection taken again meanwhile (by another window, or by the same one later) answered
    // for its successor or refused the old time; the newer notification gives the right state.
    // One that another window took only once owner had answered every read is still owner's
    // copy, complete: kept, so that a burst of copies loses none that could be read, and the
    // newer one is read next.
    const ::Window now = XGetSelectionOwner(dpy, clipboard);
    const bool read_before_taken = now != owner && answered_by_owner && snap.failed.empty();
    if (!read_before_taken && (now != owner || NewerNotificationQueued())) {
      Miss(std::move(snap), MissReason::kReplaced);
      return;
    }
    // An owner that did not say what it offers gave nothing to read: delivered, the copy would
    // pass for one without content. A stop cuts every wait short: then the owner was not slow.
    if (listed != ReadOutcome::kOk) {
      MissReason why = MissReason::kUnanswered;
      if (listed == ReadOutcome::kRefused) why = MissReason::kRefused;
      if (listed == ReadOutcome::kUnanswered && stopping.load()) why = MissReason::kStopped;
      Miss(std::move(snap), why);
      return;
    }
    Deliver(std::move(snap));
  }

  void Miss(Snapshot snap, MissReason why) {
    if (!opts.on_missed) return;
    Snapshot missed;
    missed.copy_id = std::move(snap.copy_id);
    missed.source = std::move(snap.source);
    opts.on_missed(missed, why);
  }

  void Refuse(const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.property = None;
    reply.xselection.time = r.time;
    XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
  }

  void Serve(const XSelectionRequestEvent& r) {
    if (!owning || r.selection != clipboard || r.owner != win ||
        (r.time != CurrentTime && r.time < owned_time)) {
      Refuse(r);
      return;
    }
    ::Atom prop = r.property == None ? r.target : r.property;  // obsolete clients
    if (r.target == targets) {
      std::vector<::Atom> list{targets, timestamp};
      for (const Offer& o : offers) list.push_back(AtomOf(o.target));
      XChangeProperty(dpy, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    } else if (r.target == timestamp) {
      long t = static_cast<long>(owned_time);
      XChangeProperty(dpy, r.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&t), 1);
    } else {
      const Offer* offer = nullptr;
      for (const Offer& o : offers) {
        if (AtomOf(o.target) == r.target) offer = &o;
        if (offer != nullptr) break;
      }
      if (offer == nullptr) {
        Refuse(r);
        return;
      }
      ::Atom type = AtomOf(offer->type);
      if (offer->data->size() <= chunk) {
        XChangeProperty(dpy, r.requestor, prop, type, 8, PropModeReplace, offer->data->data(),
                        static_cast<int>(offer->data->size()));
      } else {
        // A transfer already running on this requestor's property is replaced.
        std::erase_if(transfers, [&](const Transfer& t) {
          return t.requestor == r.requestor && t.property == prop;
        });
        XSelectInput(dpy, r.requestor, PropertyChangeMask);
        long size = static_cast<long>(offer->data->size());
        XChangeProperty(dpy, r.requestor, prop, incr, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        transfers.push_back({r.requestor, prop, type, offer->data, 0, Clock::now()});
      }
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.property = prop;
    reply.xselection.time = r.time;
    XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
  }

  void EndTransfer(size_t i) {
    ::Window requestor = transfers[i].requestor;
    transfers.erase(transfers.begin() + static_cast<long>(i));
    bool other = std::any_of(transfers.begin(), transfers.end(),
                             [&](const Transfer& t) { return t.requestor == requestor; });
    if (!other) XSelectInput(dpy, requestor, NoEventMask);
  }

  // The requestor deleted the property: the next chunk, or after the last one the zero-length
  // chunk that ends the transfer.
  void Advance(const XPropertyEvent& e) {
    for (size_t i = 0; i < transfers.size(); ++i) {
      Transfer& t = transfers[i];
      if (t.requestor != e.window || t.property != e.atom) continue;
      size_t n = std::min(chunk, t.data->size() - t.offset);
      XChangeProperty(dpy, t.requestor, t.property, t.type, 8, PropModeReplace,
                      t.data->data() + t.offset, static_cast<int>(n));
      t.offset += n;
      t.last_progress = Clock::now();
      if (n == 0) EndTransfer(i);
      return;
    }
  }

  void ExpireTransfers() {
    auto now = Clock::now();
    for (size_t i = transfers.size(); i-- > 0;) {
      if (now - transfers[i].last_progress > std::chrono::milliseconds(opts.transfer_timeout_ms)) {
        EndTransfer(i);
      }
    }
  }

  void Handle(XEvent& ev) {
    if (ev.type == fixes_event_base + XFixesSelectionNotify) {
      auto& e = reinterpret_cast<XFixesSelectionNotifyEvent&>(ev);
      if (e.selection != clipboard) return;
      // A closed client or destroyed window leaves the selection without owner.
      ::Window owner = e.subtype == XFixesSetSelectionOwnerNotify ? e.owner : None;
      if (owner != win && owning) owning = false;
      ReadAndReport(owner, e.selection_timestamp, false);
      return;
    }
    switch (ev.type) {
      case SelectionRequest:
        Serve(ev.xselectionrequest);
        break;
      case SelectionClear:
        // A clear read only after this window took the selection again may carry the time of
        // that new ownership (two takes in one millisecond of the server's clock), and another
        // client may send one of its own: only the server says whether the selection was lost.
        if (ev.xselectionclear.selection == clipboard && owning &&
            XGetSelectionOwner(dpy, clipboard) != win) {
          owning = false;  // transfers already running keep their data
        }
        break;
      case PropertyNotify:
        if (ev.xproperty.window != win && ev.xproperty.state == PropertyDelete) {
          Advance(ev.xproperty);
        }
        break;
      default:
        break;
    }
  }

  base::Result<Applied> TakeOwnership(Request& req) {
    ::Time t = ServerTime();
    // Readers tell copies apart by owner and timestamp: a copy within the same millisecond of the
    // server's clock as this window's last one waits for the clock to move, so it never takes the
    // last copy's ID.
    for (int i = 0;
         i < kFreshTimeTries && t != CurrentTime && owned_time != CurrentTime && t <= owned_time;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      t = ServerTime();
    }
    XSetSelectionOwner(dpy, clipboard, win, t);
    if (XGetSelectionOwner(dpy, clipboard) != win) {
      // A server that went away answers no one: that is the connection's end, not a refusal.
      if (conn->CheckLost()) return base::Err(kErrClosed);
      return base::Err(base::Error("could not take the clipboard"));
    }
    owning = true;
    owned_time = t;
    owned_item = std::move(req.item);
    offers = std::move(req.offers);
    return Applied{CopyId(win, t)};
  }

  void RunRequests() {
    for (;;) {
      std::shared_ptr<Request> req;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (pending.empty()) return;
        req = std::move(pending.front());
        pending.pop_front();
      }
      if (req->abandoned.load()) {
        req->result = base::Err(base::Error(base::kCanceled));
      } else {
        req->result = TakeOwnership(*req);
      }
      req->done.Set();
    }
  }

  void Loop() {
    if (opts.on_change) ReadAndReport(XGetSelectionOwner(dpy, clipboard), CurrentTime, true);
    while (!stopping.load()) {
      RunRequests();
      while (!stopping.load() && !conn->lost() && XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        Handle(ev);
        RunRequests();
      }
      if (stopping.load() || conn->lost()) break;
      ExpireTransfers();
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake[0], POLLIN, 0}};
      int timeout = transfers.empty() ? -1 : 500;
      ::poll(fds, 2, timeout);
      if (fds[1].revents & POLLIN) DrainWake();
      if ((fds[0].revents & (POLLERR | POLLHUP)) != 0 || conn->lost()) break;  // server gone
    }
    std::deque<std::shared_ptr<Request>> left;
    {
      std::lock_guard<std::mutex> lock(mu);
      closed = true;
      left.swap(pending);
    }
    for (auto& req : left) {
      req->result = base::Err(kErrClosed);
      req->done.Set();
    }
  }
};

base::Result<std::unique_ptr<X11Clipboard>> X11Clipboard::Open(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(options);
  ZUVI_ASSIGN_OR_RETURN(impl->conn, x11::Connection::Open(impl->opts.display));
  Display* dpy = impl->conn->native();
  impl->dpy = dpy;
  ZUVI_RETURN_IF_ERROR(RequireXFixes(dpy, &impl->fixes_event_base));
  if (::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::Err(base::Error("cannot create the clipboard wake pipe"));
  }
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  impl->win = XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent,
                            InputOnly, CopyFromParent, CWEventMask, &attrs);
  impl->clipboard = impl->AtomOf(impl->opts.selection);
  impl->targets = impl->AtomOf("TARGETS");
  impl->timestamp = impl->AtomOf("TIMESTAMP");
  impl->incr = impl->AtomOf("INCR");
  impl->time_prop = impl->AtomOf("ZUVI_TIMESTAMP");
  impl->xfer.emplace(impl->conn.get(), impl->win, impl->wake[0], &impl->stopping,
                     impl->opts.selection);
  if (impl->opts.on_change) {
    XFixesSelectSelectionInput(dpy, impl->win, impl->clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  }
  long max_units = XExtendedMaxRequestSize(dpy);
  if (max_units == 0) max_units = XMaxRequestSize(dpy);
  // A quarter of the largest request (max_units counts 4-byte units), and at most 1 MiB.
  impl->chunk = std::min<size_t>(static_cast<size_t>(max_units), size_t{1} << 20);
  XSync(dpy, False);
  Impl* raw = impl.get();
  std::unique_ptr<X11Clipboard> cb(new X11Clipboard(std::move(impl)));
  raw->thread = std::thread([raw] { raw->Loop(); });
  return cb;
}

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Clipboard::~X11Clipboard() { Stop(); }

void X11Clipboard::Stop() {
  if (!impl_->thread.joinable()) return;
  impl_->stopping.store(true);
  impl_->Wake();
  impl_->thread.join();
}

base::Result<Applied> X11Clipboard::Apply(const base::Context& ctx, const Item& item) {
  auto req = std::make_shared<Request>();
  req->item = item;
  req->offers = BuildOffers(item);
  if (req->offers.empty()) return base::Err(base::Error("nothing to put on the clipboard"));
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  if (std::this_thread::get_id() == impl_->thread.get_id()) {
    return impl_->TakeOwnership(*req);  // from a callback, on the watcher thread
  }
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->closed || impl_->stopping.load()) return base::Err(kErrClosed);
    impl_->pending.push_back(req);
  }
  impl_->Wake();
  if (auto st = req->done.Wait(ctx); !st) {
    req->abandoned.store(true);
    return base::Err(std::move(st).error());
  }
  return std::move(*req->result);
}

}  // namespace zuvi::platform::clipboard
