#include "dictation/env.h"

#include <utility>

namespace parlavine::dictation {
namespace {

DictationEnv& slot() {
  static DictationEnv env;
  return env;
}

}  // namespace

void install_dictation_env(DictationEnv env) { slot() = std::move(env); }

const DictationEnv& dictation_env() { return slot(); }

}  // namespace parlavine::dictation
