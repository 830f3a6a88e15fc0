#include "models/model_hosts.h"

#include "base/settable.h"

namespace parlavine::models {
namespace {

Settable<ModelHosts> g_hosts(default_model_hosts);

}  // namespace

ModelHosts default_model_hosts() { return ModelHosts{PARLAVINE_MODEL_MIRROR_URL, PARLAVINE_MODEL_HUB_URL}; }

ModelHosts model_hosts() { return g_hosts.get(); }

void set_model_hosts(ModelHosts hosts) { g_hosts.set(std::move(hosts)); }

std::string hub_url(std::string_view path) { return model_hosts().hub + std::string(path); }

}  // namespace parlavine::models
