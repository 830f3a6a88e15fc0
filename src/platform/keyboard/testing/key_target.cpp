#include "platform/keyboard/testing/key_target.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/testing/processes.h"

namespace parlavine::keyboard::testing {
namespace {

using namespace std::chrono_literals;

// "press space 65" → "press space".
std::string without_keycode(const std::string& line) {
  if (line.rfind("press ", 0) != 0 && line.rfind("release ", 0) != 0) return line;
  auto last = line.rfind(' ');
  return last == line.find(' ') ? line : line.substr(0, last);
}

}  // namespace

bool xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> all{"xdotool"};
  all.insert(all.end(), args.begin(), args.end());
  return parlavine::testing::run(all) == 0;
}

KeyTarget::KeyTarget(const std::filesystem::path& dir, const std::string& title)
    : log_(dir / ("key-target-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log")) {
  signal(SIGPIPE, SIG_IGN);  // a target that died must not end the test
  std::filesystem::create_directories(dir);
  std::ofstream(log_).close();
  std::string script = std::string(PARLAVINE_SOURCE_DIR) + "/src/platform/keyboard/testing/key_target.py";
  pid_ = parlavine::testing::spawn({"/usr/bin/python3", script, log_.string(), title}, &input_);
  ok_ = pid_ > 0 && wait_for("focus in", 10s);
}

KeyTarget::~KeyTarget() {
  if (pid_ <= 0) return;
  command("quit");
  if (input_ >= 0) close(input_);
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::vector<std::string> KeyTarget::lines() const {
  std::vector<std::string> out;
  std::ifstream in(log_);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line))
    if (n++ >= skip_) out.push_back(line);
  return out;
}

std::vector<std::string> KeyTarget::keys() const {
  std::vector<std::string> out;
  for (const auto& l : lines())
    if (l.rfind("press ", 0) == 0 || l.rfind("release ", 0) == 0) out.push_back(without_keycode(l));
  return out;
}

bool KeyTarget::wait_for(const std::string& line, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (const auto& l : lines())
      if (l == line || without_keycode(l) == line) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::optional<std::string> KeyTarget::text() {
  size_t before = lines().size();
  command("text");
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto all = lines();
    for (size_t i = before; i < all.size(); ++i)
      if (all[i].rfind("text ", 0) == 0) {
        auto parsed = nlohmann::json::parse(all[i].substr(5), nullptr, false);
        if (parsed.is_string()) return parsed.get<std::string>();
        return std::nullopt;
      }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void KeyTarget::clear() { command("clear"); }

void KeyTarget::reset_log() {
  std::ifstream in(log_);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) ++n;
  skip_ = n;
}

void KeyTarget::focus() { command("focus"); }
void KeyTarget::refocus() { command("refocus"); }

void KeyTarget::command(const std::string& line) {
  if (input_ < 0) return;
  std::string l = line + "\n";
  ssize_t n = write(input_, l.data(), l.size());
  (void)n;
}

}  // namespace parlavine::keyboard::testing
