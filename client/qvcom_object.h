// CQVCOMObject: the reference-counted COM-style object under one interface.
#ifndef QVNT_CLIENT_QVCOM_OBJECT_H_
#define QVNT_CLIENT_QVCOM_OBJECT_H_

#include <cstdint>
#include <cstring>

#include "client/QVNetTrans.h"
#include "platform/sync.h"

namespace qvnet {

// The identifier of each interface the library implements.
template <typename Interface>
struct InterfaceId;

template <>
struct InterfaceId<INetTransCOM> {
  static const QVNetTransIID& Get() {
    static const QVNetTransIID iid = QVNT_IID_INETTRANSCOM_INIT;
    return iid;
  }
};

template <>
struct InterfaceId<INetTransStats> {
  static const QVNetTransIID& Get() {
    static const QVNetTransIID iid = QVNT_IID_INETTRANSSTATS_INIT;
    return iid;
  }
};

template <>
struct InterfaceId<INetTransOptions> {
  static const QVNetTransIID& Get() {
    static const QVNetTransIID iid = QVNT_IID_INETTRANSOPTIONS_INIT;
    return iid;
  }
};

inline bool SameIid(const QVNetTransIID& a, const QVNetTransIID& b) {
  return std::memcmp(&a, &b, sizeof(QVNetTransIID)) == 0;
}

// Implements the three IUnknown slots over a 32-bit count that starts at 1
// and belongs to the creator. The last Release deletes the object through
// its virtual destructor. The counts change only atomically.
template <typename Interface>
class CQVCOMObject : public Interface {
 public:
  int32_t QVNT_STDCALL QueryInterface(const QVNetTransIID* iid, void** object) override {
    if (object == nullptr) return QVNT_E_POINTER;
    static const QVNetTransIID kUnknown = QVNT_IID_IUNKNOWN_INIT;
    if (iid != nullptr &&
        (SameIid(*iid, kUnknown) || SameIid(*iid, InterfaceId<Interface>::Get()))) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return QVNT_S_OK;
    }
    *object = nullptr;
    return QVNT_E_NOINTERFACE;
  }

  uint32_t QVNT_STDCALL AddRef() override {
    return static_cast<uint32_t>(qvplatform::AtomicIncrement(&m_nRefCount));
  }

  uint32_t QVNT_STDCALL Release() override {
    const int32_t count = qvplatform::AtomicDecrement(&m_nRefCount);
    if (count != 0) return static_cast<uint32_t>(count);
    FinalRelease();
    return 0;
  }

#if QVNT_SLOT7_SPELT_OUT
  // Slot 7 as MSVC's scalar deleting destructor. The whole object goes
  // through the virtual destructor below, which lies beyond the interface's
  // slots; without the delete flag its memory is left to the caller, as MSVC
  // does for an explicit destructor call.
  void* QVNT_THISCALL ScalarDeletingDestructor(uint32_t flags) override {
    Interface* const self = this;
    if ((flags & 1u) != 0) {
      delete this;
    } else {
      this->~CQVCOMObject();
    }
    return self;
  }
#endif

 protected:
  CQVCOMObject() = default;
  virtual ~CQVCOMObject() = default;

  // The last reference is gone. An object may put its destruction off, for
  // instance to a thread that must not wait for itself.
  virtual void FinalRelease() { delete this; }

 private:
  volatile int32_t m_nRefCount = 1;
};

}  // namespace qvnet

#endif  // QVNT_CLIENT_QVCOM_OBJECT_H_
