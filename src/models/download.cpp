#include "models/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/os_error.h"
#include "models/download_internal.h"
#include "models/model_hosts.h"
#include "models/status.h"
#include "platform/proc/proc.h"

namespace parlavine::models {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMarginBytes = 500'000'000;
constexpr std::size_t kDigestRead = 1'048'576;
constexpr int kMaxFailures = 3;  // the fourth failure in a row gives the source up

std::mutex g_download_mu;  // one transfer at a time in the process
std::mutex g_progress_mu;
std::optional<double> g_progress;

void set_progress(std::optional<double> p) {
  std::lock_guard<std::mutex> l(g_progress_mu);
  g_progress = p;
}

std::optional<std::uint64_t> file_size_of(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

std::string one_decimal_gb(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1e9);
  return buf;
}

long long whole_mb(std::uint64_t bytes) { return std::llround(static_cast<double>(bytes) / 1e6); }

}  // namespace

Result<std::string> file_sha256(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno, "open " + path.string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> buf(kDigestRead);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return os_error(err, "read " + path.string());
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

namespace {

// An open partial file; closes on destruction.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

struct AttemptResult {
  bool complete = false;
  bool restart_from_zero = false;  // a 416 to a range request: partial removed, retry at once uncounted
  bool disk_full = false;
  std::string error;
};

class Transfer {
 public:
  Transfer(shell::Shell& app, const fs::path& partial, std::string_view stage, const DownloadEnv& env,
           http::Client& client)
      : app_(app), partial_(partial), stage_(stage), env_(env), client_(client) {}

  AttemptResult attempt(const std::string& url) {
    std::uint64_t offset = file_size_of(partial_).value_or(0);
    http::Request req;
    req.url = url;
    if (offset > 0) req.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});

    FileHandle file;
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    auto last_report = env_.now();
    AttemptResult out;
    bool range_refused = false;

    http::StreamSink sink;
    sink.on_head = [&](const http::ResponseHead& head) -> Result<void> {
      if (head.status == 416 && offset > 0) {
        range_refused = true;
        return make_error("range refused");
      }
      if (head.status < 200 || head.status > 299)
        return make_error("the server answered " + std::to_string(head.status) + " " +
                          std::string(http::reason_phrase(head.status)));
      std::uint64_t start = head.status == 206 ? offset : 0;
      int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (head.status == 206 ? O_APPEND : O_TRUNC);
      file.fd = ::open(partial_.c_str(), flags, 0644);
      if (file.fd < 0) return os_error(errno, "open " + partial_.string());
      if (head.content_length) total = *head.content_length + start;
      received = start;
      last_report = env_.now();
      return {};
    };
    sink.on_body = [&](std::string_view piece) -> Result<void> {
      const char* p = piece.data();
      std::size_t left = piece.size();
      while (left > 0) {
        ssize_t n = ::write(file.fd, p, left);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == ENOSPC) out.disk_full = true;
          return os_error(errno, "write " + partial_.string());
        }
        p += n;
        left -= static_cast<std::size_t>(n);
      }
      received += piece.size();
      auto now = env_.now();
      if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_report).count() > 200) {
        last_report = now;
        report(received, total);
      }
      return {};
    };

    auto result = client_.stream(req, sink);
    if (range_refused) {
      std::error_code ec;
      fs::remove(partial_, ec);
      out.restart_from_zero = true;
      return out;
    }
    if (!result.ok()) {
      out.error = result.failure.text;
      return out;
    }
    if (total && received < *total) {
      out.error = "the connection closed at " + std::to_string(received) + " of " + std::to_string(*total) + " bytes";
      return out;
    }
    if (file.fd < 0) {  // a 2xx with no body at all: still make the (empty) partial file
      file.fd = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (file.fd < 0) {
        out.error = os_error_text(errno);
        return out;
      }
    }
    out.complete = true;
    return out;
  }

 private:
  void report(std::uint64_t received, std::optional<std::uint64_t> total) {
    std::optional<double> pct;
    std::string detail = std::to_string(whole_mb(received)) + " MB";
    if (total && *total > 0) {
      pct = static_cast<double>(received) / static_cast<double>(*total) * 100.0;
      detail += " / " + std::to_string(whole_mb(*total)) + " MB";
    }
    set_progress(pct);
    (void)emit_processing_status(app_, {stage_, detail, pct});
  }

  shell::Shell& app_;
  fs::path partial_;
  std::string stage_;
  const DownloadEnv& env_;
  http::Client& client_;
};

}  // namespace

