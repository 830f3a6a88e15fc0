// Credential entries against the real Secret Service (gnome-keyring of scripts/test-env.sh).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/credentials.h"

namespace parlavine {
namespace {

constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

GVariant* call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, iface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  if (err) {
    ADD_FAILURE() << method << ": " << err->message;
    g_error_free(err);
  }
  return r;
}

bool login_locked(GDBusConnection* bus) {
  GVariant* r = call(bus, kLogin, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
  if (!r) return false;
  GVariant* inner = nullptr;
  g_variant_get(r, "(v)", &inner);
  bool locked = g_variant_get_boolean(inner);
  g_variant_unref(inner);
  g_variant_unref(r);
  return locked;
}

void lock_login(GDBusConnection* bus) {
  const gchar* paths[] = {kLogin, nullptr};
  GVariant* r = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                     g_variant_new("(^ao)", paths));
  if (r) g_variant_unref(r);
}

// gnome-keyring's own unlock with the test password, over a plain session on this connection.
void unlock_login(GDBusConnection* bus, const char* password) {
  GVariant* s = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                     g_variant_new("(sv)", "plain", g_variant_new_string("")));
  ASSERT_NE(s, nullptr);
  GVariant* out = nullptr;
  const gchar* session = nullptr;
  g_variant_get(s, "(v&o)", &out, &session);
  GVariant* secret = g_variant_new("(o@ay@ays)", session,
                                   g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                   g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, strlen(password), 1),
                                   "text/plain");
  GVariant* r = call(bus, "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                     "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLogin, secret));
  if (r) g_variant_unref(r);
  g_variant_unref(out);
  g_variant_unref(s);
}

class KeyringCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-env.sh";
    set_credential_keyring(nullptr);  // the system keyring
    GError* err = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    ASSERT_NE(bus_, nullptr) << (err ? err->message : "");
    ASSERT_FALSE(login_locked(bus_)) << "the test keyring must start unlocked";
  }
  void TearDown() override {
    if (bus_) g_object_unref(bus_);
  }
  static CredentialEntry entry(const std::string& target) { return credential_entry(target).value(); }
  GDBusConnection* bus_ = nullptr;
};

TEST_F(KeyringCredentials, StoreReadOverwriteDelete) {
  auto e = entry("byok-test-" + std::to_string(::getpid()));
  EXPECT_TRUE(read_secret_text(e).error().absent());
  ASSERT_TRUE(write_secret_text(e, "sk-first \u00E9\U0001F600").ok());
  EXPECT_EQ(read_secret_text(e).value(), "sk-first \u00E9\U0001F600");
  ASSERT_TRUE(write_secret_text(e, "sk-second").ok());
  EXPECT_EQ(read_secret_text(e).value(), "sk-second");
  ASSERT_TRUE(write_secret_text(e, "").ok());
  EXPECT_EQ(read_secret_text(e).value(), "");

  // One item per target, with the schema, attributes and label the keyring's other tools see.
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attrs, g_strdup("service"), g_strdup("com.parlavine.app"));
  g_hash_table_insert(attrs, g_strdup("target"), g_strdup(e.target.c_str()));
  GError* err = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &err);
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(g_list_length(items), 1u);
  auto* item = static_cast<SecretItem*>(items->data);
  gchar* label = secret_item_get_label(item);
  EXPECT_EQ(std::string(label), "YAVO Parlavine: " + e.target);
  gchar* schema = secret_item_get_schema_name(item);
  EXPECT_STREQ(schema, "com.parlavine.app.Credential");
  g_free(label);
  g_free(schema);
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);

  ASSERT_TRUE(remove_secret(e).ok());
  EXPECT_TRUE(read_secret_text(e).error().absent());
  EXPECT_TRUE(remove_secret(e).error().absent());
}

TEST_F(KeyringCredentials, BinaryPieces) {
  std::string base = "calendar-test-" + std::to_string(::getpid());
  std::vector<std::vector<std::uint8_t>> pieces;
  for (int p = 0; p < 3; ++p) {
    std::vector<std::uint8_t> piece(p == 2 ? 17 : 2400);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>((i * 7 + p) & 0xFF);
    pieces.push_back(piece);
    ASSERT_TRUE(write_secret_bytes(entry(base + "-" + std::to_string(p)), piece).ok());
  }
  ASSERT_TRUE(write_secret_text(entry(base), "3").ok());
  EXPECT_EQ(read_secret_text(entry(base)).value(), "3");
  for (int p = 0; p < 3; ++p) EXPECT_EQ(read_secret_bytes(entry(base + "-" + std::to_string(p))).value(), pieces[p]);
  // Bytes with a NUL and invalid UTF-8 survive unchanged and read as bad text.
  auto raw = entry(base + "-raw");
  ASSERT_TRUE(write_secret_bytes(raw, {0x00, 0xFF, 0x41}).ok());
  EXPECT_EQ(read_secret_bytes(raw).value(), (std::vector<std::uint8_t>{0x00, 0xFF, 0x41}));
  EXPECT_EQ(read_secret_text(raw).error().text, "Password data is not valid UTF-8");
  for (int p = 0; p < 3; ++p) EXPECT_TRUE(remove_secret(entry(base + "-" + std::to_string(p))).ok());
  EXPECT_TRUE(remove_secret(entry(base)).ok());
  EXPECT_TRUE(remove_secret(raw).ok());
}

