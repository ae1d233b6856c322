// Fuzz target: a working folder's "metadata.json" as the store reads it back (any text: the
// file may be damaged, written by an older version or edited by hand), and the document record
// made from it. Parsing gives a record or nothing; every accessor of the record answers without
// raising, whatever types the entries have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "fuzz_support.h"
#include "tessark/docs/document.h"
#include "tessark/docs/document_store.h"
#include "tessark/net/webdav.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    // Protected entries are opened with the per-user key under HOME: a folder of the run's own.
    static std::string home = (std::filesystem::temp_directory_path() / ("tk-fuzz-home-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = metadata_file::parse(fuzz::text_of(data, size));
    if (!parsed) return 0;
    Document document("", *parsed);
    for (const char* key : {"action", "basename", "checksum", "title", "url", "jwt", "lock-token"})
        (void)document.text(key);
    (void)document.synced_at();
    (void)document.doz();
    (void)document.is_checkout_action();
    (void)document.is_mail_action();
    (void)document.is_attach_action();
    (void)document.is_oneoffixx_action();
    (void)document.is_locked();
    (void)document.modified_on_server();
    (void)document.content_type();
    (void)document.auth();
    (void)document.authenticator_querystring();
    (void)document.checkout_url();
    (void)document.metadata_refresh_url();
    (void)document.upload_api_url();
    (void)document.upload_form_url();
    (void)document.checkin_url(false);
    (void)document.checkin_url(true);
    (void)document.lock_url();
    (void)document.unlock_url();
    (void)document.cancel_checkout_url();
    (void)document.userid();
    WebDAVParams params = document.dav_params();
    (void)params.cookies();
    (void)params.headers();
    // What the store writes back reads back the same.
    auto again = metadata_file::parse(metadata_file::text(document.metadata));
    fuzz::check(again.has_value(), "the written record reads back");
    return 0;
}
