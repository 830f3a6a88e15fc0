#include "platform/http/testing/stub_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

extern char** environ;

namespace parlavine::http::testing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& why) {
  std::cerr << "stub server: " << why << std::endl;
  std::abort();
}

std::vector<char*> c_argv(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (auto& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

}  // namespace

bool run_program(const std::vector<std::string>& argv_in) {
  std::vector<std::string> args = argv_in;
  auto argv = c_argv(args);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

StubServer::StubServer(const fs::path& dir, bool tls) : dir_(dir), tls_(tls) {
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  std::ofstream(dir_ / "config.json") << R"({"routes":{}})";
  std::ofstream(dir_ / "log.jsonl").flush();
  if (tls) {
    std::string d = dir_.string();
    std::ofstream(dir_ / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    auto ok = run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj",
                           "/CN=parlavine test CA"}) &&
              run_program({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", d + "/srv.key", "-out", d + "/srv.csr", "-subj", "/CN=127.0.0.1"}) &&
              run_program({"openssl", "x509", "-req", "-in", d + "/srv.csr", "-CA", d + "/ca.pem", "-CAkey",
                           d + "/ca.key", "-CAcreateserial", "-out", d + "/srv.pem", "-days", "2", "-extfile",
                           d + "/ext.cnf"});
    if (!ok) die("openssl could not make the test certificates");
  }
  launch();
}

void StubServer::launch() {
  std::vector<std::string> args = {"/usr/bin/python3", PARLAVINE_SOURCE_DIR "/src/platform/http/testing/stub_server.py",
                                   "--config", (dir_ / "config.json").string(), "--log",
                                   (dir_ / "log.jsonl").string(), "--port", std::to_string(port_)};
  if (tls_) args.insert(args.end(), {"--cert", (dir_ / "srv.pem").string(), "--key", (dir_ / "srv.key").string()});
  int fds[2];
  if (pipe(fds) != 0) die("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  auto argv = c_argv(args);
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) die("can't start /usr/bin/python3");
  FILE* out = fdopen(fds[0], "r");
  char line[64] = {0};
  if (!out || !fgets(line, sizeof line, out) || std::sscanf(line, "PORT %d", &port_) != 1)
    die("the server did not report its port");
  fclose(out);
}

StubServer::~StubServer() { stop(); }

void StubServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

void StubServer::restart() {
  stop();
  launch();
}

std::string StubServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void StubServer::set_routes(const nlohmann::json& routes) {
  fs::path tmp = dir_ / "config.json.tmp";
  std::ofstream(tmp) << nlohmann::json{{"routes", routes}}.dump();
  fs::rename(tmp, dir_ / "config.json");
}

std::vector<nlohmann::json> StubServer::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_ / "log.jsonl");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

void StubServer::clear_requests() { std::ofstream(dir_ / "log.jsonl", std::ios::trunc).flush(); }

}  // namespace parlavine::http::testing
