// The provider through which the host makes tarsel_q5 devices.
#pragma once

#include "host/provider.h"

class tarsel_q5Provider : public KTRSPDeviceProvider {
 public:
  tarsel_q5Provider() {}
  ~tarsel_q5Provider() override {}
  // A new, independent device; the caller owns it.
  KTRSPDevice* create() const override;
};
