#pragma once

// Ownership of GLib resources. Every GObject the backend keeps is held by an ObjectPtr,
// every g_free'd string by a CharPtr, every GError by an ErrorPtr and every GVariant by a
// VariantPtr; every signal handler is a SignalConnection that disconnects when it dies.
// Whether a pointer adopts a reference it was given or adds one of its own is written at
// the call site (adopt / add_reference), so the reference count can be checked by reading.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace noxa::platform {

struct FreeWithGFree {
  void operator()(void* memory) const { g_free(memory); }
};
struct FreeError {
  void operator()(GError* error) const { g_error_free(error); }
};
struct UnrefVariant {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct FreeStrv {
  void operator()(char** vector) const { g_strfreev(vector); }
};

using CharPtr = std::unique_ptr<char, FreeWithGFree>;
using ErrorPtr = std::unique_ptr<GError, FreeError>;
using StrvPtr = std::unique_ptr<char*, FreeStrv>;

// A variant is always held sunk, so a floating variant from g_variant_new is taken over
// and a returned full reference is simply adopted.
class VariantPtr {
 public:
  VariantPtr() = default;
  static VariantPtr adopt(GVariant* variant) {
    VariantPtr pointer;
    if (variant) pointer.variant_.reset(g_variant_take_ref(variant));
    return pointer;
  }
  static VariantPtr add_reference(GVariant* variant) {
    VariantPtr pointer;
    if (variant) pointer.variant_.reset(g_variant_ref_sink(variant));
    return pointer;
  }
  GVariant* get() const { return variant_.get(); }
  explicit operator bool() const { return static_cast<bool>(variant_); }

 private:
  std::unique_ptr<GVariant, UnrefVariant> variant_;
};

// Where a GError is written to: `ErrorSlot error; call(..., error.out()); if (error) ...`.
class ErrorSlot {
 public:
  GError** out() {
    error_.reset();
    raw_ = nullptr;
    return &raw_;
  }
  explicit operator bool() { return take() != nullptr; }
  const GError* get() { return take(); }
  std::string message() {
    const GError* error = take();
    return error && error->message ? error->message : "unknown error";
  }

 private:
  const GError* take() {
    if (raw_) error_.reset(std::exchange(raw_, nullptr));
    return error_.get();
  }
  GError* raw_ = nullptr;
  ErrorPtr error_;
};

inline std::string to_string(const char* text) { return text ? std::string(text) : std::string(); }
inline std::string take_string(char* text) {
  CharPtr owned(text);
  return to_string(owned.get());
}

// A counted pointer to a GObject. `adopt` takes over a reference the caller owns (a
// floating reference is sunk first, so a fresh GtkWidget is owned rather than left
// floating); `add_reference` takes a new reference of its own.
template <typename Object>
class ObjectPtr {
 public:
  ObjectPtr() = default;
  static ObjectPtr adopt(Object* object) {
    ObjectPtr pointer;
    if (object) {
      if (g_object_is_floating(object)) g_object_ref_sink(object);
      pointer.object_ = object;
    }
    return pointer;
  }
  static ObjectPtr add_reference(Object* object) {
    ObjectPtr pointer;
    if (object) pointer.object_ = static_cast<Object*>(g_object_ref_sink(object));
    return pointer;
  }
  ObjectPtr(const ObjectPtr& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  ObjectPtr(ObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ObjectPtr& operator=(ObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ObjectPtr() { reset(); }

  void reset() {
    if (auto* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  Object* get() const { return object_; }
  Object* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  Object* object_ = nullptr;
};

// A weak reference to a GObject: it reads null once the object is finalised. Used for
// anything (a frame, a web view, a message's view) that can die before the code holding it.
template <typename Object>
class WeakObject {
 public:
  WeakObject() { g_weak_ref_init(&reference_, nullptr); }
  explicit WeakObject(Object* object) { g_weak_ref_init(&reference_, object); }
  WeakObject(const WeakObject&) = delete;
  WeakObject& operator=(const WeakObject&) = delete;
  ~WeakObject() { g_weak_ref_clear(&reference_); }

  // A strong reference while the object lives, or null.
  ObjectPtr<Object> lock() const {
    return ObjectPtr<Object>::adopt(static_cast<Object*>(g_weak_ref_get(const_cast<GWeakRef*>(&reference_))));
  }

 private:
  GWeakRef reference_;
};

// One signal handler. It disconnects on destruction unless the instance has already gone
// (the instance is held weakly, so a connection may safely outlive its widget).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong handler_id) : instance_(std::make_unique<WeakObject<GObject>>(G_OBJECT(instance))), handler_id_(handler_id) {}
  SignalConnection(SignalConnection&&) noexcept = default;
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      handler_id_ = std::exchange(other.handler_id_, 0);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (!instance_ || handler_id_ == 0) return;
    if (auto instance = instance_->lock()) {
      if (g_signal_handler_is_connected(instance.get(), handler_id_)) g_signal_handler_disconnect(instance.get(), handler_id_);
    }
    handler_id_ = 0;
    instance_.reset();
  }

 private:
  std::unique_ptr<WeakObject<GObject>> instance_;
  gulong handler_id_ = 0;
};

// Connects `callback` with `data` (which the caller keeps alive at least as long as the
// connection) and answers the connection object.
template <typename Callback>
SignalConnection connect_signal(gpointer instance, const char* signal, Callback callback, gpointer data) {
  return SignalConnection(instance, g_signal_connect(instance, signal, G_CALLBACK(callback), data));
}

// A main-loop source owned by the code that attached it: destroyed (and its callback data
// freed by its destroy notify) when this handle dies.
class SourceHandle {
 public:
  SourceHandle() = default;
  explicit SourceHandle(guint source_id) : source_id_(source_id) {}
  SourceHandle(SourceHandle&& other) noexcept : source_id_(std::exchange(other.source_id_, 0)) {}
  SourceHandle& operator=(SourceHandle&& other) noexcept {
    if (this != &other) {
      reset();
      source_id_ = std::exchange(other.source_id_, 0);
    }
    return *this;
  }
  ~SourceHandle() { reset(); }
  void reset() {
    if (const guint id = std::exchange(source_id_, 0)) g_source_remove(id);
  }
  // The source has run its last time and removed itself; forget it without removing it.
  void forget() { source_id_ = 0; }
  bool is_active() const { return source_id_ != 0; }

 private:
  guint source_id_ = 0;
};

}  // namespace noxa::platform
