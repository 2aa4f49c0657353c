#pragma once

// Ownership of GLib resources, in one place. Every reference-counted thing the backend keeps
// (GObjects, variants, main contexts and loops, the engine's boxed types) is held by one
// counted pointer, ObjectPtr<T>, and every thing that is freed rather than counted (strings,
// string vectors, GErrors) by one unique pointer, FreedPtr<T>; how each type is counted or
// freed is written once below, as a specialisation. Every signal handler is a
// SignalConnection that disconnects when it dies. Whether a pointer adopts a reference it
// was given or adds one of its own is written at the call site (adopt / add_reference), so
// the reference count can be checked by reading.

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <concepts>
#include <memory>
#include <string>
#include <utility>

// The engine's own counted types, named here without its headers (the web process extension
// includes this file and has a different set of them). Their counting functions are found
// where a pointer to one is used, which is always where the engine's header is included.
struct _WebKitUserScript;
struct _WebKitFeatureList;
struct _WebKitMemoryPressureSettings;

namespace noxa::platform {

// ---- Freed things ---------------------------------------------------------------------------

// How a freed type is freed.
template <typename Thing>
struct Free;
template <>
struct Free<char> {
  void operator()(char* text) const { g_free(text); }
};
template <>
struct Free<char*> {
  void operator()(char** vector) const { g_strfreev(vector); }
};
template <>
struct Free<GError> {
  void operator()(GError* error) const { g_error_free(error); }
};

// The engine's freed boxed types (see the declarations at the top).
template <typename Thing>
requires std::same_as<Thing, _WebKitMemoryPressureSettings>
struct Free<Thing> {
  void operator()(Thing* settings) const { webkit_memory_pressure_settings_free(settings); }
};

template <typename Thing>
using FreedPtr = std::unique_ptr<Thing, Free<Thing>>;
using CharPtr = FreedPtr<char>;
using StrvPtr = FreedPtr<char*>;
using ErrorPtr = FreedPtr<GError>;

// ---- Counted things -------------------------------------------------------------------------

// How a counted type takes over a reference it is given (adopt), takes one of its own
// (add_reference) and drops one (release). The primary template is for GObjects: adopting a
// floating reference sinks it, so a fresh GtkWidget is owned rather than left floating.
template <typename Thing>
struct Counted {
  static Thing* adopt(Thing* thing) {
    if (g_object_is_floating(thing)) g_object_ref_sink(thing);
    return thing;
  }
  static Thing* add_reference(Thing* thing) { return static_cast<Thing*>(g_object_ref_sink(thing)); }
  static void release(Thing* thing) { g_object_unref(thing); }
};

// A variant is always held sunk: a floating variant from g_variant_new is taken over and a
// returned full reference is simply adopted.
template <>
struct Counted<GVariant> {
  static GVariant* adopt(GVariant* variant) { return g_variant_take_ref(variant); }
  static GVariant* add_reference(GVariant* variant) { return g_variant_ref_sink(variant); }
  static void release(GVariant* variant) { g_variant_unref(variant); }
};

// The plain counted types: adopting takes the reference as it is.
template <typename Thing, Thing* (*reference)(Thing*), void (*unreference)(Thing*)>
struct PlainCounted {
  static Thing* adopt(Thing* thing) { return thing; }
  static Thing* add_reference(Thing* thing) { return reference(thing); }
  static void release(Thing* thing) { unreference(thing); }
};
template <>
struct Counted<GMainContext> : PlainCounted<GMainContext, g_main_context_ref, g_main_context_unref> {};
template <>
struct Counted<GMainLoop> : PlainCounted<GMainLoop, g_main_loop_ref, g_main_loop_unref> {};
template <>
struct Counted<GSource> : PlainCounted<GSource, g_source_ref, g_source_unref> {};
template <>
struct Counted<GUri> : PlainCounted<GUri, g_uri_ref, g_uri_unref> {};
template <>
struct Counted<GBytes> : PlainCounted<GBytes, g_bytes_ref, g_bytes_unref> {};
template <>
struct Counted<GDBusNodeInfo> : PlainCounted<GDBusNodeInfo, g_dbus_node_info_ref, g_dbus_node_info_unref> {};

// The engine's boxed types (see the declarations at the top).
template <typename Thing>
requires std::same_as<Thing, _WebKitUserScript>
struct Counted<Thing> {
  static Thing* adopt(Thing* script) { return script; }
  static Thing* add_reference(Thing* script) { return webkit_user_script_ref(script); }
  static void release(Thing* script) { webkit_user_script_unref(script); }
};
template <typename Thing>
requires std::same_as<Thing, _WebKitFeatureList>
struct Counted<Thing> {
  static Thing* adopt(Thing* list) { return list; }
  static Thing* add_reference(Thing* list) { return webkit_feature_list_ref(list); }
  static void release(Thing* list) { webkit_feature_list_unref(list); }
};

// The one counted pointer.
template <typename Thing>
class ObjectPtr {
 public:
  ObjectPtr() = default;
  static ObjectPtr adopt(Thing* thing) {
    ObjectPtr pointer;
    if (thing) pointer.thing_ = Counted<Thing>::adopt(thing);
    return pointer;
  }
  static ObjectPtr add_reference(Thing* thing) {
    ObjectPtr pointer;
    if (thing) pointer.thing_ = Counted<Thing>::add_reference(thing);
    return pointer;
  }
  ObjectPtr(const ObjectPtr& other) : thing_(other.thing_ ? Counted<Thing>::add_reference(other.thing_) : nullptr) {}
  ObjectPtr(ObjectPtr&& other) noexcept : thing_(std::exchange(other.thing_, nullptr)) {}
  ObjectPtr& operator=(ObjectPtr other) noexcept {
    std::swap(thing_, other.thing_);
    return *this;
  }
  ~ObjectPtr() { reset(); }

  void reset() {
    if (auto* thing = std::exchange(thing_, nullptr)) Counted<Thing>::release(thing);
  }
  Thing* get() const { return thing_; }
  Thing* operator->() const { return thing_; }
  explicit operator bool() const { return thing_ != nullptr; }

 private:
  Thing* thing_ = nullptr;
};

using VariantPtr = ObjectPtr<GVariant>;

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

inline std::string to_string(const char* text) {
  return text ? std::string(text) : std::string();
}
inline std::string take_string(char* text) {
  CharPtr owned(text);
  return to_string(owned.get());
}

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
  SignalConnection(gpointer instance, gulong handler_id)
      : instance_(std::make_unique<WeakObject<GObject>>(G_OBJECT(instance))), handler_id_(handler_id) {}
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

// The same, run after the signal's own class handler: for an event signal, only when that
// handler (and whatever it passed the event to) left the event unhandled.
template <typename Callback>
SignalConnection connect_signal_after(gpointer instance, const char* signal, Callback callback, gpointer data) {
  return SignalConnection(instance, g_signal_connect_after(instance, signal, G_CALLBACK(callback), data));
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
