// Fuzz target: the server's answer to the metadata request (a JSON list of payload objects),
// taken into a document's metadata, and the local base name made from it. An answer is taken
// or refused with InvalidMetadata; a taken one leaves a non-empty "url" text, never an entry
// that only the program writes, and a safe base name.
#include <cstddef>
#include <cstdint>

#include "basename_check.h"
#include "fuzz_support.h"
#include "tessark/docs/document.h"
#include "tessark/docs/exceptions.h"
#include "tessark/docs/handlers.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json claims = {{"url", "https://dms.example/metadata"}, {"action", "checkout"}, {"sub", "hugo"}};
    Metadata metadata = {{"title", ""}, {"content_type", ""}, {"meta_type", ""}};
    try {
        handlers::take_metadata_answer(claims, "a.b.c", Json::parse(fuzz::text_of(data, size), nullptr, false),
                                       metadata, /*add_tempfiles=*/true);
    } catch (const InvalidMetadata&) {
        return 0;
    }
    fuzz::check(metadata["url"].is_string() && !metadata["url"].get<std::string>().empty(), "a taken answer has a url");
    fuzz::check(metadata["tempfiles"] == Json::array(), "tempfiles is the program's own");
    fuzz::check(!metadata.contains("dirname") && !metadata.contains("is_new"), "no local-only entries");
    fuzz::check(metadata["jwt"] == "a.b.c" && metadata["action"] == "checkout", "token and action are the program's");
    fuzz::check_basename(handlers::normalized_basename(metadata));
    // The record as the rest of the program reads it.
    Document document("", metadata);
    (void)document.content_type();
    (void)document.checkout_url();
    (void)document.upload_api_url();
    (void)document.upload_form_url();
    (void)document.checkin_url(true);
    (void)document.lock_url();
    (void)document.is_locked();
    (void)document.modified_on_server();
    return 0;
}