TEST_F(KeyringCredentials, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> good(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &good] {
      auto e = credential_entry("thread-test-" + std::to_string(::getpid()) + "-" + std::to_string(t)).value();
      for (int i = 0; i < 5; ++i) {
        std::string v = "v" + std::to_string(t) + "." + std::to_string(i);
        if (write_secret_text(e, v).ok() && read_secret_text(e).ok() && read_secret_text(e).value() == v) ++good[t];
      }
      if (!remove_secret(e).ok()) good[t] = -1;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, std::vector<int>(6, 5));
}

// The locked case runs in a private keyring instance (dbus-run-session + gnome-keyring-daemon), so that
// locking it never disturbs other tests that use the shared keyring at the same time.
TEST(KeyringLocked, LockedKeyringInPrivateInstance) {
  ASSERT_NE(std::getenv("PARLAVINE_TEST_KEYRING_PASSWORD"), nullptr) << "run under scripts/test-env.sh";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {"dbus-run-session", "--", self, "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=DISABLED_PrivateKeyring.*"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The private run leaves this file behind when its test has passed, so a run that ran nothing fails.
  auto marker = std::filesystem::temp_directory_path() / ("keyring-locked-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  setenv("PARLAVINE_LOCKED_TEST_MARKER", marker.c_str(), 1);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "dbus-run-session", nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the private-keyring run failed (its output is above)";
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the private-keyring run did not complete its test";
  std::filesystem::remove(marker);
}

// Runs only inside LockedKeyringInPrivateInstance's private session bus.
class DISABLED_PrivateKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* pw = std::getenv("PARLAVINE_TEST_KEYRING_PASSWORD");
    ASSERT_NE(pw, nullptr);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                    const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
    ASSERT_EQ(posix_spawnp(&daemon_, "gnome-keyring-daemon", &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    ASSERT_EQ(write(in[1], pw, strlen(pw)), static_cast<ssize_t>(strlen(pw)));
    close(in[1]);
    GError* err = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    ASSERT_NE(bus_, nullptr) << (err ? err->message : "");
    for (int i = 0; i < 100 && !has_owner(); ++i) g_usleep(50000);
    ASSERT_TRUE(has_owner()) << "the private gnome-keyring did not start";
  }
  void TearDown() override {
    if (bus_) g_object_unref(bus_);
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
  }
  bool has_owner() {
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", "org.freedesktop.secrets"), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
  }
  pid_t daemon_ = 0;
  GDBusConnection* bus_ = nullptr;
};

// No call may ask for an unlock: under a display that would open a password prompt and block the caller.
TEST_F(DISABLED_PrivateKeyring, LockedKeyringReadsAsAbsentAndRefusesWrites) {
  set_credential_keyring(nullptr);
  auto e = credential_entry("zoho-recruit").value();
  ASSERT_TRUE(write_secret_text(e, "{\"refresh_token\":\"r\"}").ok());
  lock_login(bus_);
  ASSERT_TRUE(login_locked(bus_));
  EXPECT_TRUE(read_secret_text(e).error().absent());  // all the keyring tells us
  auto w = write_secret_text(e, "new");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().kind, CredentialError::Kind::no_access);
  EXPECT_EQ(w.error().text, "Couldn't access platform storage: Cannot create an item in a locked collection");
  auto rm = remove_secret(e);
  EXPECT_EQ(rm.error().text, "Couldn't access platform storage: Cannot delete an item in a locked collection");
  unlock_login(bus_, std::getenv("PARLAVINE_TEST_KEYRING_PASSWORD"));
  ASSERT_FALSE(login_locked(bus_));
  EXPECT_EQ(read_secret_text(e).value(), "{\"refresh_token\":\"r\"}");  // the refused calls changed nothing
  EXPECT_TRUE(remove_secret(e).ok());
  if (!HasFailure()) std::ofstream(std::getenv("PARLAVINE_LOCKED_TEST_MARKER")) << "ok";
}

}  // namespace
}  // namespace parlavine
