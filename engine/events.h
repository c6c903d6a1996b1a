// Events and subscriptions moved to the settings component; this header keeps the engine's
// includes.
#pragma once

#include "engine/settings/events.h"
