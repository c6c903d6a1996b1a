#include "engine/devices/directions.h"

#include "base/text.h"

namespace zuvi::engine {

bool ValidDirection(std::string_view d) {
  return d == kDirectionDisabled || d == kDirectionSendOnly || d == kDirectionReceiveOnly ||
         d == kDirectionBidirectional;
}

bool AllowsSend(std::string_view d) {
  return d == kDirectionSendOnly || d == kDirectionBidirectional;
}

bool AllowsReceive(std::string_view d) {
  return d == kDirectionReceiveOnly || d == kDirectionBidirectional;
}

bool ValidPolicy(const BindingSyncPolicy& p) {
  return ValidDirection(p.text) && ValidDirection(p.images) && ValidDirection(p.files);
}

BindingSyncPolicy NormalizedPolicy(BindingSyncPolicy p) {
  for (std::string* d : {&p.text, &p.images, &p.files}) {
    if (d->empty()) *d = kDirectionBidirectional;
  }
  return p;
}

namespace {

BackendSyncPolicy Narrow(const BackendSyncPolicy& backend, const BindingSyncPolicy& binding,
                         bool (*allows)(std::string_view)) {
  const BindingSyncPolicy b = NormalizedPolicy(binding);
  BackendSyncPolicy out = backend;
  out.text = backend.text && allows(b.text);
  out.images = backend.images && allows(b.images);
  out.files = backend.files && allows(b.files);
  return out;
}

}  // namespace

BackendSyncPolicy ApplyBindingSendPolicy(const BackendSyncPolicy& backend,
                                         const BindingSyncPolicy& binding) {
  return Narrow(backend, binding, AllowsSend);
}

BackendSyncPolicy ApplyBindingReceivePolicy(const BackendSyncPolicy& backend,
                                            const BindingSyncPolicy& binding) {
  return Narrow(backend, binding, AllowsReceive);
}

bool ValidDeviceName(std::string_view name) {
  return name.size() <= 64 && base::ValidUTF8(name) &&
         base::TrimSpace(name).size() == name.size() && !base::ContainsControl(name);
}

std::string NormFingerprint(std::string_view fingerprint) {
  std::string out;
  for (char ch : base::TrimSpace(fingerprint)) {
    if (ch == ' ') continue;
    out.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
  }
  return out;
}

}  // namespace zuvi::engine
