// The updater against real components: keys and signatures made by Debian's minisign, archives made by
// Debian's tar and Python's tarfile, the package served by the local HTTPS test server on 127.0.0.1, and the
// install swapped in a temporary prefix.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/testing/temp_files.h"
#include "platform/http/testing/stub_server.h"
#include "platform/updater/archive.h"
#include "platform/updater/install.h"
#include "platform/updater/minisign.h"
#include "platform/updater/updater.h"
#include "platform/updater/version.h"

namespace parlavine::updater {
namespace {

namespace fs = std::filesystem;
using http::testing::run_program;

using parlavine::testing::read_file;
using parlavine::testing::TempDir;

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string base64(const std::string& raw) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < raw.size(); i += 3) {
    unsigned v = (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8 | (unsigned char)raw[i + 2];
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == raw.size()) {
    unsigned v = (unsigned char)raw[i] << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == raw.size()) {
    unsigned v = (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8;
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// A minisign key pair made at test time (unencrypted secret key).
struct KeyPair {
  fs::path pub, sec;
  explicit KeyPair(const fs::path& dir) : pub(dir / "key.pub"), sec(dir / "key.sec") {
    fs::create_directories(dir);
    if (!run_program({"/usr/bin/minisign", "-G", "-p", pub.string(), "-s", sec.string(), "-W"}))
      ADD_FAILURE() << "minisign -G failed (is Debian's minisign installed?)";
  }
  // The .minisig text of `file`, prehashed unless `legacy`.
  std::string sign(const fs::path& file, bool legacy = false, const std::string& comment = "") const {
    std::vector<std::string> argv = {"/usr/bin/minisign", "-S", "-s", sec.string(), "-m", file.string()};
    if (legacy) argv.push_back("-l");
    if (!comment.empty()) argv.insert(argv.end(), {"-t", comment});
    if (!run_program(argv)) ADD_FAILURE() << "minisign -S failed";
    return read_file(file.string() + ".minisig");
  }
  std::string public_text() const { return read_file(pub); }
};

TEST(SemVer, ComparesByPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"0.2.4", "0.2.4", 0},          {"0.2.5", "0.2.4", 1},          {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},        {"v0.3.0", "0.2.4", 1},         {"0.2.4+build.7", "0.2.4", 0},
      {"1.0.0-alpha", "1.0.0", -1},   {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
  };
  for (const Case& c : cases) {
    auto a = parse_semver(c.a);
    auto b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = compare_semver(*a, *b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3+", " 1.2.3"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(Feed, ReadsTheTargetsPackage) {
  auto r = parse_feed(R"({"version":"v0.3.0","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"signature":"c2ln","url":"https://h/p.tar.gz"},
                 "windows-x86_64":{"signature":"x","url":"https://h/p.exe"}}})",
                      "linux-x86_64");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->version, "0.3.0");
  EXPECT_EQ(r->notes, "Fixes");
  EXPECT_EQ(r->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(r->url, "https://h/p.tar.gz");
  EXPECT_EQ(r->signature, "c2ln");

  struct Bad {
    const char* body;
    const char* text;
  } bad[] = {
      {"not json", "The update feed isn't a valid release record"},
      {R"({"version":"next","platforms":{}})", "The update feed has no valid version"},
      {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://h/p"}}})",
       "The update feed has no package for linux-x86_64"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"http://h/p","signature":"s"}}})",
       "The update feed's package address isn't an https address"},
  };
  for (const Bad& b : bad) {
    auto e = parse_feed(b.body, "linux-x86_64");
    ASSERT_FALSE(e) << b.body;
    EXPECT_EQ(e.error().text, b.text);
  }
}

TEST(Minisign, VerifiesBothFormsAndRefusesTamperedOrForeign) {
  TempDir tmp{"parlavine-updater"};
  KeyPair keys(tmp.path / "k1");
  KeyPair other(tmp.path / "k2");
  fs::path file = tmp.path / "package.bin";
  write_text(file, std::string(200000, 'p') + "end");
  const std::string data = read_file(file);

  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    std::string sig = keys.sign(file, legacy, "timestamp:1 file:package.bin");
    EXPECT_TRUE(verify_minisign(data, sig, keys.public_text()));
    auto whole = verify_minisign_file(file, sig, keys.public_text());
    EXPECT_TRUE(whole) << whole.error().text;

    std::string tampered = data;
    tampered[100] = 'q';
    auto t = verify_minisign(tampered, sig, keys.public_text());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text, "The update's signature doesn't match: the download may have been altered");

    auto w = verify_minisign(data, sig, other.public_text());
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "The update was signed with a key this program doesn't trust");

    std::string comment_changed = sig;
    comment_changed.replace(comment_changed.find("timestamp:1"), 11, "timestamp:2");
    auto c = verify_minisign(data, comment_changed, keys.public_text());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text, "The update's signature has an altered trusted comment");
  }
  auto none = verify_minisign(data, "", keys.public_text());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "The update isn't signed");
  EXPECT_FALSE(verify_minisign(data, "untrusted comment: x\nnot base64!\n", keys.public_text()));
}

