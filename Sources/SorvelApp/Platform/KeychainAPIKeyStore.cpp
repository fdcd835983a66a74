#include "SorvelApp/Platform/KeychainAPIKeyStore.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace sorvel {

namespace {

constexpr const char* logPrefix = "[KeychainAPIKeyStore] ";

// Matching by attributes only: searches and deletes do not add an "xdg:schema" attribute, so
// they find the item that any Secret Service tool stored with these two attributes.
const SecretSchema* apiKeySchema() {
    static const SecretSchema schema = [] {
        SecretSchema value{};
        value.name = "com.sorvel.app.APIKey";
        value.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;

Attributes attributesFor(const std::string& service, const std::string& account) {
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(account.c_str()));
    return table;
}

// The service's message without the D-Bus error name GDBus puts in front of remote errors.
std::string messageOf(GError* error) {
    g_dbus_error_strip_remote_error(error);
    return error->message;
}

KeychainAPIKeyStore::KeychainError keychainError(GError* error) {
    return KeychainAPIKeyStore::KeychainError(error->code, messageOf(error));
}

} // namespace

KeychainAPIKeyStore::KeychainAPIKeyStore(std::string service, LogSink log)
    : service_(std::move(service)), log_(std::move(log)) {}

std::optional<std::string> KeychainAPIKeyStore::load(const std::string& account) const {
    const auto attributes = attributesFor(service_, account);
    const std::string item = " (service " + service_ + ", account " + account + ")";
    GError* rawError = nullptr;
    // Searching (instead of a plain lookup) tells a locked item from a missing one: the user is
    // asked to unlock it, and when it stays locked that is a failure worth a log line.
    std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
        nullptr, apiKeySchema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &rawError));
    const Error error(rawError);
    if (error) {
        log_(logPrefix + std::string("Could not read the API key") + item + ": " +
             messageOf(error.get()));
        return std::nullopt;
    }
    if (!items)
        return std::nullopt;
    auto* found = static_cast<SecretItem*>(items->data);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_item_get_locked(found) ? nullptr : secret_item_get_secret(found));
    if (!value) {
        log_(logPrefix + std::string("Could not read the API key") + item +
             ": the keyring stayed locked.");
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        log_(logPrefix + std::string("The stored API key is not UTF-8 text") + item + ".");
        return std::nullopt;
    }
    return std::string(bytes, length);
}

void KeychainAPIKeyStore::save(const std::string& key, const std::string& account) const {
    const auto attributes = attributesFor(service_, account);
    // The Secret Service replaces an item with the same attributes within this one call, so a
    // refused store leaves the earlier key in place. No schema is given, so the item carries
    // only the two attributes and no schema name: other tools' items with them are replaced.
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain"));
    GError* rawError = nullptr;
    const gboolean stored =
        secret_service_store_sync(nullptr, nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  itemLabel, value.get(), nullptr, &rawError);
    const Error error(rawError);
    if (error)
        throw keychainError(error.get());
    if (!stored)
        throw KeychainError(0, "The keyring did not store the API key.");
}

void KeychainAPIKeyStore::remove(const std::string& account) const {
    const auto attributes = attributesFor(service_, account);
    GError* rawError = nullptr;
    // False without an error means there was nothing to delete.
    secret_password_clearv_sync(apiKeySchema(), attributes.get(), nullptr, &rawError);
    const Error error(rawError);
    if (error)
        throw keychainError(error.get());
}

} // namespace sorvel
