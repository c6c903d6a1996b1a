// The device records moved to the devices component; this header keeps the engine's includes.
#pragma once

#include "engine/devices/device_types.h"
