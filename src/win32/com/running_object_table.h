#pragma once
// The running object table: the objects applications register as running, among them the
// documents Office applications have open, each under a file moniker of its path. Lookups go
// through one bind context, made when the table is opened.
#include <windows.h>
#include <objidl.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "win32/com/com_ptr.h"
#include "win32/com/dispatch.h"

namespace tessark::win32::com {

class RunningObjectTable {
public:
    // GetRunningObjectTable and CreateBindCtx; ComError when either fails.
    RunningObjectTable();

    IBindCtx* bind_ctx() const { return bind_ctx_.get(); }
    IRunningObjectTable* table() const { return table_.get(); }

    // The display name of every registered moniker (with the bind context, no left moniker),
    // in the table's order; names that cannot be read are left out.
    std::vector<std::string> display_names() const;

    // Whether an object is registered under the file moniker of `path`.
    bool is_running(const std::filesystem::path& path) const;
    // The object registered under the file moniker of `path`, as an automation object;
    // ComError MK_E_UNAVAILABLE when nothing is registered there.
    Dispatch get_object(const std::filesystem::path& path) const;

    // Registers an object under the file moniker of `path` until the returned registration
    // goes (for automation servers, and for the stand-ins of tests).
    class Registration {
    public:
        Registration() = default;
        Registration(ComPtr<IRunningObjectTable> table, DWORD cookie) : table_(std::move(table)), cookie_(cookie) {}
        Registration(Registration&& other) noexcept
            : table_(std::move(other.table_)), cookie_(std::exchange(other.cookie_, 0)) {}
        Registration& operator=(Registration&& other) noexcept;
        ~Registration() { revoke(); }
        void revoke();

    private:
        ComPtr<IRunningObjectTable> table_;
        DWORD cookie_ = 0;
    };
    Registration register_object(const std::filesystem::path& path, IUnknown* object) const;

private:
    ComPtr<IRunningObjectTable> table_;
    ComPtr<IBindCtx> bind_ctx_;
};

// The file moniker of a path; ComError when it cannot be made.
ComPtr<IMoniker> file_moniker(const std::filesystem::path& path);

}  // namespace tessark::win32::com
