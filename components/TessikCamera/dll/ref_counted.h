// The reference count of a COM object that exposes one interface: AddRef and
// Release over an atomic count, the object deleted by the Release that brings
// the count to zero. Derived names the most derived class the count deletes
// (or a base with a virtual destructor), so the interface's layout stays as
// the interface declares it.
#pragma once

#include <windows.h>

#include <atomic>

namespace DShow {

template <typename Derived, typename Interface>
class RefCounted : public Interface {
 public:
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++ref_count_); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = --ref_count_;
    if (n == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(n);
  }

 protected:
  // The count a new object starts with: 1 for one its maker hands out as it
  // is, 0 for one whose maker takes the first reference itself.
  explicit RefCounted(LONG initial_count) : ref_count_(initial_count) {}
  ~RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 private:
  std::atomic<LONG> ref_count_;
};

}  // namespace DShow
