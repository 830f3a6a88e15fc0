#include "engines/engine_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace parlavine::engines_test {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return fs::path(PARLAVINE_FIXTURES_DIR) / name; }

fs::path real_fixture(const std::string& name) { return fs::path(PARLAVINE_FIXTURES_DIR) / "real" / name; }

fs::path whisper_cli() { return fs::path(PARLAVINE_BIN_DIR) / "whisper-engine" / "whisper-cli"; }

static std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

nlohmann::json read_json(const fs::path& path) { return nlohmann::json::parse(read_file(path)); }

static uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

static uint16_t le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s.at(at)) | (static_cast<unsigned char>(s.at(at + 1)) << 8));
}

std::vector<float> read_wav_mono16(const fs::path& path, int& sample_rate) {
  const std::string data = read_file(path);
  if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error(path.string() + " is not a WAV file");
  bool have_format = false;
  for (size_t at = 12; at + 8 <= data.size();) {
    const std::string id = data.substr(at, 4);
    const size_t size = le32(data, at + 4);
    const size_t body = at + 8;
    if (body + size > data.size()) throw std::runtime_error(path.string() + ": truncated chunk " + id);
    if (id == "fmt ") {
      if (le16(data, body) != 1 || le16(data, body + 2) != 1 || le16(data, body + 14) != 16)
        throw std::runtime_error(path.string() + " is not mono 16-bit PCM");
      sample_rate = static_cast<int>(le32(data, body + 4));
      have_format = true;
    } else if (id == "data") {
      if (!have_format) throw std::runtime_error(path.string() + ": data before fmt");
      std::vector<float> samples(size / 2);
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(le16(data, body + 2 * i)) / 32768.0f;
      return samples;
    }
    at = body + size + (size & 1);
  }
  throw std::runtime_error(path.string() + " has no data chunk");
}

std::vector<SpokenSegment> read_sidecar(const fs::path& wav) {
  fs::path sidecar = wav;
  sidecar.replace_extension(".json");
  const nlohmann::json doc = read_json(sidecar);
  std::vector<SpokenSegment> segments;
  for (const auto& s : doc.at("segments"))
    segments.push_back({s.at("text").get<std::string>(), s.at("start_s").get<double>(), s.at("end_s").get<double>()});
  return segments;
}

ProcessResult run_process(const std::vector<std::string>& argv) {
  TempDir dir;
  const fs::path log = dir.path / "output.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  }
  ProcessResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.output = read_file(log);
  return result;
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace parlavine::engines_test
