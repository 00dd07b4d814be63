// Zero-argument signals whose connections are known to both ends.
//
// A signal0 calls, on emit(), the member functions connected to it, in the
// order of connection. The object of each function derives from has_slots,
// which remembers the signals connected to it, so destroying either end
// removes the connections from the other: a dead holder is never called and a
// dead signal is never told about.
//
// Every signal and holder carries its own recursive lock (the lock policy
// multi_threaded_local). Connecting, emitting and disconnecting may happen on
// different threads. Lock orders: connect, disconnect and a signal's
// disconnect_all take the signal's lock, then the holder's; a holder's
// disconnect_all takes the holder's lock, then the signal's. A signal and a
// holder connected to each other must therefore not be destroyed at the same
// time on two threads. emit() holds the signal's lock while the functions
// run; a called function may, on its own thread (the lock is recursive),
// connect to the emitting signal, remove any of its connections (its own,
// the next one, all of them) or emit it again. A connection removed during
// emit() is not called afterwards; one made during emit() is called by that
// emit().
//
// Copying a signal copies its connections. Holders cannot be copied; a
// signal's copy_target lets a fully constructed holder be given the
// connections of another (the new holder is then told with add_sender).
// Neither can be assigned.
#ifndef QVNT_UTIL_THREADS_SIGSLOT_H_
#define QVNT_UTIL_THREADS_SIGSLOT_H_

#include <cstddef>
#include <list>
#include <new>
#include <set>
#include <type_traits>

#include "platform/sync.h"
#include "util/error.h"

namespace sigslot {

// The lock policy: one recursive lock per object. A copy gets a lock of its
// own. Construction raises qvutil::QvError(kEOutOfMemory) when the lock
// cannot be made.
class multi_threaded_local {
 public:
  multi_threaded_local() { CheckLock(); }
  multi_threaded_local(const multi_threaded_local&) { CheckLock(); }
  multi_threaded_local& operator=(const multi_threaded_local&) = delete;
  virtual ~multi_threaded_local() = default;

  virtual void lock() { m_cs.Enter(); }
  virtual void unlock() { m_cs.Leave(); }

 private:
  void CheckLock() const {
    if (!m_cs.ok()) throw qvutil::QvError(qvutil::kEOutOfMemory);
  }

  qvplatform::RecursiveLock m_cs;
};

// Holds a lock policy object's lock for the life of a scope.
template <class mt_policy>
class lock_block {
 public:
  explicit lock_block(mt_policy* object) : m_pObject(object) { m_pObject->lock(); }
  ~lock_block() { m_pObject->unlock(); }
  lock_block(const lock_block&) = delete;
  lock_block& operator=(const lock_block&) = delete;

 private:
  mt_policy* m_pObject;
};

template <class mt_policy>
class has_slots;

// What a holder needs of the signals connected to it.
template <class mt_policy>
class _signal_base : public mt_policy {
 public:
  // Removes every connection aimed at `holder` without telling `holder`.
  virtual void remove_target(has_slots<mt_policy>* holder) = 0;
  // Adds, for every connection aimed at `old_holder`, the same connection
  // aimed at `new_holder`, without telling `new_holder`.
  virtual void copy_target(const has_slots<mt_policy>* old_holder,
                           has_slots<mt_policy>* new_holder) = 0;
};

// Base of every object whose member functions are connected to signals. Not
// owned by its signals and owning none of them.
template <class mt_policy>
class has_slots : public mt_policy {
 public:
  has_slots() = default;
  // Not copyable: a copy's connections would have to be aimed at the derived
  // object before it exists.
  has_slots(const has_slots&) = delete;
  has_slots& operator=(const has_slots&) = delete;

  ~has_slots() override { disconnect_all(); }

  void add_sender(_signal_base<mt_policy>* signal) {
    lock_block<mt_policy> lock(this);
    m_signals.insert(signal);
  }

