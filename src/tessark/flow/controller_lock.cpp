// The server lock of a document in work (taken, refreshed, released) and the choice of the
// upload route. Two lock mechanisms exist: the server's JSON lock service when the record names
// one ("lock"), WebDAV LOCK/UNLOCK on the document URL otherwise.
#include "tessark/flow/controller.h"

#include <algorithm>

#include "tessark/base/clock.h"
#include "tessark/base/log.h"
#include "tessark/net/lock_timeout.h"
#include "tessark/net/webdav.h"

namespace tessark {

namespace {

const char* _bool(bool value) { return value ? "True" : "False"; }

// What a lock service answer of 200 says.
struct ServiceLock {
    bool usable = false;              // our own lock, or one we may take over
    std::optional<std::string> token; // the token to hold
};

ServiceLock _service_lock(const Document& doc, const ClientResult& resp) {
    ServiceLock out;
    if (!resp.response) return out;
    Json body = resp.response->json();
    if (!body.is_object()) return out;
    bool own = body.contains("creator") && doc.metadata.contains("user") && body["creator"] == doc.metadata["user"];
    bool stealable = body.contains("stealable") && body["stealable"].is_boolean() && body["stealable"].get<bool>();
    out.usable = own || stealable;
    if (body.contains("token") && body["token"].is_string()) out.token = body["token"].get<std::string>();
    return out;
}

}  // namespace

ClientResult Controller::_lock_service_request(const std::string& url, Document& doc) {
    HeaderMap headers{{"Accept", "application/json"}};
    if (auto auth = doc.auth()) headers["Authorization"] = *auth;
    return dav_client->post(url, headers);
}

bool Controller::_connection_failed(Document& doc, const std::function<std::optional<bool>()>& repeat,
                                    bool handle_errors, bool retry_later) {
    if (handle_errors) return _retry_connection_problem(doc, repeat, retry_later).value_or(false);
    if (retry_later) _queue_retry(doc);
    return false;
}

bool Controller::lock(Document& doc, bool with_modifications, bool handle_errors, bool retry_later) {
    logger().info("Controller#lock() -> [document=%s, is_locked=%s]", _name(doc), _bool(doc.is_locked()));
    if (doc.is_locked()) return true;
    DocumentPtr hold = _shared(doc);
    bool service = doc.metadata.contains("lock");
    ClientResult resp = service ? _lock_service_request(doc.lock_url(), doc) : dav_client->lock(doc.dav_params());

    if (!resp.status) {
        return _connection_failed(doc, [=, this, &doc] {
            return std::optional<bool>(lock(doc, with_modifications, handle_errors, retry_later));
        }, handle_errors, retry_later);
    }
    int status = *resp.status;
    auto refused = [&] {
        if (!handle_errors) return false;
        if (with_modifications) return _handle_lock_conflict(doc, resp);
        _precondition_failed_lock(doc);
        return false;
    };
    if (status == 200 && service) {
        ServiceLock answer = _service_lock(doc, resp);
        if (!answer.usable) return refused();
        // The user's own lock granted without a token is held with a null token, as a WebDAV
        // lock answered without one.
        if (answer.token)
            doc.lock(*answer.token);
        else
            doc.metadata["lock-token"] = nullptr;
        store.save(doc);
        return true;
    }
    if (status == 200) {
        doc.metadata["lock-token"] = resp.lock_token ? Json(*resp.lock_token) : Json(nullptr);
        note_lock_time(doc.metadata, granted_lock_timeout(resp), clock.now());
        store.save(doc);
        return true;
    }
    if (status == 412 || status == 423) return refused();
    if (status == 401) {
        if (!handle_errors) return false;
        if (with_modifications)
            _try_refreshing_metadata(doc, resp);
        else
            _unexpected_response(doc, resp);
        return false;
    }
    if (handle_errors) _unexpected_response(doc, resp);
    return false;
}

bool Controller::refresh_lock(Document& doc, bool handle_errors, bool retry_later) {
    logger().info("Controller#refresh_lock() -> [document=%s]", _name(doc));
    DocumentPtr hold = _shared(doc);
    bool service = doc.metadata.contains("lock");
    ClientResult resp =
        service ? _lock_service_request(doc.lock_url(), doc) : dav_client->refresh_lock(doc.dav_params());

    if (!resp.status) {
        return _connection_failed(doc, [=, this, &doc] {
            return std::optional<bool>(refresh_lock(doc, handle_errors, retry_later));
        }, handle_errors, retry_later);
    }
    int status = *resp.status;
    if (status == 200 && service) {
        ServiceLock answer = _service_lock(doc, resp);
        if (!answer.usable) {
            if (handle_errors) return _handle_lock_conflict(doc, resp);
            return true;  // the held token stays
        }
        if (answer.token) {
            doc.lock(*answer.token);
            store.save(doc);
        }
        return true;
    }
    if (status == 200) {
        note_lock_time(doc.metadata, granted_lock_timeout(resp), clock.now());
        store.save(doc);
        return true;
    }
    if (status == 412) {
        if (handle_errors) return _handle_lock_conflict(doc, resp);
        return false;
    }
    if (status == 401) {
        if (handle_errors) _try_refreshing_metadata(doc, resp);
        return false;
    }
    return false;
}

std::optional<bool> Controller::unlock(Document& doc, bool handle_errors, bool retry_later) {
    return _unlock(doc, handle_errors, retry_later, /*erase_when_still_locked=*/true);
}

std::optional<bool> Controller::_unlock(Document& doc, bool handle_errors, bool retry_later,
                                        bool erase_when_still_locked) {
    logger().info("Controller#unlock() -> [document=%s, is_locked=%s]", _name(doc), _bool(doc.is_locked()));
    if (!doc.is_locked()) return std::nullopt;
    DocumentPtr hold = _shared(doc);
    bool service = doc.metadata.contains("lock");
    ClientResult resp = service ? _lock_service_request(doc.unlock_url(), doc) : dav_client->unlock(doc.dav_params());

    if (!resp.status) {
        return _connection_failed(doc, [=, this, &doc] {
            return _unlock(doc, handle_errors, retry_later, erase_when_still_locked);
        }, handle_errors, retry_later);
    }
    int status = *resp.status;
    if (status / 100 == 2) {
        doc.unlock();
        store.save(doc);
        bool still_locked = false;
        if (service && resp.response) {
            Json body = resp.response->json();
            // An answer without "locked" counts as released: the request succeeded.
            still_locked = body.is_object() && body.contains("locked") && body["locked"] == Json(true);
        }
        if (!still_locked) return true;
        // The user learns in every case that the server still holds the lock; the copy is
        // erased here only when no caller decides where it goes.
        if (erase_when_still_locked)
            erase(doc, /*trash=*/false);
        else
            logger().warning("Controller#unlock() -> [document=%s] still locked on the server", _name(doc));
        _precondition_failed_unlock(doc);
        return false;
    }
    if (status == 401) {
        if (handle_errors) _try_refreshing_metadata(doc, resp);
        return false;
    }
    if (status == 412) {
        if (!handle_errors) return false;
        doc.unlock();
        store.save(doc);
        erase(doc, /*trash=*/false);
        _precondition_failed_unlock(doc);
        return false;
    }
    if (handle_errors) _unexpected_response(doc, resp);
    return false;
}

bool Controller::put(Document& doc, bool handle_errors, bool retry_later) {
    logger().info("Controller#put() -> [document=%s, is_locked=%s]", _name(doc), _bool(doc.is_locked()));
    DocumentPtr hold = _shared(doc);
    if (!doc.is_locked()) {
        lock(doc, /*with_modifications=*/true, handle_errors, retry_later);
    } else if (!refresh_lock(doc, handle_errors, retry_later)) {
        return false;
    }
    if (!doc.is_locked()) return false;
    // Until the route succeeds, the changes are not on the server, also for the dialogs the
    // route itself shows. Entries of documents no longer in work go.
    for (auto it = _last_upload_ok.begin(); it != _last_upload_ok.end();)
        it = it->second.first.expired() ? _last_upload_ok.erase(it) : std::next(it);
    if (hold) _last_upload_ok[&doc] = {hold, false};
    bool ok = doc.metadata.contains("upload-form") ? upload_via_form(doc, handle_errors, retry_later)
              : doc.metadata.contains("upload")    ? upload_via_api(doc, handle_errors, retry_later)
                                                   : upload_via_webdav(doc, handle_errors, retry_later);
    if (hold) _last_upload_ok[&doc] = {hold, ok};
    return ok;
}

ClientResult Controller::get(const std::string& url, const HeaderMap& headers, bool allow_redirects) {
    return dav_client->get(url, headers, allow_redirects);
}

std::unique_ptr<StreamedResponse> Controller::get(const std::string& url, const HeaderMap& headers, StreamFlag flag,
                                                  bool allow_redirects) {
    return dav_client->get(url, headers, flag, allow_redirects);
}

ClientResult Controller::post(const std::string& url, const HeaderMap& headers, const std::optional<Json>& json,
                              const Body& data, const Files& files, bool allow_redirects) {
    return dav_client->post(url, headers, json, data, files, allow_redirects);
}

void Controller::_keep_lock(Document& doc) {
    if (!doc.is_locked() || doc.metadata.contains("lock")) return;  // WebDAV locks only
    auto timeout = doc.metadata.find("lock-timeout");
    auto renewed = doc.metadata.find("lock-renewed-at");
    if (timeout == doc.metadata.end() || !timeout->is_number() || renewed == doc.metadata.end() ||
        !renewed->is_number())
        return;  // a lock without time-out, or taken before its time was noted
    const double interval = std::max(LOCK_RENEWAL_MINIMUM, timeout->get<double>() / 2);
    if (clock.now() - renewed->get<double>() < interval) return;

    logger().info("Controller#_keep_lock() -> [document=%s]", _name(doc));
    ClientResult resp = dav_client->refresh_lock(doc.dav_params());
    if (!resp.status) return;  // no connection: the next pass tries again
    const int status = *resp.status;
    if (status == 200) {
        note_lock_time(doc.metadata, granted_lock_timeout(resp), clock.now());
        store.save(doc);
        return;
    }
    // Credentials or the server itself may come back; a lock that is gone or someone else's
    // does not.
    if (status != 403 && status != 404 && status != 409 && status != 412 && status != 423) return;
    logger().warning("Controller#_keep_lock() -> [lock lost, document=%s, status=%d]", _name(doc), status);
    // The edit goes on: the next upload takes a new lock, or reports the conflict when the
    // server refuses one.
    doc.unlock();
    forget_lock_time(doc.metadata);
    store.save(doc);
    _notify(doc, "Lock lost",
            "The lock on \"{document}\" could not be renewed. Keep working: your changes stay in the local copy, "
            "and Tessark uploads them if the server still allows it.");
}

}  // namespace tessark
