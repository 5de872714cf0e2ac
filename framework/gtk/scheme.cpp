// The local asset scheme "app": pages of the embedded assets, served as app://localhost/PATH.
// Files are kept Brotli-compressed and decompressed on each request.

#include <brotli/decode.h>

#include <cstring>
#include <string_view>

#include "gtk_app.h"

namespace fw::gtk {
namespace {

// Matches the ending of the path, case included, so "A.PNG" falls through to the default. The
// order of the table does not matter: "a.mjs" does not end in ".js", nor "a.html" in ".htm".
std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},  {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},        {".json", "application/json"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},        {".ico", "image/x-icon"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  for (auto [ext, type] : types)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

// The unpacked size is not known beforehand, so output is gathered in pieces of at most 64 KiB:
// 150000 bytes need at least three. On failure, out may hold a partial result.
bool decompress(std::span<const uint8_t> in, std::string& out) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return false;
  size_t avail_in = in.size();
  const uint8_t* next_in = in.data();
  BrotliDecoderResult result;
  out.clear();
  do {
    uint8_t buffer[64 * 1024];
    size_t avail_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  return result == BROTLI_DECODER_RESULT_SUCCESS;
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  bool localhost = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  if (parsed) g_uri_unref(parsed);

  const auto& files = app.context().assets.files;
  // A foreign host, an unparsable address or a null path skips the lookup and ends as a 404.
  auto it = localhost && path ? files.find(path) : files.end();
  // On the heap because the stream may be read after this function returns. Until the GBytes below
  // takes it over, a failure has to delete it by hand.
  auto* body = new std::string;
  if (it == files.end() || !decompress(it->second, *body)) {
    delete body;
    finish_not_found(request);
    return;
  }
  // Wraps the string's memory without copying; the string is deleted when the last reference to
  // the bytes goes.
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer s) { delete static_cast<std::string*>(s); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(mime_type_for(path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the local references; the response keeps the stream, and the stream the bytes,
  // for as long as they are needed.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// The app is handed over as a plain pointer with no destroy callback, so it must outlive the
// requests of this context.
void register_app_scheme(GtkApp& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "app", handle_request, &app, nullptr);
  // The application's own pages are a secure context, like an https page.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
}

}  // namespace fw::gtk