  void remove_sender(_signal_base<mt_policy>* signal) {
    lock_block<mt_policy> lock(this);
    m_signals.erase(signal);
  }

  // The number of signals holding a connection to this holder.
  std::size_t sender_count() {
    lock_block<mt_policy> lock(this);
    return m_signals.size();
  }

  // Tells every connected signal to drop its connections to this holder.
  void disconnect_all() {
    lock_block<mt_policy> lock(this);
    for (_signal_base<mt_policy>* signal : m_signals) signal->remove_target(this);
    m_signals.clear();
  }

 private:
  std::set<_signal_base<mt_policy>*> m_signals;
};

// One connection record of a signal0. Records are owned by their signal and
// freed through free_record(): they have trivial destructors and hold no
// resources, so the base declares no virtual destructor.
template <class mt_policy>
class _connection_base0 {
 public:
  // The holder part of the destination object; null for a null object.
  virtual has_slots<mt_policy>* target() const = 0;
  virtual void invoke() = 0;
  // A new record with the same object and function.
  virtual _connection_base0* clone() = 0;
  // A new record with the same function, aimed at the object that contains
  // `new_holder` (null for a null `new_holder`).
  virtual _connection_base0* retarget(has_slots<mt_policy>* new_holder) = 0;

  // Frees a record made by new, whatever its concrete type.
  static void free_record(_connection_base0* record) {
    // The most derived object's address is the one new returned.
    ::operator delete(dynamic_cast<void*>(record));
  }

 protected:
  _connection_base0() = default;
  _connection_base0(const _connection_base0&) = default;
  _connection_base0& operator=(const _connection_base0&) = default;
  ~_connection_base0() = default;
};

template <class dest_type, class mt_policy>
class _connection0 final : public _connection_base0<mt_policy> {
 public:
  _connection0(dest_type* object, void (dest_type::*method)())
      : m_pObject(object), m_pMethod(method) {}

  has_slots<mt_policy>* target() const override {
    return m_pObject != nullptr ? static_cast<has_slots<mt_policy>*>(m_pObject) : nullptr;
  }

  // Touches nothing of the record after the call: the called function may
  // free this record by disconnecting itself.
  void invoke() override { (m_pObject->*m_pMethod)(); }

  _connection_base0<mt_policy>* clone() override { return new _connection0(m_pObject, m_pMethod); }

  _connection_base0<mt_policy>* retarget(has_slots<mt_policy>* new_holder) override {
    dest_type* object = new_holder != nullptr ? static_cast<dest_type*>(new_holder) : nullptr;
    return new _connection0(object, m_pMethod);
  }

 private:
  dest_type* m_pObject;
  void (dest_type::*m_pMethod)();
};

// The connection list of a zero-argument signal and the operations that do
// not depend on the destination types.
template <class mt_policy>
class _signal_base0 : public _signal_base<mt_policy> {
 public:
  using connections_list = std::list<_connection_base0<mt_policy>*>;

  _signal_base0() = default;

  _signal_base0(const _signal_base0& other) : _signal_base<mt_policy>(other) {
    lock_block<mt_policy> lock(const_cast<_signal_base0*>(&other));
    for (_connection_base0<mt_policy>* record : other.m_connections) {
      if (record == nullptr) continue;  // removed during an emit() under way
      _connection_base0<mt_policy>* copy = record->clone();
      m_connections.push_back(copy);
      if (has_slots<mt_policy>* holder = copy->target()) holder->add_sender(this);
    }
  }
  _signal_base0& operator=(const _signal_base0&) = delete;

  ~_signal_base0() override { disconnect_all(); }

  std::size_t connection_count() {
    lock_block<mt_policy> lock(this);
    std::size_t count = 0;
    for (_connection_base0<mt_policy>* record : m_connections) count += record != nullptr;
    return count;
  }

  // Removes every connection and tells each connected holder.
  void disconnect_all() {
    lock_block<mt_policy> lock(this);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if (*it != nullptr) {
        if (has_slots<mt_policy>* holder = (*it)->target()) holder->remove_sender(this);
      }
      it = drop(it);
    }
  }

