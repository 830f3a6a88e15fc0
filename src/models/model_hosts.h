// Where model files come from: the maker's model mirror and the public model hub. Defaults are build
// settings (CMake cache variables); tests point them at local servers with set_model_hosts().
//
// Threads: any thread; set_model_hosts() before the work that should see it.
#pragma once

#include <string>
#include <string_view>

namespace parlavine::models {

struct ModelHosts {
  std::string mirror;  // serves /models/<file_name>
  std::string hub;     // serves the models' hub paths
};

// The build's defaults.
ModelHosts default_model_hosts();
// The addresses in use (the defaults unless set).
ModelHosts model_hosts();
void set_model_hosts(ModelHosts hosts);

// The hub address of `path` ("/unsloth/...").
std::string hub_url(std::string_view path);

}  // namespace parlavine::models