// Writes a .tar.gz with Python's tarfile: entries as (name, kind, payload) where kind is "file", "dir",
// "sym", "hard", "fifo" or "huge" (a header claiming 3 GiB, no data) and payload is the content or the link
// target.
fs::path python_tar(const fs::path& dir, const std::string& name,
                    const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
  fs::path out = dir / name;
  std::string script = "import io,sys,tarfile\nt=tarfile.open(sys.argv[1],'w:gz')\n";
  for (const auto& [path, kind, payload] : entries) {
    script += "i=tarfile.TarInfo(" + nlohmann::json(path).dump() + ")\n";
    if (kind == "file") {
      script += "d=" + nlohmann::json(payload).dump() + ".encode()\ni.size=len(d)\ni.mode=0o755\n";
      script += "t.addfile(i,io.BytesIO(d))\n";
      continue;
    }
    if (kind == "dir") script += "i.type=tarfile.DIRTYPE\n";
    if (kind == "sym") script += "i.type=tarfile.SYMTYPE\ni.linkname=" + nlohmann::json(payload).dump() + "\n";
    if (kind == "hard") script += "i.type=tarfile.LNKTYPE\ni.linkname=" + nlohmann::json(payload).dump() + "\n";
    if (kind == "fifo") script += "i.type=tarfile.FIFOTYPE\n";
    if (kind == "huge") script += "i.size=3<<30\n";
    script += "t.addfile(i)\n";
  }
  script += "t.close()\n";
  EXPECT_TRUE(run_program({"/usr/bin/python3", "-c", script, out.string()}));
  return out;
}

TEST(Archive, UnpacksFilesFoldersAndInsideLinks) {
  TempDir tmp{"parlavine-updater"};
  fs::path src = tmp.path / "src";
  write_text(src / "bin" / "parlavine", "#!/bin/sh\necho new\n");
  ::chmod((src / "bin" / "parlavine").c_str(), 0755);
  write_text(src / "lib" / "libllama.so.1", "lib");
  fs::create_symlink("libllama.so.1", src / "lib" / "libllama.so");
  std::string deep(120, 'd');  // beyond the 100-byte name field
  write_text(src / "share" / deep / "file.txt", "deep");
  fs::path archive = tmp.path / "pkg.tar.gz";
  ASSERT_TRUE(run_program({"/usr/bin/tar", "-czf", archive.string(), "-C", src.string(), "."}));

  fs::path into = tmp.path / "out";
  auto r = unpack_tar_gz(archive, into);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(read_file(into / "bin" / "parlavine"), "#!/bin/sh\necho new\n");
  EXPECT_TRUE(fs::status(into / "bin" / "parlavine").permissions() == (fs::perms::owner_all | fs::perms::group_read |
                                                                        fs::perms::group_exec | fs::perms::others_read |
                                                                        fs::perms::others_exec));
  EXPECT_EQ(fs::read_symlink(into / "lib" / "libllama.so"), "libllama.so.1");
  EXPECT_EQ(read_file(into / "share" / deep / "file.txt"), "deep");
  EXPECT_TRUE(check_new_install(into, "parlavine"));
  EXPECT_FALSE(check_new_install(into, "other"));
}