  // Removes every connection aimed at `holder` and tells `holder`.
  void disconnect(has_slots<mt_policy>* holder) {
    lock_block<mt_policy> lock(this);
    const bool found = drop_aimed_at(holder);
    if (found && holder != nullptr) holder->remove_sender(this);
  }

  void remove_target(has_slots<mt_policy>* holder) override {
    lock_block<mt_policy> lock(this);
    drop_aimed_at(holder);
  }

  void copy_target(const has_slots<mt_policy>* old_holder,
                   has_slots<mt_policy>* new_holder) override {
    lock_block<mt_policy> lock(this);
    // Only the records present on entry: the appended copies must not be
    // visited again.
    auto it = m_connections.begin();
    for (std::size_t n = m_connections.size(); n > 0; --n, ++it) {
      if (*it != nullptr && (*it)->target() == old_holder) {
        m_connections.push_back((*it)->retarget(new_holder));
      }
    }
  }

 protected:
  // emit() walks the list while the functions it calls may remove
  // connections. So while an emit() runs (m_nEmitting > 0), a removed
  // connection's record is freed at once but its list entry stays, set to
  // null, keeping every position of the walk valid; the outermost emit()
  // erases those entries when it ends. Nothing here allocates.
  typename connections_list::iterator drop(typename connections_list::iterator it) {
    if (*it != nullptr) _connection_base0<mt_policy>::free_record(*it);
    if (m_nEmitting > 0) {
      *it = nullptr;
      return ++it;
    }
    return m_connections.erase(it);
  }

  bool drop_aimed_at(has_slots<mt_policy>* holder) {
    bool found = false;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if (*it != nullptr && (*it)->target() == holder) {
        it = drop(it);
        found = true;
      } else {
        ++it;
      }
    }
    return found;
  }

  // Called with the lock held, around the calls of an emit().
  void begin_emit() { ++m_nEmitting; }
  void end_emit() {
    if (--m_nEmitting == 0) m_connections.remove(nullptr);
  }

  connections_list m_connections;
  int m_nEmitting = 0;  // emit() calls under way on the thread holding the lock
};

template <class mt_policy>
class signal0 : public _signal_base0<mt_policy> {
 public:
  signal0() = default;
  signal0(const signal0&) = default;
  signal0& operator=(const signal0&) = delete;

  // Connects `method` of `object`; `object`'s class derives from
  // has_slots<mt_policy>. Connecting the same pair twice makes two
  // connections.
  template <class dest_type>
  void connect(dest_type* object, void (dest_type::*method)()) {
    static_assert(std::is_base_of<has_slots<mt_policy>, dest_type>::value,
                  "connected objects derive from has_slots");
    static_assert(std::is_trivially_destructible<_connection0<dest_type, mt_policy>>::value,
                  "records are freed without running a destructor");
    lock_block<mt_policy> lock(this);
    _connection_base0<mt_policy>* record = new _connection0<dest_type, mt_policy>(object, method);
    try {
      this->m_connections.push_back(record);
    } catch (...) {
      _connection_base0<mt_policy>::free_record(record);
      throw;
    }
    object->add_sender(this);
  }

  // Calls every connected function in the order of connection.
  void emit() {
    lock_block<mt_policy> lock(this);
    struct EmitScope {
      explicit EmitScope(signal0* signal) : signal(signal) { signal->begin_emit(); }
      ~EmitScope() { signal->end_emit(); }
      signal0* signal;
    } scope(this);
    for (auto it = this->m_connections.begin(); it != this->m_connections.end(); ++it) {
      // Null: removed by a function called earlier in this walk.
      if (*it != nullptr) (*it)->invoke();
    }
  }

  void operator()() { emit(); }
};

}  // namespace sigslot

#endif  // QVNT_UTIL_THREADS_SIGSLOT_H_
