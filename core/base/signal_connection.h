#pragma once
// One signal handler, tied to the lifetime of the object that holds this: the handler is
// disconnected when the holder goes, so the emitter can never call into a receiver that is
// gone. The emitter is held weakly; when it goes first, its handlers go with it and there is
// nothing left to do.
#include <glib-object.h>

#include <utility>

namespace kelvora {

class SignalConnection {
 public:
  SignalConnection() { g_weak_ref_init(&emitter_, nullptr); }
  // Connects `handler` to `signal` of `emitter`, with `receiver` as its user data.
  SignalConnection(gpointer emitter, const char* signal, GCallback handler, gpointer receiver,
                   GConnectFlags flags = GConnectFlags(0))
      : id_(g_signal_connect_data(emitter, signal, handler, receiver, nullptr, flags)) {
    g_weak_ref_init(&emitter_, emitter);
  }
  SignalConnection(SignalConnection&& other) noexcept : id_(std::exchange(other.id_, 0)) {
    g_weak_ref_init(&emitter_, nullptr);
    takeEmitter(other);
  }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      id_ = std::exchange(other.id_, 0);
      takeEmitter(other);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() {
    disconnect();
    g_weak_ref_clear(&emitter_);
  }

  // Whether the handler is still connected to a living emitter.
  bool connected() const {
    gpointer emitter = g_weak_ref_get(const_cast<GWeakRef*>(&emitter_));
    if (!emitter) return false;
    const bool found = id_ != 0 && g_signal_handler_is_connected(emitter, id_);
    g_object_unref(emitter);
    return found;
  }

  // The handler is not called again; safe to repeat, and after the emitter went.
  void disconnect() {
    if (gpointer emitter = g_weak_ref_get(&emitter_)) {
      if (id_ != 0 && g_signal_handler_is_connected(emitter, id_))
        g_signal_handler_disconnect(emitter, id_);
      g_object_unref(emitter);
    }
    g_weak_ref_set(&emitter_, nullptr);
    id_ = 0;
  }

 private:
  void takeEmitter(SignalConnection& other) {
    gpointer emitter = g_weak_ref_get(&other.emitter_);
    g_weak_ref_set(&emitter_, emitter);
    g_weak_ref_set(&other.emitter_, nullptr);
    if (emitter) g_object_unref(emitter);
  }

  GWeakRef emitter_;
  gulong id_ = 0;
};

}  // namespace kelvora
