/*
 * Answers every request for the player's private scheme on one web context. Registration gives
 * WebKit a heap `Route` that points back at the server. The context frees the `Route`, while the
 * server only clears its pointer on destruction, so requests that arrive later are answered "not
 * found". `Handle` rejects URIs outside the player's origin and asks the resolver for the path. It
 * then streams either a file from disk or movie bytes held in memory, with status 200, the
 * answer's MIME type and the headers from `ResponseHeaders`. Every other outcome finishes with a
 * not-found error.
 */
#include "backends/gtk/WebKitSchemeServer.h"

#include <libsoup/soup.h>

#include <filesystem>
#include <system_error>

namespace kelo {

namespace fs = std::filesystem;

// Routes the scheme's requests to the server while it lives.
struct Route {
  // Null once the server is gone. The `Route` itself lives as long as the context's scheme
  // registration.
  WebKitSchemeServer* server = nullptr;
};

namespace {

// The single failure answer, used for a foreign origin, an unknown answer, a movie without bytes,
// a missing file and a request after the server is gone.
void FinishNotFound(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void Respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
             const ServedAnswer& answer) {
  const std::string type(answer.mime);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers are derived from the answer and the same length given to the response stream.
  for (const auto& [name, value] : ResponseHeaders(answer, static_cast<uint64_t>(length)))
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void RespondFile(WebKitURISchemeRequest* request, const ServedAnswer& answer) {
  std::error_code ec;
  // The size is taken before opening. If the size cannot be read, for example because the file is
  // missing, the file is not opened and the request is not found.
  const auto size = fs::file_size(answer.file, ec);
  GFile* file = g_file_new_for_path(answer.file.c_str());
  GFileInputStream* stream = ec ? nullptr : g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  if (!stream) {
    FinishNotFound(request);
    return;
  }
  Respond(request, G_INPUT_STREAM(stream), static_cast<gint64>(size), answer);
  g_object_unref(stream);
}

}  // namespace

std::string PlayerPageUri() { return std::string(kPlayerOrigin) + std::string(kPagePath); }

WebKitSchemeServer::WebKitSchemeServer(WebKitWebContext* context, Resolver resolve)
    : resolve_(std::move(resolve)), route_(new Route{this}) {
  // The destroy notify frees the `Route` when the context drops the registration, not when the
  // server dies.
  webkit_web_context_register_uri_scheme(context, kPlayerScheme, &WebKitSchemeServer::OnRequest, route_,
                                         [](gpointer p) { delete static_cast<Route*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPlayerScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPlayerScheme);
}

// Only the pointer is cleared, because the context still holds the `Route` and may call
// `OnRequest` with it.
WebKitSchemeServer::~WebKitSchemeServer() { route_->server = nullptr; }

void WebKitSchemeServer::OnRequest(WebKitURISchemeRequest* request, gpointer route) {
  WebKitSchemeServer* self = static_cast<Route*>(route)->server;
  if (!self) {
    FinishNotFound(request);
    return;
  }
  self->Handle(request);
}

void WebKitSchemeServer::Handle(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(std::string(kPlayerOrigin) + "/")) {
    FinishNotFound(request);
    return;
  }
  // A request without a method is resolved as GET.
  const EngineResource resource =
      resolve_(method ? method : "GET", webkit_uri_scheme_request_get_path(request));
  const ServedAnswer& answer = resource.answer;
  if (answer.source == ServedAnswer::Source::File) {
    RespondFile(request, answer);
    return;
  }
  if (answer.source != ServedAnswer::Source::Movie || !resource.bytes) {
    FinishNotFound(request);
    return;
  }
  // The stream holds the movie's bytes for as long as WebKit reads them, also after the movie is replaced.
  auto* held = new std::shared_ptr<const std::vector<uint8_t>>(resource.bytes);
  // The `GBytes` points at the vector's storage without copying it. Its free function deletes the
  // heap `shared_ptr` copy once the last reference to the bytes is gone.
  GBytes* bytes = g_bytes_new_with_free_func(
      (*held)->data(), (*held)->size(),
      [](gpointer p) { delete static_cast<std::shared_ptr<const std::vector<uint8_t>>*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  Respond(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), answer);
  g_object_unref(stream);
  // Only this function's references are dropped; the stream still refers to the bytes.
  g_bytes_unref(bytes);
}

}  // namespace kelo
