// RunningObjectTable: enumeration of the table's monikers and lookups by file moniker.
#include "win32/com/running_object_table.h"

#include <objbase.h>

#include "tessark/base/util/unicode.h"
#include "win32/com/com_error.h"

namespace tessark::win32::com {

ComPtr<IMoniker> file_moniker(const std::filesystem::path& path) {
    ComPtr<IMoniker> moniker;
    // A moniker made from the same path is what the table compares against, so lookups and
    // registrations for one path meet under the same entry.
    check(CreateFileMoniker(path.wstring().c_str(), moniker.put()), "CreateFileMoniker");
    return moniker;
}

RunningObjectTable::RunningObjectTable() {
    // Both the table and the bind context are fetched once, here; every later lookup reuses them,
    // and a failure of either call throws from the constructor.
    check(GetRunningObjectTable(0, table_.put()), "GetRunningObjectTable");
    check(CreateBindCtx(0, bind_ctx_.put()), "CreateBindCtx");
}

std::vector<std::string> RunningObjectTable::display_names() const {
    std::vector<std::string> names;
    ComPtr<IEnumMoniker> monikers;
    check(table_->EnumRunning(monikers.put()), "IRunningObjectTable::EnumRunning");
    // An enumerator that comes back null after a successful call gives an empty list, not an
    // error.
    if (!monikers) return names;
    for (;;) {
        ComPtr<IMoniker> moniker;
        ULONG fetched = 0;
        // Monikers are fetched one at a time; S_FALSE at the end, any failure, or zero fetched
        // ends the loop.
        if (monikers->Next(1, moniker.put(), &fetched) != S_OK || fetched == 0) break;
        LPOLESTR name = nullptr;
        // A moniker whose display name cannot be read is skipped; the name GetDisplayName returns
        // comes from the COM task allocator and is freed with CoTaskMemFree.
        if (SUCCEEDED(moniker->GetDisplayName(bind_ctx_.get(), nullptr, &name)) && name != nullptr) {
            names.push_back(unicode::narrow(name));
            CoTaskMemFree(name);
        }
    }
    return names;
}

bool RunningObjectTable::is_running(const std::filesystem::path& path) const {
    ComPtr<IMoniker> moniker = file_moniker(path);
    // Only S_OK means registered; S_FALSE and failures both give false, so this never throws on
    // the lookup itself, only when the moniker cannot be made.
    return table_->IsRunning(moniker.get()) == S_OK;
}

Dispatch RunningObjectTable::get_object(const std::filesystem::path& path) const {
    ComPtr<IMoniker> moniker = file_moniker(path);
    ComPtr<IUnknown> object;
    check(table_->GetObject(moniker.get(), object.put()), "IRunningObjectTable::GetObject");
    ComPtr<IDispatch> dispatch;
    check(object->QueryInterface(IID_IDispatch, dispatch.put_void()), "QueryInterface(IDispatch)");
    return Dispatch(std::move(dispatch));
}

RunningObjectTable::Registration RunningObjectTable::register_object(const std::filesystem::path& path,
                                                                     IUnknown* object) const {
    ComPtr<IMoniker> moniker = file_moniker(path);
    DWORD cookie = 0;
    // ROTFLAGS_REGISTRATIONKEEPSALIVE makes the table hold a strong reference to the object until
    // the registration is revoked.
    check(table_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object, moniker.get(), &cookie),
          "IRunningObjectTable::Register");
    // The Registration keeps its own reference to the table, so it can still revoke after this
    // RunningObjectTable is gone.
    return Registration(table_, cookie);
}

RunningObjectTable::Registration& RunningObjectTable::Registration::operator=(Registration&& other) noexcept {
    // A registration this object still holds is revoked before it takes over the other's; the
    // other's cookie is zeroed so its destructor does nothing, and self-assignment changes
    // nothing.
    if (this != &other) {
        revoke();
        table_ = std::move(other.table_);
        cookie_ = std::exchange(other.cookie_, 0);
    }
    return *this;
}

void RunningObjectTable::Registration::revoke() {
    // Cookie 0 marks "nothing registered", so a second revoke, or a revoke after a move, is a
    // no-op; the result of Revoke is ignored.
    if (table_ && cookie_ != 0) table_->Revoke(cookie_);
    cookie_ = 0;
    table_.reset();
}

}  // namespace tessark::win32::com
