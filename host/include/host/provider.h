// Plug-in discovery: the host asks a plug-in for its providers, and a
// provider makes devices.
#pragma once

class KTRSPDevice;

class Provider {
 public:
  Provider() {}
  virtual ~Provider() {}
};

class KTRSPDeviceProvider : public Provider {
 public:
  KTRSPDeviceProvider() {}
  ~KTRSPDeviceProvider() override {}
  // Makes a new device. The caller owns it and deletes it through its
  // virtual destructor.
  virtual KTRSPDevice* create() const = 0;
};