TEST(Archive, RefusesEntriesThatEscape) {
  TempDir tmp{"parlavine-updater"};
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, std::string, std::string>> entries;
  } cases[] = {
      {"absolute", {{"bin/ok", "file", "x"}, {"/tmp/evil", "file", "x"}}},
      {"dotdot", {{"bin/../../evil", "file", "x"}}},
      {"symlink absolute", {{"lib/etc", "sym", "/etc"}}},
      {"symlink climbs out", {{"lib/up", "sym", "../../outside"}}},
      {"write below a symlink", {{"lib", "sym", "."}, {"lib/x", "file", "x"}}},
      {"hard link out", {{"bin/h", "hard", "../outside"}}},
      {"fifo", {{"bin/pipe", "fifo", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path archive = python_tar(tmp.path, std::string(c.name) + ".tar.gz", c.entries);
    auto listed = list_tar_gz(archive);
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().text.starts_with("The update package is unsafe: ")) << listed.error().text;
    fs::path into = tmp.path / (std::string(c.name) + "-out");
    EXPECT_FALSE(unpack_tar_gz(archive, into));
    EXPECT_TRUE(fs::is_empty(into)) << "nothing is written before the whole archive is checked";
  }
  EXPECT_FALSE(fs::exists("/tmp/evil"));
  EXPECT_FALSE(fs::exists(tmp.path / "outside"));

  // Not an archive, cut off inside an entry, an entry beyond the 2 GiB cap.
  write_text(tmp.path / "junk.tar.gz", "not an archive");
  fs::path whole = python_tar(tmp.path, "whole.tar.gz", {{"bin/big", "file", std::string(60000, 'x')}});
  std::string bytes = read_file(whole);
  write_text(tmp.path / "cut.tar.gz", bytes.substr(0, bytes.size() / 2));
  python_tar(tmp.path, "huge.tar.gz", {{"bin/huge", "huge", ""}});
  for (const char* name : {"junk.tar.gz", "cut.tar.gz", "huge.tar.gz"}) {
    SCOPED_TRACE(name);
    auto damaged = list_tar_gz(tmp.path / name);
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().text.starts_with("The update package is damaged: ")) << damaged.error().text;
  }
}

// A local HTTPS feed, a signed package of a new install and an old install in a temporary prefix.
class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<http::testing::StubServer>(tmp_.path / "server", true);
    prefix_ = tmp_.path / "prefix";
    install_ = prefix_ / "parlavine";
    write_text(install_ / "bin" / "parlavine", "old program");
    ::chmod((install_ / "bin" / "parlavine").c_str(), 0755);
    write_text(install_ / "lib" / "old-only.so", "old");

    fs::path src = tmp_.path / "new";
    write_text(src / "bin" / "parlavine", "new program");
    ::chmod((src / "bin" / "parlavine").c_str(), 0755);
    write_text(src / "lib" / "libnew.so", std::string(300000, 'n'));
    package_ = tmp_.path / "pkg" / "parlavine-0.3.0.tar.gz";
    fs::create_directories(package_.parent_path());
    ASSERT_TRUE(run_program({"/usr/bin/tar", "-czf", package_.string(), "-C", src.string(), "."}));
    signature_ = keys_.sign(package_);

    settings_.endpoints = {server_->base_url() + "/updates/latest.json"};
    settings_.public_key = base64(keys_.public_text());
    settings_.current_version = "0.2.4";
    settings_.target = "linux-x86_64";
    settings_.install_dir = install_;
    settings_.http.ca_file = server_->ca_file();
  }

  void serve(const std::string& version, const std::string& signature_text, const fs::path& file) {
    nlohmann::json feed = {{"version", version},
                           {"notes", "New things"},
                           {"pub_date", "2026-12-01T10:00:00Z"},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"signature", base64(signature_text)},
                               {"url", server_->base_url() + "/download/pkg.tar.gz"}}}}}};
    server_->set_routes({{"/updates/latest.json", {{{"body", feed.dump()}}}},
                         {"/download/pkg.tar.gz", {{{"file", file.string()}}}}});
  }

  std::size_t downloads() const {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) n += r["path"] == "/download/pkg.tar.gz";
    return n;
  }

  // Only the install folder is left in the prefix (no staging folder, no old copy).
  void expect_prefix_clean() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(prefix_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"parlavine"});
  }

  TempDir tmp_{"parlavine-updater"};
  KeyPair keys_{tmp_.path / "keys"};
  std::unique_ptr<http::testing::StubServer> server_;
  fs::path prefix_, install_, package_;
  std::string signature_;
  UpdaterSettings settings_;
};

