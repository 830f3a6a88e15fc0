#include "platform/updater/updater.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/os_error.h"
#include "platform/updater/archive.h"
#include "platform/updater/install.h"
#include "platform/updater/minisign.h"

namespace parlavine::updater {
namespace {

namespace fs = std::filesystem;

std::string http_status_text(long status) {
  return "the server answered HTTP " + std::to_string(status) + " (" + std::string(http::reason_phrase(status)) + ")";
}

Result<Release> fetch_feed(const UpdaterSettings& s, const std::string& url) {
  PV_TRY(auto client, http::make_client(s.http));
  http::Request req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  auto out = client->send(req);
  if (!out.ok()) return make_error("Couldn't check for updates: " + out.failure.text, url);
  if (out.value->head.status != 200) return make_error("Couldn't check for updates: " + http_status_text(out.value->head.status), url);
  auto release = parse_feed(out.value->body, s.target);
  if (!release) return make_error("Couldn't check for updates: " + release.error().text, release.error().detail);
  return release;
}

Result<void> ensure_idle(const UpdaterSettings& s) {
  if (!s.busy_reason) return {};
  if (auto reason = s.busy_reason()) return make_error(*reason);
  return {};
}

Result<void> download(const UpdaterSettings& s, const std::string& url, const fs::path& to,
                      const ProgressFn& progress) {
  PV_TRY(auto client, http::make_client(s.http));
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return make_error("Couldn't download the update: " + os_error_text(errno), to.string());
  std::uint64_t received = 0;
  http::StreamSink sink;
  sink.on_head = [&](const http::ResponseHead& head) -> Result<void> {
    if (head.status != 200) return make_error(http_status_text(head.status));
    if (head.content_length && *head.content_length > s.max_package_bytes)
      return make_error("the package is larger than " + std::to_string(s.max_package_bytes >> 20) + " MiB");
    if (progress) progress({ProgressEvent::Kind::Started, head.content_length, 0});
    return {};
  };
  sink.on_body = [&](std::string_view piece) -> Result<void> {
    received += piece.size();
    if (received > s.max_package_bytes)
      return make_error("the package is larger than " + std::to_string(s.max_package_bytes >> 20) + " MiB");
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) return make_error("writing it failed: " + os_error_text(errno));
    if (progress) progress({ProgressEvent::Kind::Progress, std::nullopt, piece.size()});
    return {};
  };
  http::Request req;
  req.url = url;
  auto r = client->stream(req, sink);
  out.close();
  if (!r.ok()) return make_error("Couldn't download the update: " + r.failure.text, url);
  if (!out) return make_error("Couldn't download the update: writing it failed", to.string());
  if (progress) progress({ProgressEvent::Kind::Finished, std::nullopt, 0});
  return {};
}

}  // namespace

http::ClientOptions default_http_options() {
  http::ClientOptions o;
  o.connect_timeout_ms = 30'000;
  o.idle_timeout_s = 60;
  o.follow_redirects = true;
  return o;
}

Result<std::optional<Release>> check_for_update(const UpdaterSettings& s) {
  if (s.endpoints.empty()) return make_error("Couldn't check for updates: no update feed is set for this build");
  auto current = parse_semver(s.current_version);
  if (!current) return make_error("Couldn't check for updates: the program's version isn't valid", s.current_version);
  std::optional<Error> last;
  for (const std::string& url : s.endpoints) {
    auto release = fetch_feed(s, url);
    if (!release) {
      log_line("updater: " + release.error().text + " (" + release.error().detail + ")");
      last = release.take_error();
      continue;
    }
    if (compare_semver(release->semver, *current) <= 0) return std::optional<Release>();
    return std::optional<Release>(std::move(release).value());
  }
  return std::move(*last);
}

Result<fs::path> download_and_install(const UpdaterSettings& s, const Release& release, const ProgressFn& progress) {
  PV_TRY_VOID(ensure_idle(s));
  if (release.signature.find_first_not_of(" \t\r\n") == std::string::npos)
    return make_error("The update isn't signed, so it wasn't installed");
  fs::path install_dir = s.install_dir;
  if (install_dir.empty()) {
    PV_TRY(fs::path found, running_install_dir());
    install_dir = found;
  }
  PV_TRY(StagingDir stage, StagingDir::create(install_dir));
  const fs::path package = stage.path() / "package.tar.gz";
  PV_TRY_VOID(download(s, release.url, package, progress));

  auto sig_text = decode_base64(release.signature);
  if (!sig_text) return make_error("The update's signature isn't readable, so it wasn't installed");
  auto key_text = decode_base64(s.public_key);
  if (!key_text) return make_error("The program's update key isn't readable, so the update wasn't installed");
  if (auto v = verify_minisign_file(package, *sig_text, *key_text); !v)
    return make_error(v.error().text + ", so it wasn't installed", v.error().detail);

  const fs::path fresh = stage.path() / "new";
  PV_TRY_VOID(unpack_tar_gz(package, fresh));
  PV_TRY_VOID(check_new_install(fresh, s.executable));
  PV_TRY_VOID(ensure_idle(s));
  PV_TRY_VOID(swap_in(fresh, install_dir, stage.path() / "old"));
  log_line("updater: installed version " + release.version + " into " + install_dir.string());
  return install_dir / "bin" / s.executable;
}

nlohmann::json release_json(const Release& release, const std::string& current_version) {
  return {{"version", release.version},
          {"currentVersion", current_version},
          {"notes", release.notes},
          {"date", release.pub_date.empty() ? nlohmann::json() : nlohmann::json(release.pub_date)}};
}

nlohmann::json progress_json(const ProgressEvent& e) {
  switch (e.kind) {
    case ProgressEvent::Kind::Started:
      return {{"event", "Started"},
              {"data", {{"contentLength", e.content_length ? nlohmann::json(*e.content_length) : nlohmann::json()}}}};
    case ProgressEvent::Kind::Progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
    case ProgressEvent::Kind::Finished:
      return {{"event", "Finished"}};
  }
  return nullptr;
}

}  // namespace parlavine::updater
