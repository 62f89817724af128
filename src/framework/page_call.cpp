#include "framework/page_call.h"

namespace bv::fw {

GVariant* page_texts(std::initializer_list<PageText> texts) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, text] : texts) {
    // An empty view may have no data at all, and a null string is no text.
    char* copy = text.empty() ? g_strdup("") : g_strndup(text.data(), text.size());
    g_variant_builder_add(&b, "{sv}", name, g_variant_new_take_string(copy));
  }
  return g_variant_builder_end(&b);
}

void call_page_function(WebKitWebView* view, const char* body, GVariant* arguments, GAsyncReadyCallback done,
                        gpointer data, PageCall call) {
  VariantRef args(arguments);
  call(view, body, -1, args.get(), nullptr, nullptr, nullptr, done, data);
}

}  // namespace bv::fw
