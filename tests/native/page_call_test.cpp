// The arguments of a page call: the web view's call reads them without a
// reference of its own, so the dictionary must be freed by us once the call
// is made, whether it came floating from a builder or from a caller who
// keeps it.
#include "framework/page_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using bv::fw::call_page_function;
using bv::fw::page_texts;

namespace {

// A dictionary whose serialised bytes say when they are freed, which is
// when the variant is.
struct Tracked {
  std::vector<char> data;
  bool freed = false;

  GVariant* dictionary(GVariant* from) {
    g_variant_ref_sink(from);
    data.assign(static_cast<const char*>(g_variant_get_data(from)),
                static_cast<const char*>(g_variant_get_data(from)) + g_variant_get_size(from));
    g_variant_unref(from);
    GBytes* bytes = g_bytes_new_with_free_func(
        data.data(), data.size(), [](gpointer self) { static_cast<Tracked*>(self)->freed = true; }, this);
    GVariant* v = g_variant_new_from_bytes(G_VARIANT_TYPE_VARDICT, bytes, TRUE);
    g_bytes_unref(bytes);
    return v;
  }
};

std::vector<std::string> g_read;

// Reads the arguments the way the web view's call does: through an
// iterator, with no reference kept.
void borrowing_call(WebKitWebView*, const char* body, gssize, GVariant* args, const char*, const char*, GCancellable*,
                    GAsyncReadyCallback, gpointer) {
  g_read.assign(1, body);
  GVariantIter it;
  const char* name = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&it, args);
  while (g_variant_iter_loop(&it, "{&sv}", &name, &value))
    g_read.push_back(std::string(name) + "=" + g_variant_get_string(value, nullptr));
}

}  // namespace

TEST(PageCall, AFloatingDictionaryIsFreedOnceTheCallIsMade) {
  Tracked t;
  std::string big(50000, 'x');
  GVariant* args =
      t.dictionary(page_texts({{"id", "7"}, {"values", big}, {"note", "caf\xc3\xa9"}, {"none", std::string_view()}}));
  ASSERT_TRUE(g_variant_is_floating(args));
  call_page_function(nullptr, "body", args, nullptr, nullptr, borrowing_call);
  EXPECT_EQ(g_read, (std::vector<std::string>{"body", "id=7", "values=" + big, "note=caf\xc3\xa9", "none="}));
  EXPECT_TRUE(t.freed);
}

TEST(PageCall, ADictionaryTheCallerKeepsStaysTheCallers) {
  Tracked t;
  GVariant* args = g_variant_ref_sink(t.dictionary(page_texts({{"id", "7"}})));
  call_page_function(nullptr, "body", args, nullptr, nullptr, borrowing_call);
  EXPECT_FALSE(t.freed);
  EXPECT_EQ(g_read, (std::vector<std::string>{"body", "id=7"}));
  g_variant_unref(args);
  EXPECT_TRUE(t.freed);
}
