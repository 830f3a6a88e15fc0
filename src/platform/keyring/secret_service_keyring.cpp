// Secret Service back end of the keyring, through libsecret's synchronous calls.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "platform/keyring/keyring.h"

namespace parlavine::keyring {
namespace {

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

const SecretSchema* schema() {
  static const SecretSchema s = {"com.parlavine.app.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// A locked keyring, or no keyring service on the bus, is "no access"; everything else a platform failure.
Failure failure_of(GError* raw) {
  ErrorPtr err(raw);
  Failure f;
  f.message = err && err->message ? err->message : "unknown keyring error";
  if (!err) return f;
  if (err->domain == SECRET_ERROR && err->code == SECRET_ERROR_IS_LOCKED) f.no_access = true;
  if (err->domain == G_DBUS_ERROR &&
      (err->code == G_DBUS_ERROR_SERVICE_UNKNOWN || err->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
       err->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || err->code == G_DBUS_ERROR_NO_SERVER ||
       err->code == G_DBUS_ERROR_ACCESS_DENIED))
    f.no_access = true;
  if (err->domain == G_IO_ERROR) f.no_access = true;  // no session bus to connect to
  // gnome-keyring answers a store into a locked collection with a generic error naming the lock.
  if (f.message.find("locked") != std::string::npos) f.no_access = true;
  return f;
}

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

TablePtr attributes(const std::string& service, const std::string& target) {
  TablePtr t(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(t.get(), g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(t.get(), g_strdup("target"), g_strdup(target.c_str()));
  return t;
}

// Every call goes through the Secret Service without ever asking it to unlock anything: an unlock would
// show a password prompt and block the calling thread (often the main one) until the user answers.
// A locked keyring therefore reads as "nothing stored" and refuses writes and removals.
class SecretServiceKeyring final : public Keyring {
 public:
  Answer<std::optional<Secret>> read(std::string_view service, std::string_view target) override {
    GError* err = nullptr;
    ServicePtr svc(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err));
    if (!svc) return {std::nullopt, failure_of(err)};
    auto attrs = attributes(std::string(service), std::string(target));
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    ItemList items(secret_service_search_sync(svc.get(), schema(), attrs.get(), flags, nullptr, &err));
    if (err) return {std::nullopt, failure_of(err)};
    for (GList* l = items.get(); l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) continue;
      ValuePtr value(secret_item_get_secret(item));
      if (!value) continue;
      gsize len = 0;
      const gchar* data = secret_value_get(value.get(), &len);
      Secret secret;
      secret.bytes.assign(reinterpret_cast<const std::uint8_t*>(data),
                          reinterpret_cast<const std::uint8_t*>(data) + len);
      const gchar* type = secret_value_get_content_type(value.get());
      secret.is_text = type && std::string_view(type) == "text/plain";
      return {std::optional<Secret>(std::move(secret)), {}};
    }
    return {std::optional<Secret>(), {}};
  }

  Answer<bool> write(std::string_view service, std::string_view target, const Secret& secret) override {
    GError* err = nullptr;
    ServicePtr svc(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err));
    if (!svc) return {std::nullopt, failure_of(err)};
    CollectionPtr collection(secret_collection_for_alias_sync(svc.get(), SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, &err));
    if (err) return {std::nullopt, failure_of(err)};
    if (collection && secret_collection_get_locked(collection.get()))
      return {std::nullopt, Failure{true, "Cannot create an item in a locked collection"}};
    std::string t(target);
    std::string label = "YAVO Parlavine: " + t;
    static const gchar kEmpty[1] = {0};
    const gchar* data = secret.bytes.empty() ? kEmpty : reinterpret_cast<const gchar*>(secret.bytes.data());
    ValuePtr value(secret_value_new(data, static_cast<gssize>(secret.bytes.size()),
                                    secret.is_text ? "text/plain" : "application/octet-stream"));
    auto attrs = attributes(std::string(service), t);
    gboolean ok = secret_service_store_sync(svc.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                            label.c_str(), value.get(), nullptr, &err);
    if (err || !ok) return {std::nullopt, failure_of(err)};
    return {true, {}};
  }

  Answer<bool> remove(std::string_view service, std::string_view target) override {
    GError* err = nullptr;
    ServicePtr svc(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err));
    if (!svc) return {std::nullopt, failure_of(err)};
    auto attrs = attributes(std::string(service), std::string(target));
    ItemList items(secret_service_search_sync(svc.get(), schema(), attrs.get(), SECRET_SEARCH_ALL, nullptr, &err));
    if (err) return {std::nullopt, failure_of(err)};
    for (GList* l = items.get(); l; l = l->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data)))
        return {std::nullopt, Failure{true, "Cannot delete an item in a locked collection"}};
    }
    bool removed = false;
    for (GList* l = items.get(); l; l = l->next) {
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &err)) {
        return {std::nullopt, failure_of(err)};
      }
      removed = true;
    }
    return {removed, {}};
  }
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring() { return std::make_unique<SecretServiceKeyring>(); }

}  // namespace parlavine::keyring
