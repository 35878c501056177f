// A value of each thread in a TLS slot that the module allocates at process
// attach and frees at process detach. A thread_local is emulated by the
// runtime under a TLS key that is never freed, so each load of the module
// would leave one behind in the host; this leaves nothing.
#pragma once

#include <windows.h>

#include <new>

namespace dravink::win32 {

// T is made on a thread's first Get and destroyed as the thread ends; when
// a host unloads the module, the values of threads still running go too.
// The loader's TLS callback of the owner's file calls OnLoaderEvent.
template <class T>
class ThreadSlot {
 public:
  // The calling thread's value, made on first use; nullptr without a slot
  // (before attach, after detach, or none to be had) or without memory.
  T* Get() noexcept {
    if (index_ == TLS_OUT_OF_INDEXES) return nullptr;
    if (auto* node = static_cast<Node*>(TlsGetValue(index_))) return &node->value;
    auto* node = new (std::nothrow) Node;
    if (node == nullptr) return nullptr;
    if (!TlsSetValue(index_, node)) {
      delete node;
      return nullptr;
    }
    AcquireSRWLockExclusive(&lock_);
    node->next = head_;
    if (head_ != nullptr) head_->prev = node;
    head_ = node;
    ReleaseSRWLockExclusive(&lock_);
    return &node->value;
  }

  bool HasSlot() const noexcept { return index_ != TLS_OUT_OF_INDEXES; }

  void OnLoaderEvent(DWORD reason, PVOID reserved) noexcept {
    switch (reason) {
      case DLL_PROCESS_ATTACH:
        index_ = TlsAlloc();
        break;
      case DLL_THREAD_DETACH:
        ReleaseOwn();
        break;
      case DLL_PROCESS_DETACH:
        if (index_ == TLS_OUT_OF_INDEXES) break;
        // Unloaded by FreeLibrary: no thread runs the module's code any
        // more, so every thread's value goes. At process exit the other
        // threads are gone and the system takes back what they had.
        if (reserved == nullptr)
          ReleaseAll();
        else
          ReleaseOwn();
        TlsFree(index_);
        index_ = TLS_OUT_OF_INDEXES;
        break;
      default:
        break;
    }
  }

 private:
  struct Node {
    T value{};
    Node* prev = nullptr;
    Node* next = nullptr;
  };

  void ReleaseOwn() noexcept {
    if (index_ == TLS_OUT_OF_INDEXES) return;
    auto* node = static_cast<Node*>(TlsGetValue(index_));
    if (node == nullptr) return;
    TlsSetValue(index_, nullptr);
    AcquireSRWLockExclusive(&lock_);
    if (node->prev != nullptr) node->prev->next = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    if (head_ == node) head_ = node->next;
    ReleaseSRWLockExclusive(&lock_);
    delete node;
  }

  void ReleaseAll() noexcept {
    AcquireSRWLockExclusive(&lock_);
    Node* node = head_;
    head_ = nullptr;
    ReleaseSRWLockExclusive(&lock_);
    while (node != nullptr) {
      Node* next = node->next;
      delete node;
      node = next;
    }
  }

  DWORD index_ = TLS_OUT_OF_INDEXES;
  SRWLOCK lock_ = SRWLOCK_INIT;
  Node* head_ = nullptr;
};

}  // namespace dravink::win32
