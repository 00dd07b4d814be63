// RefPtr<T>: a shared owner of one heap object, counted atomically.
//
// A RefPtr is a pair of the object pointer and a pointer to a separately
// allocated count block (the count and the object pointer). Copies share the
// block and raise its count; releasing a copy lowers it, and the release that
// brings it to zero deletes the object (through T's destructor, virtual when
// T is a base class) and frees the block. An empty RefPtr has no block.
//
// Thread-safety: distinct RefPtr objects that share one block may be copied,
// assigned and released on different threads at the same time. One RefPtr
// object is not guarded against concurrent use of itself, and the pointed-to
// object is not guarded at all.
#ifndef QVNT_UTIL_REF_PTR_H_
#define QVNT_UTIL_REF_PTR_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/sync.h"

namespace qvutil {

template <typename T>
class RefPtr {
 public:
  RefPtr() noexcept = default;
  RefPtr(std::nullptr_t) noexcept {}  // NOLINT(runtime/explicit): like a null pointer.

  // Takes ownership of `object` (allocated with new) with a count of 1. A null
  // `object` gives an empty RefPtr. When the count block cannot be allocated,
  // `object` is deleted and std::bad_alloc propagates.
  explicit RefPtr(T* object) {
    if (object == nullptr) return;
    try {
      m_pBlock = new Block{1, object};
    } catch (...) {
      delete object;
      throw;
    }
    m_pObject = object;
  }

  RefPtr(const RefPtr& other) noexcept : m_pObject(other.m_pObject), m_pBlock(other.m_pBlock) {
    if (m_pBlock != nullptr) qvplatform::AtomicIncrement(&m_pBlock->nCount);
  }

  RefPtr(RefPtr&& other) noexcept : m_pObject(other.m_pObject), m_pBlock(other.m_pBlock) {
    other.m_pObject = nullptr;
    other.m_pBlock = nullptr;
  }

  // Both assignments go through a temporary, so self-assignment is harmless.
  RefPtr& operator=(const RefPtr& other) noexcept {
    RefPtr(other).swap(*this);
    return *this;
  }

  RefPtr& operator=(RefPtr&& other) noexcept {
    RefPtr(std::move(other)).swap(*this);
    return *this;
  }

  ~RefPtr() { Release(); }

  // Drops this owner's share; the RefPtr is empty afterwards.
  void reset() noexcept { RefPtr().swap(*this); }
  // Drops this owner's share and takes ownership of `object` as the
  // constructor does.
  void reset(T* object) { RefPtr(object).swap(*this); }

  void swap(RefPtr& other) noexcept {
    std::swap(m_pObject, other.m_pObject);
    std::swap(m_pBlock, other.m_pBlock);
  }

  T* get() const noexcept { return m_pObject; }
  T* operator->() const noexcept { return m_pObject; }
  T& operator*() const noexcept { return *m_pObject; }
  explicit operator bool() const noexcept { return m_pObject != nullptr; }

  // The number of RefPtr objects sharing the block, 0 when empty. Only a
  // snapshot when other threads copy or release at the same time.
  int32_t use_count() const noexcept { return m_pBlock != nullptr ? m_pBlock->nCount : 0; }

 private:
  struct Block {
    volatile int32_t nCount;
    T* pObject;
  };

  void Release() noexcept {
    if (m_pBlock == nullptr) return;
    if (qvplatform::AtomicDecrement(&m_pBlock->nCount) == 0) {
      delete m_pBlock->pObject;
      delete m_pBlock;
    }
    m_pObject = nullptr;
    m_pBlock = nullptr;
  }

  T* m_pObject = nullptr;
  Block* m_pBlock = nullptr;
};

template <typename T, typename U>
bool operator==(const RefPtr<T>& a, const RefPtr<U>& b) noexcept {
  return a.get() == b.get();
}
template <typename T, typename U>
bool operator!=(const RefPtr<T>& a, const RefPtr<U>& b) noexcept {
  return a.get() != b.get();
}
template <typename T>
bool operator==(const RefPtr<T>& a, std::nullptr_t) noexcept {
  return !a;
}
template <typename T>
bool operator!=(const RefPtr<T>& a, std::nullptr_t) noexcept {
  return static_cast<bool>(a);
}

}  // namespace qvutil

#endif  // QVNT_UTIL_REF_PTR_H_
