#include "app/desktop/internal/quickpanel/activation.h"

namespace zuvi::quickpanel {

PanelActivation CaptureActivation(Platform& platform) {
  PanelActivation record;
  base::Result<Target> target = platform.Capture();
  if (target && target->ID != 0) {
    record.target = *target;
  } else {
    record.error = target ? "target" : FailureCode(target.error());
  }
  return record;
}

}  // namespace zuvi::quickpanel