std::string not_enough_space_text(std::uint64_t needed, std::uint64_t free) {
  return "Not enough free disk space: the AI model needs " + one_decimal_gb(needed) + " GB and this computer has " +
         one_decimal_gb(free) + " GB free." + std::string(14, ' ') +
         "Free up some space and open YAVO Parlavine again; it carries on by itself.";
}

fs::path partial_path(const fs::path& target) {
  fs::path p = target;
  p.replace_extension("download");
  return p;
}

std::optional<double> download_progress() {
  std::lock_guard<std::mutex> l(g_progress_mu);
  return g_progress;
}

DownloadEnv default_download_env() {
  DownloadEnv env;
  env.now = [] { return std::chrono::steady_clock::now(); };
  env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  env.free_space = [](const fs::path& target) -> std::optional<std::uint64_t> {
    auto r = proc::free_disk_space(target.parent_path());
    if (!r) return std::nullopt;
    return *r;
  };
  env.make_client = [](const http::ClientOptions& o) { return http::make_client(o); };
  env.mirror_base = model_hosts().mirror;
  return env;
}

Result<void> download_model(shell::Shell& app, const ModelFile& model, const fs::path& target, std::string_view stage) {
  return download_model_with(app, model, target, stage, default_download_env());
}

Result<void> download_model_with(shell::Shell& app, const ModelFile& model, const fs::path& target,
                                 std::string_view stage, const DownloadEnv& env) {
  // 1. A right-sized file in place is the model.
  if (auto size = file_size_of(target)) {
    if (*size == model.size_bytes) return {};
    log_line(model.file_name + ": " + std::to_string(*size) + " bytes instead of " + std::to_string(model.size_bytes) +
             ", downloading again");
    std::error_code ec;
    fs::remove(target, ec);
  }
  const fs::path partial = partial_path(target);

  // 2-3. Free space for what is still missing plus a margin.
  auto still_needed = [&] {
    auto have = file_size_of(partial);
    return have ? (*have >= model.size_bytes ? 0 : model.size_bytes - *have) : model.size_bytes;
  };
  if (auto free = env.free_space(target); free && *free < still_needed() + kMarginBytes)
    return make_error(not_enough_space_text(still_needed() + kMarginBytes, *free));

  // 4. Sources in order.
  const std::vector<std::string> sources = {env.mirror_base + "/models/" + model.file_name, model.url};
  std::string last_error;
  for (const auto& url : sources) {
    std::string source_error;
    bool placed = false;
    {
      std::lock_guard<std::mutex> lock(g_download_mu);
      if (file_size_of(target) == model.size_bytes) return {};  // another caller placed it meanwhile

      http::ClientOptions options;
      options.connect_timeout_ms = 30'000;
      options.idle_timeout_s = 180;
      options.follow_redirects = true;  // hub files live behind redirects; no secrets are sent
      auto client = env.make_client(options);
      if (!client) {
        source_error = client.error().text;
      } else {
        Transfer transfer(app, partial, stage, env, **client);
        int failures = 0;
        int restarts = 0;
        bool complete = false;
        for (;;) {
          std::uint64_t before = file_size_of(partial).value_or(0);
          AttemptResult a = transfer.attempt(url);
          if (a.restart_from_zero && ++restarts <= 3) continue;
          if (a.restart_from_zero) a.error = "the server answered 416 Range Not Satisfiable";
          if (a.complete) {
            complete = true;
            break;
          }
          log_line("download " + url + ": " + a.error);
          if (a.disk_full) {
            set_progress(std::nullopt);
            std::uint64_t free = env.free_space(target).value_or(0);
            return make_error(not_enough_space_text(still_needed() + kMarginBytes, free));
          }
          if (file_size_of(partial).value_or(0) > before) {
            failures = 0;
            continue;
          }
          if (++failures > kMaxFailures) {
            source_error = "Download failed: " + a.error + ". Check the internet connection and try again.";
            break;
          }
          env.sleep(std::chrono::seconds(3 * failures));
        }
        set_progress(std::nullopt);
        if (complete) {
          // Check before placing: a damaged file never becomes the model.
          auto digest = file_sha256(partial);
          if (!digest) return digest.take_error();
          if (*digest != model.sha256) {
            log_line(model.file_name + ": damaged download from " + url + " (SHA-256 " + *digest + ")");
            std::error_code ec;
            fs::remove(partial, ec);
            source_error = "the downloaded file was damaged";
          } else {
            std::error_code ec;
            fs::rename(partial, target, ec);
            if (ec)
              source_error = os_error_text(ec);
            else
              placed = true;
          }
        }
      }
    }
    if (placed) return {};
    last_error = source_error;
  }
  return make_error("Couldn't download the AI model " + model.file_name + ": " + last_error);
}

}  // namespace parlavine::models
