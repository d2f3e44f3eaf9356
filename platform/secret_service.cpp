// The keychain on the freedesktop Secret Service, through libsecret.

#include <glib.h>
#include <libsecret/secret.h>

#include <mutex>

#include "platform/keychain.hpp"

namespace zentoka::platform::keychain {
namespace {

// Every item of ours carries all four attributes, so a search by them finds exactly it.
const SecretSchema SCHEMA = {
    "org.zentoka.GenericPassword",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"access-group", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"keychain", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Secrets are arbitrary bytes and not text, so they are stored under the generic binary type.
constexpr const char* CONTENT_TYPE = "application/octet-stream";

// g_error_free must not be given null. unique_ptr skips its deleter for a null pointer, so an
// ErrorPtr can be built from an error slot whether or not the call failed.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct TableFree {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TablePtr = std::unique_ptr<GHashTable, TableFree>;

struct ValueFree {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;

// Taking gpointer lets this one deleter serve every GObject type used through ObjectPtr.
struct ObjectFree {
    void operator()(gpointer o) const { g_object_unref(o); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectFree>;

// A list of SecretItem references.
struct ItemList {
    // Null is GLib's empty list, so a search without matches needs no special case, here or in the
    // destructor.
    GList* list = nullptr;
    ItemList() = default;
    explicit ItemList(GList* l) : list(l) {}
    // A copy would share the same list, and both destructors would then release the same
    // references.
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// Builds the attributes that identify an item. A shared query gives four entries: service,
// account, access-group and keychain=shared. A login query gives three, with keychain=login and no
// access-group. The service matches items that carry at least the attributes asked for, so the
// keychain entry is what keeps a login search from also finding a shared item with the same
// service and account.
TablePtr attributes(const Query& query) {
    // The table owns its keys and values and frees them with g_free, so whatever is inserted must
    // be a GLib-allocated copy, literals included.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strndup(query.service.data(), query.service.size()));
    g_hash_table_insert(table, g_strdup("account"), g_strndup(query.account.data(), query.account.size()));
    if (query.keychain == Keychain::Shared) {
        g_hash_table_insert(table, g_strdup("access-group"),
                            g_strndup(query.access_group.data(), query.access_group.size()));
        g_hash_table_insert(table, g_strdup("keychain"), g_strdup("shared"));
    } else {
        g_hash_table_insert(table, g_strdup("keychain"), g_strdup("login"));
    }
    return TablePtr(table);
}

// The length is passed explicitly, so zero bytes inside a secret are kept. The value holds its own
// copy, and the span need not outlive the call.
ValuePtr value_of(std::span<const std::uint8_t> bytes) {
    return ValuePtr(secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                     static_cast<gssize>(bytes.size()), CONTENT_TYPE));
}

// Each public operation takes the mutex, connects, does its work and turns a GError into a Status.
// The mutex is not recursive and the private helpers rely on the caller holding it, so one public
// operation must not call another. The libsecret calls are synchronous: while one waits for an
// unlock prompt, other operations on this backend wait too.
class SecretServiceBackend final : public Backend {
public:
    Status add(const Query& query, std::span<const std::uint8_t> bytes) override {
        std::lock_guard hold(mutex_);
        Connection c = connect(query);
        if (c.status != Status::Success) return c.status;
        ItemList found;
        // One match is enough to prove a duplicate, so neither SECRET_SEARCH_ALL nor loading the
        // secret is needed. Without the unlock flag, a locked item is still found and no prompt
        // appears.
        if (Status s = search(c, query, SECRET_SEARCH_NONE, found); s != Status::Success) return s;
        if (found.list != nullptr) return Status::DuplicateItem;
        return store(c, query, bytes);
    }

    // No search first: nothing can match a fresh id, and a search walks every item of the
    // keyring, so at thousands of items it costs more than the store itself.
    Status add_new(const Query& query, std::span<const std::uint8_t> bytes) override {
        std::lock_guard hold(mutex_);
        Connection c = connect(query);
        if (c.status != Status::Success) return c.status;
        // Storing replaces an item in the default collection that has the same attributes, so a
        // repeated id would overwrite the old secret and not give DuplicateItem. The caller must
        // guarantee that the id is new.
        return store(c, query, bytes);
    }

    // Writes the secret to every match, not just the first, so that a later copy cannot return an
    // old value from a second item. It stops at the first failure, and items handled before that
    // keep the new secret.
    Status update(const Query& query, std::span<const std::uint8_t> bytes) override {
        std::lock_guard hold(mutex_);
        Connection c = connect(query);
        if (c.status != Status::Success) return c.status;
        ItemList found;
        if (Status s = search(c, query, SECRET_SEARCH_ALL | unlock_flag(query), found);
            s != Status::Success) {
            return s;
        }
        if (found.list == nullptr) return Status::ItemNotFound;
        ValuePtr value = value_of(bytes);
        for (GList* l = found.list; l != nullptr; l = l->next) {
            // An item can still be locked here because the search unlocks only when interaction is
            // allowed.
            if (!query.interaction_allowed && secret_item_get_locked(SECRET_ITEM(l->data))) {
                return Status::InteractionNotAllowed;
            }
            GError* raw = nullptr;
            if (!secret_item_set_secret_sync(SECRET_ITEM(l->data), value.get(), nullptr, &raw)) {
                ErrorPtr error(raw);
                return from_error(error.get(), query.keychain);
            }
        }
        return Status::Success;
    }

    // Reads a single match, since the search runs without SECRET_SEARCH_ALL. No match and a match
    // that stayed locked are told apart: the first is ItemNotFound, the second
    // InteractionNotAllowed.
    Data copy(const Query& query) override {
        std::lock_guard hold(mutex_);
        Connection c = connect(query);
        if (c.status != Status::Success) return {c.status, {}};
        ItemList found;
        if (Status s = search(c, query, unlock_flag(query) | SECRET_SEARCH_LOAD_SECRETS, found);
            s != Status::Success) {
            return {s, {}};
        }
        if (found.list == nullptr) return {Status::ItemNotFound, {}};
        ValuePtr value(secret_item_get_secret(SECRET_ITEM(found.list->data)));
        // Found but without its secret: the keyring stayed locked.
        if (!value) return {Status::InteractionNotAllowed, {}};
        gsize size = 0;
        const gchar* data = secret_value_get(value.get(), &size);
        const auto* first = reinterpret_cast<const std::uint8_t*>(data);
        // The bytes belong to value, so they are copied out before it is released. A stored secret
        // of length 0 comes back as Success with an empty vector.
        return {Status::Success, std::vector<std::uint8_t>(first, first + size)};
    }

    Status remove_every_account(const Query& query) override {
        std::lock_guard hold(mutex_);
        Connection c = connect(query);
        if (c.status != Status::Success) return c.status;
        TablePtr attrs = attributes(query);
        // With the account gone, the search matches every account under the same service and
        // keychain, so whatever account the query holds plays no part.
        g_hash_table_remove(attrs.get(), "account");
        GError* raw = nullptr;
        ItemList found(secret_service_search_sync(c.service.get(), &SCHEMA, attrs.get(), SECRET_SEARCH_ALL,
                                                  nullptr, &raw));
        ErrorPtr error(raw);
        if (error) return from_error(error.get(), query.keychain);
        if (found.list == nullptr) return Status::ItemNotFound;
        for (GList* l = found.list; l != nullptr; l = l->next) {
            GError* failure = nullptr;
            // The first failure ends the loop. Items already deleted stay deleted, so a repeated
            // call finds only the rest.
            if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &failure)) {
                ErrorPtr e(failure);
                return from_error(e.get(), query.keychain);
            }
        }
        return Status::Success;
    }

    // The result is all or nothing: if one item of three lacks its secret, the two already read
    // are dropped and the caller gets InteractionNotAllowed with an empty list.
    AllData copy_every_account(const Query& query) override {
        std::lock_guard hold(mutex_);
        Connection c = connect(query);
        if (c.status != Status::Success) return {c.status, {}};
        TablePtr attrs = attributes(query);
        g_hash_table_remove(attrs.get(), "account");
        GError* raw = nullptr;
        // One search that unlocks and loads every secret at once, instead of one exchange per item.
        ItemList found(secret_service_search_sync(
            c.service.get(), &SCHEMA, attrs.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                           SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &raw));
        ErrorPtr error(raw);
        if (error) return {from_error(error.get(), query.keychain), {}};
        if (found.list == nullptr) return {Status::ItemNotFound, {}};
        AllData out;
        for (GList* l = found.list; l != nullptr; l = l->next) {
            auto* item = SECRET_ITEM(l->data);
            TablePtr item_attrs(secret_item_get_attributes(item));
            // This points into item_attrs, so it is valid only until the end of this pass.
            const auto* account = static_cast<const char*>(g_hash_table_lookup(item_attrs.get(), "account"));
            ValuePtr value(secret_item_get_secret(item));
            // Found but without its secret: the keyring stayed locked.
            if (account == nullptr || !value) return {Status::InteractionNotAllowed, {}};
            gsize size = 0;
            const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &size));
            out.items.emplace_back(account, std::vector<std::uint8_t>(data, data + size));
        }
        return out;
    }

    Status remove(const Query& query) override {
        std::lock_guard hold(mutex_);
        Connection c = connect(query);
        if (c.status != Status::Success) return c.status;
        ItemList found;
        // The search covers all matches but does not ask for unlocking, so any prompt can come
        // only from the deletions.
        if (Status s = search(c, query, SECRET_SEARCH_ALL, found); s != Status::Success) return s;
        if (found.list == nullptr) return Status::ItemNotFound;
        for (GList* l = found.list; l != nullptr; l = l->next) {
            GError* raw = nullptr;
            if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &raw)) {
                ErrorPtr error(raw);
                return from_error(error.get(), query.keychain);
            }
        }
        return Status::Success;
    }

