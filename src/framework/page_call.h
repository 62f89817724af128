// Calls of a function body in the page with text arguments, by
// webkit_web_view_call_async_javascript_function. The call only reads the
// arguments' dictionary: it never takes the floating reference that a
// GVariantBuilder hands out, so a dictionary passed to it straight from the
// builder is never freed, texts and all (a flood of bridge messages kept
// every batch's text). Here the dictionary is held by a reference of our
// own for the length of the call. Main thread only.
#pragma once

#include <glib.h>
#include <webkit2/webkit2.h>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace bv::fw {

// One reference to a GVariant: a floating one is sunk (taken over), a
// variant already owned by the caller gets a reference of its own, and the
// reference is dropped with the holder.
class VariantRef {
 public:
  explicit VariantRef(GVariant* v) : v_(v ? g_variant_ref_sink(v) : nullptr) {}
  ~VariantRef() {
    if (v_) g_variant_unref(v_);
  }
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
  GVariant* get() const { return v_; }

 private:
  GVariant* v_;
};

using PageText = std::pair<const char*, std::string_view>;

// The a{sv} dictionary of the texts, each under its name (a variable of the
// body); floating, for a VariantRef to take.
GVariant* page_texts(std::initializer_list<PageText> texts);

// How the call is made; the web view's own unless a test reads the
// arguments in its place.
using PageCall = void (*)(WebKitWebView*, const char*, gssize, GVariant*, const char*, const char*, GCancellable*,
                          GAsyncReadyCallback, gpointer);

// Runs `body` in the page of `view` with the entries of `arguments` (an a{sv}
// dictionary; a floating one is taken over) as its variables; `done` (with
// `data`) is called with the call's result.
void call_page_function(WebKitWebView* view, const char* body, GVariant* arguments, GAsyncReadyCallback done,
                        gpointer data, PageCall call = webkit_web_view_call_async_javascript_function);

}  // namespace bv::fw
