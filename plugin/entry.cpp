/*
 * Gives the host a one-element list whose shared pointer owns the provider.
 */
#include "plugin/entry.h"

#include "plugin/provider.h"

extern "C" std::vector<std::shared_ptr<Provider>> get_providers() {
  std::vector<std::shared_ptr<Provider>> providers;
  providers.push_back(std::make_shared<tarsel_q5Provider>());
  return providers;
}
