/*
 * Ties the provider to the concrete device class, returned as a KTRSPDevice.
 */
#include "plugin/provider.h"

#include "plugin/tarsel_q5.h"

KTRSPDevice* tarsel_q5Provider::create() const { return new tarsel_q5(); }
