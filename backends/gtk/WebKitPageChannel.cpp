/*
 * Carries JSON text both ways between the host and the page loaded in one web view. The
 * constructor subscribes to the content manager's script-message signal, limited to the protocol's
 * handler name, and then registers that handler so the page can post to it. Each string posted by
 * the page goes to `on_message_`. `Send` calls `keloReceive` in the page, passing the text as its
 * `message` argument. `Close` stops both directions. The destructor cancels calls still in flight
 * and disconnects from the content manager.
 */
#include "backends/gtk/WebKitPageChannel.h"

#include "framework/Log.h"

namespace kelo {

namespace {

// Completion of each `Send`. The returned value is only released, never read. Cancellation is the
// normal outcome once the channel is destroyed, so only other errors are logged.
void OnCallDone(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      g_debug("player page call: %s", error->message);
    g_error_free(error);
  }
}

}  // namespace

WebKitPageChannel::WebKitPageChannel(WebKitWebView* view, WebKitUserContentManager* content,
                                     std::function<void(std::string_view json)> on_message)
    : view_(view), content_(content), on_message_(std::move(on_message)), cancellable_(g_cancellable_new()) {
  const std::string handler(PageMessageHandlerName());
  // The signal is detailed by the handler name, so messages posted to other handlers never reach
  // `OnScriptMessage`.
  g_signal_connect(content_, ("script-message-received::" + handler).c_str(),
                   G_CALLBACK(&WebKitPageChannel::OnScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content_, handler.c_str());
}

WebKitPageChannel::~WebKitPageChannel() {
  // Calls still pending finish with `G_IO_ERROR_CANCELLED`, which `OnCallDone` ignores. No call
  // carries `this`, so none touches the destroyed channel.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  // The content manager belongs to the engine and is not freed with the channel, so its handlers
  // are dropped here.
  g_signal_handlers_disconnect_by_data(content_, this);
}

void WebKitPageChannel::Send(const std::string& json) {
  if (closed_) return;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  // The dictionary key becomes the name of the argument that the script body passes on: `{message:
  // json}` runs `keloReceive(message)` with the JSON text.
  g_variant_builder_add(&b, "{sv}", "message", g_variant_new_string(json.c_str()));
  webkit_web_view_call_async_javascript_function(view_, "keloReceive(message);", -1,
                                                 g_variant_builder_end(&b), nullptr, nullptr, cancellable_,
                                                 &OnCallDone, nullptr);
}

void WebKitPageChannel::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                        gpointer data) {
  auto* self = static_cast<WebKitPageChannel*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Values that are not strings are dropped without notice, and so is everything after `Close`.
  if (self->closed_ || !value || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // A null conversion is treated as empty text.
  const std::string json = text ? text : "";
  g_free(text);
  try {
    self->on_message_(json);
  } catch (const std::exception& e) {
    // Nothing may unwind into WebKit.
    WriteLogToStderr(std::string("player page: ") + e.what());
  }
}

}  // namespace kelo
