// A value of each thread in a TLS slot that the module allocates at process
// attach and frees at process detach. A thread_local is emulated by the
// runtime under a TLS key that is never freed, so each load of the module
// would leave one behind in the host; this leaves nothing.
#pragma once

#include <windows.h>

#include <new>

namespace dravink::win32 {

// Every slot of the module, for what concerns them all.
class ThreadSlots {
 public:
  // How many slots found no TLS index as the module was loaded: the module
  // cannot be used then, and refuses to load.
  static int Missing() noexcept { return missing_; }
  // At the end of a host's call: the values that the calling thread made
  // again after its end was announced (a call from another module's
  // thread-exit handler, which the loader runs after the module's) go once
  // they are idle, so that they cannot outlive the thread.
  static void ReleaseEndedThread() noexcept {
    for (ThreadSlots* slot = first_; slot != nullptr; slot = slot->nextSlot_)
      slot->ReleaseIfEnded();
  }
  // A load refused: every slot's index goes back at once, whether or not
  // the loader then tells the slots of the detach.
  static void DetachAll() noexcept {
    while (first_ != nullptr) first_->Detach(nullptr);
  }

 protected:
  constexpr ThreadSlots() = default;
  ~ThreadSlots() = default;
  virtual void ReleaseIfEnded() noexcept = 0;
  // Frees the slot's index and the values (reserved: as the loader's).
  virtual void Detach(PVOID reserved) noexcept = 0;

  // The loader calls attach and detach one module at a time, under its lock.
  void Attached(bool withIndex) noexcept {
    if (!withIndex) ++missing_;
    missingIndex_ = !withIndex;
    nextSlot_ = first_;
    first_ = this;
  }
  // False when the slot was detached already.
  bool Detached() noexcept {
    for (ThreadSlots** at = &first_; *at != nullptr; at = &(*at)->nextSlot_) {
      if (*at != this) continue;
      *at = nextSlot_;
      if (missingIndex_) --missing_;
      return true;
    }
    return false;
  }

 private:
  static constinit inline ThreadSlots* first_ = nullptr;
  static constinit inline int missing_ = 0;
  ThreadSlots* nextSlot_ = nullptr;
  bool missingIndex_ = false;
};

// T is made on a thread's first Get and destroyed as the thread ends; when
// a host unloads the module, the values of threads still running go too.
// The loader's TLS callback of the owner's file calls OnLoaderEvent. A
// value made after its thread's end was announced goes at the end of the
// host's call, once T::Idle() says that nothing of the call uses it.
template <class T>
class ThreadSlot final : public ThreadSlots {
 public:
  constexpr ThreadSlot() = default;
  // The calling thread's value, made on first use; nullptr without a slot
  // (before attach, after detach, or none to be had) or without memory.
  T* Get() noexcept {
    if (index_ == TLS_OUT_OF_INDEXES) return nullptr;
    void* own = TlsGetValue(index_);
    if (own != nullptr && own != Ended()) return &static_cast<Node*>(own)->value;
    auto* node = new (std::nothrow) Node;
    if (node == nullptr) return nullptr;
    node->late = own == Ended();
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
        Attached(HasSlot());
        break;
      case DLL_THREAD_DETACH:
        ReleaseOwn();
        if (HasSlot()) TlsSetValue(index_, Ended());
        break;
      case DLL_PROCESS_DETACH:
        Detach(reserved);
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
    bool late = false;  // made after the thread's end was announced
  };

  // The value of a thread whose end was announced and that has none now.
  static void* Ended() noexcept { return reinterpret_cast<void*>(alignof(Node)); }

  void Detach(PVOID reserved) noexcept override {
    if (!Detached() || index_ == TLS_OUT_OF_INDEXES) return;
    // Unloaded by FreeLibrary: no thread runs the module's code any more,
    // so every thread's value goes. At process exit the other threads are
    // gone and the system takes back what they had.
    if (reserved == nullptr)
      ReleaseAll();
    else
      ReleaseOwn();
    TlsFree(index_);
    index_ = TLS_OUT_OF_INDEXES;
  }

  void ReleaseIfEnded() noexcept override {
    if (index_ == TLS_OUT_OF_INDEXES) return;
    void* own = TlsGetValue(index_);
    if (own == nullptr || own == Ended()) return;
    const Node* node = static_cast<Node*>(own);
    if (!node->late || !node->value.Idle()) return;
    ReleaseOwn();
    TlsSetValue(index_, Ended());
  }

  void ReleaseOwn() noexcept {
    if (index_ == TLS_OUT_OF_INDEXES) return;
    auto* node = static_cast<Node*>(TlsGetValue(index_));
    if (node == nullptr || node == Ended()) return;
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
