// The form routes: the upload form (a multipart body whose file part goes straight to disk)
// and the check-in with a comment.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include <microhttpd.h>

#include "log.h"
#include "server.h"

namespace tessark::devserver {

namespace fs = std::filesystem;

namespace {

// These limits apply to text fields only: 64 KiB for one field and 1 MiB for all of them together.
// File parts go to disk and are not counted.
constexpr size_t FIELD_LIMIT = 64 * 1024;
constexpr size_t FIELDS_TOTAL_LIMIT = 1024 * 1024;

// What the parser gathered, handed to the route's callback once the body is complete.
struct FormData {
    std::map<std::string, std::string> fields;
    std::set<std::string> file_parts;  // the names of every part that came with a file name
    // Set on the first piece of the wanted file part. Whoever takes the file must reset this, or
    // the sink's destructor deletes it.
    std::optional<fs::path> file;  // the file part named `file_field`, stored on disk
    std::string file_name;
    std::string file_type;
    uint64_t file_size = 0;
};

// Parses a multipart/form-data or form-urlencoded body with the library's streaming parser.
class FormSink : public BodySink {
public:
    using Done = std::function<Response(FormData&)>;

    // Built with a null parser and given one later through attach, because the parser needs this
    // object's address as its callback argument.
    FormSink(MHD_PostProcessor* pp, Repository& repo, std::string file_field, Done done)
        : pp_(pp), repo_(repo), file_field_(std::move(file_field)), done_(std::move(done)) {}
    void attach(MHD_PostProcessor* pp) { pp_ = pp; }
    // Runs after finish or when the exchange is dropped; the parser is destroyed here only if
    // finish has not already done so.
    ~FormSink() override {
        if (pp_) MHD_destroy_post_processor(pp_);
        if (fd_ >= 0) ::close(fd_);
        if (data_.file) {
            std::error_code ec;
            fs::remove(*data_.file, ec);  // gone already when the document took it
        }
    }

    // The library calls this for each piece of each part, with cls being the FormSink given at
    // creation. Returning MHD_NO stops parsing, and write then reports the failure.
    static MHD_Result iterate(void* cls, enum MHD_ValueKind, const char* key, const char* filename,
                              const char* content_type, const char*, const char* data, uint64_t, size_t size) {
        auto* self = static_cast<FormSink*>(cls);
        return self->_take(key ? key : "", filename, content_type, data, size) ? MHD_YES : MHD_NO;
    }

    // A recorded failure takes precedence over the generic 400, so a 413 or 507 from _take reaches
    // the client.
    std::optional<Response> write(const char* data, size_t size) override {
        if (MHD_post_process(pp_, data, size) != MHD_YES || failure_) {
            if (failure_) return *failure_;
            return error_response(400, "The form body is malformed.");
        }
        return std::nullopt;
    }

    // Destroying the parser tells whether the body ended as a complete form. pp_ is cleared so the
    // destructor does not destroy it twice, and the descriptor is closed before the callback takes
    // the file.
    Response finish() override {
        MHD_Result complete = MHD_destroy_post_processor(pp_);
        pp_ = nullptr;
        if (failure_) return *failure_;
        if (complete != MHD_YES) return error_response(400, "The form body is incomplete or malformed.");
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return done_(data_);
    }

private:
    // The library hands a part over in pieces, so the file is created exclusively, with mode 0600,
    // on the first piece and later pieces are appended. The write loop goes on after partial
    // writes and EINTR.
    bool _take(const std::string& key, const char* filename, const char* content_type, const char* data, size_t size) {
        if (filename) data_.file_parts.insert(key);
        if (filename && key == file_field_) {
            if (!data_.file) {
                data_.file = repo_.new_temp_path();
                data_.file_name = filename;
                data_.file_type = content_type ? content_type : "";
                fd_ = ::open(data_.file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd_ < 0) return _fail(507, "Cannot store the uploaded file.");
            }
            size_t done = 0;
            while (done < size) {
                ssize_t n = ::write(fd_, data + done, size - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return _fail(507, std::string("Cannot store the uploaded file: ") + std::strerror(errno));
                }
                done += static_cast<size_t>(n);
            }
            data_.file_size += size;
            return true;
        }
        if (filename) return true;  // other files are not wanted: their bytes are dropped
        // Text fields may also arrive in pieces and are appended. total_ is raised before the
        // test, so sixteen full 64 KiB fields fill the 1 MiB total and one byte more fails with
        // 413.
        std::string& field = data_.fields[key];
        total_ += size;
        if (field.size() + size > FIELD_LIMIT || total_ > FIELDS_TOTAL_LIMIT)
            return _fail(413, "A form field is too large.");
        field.append(data, size);
        return true;
    }

