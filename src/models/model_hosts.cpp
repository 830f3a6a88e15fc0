#include "models/model_hosts.h"

#include <mutex>
#include <optional>

namespace parlavine::models {
namespace {

std::mutex g_mu;
std::optional<ModelHosts> g_current;

}  // namespace

ModelHosts default_model_hosts() { return ModelHosts{PARLAVINE_MODEL_MIRROR_URL, PARLAVINE_MODEL_HUB_URL}; }

ModelHosts model_hosts() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_current ? *g_current : default_model_hosts();
}

void set_model_hosts(ModelHosts hosts) {
  std::lock_guard<std::mutex> l(g_mu);
  g_current = std::move(hosts);
}

std::string hub_url(std::string_view path) { return model_hosts().hub + std::string(path); }

}  // namespace parlavine::models
