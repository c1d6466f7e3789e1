// The plug-in library the runner loads.
#pragma once

#include <string>

#include "plugin/entry.h"

namespace runner {

// The loaded plug-in, open while the object lives; it must outlive every
// object the plug-in made. The constructor throws StartError when the
// library cannot be loaded or has no get_providers.
class Library {
 public:
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  GetProvidersFn get_providers() const { return get_providers_; }

 private:
  void* handle_ = nullptr;
  GetProvidersFn get_providers_ = nullptr;
};

}  // namespace runner