    // Only the first failure is kept, so a later one cannot replace the status the client sees.
    bool _fail(int status, const std::string& message) {
        if (!failure_) failure_ = error_response(status, message);
        return false;
    }

    MHD_PostProcessor* pp_;
    Repository& repo_;
    std::string file_field_;
    Done done_;
    FormData data_;
    int fd_ = -1;
    size_t total_ = 0;
    std::optional<Response> failure_;
};

// Builds the sink in two steps: the parser needs the sink's address, the sink the parser.
std::unique_ptr<BodySink> _make_form_sink(const Request& req, Repository& repo, const std::string& file_field,
                                          FormSink::Done done) {
    // The library returns no parser for a body encoding it cannot handle, and the callers turn
    // that null into 415.
    auto sink = std::make_unique<FormSink>(nullptr, repo, file_field, std::move(done));
    MHD_PostProcessor* pp = MHD_create_post_processor(static_cast<MHD_Connection*>(req.connection), 64 * 1024,
                                                      &FormSink::iterate, sink.get());
    if (!pp) return nullptr;
    sink->attach(pp);
    return sink;
}
}  // namespace

// These checks run before the body is read, so a wrong caller is refused without uploading. They
// are repeated inside update because the document may change while the body streams in.
Reply Server::_upload_form(Call& call) {
    auto doc = repo_.find(call.doc_id);
    if (!doc) return error_reply(404, "No such document.");
    if (!doc->checked_out_by || *doc->checked_out_by != call.user)
        return error_reply(412, "The document is not checked out by you.");
    if (form_write_access(*doc, call.user) != 0)
        return error_reply(423, "The document is locked by " + doc->lock->owner + ".");
    // The callback runs only after the whole body has arrived, which is why call is captured by
    // copy.
    auto sink = _make_form_sink(call.req, repo_, "form.widgets.file", [this, call](FormData& form) {
        if (form.fields["form.widgets.file.action"] != "replace")
            return error_response(400, "form.widgets.file.action must be \"replace\".");
        // The user's CSRF token must arrive as the _authenticator text field.
        if (form.fields["_authenticator"] != csrf_token(call.user))
            return error_response(403, "The _authenticator value is missing or wrong.");
        if (!form.file) return error_response(400, "The file part form.widgets.file is missing.");
        int status = 0;
        std::string owner;
        // The checks and the content replacement run in the same update callback, so they see the
        // same document state.
        bool found = repo_.update(call.doc_id, [&](DocumentState& d, Repository::Files& files) {
            if (!d.checked_out_by || *d.checked_out_by != call.user) {
                status = 412;
                return;
            }
            if (form_write_access(d, call.user) != 0) {
                status = 423;
                owner = d.lock->owner;
                return;
            }
            // Resetting the path marks the file as taken, so the sink's destructor leaves it
            // alone.
            files.replace_content(d, *form.file);
            form.file.reset();
        });
        if (!found) return error_response(404, "No such document.");
        if (status == 412) return error_response(412, "The document is not checked out by you.");
        if (status == 423) return error_response(423, "The document is locked by " + owner + ".");
        // file_size still holds the byte count even though the path has been reset.
        log_info("form upload of {} bytes for document {}", form.file_size, call.doc_id);
        return Response::empty(204);
    });
    if (!sink) return error_reply(415, "The body must be multipart/form-data.");
    return Reply::receive(std::move(sink));
}

// The empty file field name means only the text fields and the names of file parts matter here.
Reply Server::_checkin_with_comment(Call& call) {
    auto sink = _make_form_sink(call.req, repo_, "", [this, call](FormData& form) mutable {
        if (form.fields["_authenticator"] != csrf_token(call.user))
            return error_response(403, "The _authenticator value is missing or wrong.");
        // The form's own "foo" is an empty field; a file part of that name is not the form.
        auto foo = form.fields.find("foo");
        // Passes only when foo is present as an empty text field and no file part of that name
        // arrived.
        if (form.file_parts.count("foo") || foo == form.fields.end() || !foo->second.empty())
            return error_response(400, "The check-in form takes \"foo\" as an empty field, not as a file.");
        // The comment field may be absent; operator[] then yields an empty text.
        return _finish_checkin(call, form.fields["form.widgets.comment"], false);
    });
    if (!sink) return error_reply(415, "The body must be multipart/form-data or form-urlencoded.");
    return Reply::receive(std::move(sink));
}

}  // namespace tessark::devserver
