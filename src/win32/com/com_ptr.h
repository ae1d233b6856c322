#pragma once
// An owning pointer to a COM interface: releases its reference when it goes, adds one when it
// is copied. Kept small on purpose (the few operations the automation helpers need), so the
// Windows shell does not depend on the compiler's WRL headers.
#include <unknwn.h>

#include <utility>

namespace tessark::win32::com {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller already holds (as an out-parameter gives it).
    explicit ComPtr(T* owned) : ptr_(owned) {}
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // A pointer that adds its own reference to an interface held elsewhere.
    static ComPtr share(T* borrowed) {
        if (borrowed) borrowed->AddRef();
        return ComPtr(borrowed);
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // For out-parameters: releases the current interface and hands out the slot.
    T** put() {
        reset();
        return &ptr_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    void reset() {
        if (ptr_) std::exchange(ptr_, nullptr)->Release();
    }
    // Gives up ownership without releasing.
    T* detach() { return std::exchange(ptr_, nullptr); }

    // Another interface of the same object; empty when the object does not offer it.
    template <class U>
    ComPtr<U> query() const {
        ComPtr<U> other;
        if (ptr_) ptr_->QueryInterface(__uuidof(U), other.put_void());
        return other;
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace tessark::win32::com
