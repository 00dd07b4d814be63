// Ownership of one Win32 kernel object handle.
#ifndef QVNT_PLATFORM_WIN32_UNIQUE_HANDLE_H_
#define QVNT_PLATFORM_WIN32_UNIQUE_HANDLE_H_

namespace qvplatform {
namespace win32 {

// Owns a HANDLE (spelled void* to keep windows.h out of headers) and closes it
// with CloseHandle. Null means no handle. Move-only.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(void* handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  void* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // Closes the owned handle, if any, and takes `handle` instead.
  void Reset(void* handle = nullptr);
  // Gives up ownership without closing.
  void* Release() {
    void* handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  void* handle_ = nullptr;
};

}  // namespace win32
}  // namespace qvplatform

#endif  // QVNT_PLATFORM_WIN32_UNIQUE_HANDLE_H_
