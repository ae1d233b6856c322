// The data-protection key in the Secret Service (see secret_service.h). Each step (the session
// bus, whether the service runs, the look-up, the store) is one asynchronous GIO or libsecret
// call awaited on a private main context against one deadline for the whole call.
#include "linux/platform/secret_service.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "tessark/base/log.h"
#include "tessark/base/util/base64.h"
#include "tessark/base/util/crypto.h"

namespace tessark::linux::secret_service {

namespace {

constexpr std::size_t KEY_SIZE = 32;
constexpr const char* SERVICE_NAME = "org.freedesktop.secrets";
constexpr const char* KEY_LABEL = "Tessark data protection key";
constexpr const char* PURPOSE = "data-protection-key";
// After a cancelled step, how long its cancellation may take to come back.
constexpr gint64 CANCEL_GRACE_US = 1'000'000;

const SecretSchema* _schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "ch.morvane.tessark.DataProtection";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// The one context on which every step of this process waits. libsecret's service object, made
// on the first look-up, delivers its signals (a prompt's completion) here; nothing else runs
// here, so waiting never runs the program's own loop and its handlers.
GMainContext* _context() {
    static GMainContext* context = g_main_context_new();
    return context;
}

// A step under way. Left behind (abandoned) when its cancellation did not come back in time; a
// late completion, dispatched during a later wait, then frees it.
struct Pending {
    GAsyncResult* result = nullptr;
    bool abandoned = false;
};

void _completed(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->abandoned) {
        delete pending;
        return;
    }
    pending->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean _wake(gpointer) { return G_SOURCE_REMOVE; }

using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// Starts one step and runs the private context until it completes; at the deadline it is
// cancelled. The result (owned by the caller), or null when it did not complete.
GAsyncResult* _await(gint64 deadline, const Start& start) {
    GMainContext* context = _context();
    g_main_context_push_thread_default(context);
    auto* pending = new Pending;
    GCancellable* cancellable = g_cancellable_new();
    start(cancellable, _completed, pending);
    gint64 give_up = 0;
    while (!pending->result) {
        const gint64 now = g_get_monotonic_time();
        if (!give_up && now >= deadline) {
            g_cancellable_cancel(cancellable);
            give_up = now + CANCEL_GRACE_US;
        }
        if (give_up && now >= give_up) break;
        const gint64 wake_at = give_up ? give_up : deadline;
        GSource* timer = g_timeout_source_new(static_cast<guint>((wake_at - now + 999) / 1000));
        g_source_set_callback(timer, _wake, nullptr, nullptr);
        g_source_attach(timer, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    g_main_context_pop_thread_default(context);
    g_object_unref(cancellable);
    GAsyncResult* result = pending->result;
    if (result) {
        delete pending;
    } else {
        pending->abandoned = true;
    }
    return result;
}

// A step's error: logged and freed. Whether it was the deadline's cancellation.
bool _log_error(const char* step, GError* error) {
    if (!error) return false;
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    logger().warning("SecretService#%s() -> %s", step, error->message);
    g_error_free(error);
    return cancelled;
}

KeyAnswer _failed(const char* step, GError* error) {
    return {_log_error(step, error) ? Status::no_answer : Status::refused, std::nullopt};
}

// The key item's value, decoded; Status::no_key when there is none.
KeyAnswer _lookup(gint64 deadline) {
    GAsyncResult* result = _await(deadline, [](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        secret_password_lookup(_schema(), c, done, data, "purpose", PURPOSE, nullptr);
    });
    if (!result) return {Status::no_answer, std::nullopt};
    GError* error = nullptr;
    gchar* value = secret_password_lookup_finish(result, &error);
    g_object_unref(result);
    if (error) return _failed("lookup", error);
    if (!value) return {Status::no_key, std::nullopt};
    std::optional<std::string> key = base64::decode(value);
    secret_password_free(value);
    if (!key || key->size() != KEY_SIZE) {
        // Never replaced: whatever it guards would be lost with it.
        logger().warning("SecretService#lookup() -> the key item is damaged; not used");
        return {Status::refused, std::nullopt};
    }
    return {Status::ok, std::move(key)};
}

KeyAnswer _store_new_key(gint64 deadline) {
    const std::string text = base64::encode(crypto::random_bytes(KEY_SIZE));
    GAsyncResult* result = _await(deadline, [&text](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        secret_password_store(_schema(), SECRET_COLLECTION_DEFAULT, KEY_LABEL, text.c_str(), c, done, data, "purpose",
                              PURPOSE, nullptr);
    });
    if (!result) return {Status::no_answer, std::nullopt};
    GError* error = nullptr;
    const gboolean stored = secret_password_store_finish(result, &error);
    g_object_unref(result);
    if (!stored) return _failed("store", error);
    logger().info("SecretService#store() -> [a new data protection key is in the keyring]");
    // Read back: when another program stored its key at the same moment, the keyring's wins.
    return _lookup(deadline);
}

// Whether a Secret Service runs on the bus (asked of the bus itself, which starts nothing).
KeyAnswer _service_runs(gint64 deadline) {
    GAsyncResult* result = _await(deadline, [](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        g_bus_get(G_BUS_TYPE_SESSION, c, done, data);
    });
    if (!result) return {Status::no_answer, std::nullopt};
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    g_object_unref(result);
    if (!bus) {
        _log_error("bus", error);
        return {Status::no_service, std::nullopt};
    }
    result = _await(deadline, [bus](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", SERVICE_NAME), G_VARIANT_TYPE("(b)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, c, done, data);
    });
    if (!result) {
        g_object_unref(bus);
        return {Status::no_answer, std::nullopt};
    }
    GVariant* reply = g_dbus_connection_call_finish(bus, result, &error);
    g_object_unref(result);
    g_object_unref(bus);
    if (!reply) return _failed("service", error);
    gboolean runs = FALSE;
    g_variant_get(reply, "(b)", &runs);
    g_variant_unref(reply);
    return {runs ? Status::ok : Status::no_service, std::nullopt};
}

}  // namespace

bool session_bus_named() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return *address != '\0';
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

KeyAnswer protection_key(bool create, double timeout) {
    if (!session_bus_named()) return {Status::no_service, std::nullopt};
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout * 1e6);
    KeyAnswer service = _service_runs(deadline);
    if (service.status != Status::ok) return service;
    KeyAnswer found = _lookup(deadline);
    if (found.status != Status::no_key || !create) return found;
    return _store_new_key(deadline);
}

const char* status_name(Status status) {
    switch (status) {
        case Status::ok: return "ok";
        case Status::no_key: return "no_key";
        case Status::no_service: return "no_service";
        case Status::no_answer: return "no_answer";
        case Status::refused: return "refused";
    }
    return "?";
}

}  // namespace tessark::linux::secret_service
