// Routes the requests a connection receives to one handler per method; a method nobody
// registered is answered unsupported. The host side of a plugin connection adds the methods of
// each capability it serves.
//
// Thread safety: Add only before the connection starts; Handle from any thread afterwards.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "plugin/rpc/conn.h"
#include "plugin/rpc/error.h"

namespace zuvi::plugin::rpc {

class Router {
 public:
  void Add(std::string_view method, Handler handler) {
    handlers_[std::string(method)] = std::move(handler);
  }
  Reply Handle(const base::Context& ctx, const Call& call) const {
    auto it = handlers_.find(call.method);
    if (it == handlers_.end()) return base::Err(MakeError(kCodeUnsupported));
    return it->second(ctx, call);
  }
  // A Handler for Options::handler; the router must outlive the connection.
  Handler AsHandler() const {
    return [this](const base::Context& ctx, const Call& call) { return Handle(ctx, call); };
  }

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace zuvi::plugin::rpc