    bool has_default_keychain() override {
        std::lock_guard hold(mutex_);
        // The empty query only selects which failure status connect reports, and that status is
        // reduced to false here.
        Connection c = connect(Query{});
        if (c.status != Status::Success) return false;
        // Only existence counts: a locked default collection still gives true.
        return default_collection(c) != nullptr;
    }

private:
    // service is null unless status is Success, so callers check status before touching it.
    struct Connection {
        Status status = Status::Success;
        ObjectPtr<SecretService> service;
    };

    // No Secret Service: the shared keychain counts as not entitled, the login one as absent.
    static Connection connect(const Query& query) {
        GError* raw = nullptr;
        // libsecret hands out a reference to its shared service proxy, so connecting for each
        // operation does not build a new proxy each time. Opening the session here prepares the
        // transfer of secrets.
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
        ErrorPtr error(raw);
        if (service == nullptr) {
            return {query.keychain == Keychain::Shared ? Status::MissingEntitlement : Status::NotAvailable,
                    {}};
        }
        return {Status::Success, ObjectPtr<SecretService>(service)};
    }

    // Null means either that no default collection is set or that the lookup failed, because the
    // error is freed unread. Each caller gives null its own meaning: search reports
    // NoSuchKeychain, default_locked counts it as locked.
    static ObjectPtr<SecretCollection> default_collection(const Connection& c) {
        GError* raw = nullptr;
        SecretCollection* collection = secret_collection_for_alias_sync(
            c.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
        ErrorPtr error(raw);
        return ObjectPtr<SecretCollection>(collection);
    }

    // Whether the default collection is locked (or missing), asked in one exchange: the service
    // answers for it under its alias path too, so no collection object needs to be set up.
    static bool default_locked(const Connection& c) {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(G_DBUS_PROXY(c.service.get())),
            g_dbus_proxy_get_name(G_DBUS_PROXY(c.service.get())), "/org/freedesktop/secrets/aliases/default",
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
        ErrorPtr error(raw);
        if (reply == nullptr) {
            // A service without the alias path: ask through the collection object.
            ObjectPtr<SecretCollection> collection = default_collection(c);
            return !collection || secret_collection_get_locked(collection.get());
        }
        GVariant* boxed = nullptr;
        // The property arrives as a variant inside a tuple. Unpacking gives boxed a reference of
        // its own, so both it and the reply are released below.
        g_variant_get(reply, "(v)", &boxed);
        // A reply of an unexpected type counts as locked, which errs towards refusing over
        // prompting. The type test must come first, as g_variant_get_boolean accepts only a
        // boolean.
        const bool locked =
            !g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(boxed);
        g_variant_unref(boxed);
        g_variant_unref(reply);
        return locked;
    }

    // Unlocking a locked item makes the service show its password prompt.
    static int unlock_flag(const Query& query) {
        // SECRET_SEARCH_NONE is 0, so combining it with other flags changes nothing. The result is
        // an int because C++ does not convert combined flags back to the enum; search does that
        // cast.
        return query.interaction_allowed ? SECRET_SEARCH_UNLOCK : SECRET_SEARCH_NONE;
    }

    static Status store(const Connection& c, const Query& query, std::span<const std::uint8_t> bytes) {
        // Storing into a locked collection would have the service prompt for its password.
        if (!query.interaction_allowed && default_locked(c)) return Status::InteractionNotAllowed;
        TablePtr attrs = attributes(query);
        ValuePtr value = value_of(bytes);
        GError* raw = nullptr;
        // The service name doubles as the label that keyring managers display. It plays no part in
        // matching.
        const gboolean ok =
            secret_service_store_sync(c.service.get(), &SCHEMA, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                      query.service.c_str(), value.get(), nullptr, &raw);
        ErrorPtr error(raw);
        return ok ? Status::Success : from_error(error.get(), query.keychain);
    }

    // No match is Success with an empty list, and each caller decides what that means: add goes on
    // to store, the others report ItemNotFound. The list in out must be empty on entry, because it
    // is overwritten without being freed.
    static Status search(const Connection& c, const Query& query, int flags, ItemList& out) {
        TablePtr attrs = attributes(query);
        GError* raw = nullptr;
        GList* list = nullptr;
        // The collection search sees the default keyring alone, while the service search covers
        // all collections.
        if (query.default_keychain_only) {
            ObjectPtr<SecretCollection> collection = default_collection(c);
            if (!collection) return Status::NoSuchKeychain;
            list = secret_collection_search_sync(collection.get(), &SCHEMA, attrs.get(),
                                                 static_cast<SecretSearchFlags>(flags), nullptr, &raw);
        } else {
            list = secret_service_search_sync(c.service.get(), &SCHEMA, attrs.get(),
                                              static_cast<SecretSearchFlags>(flags), nullptr, &raw);
        }
        ErrorPtr error(raw);
        out.list = list;
        if (error) return from_error(error.get(), query.keychain);
        return Status::Success;
    }

    // Maps a failure to the status callers act on. A timeout, for example, becomes
    // MissingEntitlement for the shared keychain and NotAvailable for the login one, the same pair
    // connect uses when there is no service. A failure without an error object, or one not
    // recognised below, becomes InternalComponent.
    static Status from_error(const GError* error, Keychain keychain) {
        if (error == nullptr) return Status::InternalComponent;
        // The service went away or never answered.
        if (error->domain == G_DBUS_ERROR || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
            g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
            return keychain == Keychain::Shared ? Status::MissingEntitlement : Status::NotAvailable;
        }
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return Status::UserCanceled;
        if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
            return Status::InteractionNotAllowed;
        }
        if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
            return Status::ItemNotFound;
        }
        return Status::InternalComponent;
    }

    // libsecret keeps one shared connection; the lock also makes add's look-then-store atomic
    // within this process.
    std::mutex mutex_;
};

}  // namespace

// Every call creates a separate backend with its own mutex, so callers that must be serialised
// against each other have to share one returned pointer.
std::shared_ptr<Backend> secret_service() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace zentoka::platform::keychain
