// Locks the Secret Service's default collection of the test's private keyring, as a desktop
// does when the session locks: items stay stored, but nothing can read or delete them.
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace pavo::testing {

// Fails the calling test (fatally: call it through ASSERT_NO_FATAL_FAILURE) when there is no
// Secret Service or the collection would not lock.
inline void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "no Secret Service");
  SecretCollection* c =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(c, nullptr) << (error ? error->message : "no default collection");
  GList* objects = g_list_append(nullptr, c);
  const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  g_object_unref(c);
  g_object_unref(service);
  ASSERT_EQ(locked, 1) << (error ? error->message : "not locked");
}

}  // namespace pavo::testing
