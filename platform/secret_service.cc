#include "platform/secret_service.h"

#include <libsecret/secret.h>

namespace pavo {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "pavo.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// What is missing when the Secret Service cannot be asked at all: the session bus, or the
// service on it (not running and not startable on demand); empty when both are there and the
// failure lies elsewhere.
std::string missing_piece() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return "세션 버스(D-Bus)가 없습니다";
  }
  auto ask = [&](const char* method, GVariant* args, const GVariantType* type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  };
  const char* name = "org.freedesktop.secrets";
  bool there = false;
  if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"))) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    there = has;
    g_variant_unref(owned);
  }
  if (!there) {
    if (GVariant* names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
      GVariantIter* it = nullptr;
      g_variant_get(names, "(as)", &it);
      const gchar* n = nullptr;
      while (!there && g_variant_iter_next(it, "&s", &n)) there = g_strcmp0(n, name) == 0;
      g_variant_iter_free(it);
      g_variant_unref(names);
    }
  }
  g_object_unref(bus);
  return there ? "" : "세션 버스에 Secret Service(gnome-keyring 같은 키링)가 없습니다";
}

[[noreturn]] void raise(GError* error, const char* what) {
  std::string text = what;
  if (error) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  // libsecret's report names neither; whoever reads the log or the self-test learns what to start.
  if (const std::string missing = missing_piece(); !missing.empty()) text = missing + " (" + text + ")";
  throw SecretServiceError(text);
}

struct Found {
  int items = 0;
  int locked = 0;
};

// Every item of the two attributes, locked or not.
Found search_items(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  SecretService* ss = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!ss) raise(error, "secret service");
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
  GList* items = secret_service_search_sync(ss, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  Found found;
  for (GList* i = items; i; i = i->next) {
    ++found.items;
    found.locked += secret_item_get_locked(SECRET_ITEM(i->data)) ? 1 : 0;
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(ss);
  if (error) raise(error, "secret search");
  return found;
}

}  // namespace

void secret_store(const std::string& service, const std::string& account, const std::string& label,
                  const std::string& secret) {
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &error, "service", service.c_str(), "account",
                                                 account.c_str(), nullptr);
  if (!ok || error) raise(error, "secret store");
}

std::optional<std::string> secret_lookup(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                             account.c_str(), nullptr);
  if (error) {
    secret_password_free(found);
    raise(error, "secret lookup");
  }
  if (!found) {
    // A lookup whose unlock prompt was dismissed (or could not be shown) answers "no item"
    // just like a missing one; only a search that leaves items locked tells them apart.
    if (search_items(service, account).locked > 0) throw SecretServiceError("secret lookup: the item is locked");
    return std::nullopt;
  }
  std::string out(found);
  secret_password_free(found);  // wipes the copy libsecret held
  return out;
}

bool secret_clear(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                      "account", account.c_str(), nullptr);
  if (error) {
    // A service that refuses the delete may still answer a search: then the item is known to stay.
    std::string text = std::string("secret clear: ") + error->message;
    g_error_free(error);
    bool kept = false;
    try {
      kept = search_items(service, account).items > 0;
    } catch (const SecretServiceError&) {
    }
    if (kept) throw SecretItemKept(text);
    throw SecretServiceError(text);
  }
  // A locked item may be skipped without an error: only a search tells.
  if (search_items(service, account).items > 0) throw SecretItemKept("secret clear: the item is still stored");
  return removed;
}

}  // namespace pavo