TEST_F(UpdateInstall, FindsDownloadsVerifiesAndSwaps) {
  serve("0.3.0", signature_, package_);
  auto found = check_for_update(settings_);
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_TRUE(found->has_value());
  const Release& release = **found;
  EXPECT_EQ(release_json(release, "0.2.4"),
            nlohmann::json({{"version", "0.3.0"}, {"currentVersion", "0.2.4"}, {"notes", "New things"},
                            {"date", "2026-12-01T10:00:00Z"}}));

  std::vector<nlohmann::json> events;
  auto installed = download_and_install(settings_, release, [&](const ProgressEvent& e) {
    events.push_back(progress_json(e));
  });
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(*installed, install_ / "bin" / "parlavine");
  EXPECT_EQ(read_file(install_ / "bin" / "parlavine"), "new program");
  EXPECT_FALSE(fs::exists(install_ / "lib" / "old-only.so"));
  expect_prefix_clean();

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), nlohmann::json::parse(R"({"event":"Started","data":{"contentLength":)" +
                                                  std::to_string(fs::file_size(package_)) + "}}"));
  EXPECT_EQ(events.back(), nlohmann::json({{"event", "Finished"}}));
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, fs::file_size(package_));
}

TEST_F(UpdateInstall, NoUpdateWhenTheFeedIsNotNewer) {
  for (const char* v : {"0.2.4", "0.2.3", "0.2.4-rc.1"}) {
    serve(v, signature_, package_);
    auto found = check_for_update(settings_);
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_FALSE(found->has_value()) << v;
  }
  server_->set_routes({{"/updates/latest.json", {{{"status", 500}}}}});
  auto failed = check_for_update(settings_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Couldn't check for updates: the server answered HTTP 500 (Internal Server Error)");
}

TEST_F(UpdateInstall, RefusesTamperedUnsignedAndForeignPackagesAndReplacesNothing) {
  fs::path tampered = tmp_.path / "pkg" / "tampered.tar.gz";
  std::string bytes = read_file(package_);
  bytes[bytes.size() / 2] ^= 0x5a;
  write_text(tampered, bytes);
  KeyPair stranger(tmp_.path / "stranger");
  struct Case {
    const char* name;
    std::string signature;
    fs::path file;
    const char* text;
  } cases[] = {
      {"tampered", signature_, tampered,
       "The update's signature doesn't match: the download may have been altered, so it wasn't installed"},
      {"foreign key", stranger.sign(package_), package_,
       "The update was signed with a key this program doesn't trust, so it wasn't installed"},
      {"unsigned", "", package_, "The update isn't signed, so it wasn't installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("0.3.0", c.signature, c.file);
    auto found = check_for_update(settings_);
    ASSERT_TRUE(found && found->has_value());
    auto r = download_and_install(settings_, **found, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_EQ(read_file(install_ / "bin" / "parlavine"), "old program");
    EXPECT_TRUE(fs::exists(install_ / "lib" / "old-only.so"));
    expect_prefix_clean();
  }
}

TEST_F(UpdateInstall, RefusesWhileBusyAndAPackageWithoutTheProgram) {
  serve("0.3.0", signature_, package_);
  auto found = check_for_update(settings_);
  ASSERT_TRUE(found && found->has_value());
  const std::string reason = kBusyProcessingText;
  UpdaterSettings busy = settings_;
  busy.busy_reason = [&] { return std::optional<std::string>(reason); };
  auto r = download_and_install(busy, **found, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, reason);
  EXPECT_EQ(downloads(), 0u);

  fs::path src = tmp_.path / "empty";
  write_text(src / "README", "no program here");
  fs::path bare = tmp_.path / "pkg" / "bare.tar.gz";
  ASSERT_TRUE(run_program({"/usr/bin/tar", "-czf", bare.string(), "-C", src.string(), "."}));
  serve("0.3.0", keys_.sign(bare), bare);
  found = check_for_update(settings_);
  ASSERT_TRUE(found && found->has_value());
  r = download_and_install(settings_, **found, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "The update package doesn't hold the program (bin/parlavine)");
  EXPECT_EQ(read_file(install_ / "bin" / "parlavine"), "old program");
  expect_prefix_clean();
}

TEST(Swap, FallbackRenamesPutTheOldBackOnFailure) {
  TempDir tmp{"parlavine-updater"};
  fs::path install = tmp.path / "app", fresh = tmp.path / "new", old = tmp.path / "old";
  write_text(install / "v", "old");
  // No new folder: the swap fails and the install stays.
  auto r = swap_in(fresh, install, old);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(install / "v"), "old");
  write_text(fresh / "v", "new");
  ASSERT_TRUE(swap_in(fresh, install, old));
  EXPECT_EQ(read_file(install / "v"), "new");
  EXPECT_EQ(read_file(old / "v"), "old");
}

}  // namespace
}  // namespace parlavine::updater
