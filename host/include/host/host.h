// Everything a device plug-in sees of the host framework.
#pragma once

#include "host/provider.h"
#include "host/spmodbus.h"
#include "host/ttime.h"
#include "host/vdevice.h"
