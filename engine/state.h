// The lifecycle words and the state snapshot moved to the settings component; this header keeps the
// engine's includes.
#pragma once

#include "engine/settings/state.h"
