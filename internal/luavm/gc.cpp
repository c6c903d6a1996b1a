// The collector: precise mark and sweep over every object of a Global, run when the bytes
// allocated since the last collection pass the threshold, and on request.
#include <algorithm>
#include <string>
#include <vector>

#include "internal/luavm/budget.h"
#include "internal/luavm/global.h"
#include "internal/luavm/table.h"

namespace zuvi::luavm {

namespace {

class Marker {
 public:
  explicit Marker(uint64_t epoch) : epoch_(epoch) {}
  void Mark(const LValue& v) {
    if (v.IsObject()) Mark(v.AsObject());
  }
  void Mark(GcObject* o) {
    if (o == nullptr || o->gc_marked) return;
    o->gc_marked = true;
    gray_.push_back(o);
  }
  void Drain() {
    while (!gray_.empty()) {
      GcObject* o = gray_.back();
      gray_.pop_back();
      Traverse(o);
    }
  }

 private:
  void Traverse(GcObject* o) {
    switch (o->gc_type) {
      case LValueType::kTable:
        static_cast<LTable*>(o)->VisitAll([this](const LValue& v) { Mark(v); });
        break;
      case LValueType::kFunction: {
        auto* f = static_cast<LFunction*>(o);
        Mark(f->Env);
        for (Upvalue* uv : f->Upvalues) Mark(uv);
        if (f->Rt) MarkRt(*f->Rt);
        break;
      }
      case LValueType::kUserData: {
        auto* u = static_cast<LUserData*>(o);
        Mark(u->Env);
        Mark(u->Metatable);
        break;
      }
      case LValueType::kThread:
        TraverseThread(static_cast<LState*>(o));
        break;
      case LValueType::kNil: {  // upvalues
        auto* uv = static_cast<Upvalue*>(o);
        if (uv->closed) {
          Mark(uv->value);
        } else {
          Mark(uv->thread);
        }
        break;
      }
      default:
        break;
    }
  }
  void MarkRt(ProtoRt& rt) {
    if (rt.gc_epoch == epoch_) return;
    rt.gc_epoch = epoch_;
    for (const LValue& v : rt.k) Mark(v);
    for (const auto& c : rt.children) MarkRt(*c);
  }
  void TraverseThread(LState* L) {
    Mark(L->env_);
    Mark(L->Parent);
    int limit = L->top_;
    for (const CallFrame& f : L->frames_) {
      Mark(f.Fn);
      if (!f.Fn->IsG) limit = std::max(limit, f.LocalBase + f.Fn->Proto->NumUsedRegisters);
    }
    limit = std::min(limit, static_cast<int>(L->reg_.size()));
    for (int i = 0; i < limit; ++i) Mark(L->reg_[static_cast<size_t>(i)]);
    // Slots above the live window may hold stale references: clear them so nothing reads a
    // swept object.
    for (size_t i = static_cast<size_t>(limit); i < L->reg_.size(); ++i) {
      if (L->reg_[i].IsNil()) continue;
      L->reg_[i] = kNil;
    }
    for (Upvalue* uv = L->open_upvalues_; uv != nullptr; uv = uv->next_open) Mark(uv);
  }

  uint64_t epoch_;
  std::vector<GcObject*> gray_;
};

size_t ObjectBytes(GcObject* o) {
  switch (o->gc_type) {
    case LValueType::kString:
      return sizeof(LString) + static_cast<LString*>(o)->data.capacity();
    case LValueType::kTable:
      return static_cast<LTable*>(o)->ApproxBytes();
    case LValueType::kFunction:
      return sizeof(LFunction) + static_cast<LFunction*>(o)->Upvalues.size() * sizeof(void*);
    case LValueType::kThread: {
      auto* L = static_cast<LState*>(o);
      return sizeof(LState) + L->reg_.capacity() * sizeof(LValue) + L->frames_.MemoryBytes();
    }
    case LValueType::kUserData:
      return sizeof(LUserData);
    default:
      return sizeof(Upvalue);
  }
}

}  // namespace

void Global::Collect() {
  if (collecting) return;
  collecting = true;
  Marker m(++epoch);
  m.Mark(registry);
  m.Mark(globals);
  for (const LValue& v : builtin_mts) m.Mark(v);
  for (LString* s : events) m.Mark(s);
  m.Mark(main_thread);
  m.Mark(current_thread);
  for (LState* t = current_thread; t != nullptr; t = t->Parent) m.Mark(t);
  m.Drain();
  RebuildStrings();  // before the sweep clears the marks
  Sweep();
  collecting = false;
}

void Global::Sweep() {
  size_t live = 0;
  GcObject** link = &all;
  while (*link != nullptr) {
    GcObject* o = *link;
    if (o->gc_marked || o == main_thread) {
      o->gc_marked = false;
      live += ObjectBytes(o);
      link = &o->gc_next;
    } else {
      *link = o->gc_next;
      if (o->gc_type == LValueType::kString) {
        // The string table is rebuilt from marked strings after the sweep; unmark no one here.
      }
      delete o;
    }
  }
  bytes = live;
  threshold = stress ? live + 4096 : std::max(live * 2, kMinThreshold);
}

void LState::CollectDue() {
  G->Collect();
  if (G->memory_limit == 0 || G->bytes <= G->memory_limit) return;
  // Sticky under a budget, so that a pcall cannot swallow it and go on allocating.
  if (G->budget != nullptr) RaiseAbort(G->budget->Abort(base::Error(kErrMemoryLimit)));
  RaiseError(std::string(kErrMemoryLimit.text()));
}

bool LState::OverMemoryLimit() {
  G->bytes += TakeTableGrowth();
  if (G->memory_limit == 0 || G->bytes <= G->memory_limit) return false;
  G->Collect();
  return G->bytes > G->memory_limit;
}

void LState::CollectGarbage() { G->Collect(); }
size_t LState::MemoryInUse() const { return G->bytes; }
void LState::SetMemoryLimit(size_t bytes) { G->memory_limit = bytes; }

}  // namespace zuvi::luavm
