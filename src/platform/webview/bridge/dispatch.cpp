// The bridge's calls: the secret and script of each new document, and one script message from a page
// checked, decoded and answered. Called from the window's WebKit signals on the main thread; shell commands
// may reply from any thread.
#include <atomic>
#include <memory>

#include "core/command_errors.hpp"
#include "platform/webview/bridge/bridge.hpp"
#include "platform/webview/bridge/wire.hpp"
#include "platform/webview/engine/local_scheme.hpp"
#include "platform/webview/engine/startup_trace.hpp"
#include "platform/webview/window/window_operations.hpp"

namespace korvanta::webview {
namespace {

using nlohmann::json;

// ---- replies ---------------------------------------------------------------------------------------

// One pending answer to a page's call. Lives on the main thread: created there, answered and released
// there, whichever thread the command replies from.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string command;
  bool answered = false;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::string cmd)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        command(std::move(cmd)) {}

  void answer(const std::string& text) {
    if (answered) return;
    answered = true;
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  ~PendingReply() {
    // A command that dropped its reply still settles the page's promise.
    if (!answered) answer(reply_error(command_returned_no_answer(command).message()));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// Handed to the shell's command handler; may be copied, called and destroyed on any thread.
struct ReplyHandle {
  MainThreadDispatcher* dispatcher;
  std::shared_ptr<PendingReply> pending;
  std::atomic<bool> used = false;

  void send(std::string text) {
    if (used.exchange(true)) return;
    auto pending_reply = pending;
    if (dispatcher->on_main_thread()) {
      pending_reply->answer(text);
    } else {
      dispatcher->post([pending_reply, text = std::move(text)] { pending_reply->answer(text); });
    }
  }

  ~ReplyHandle() {
    if (dispatcher->on_main_thread()) return;  // `pending` is released right here, on the main thread
    // WebKit objects are released on the main thread only; once the application has stopped they are
    // left alone.
    auto* last = new std::shared_ptr<PendingReply>(std::move(pending));
    dispatcher->post([last] { delete last; });
  }
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// ---- arguments of the toolkit's operations ---------------------------------------------------------

Result<std::string> string_arg(const json& args, std::string_view key, std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return std::unexpected(invalid_arg(command, key, "expected a string"));
  return it->get<std::string>();
}

Result<std::int64_t> integer_arg(const json& args, std::string_view key, std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) {
    return std::unexpected(invalid_arg(command, key, "expected an integer"));
  }
  return it->get<std::int64_t>();
}

Result<std::string> event_arg(const json& args, std::string_view command) {
  auto event = string_arg(args, "event", command);
  if (event && !valid_event_name(*event))
    return std::unexpected(invalid_arg(command, "event", "invalid event name"));
  return event;
}

// The event a page sends: never one of the shell's own, which pages would take for the shell's word.
Result<std::string> emitted_event_arg(const json& args, std::string_view command) {
  auto event = event_arg(args, command);
  if (event && event->starts_with(kNativeEventPrefix)) {
    return std::unexpected(
        invalid_arg(command, "event",
                    "events named " + std::string(kNativeEventPrefix) + "... come from the shell only"));
  }
  return event;
}

// ---- the toolkit's operations ----------------------------------------------------------------------

Result<nlohmann::ordered_json> app_operation(const AppConfig& config, std::string_view key) {
  if (key == "app:name") return config.product_name;
  if (key == "app:identifier") return config.identifier;
  if (key == "app:version") return config.version;
  if (key == "app:toolkit_version") return std::string(kToolkitVersion);
  return std::unexpected(command_not_found(key));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& [bridge, window] = *static_cast<std::pair<Bridge*, WebWindow*>*>(data);
  bridge->dispatch(*window, value, reply);
  return TRUE;
}

}  // namespace

void Bridge::commands(CommandRunner run) { run_command_ = std::move(run); }

void Bridge::connect(WebWindow& window) {
  const std::string detail = "script-message-with-reply-received::" + std::string(kBridgeHandler);
  g_signal_connect_data(
      window.content, detail.c_str(), G_CALLBACK(on_message),
      new std::pair<Bridge*, WebWindow*>(this, &window),
      [](gpointer data, GClosure*) { delete static_cast<std::pair<Bridge*, WebWindow*>*>(data); },
      GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(
      window.content, std::string(kBridgeHandler).c_str(), nullptr);
}

void Bridge::disconnect(WebWindow& window) {
  g_signal_handlers_disconnect_matched(window.content, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(on_message), nullptr);
  webkit_user_content_manager_unregister_script_message_handler(window.content,
                                                                std::string(kBridgeHandler).c_str());
}

void Bridge::new_document(WebWindow& window) {
  window.token = make_page_token();
  webkit_user_content_manager_remove_all_scripts(window.content);
  const std::string source = bridge_script(window.token, window.label);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window.content, script);
  webkit_user_script_unref(script);
}

Result<nlohmann::ordered_json> Bridge::event_operation(WebWindow& window, std::string_view key,
                                                       const json& args) {
  const bool emits = key == "event:emit" || key == "event:emit_to";
  auto event = emits ? emitted_event_arg(args, key) : event_arg(args, key);
  if (!event) return std::unexpected(event.error());
  if (key == "event:listen" || key == "event:unlisten") {
    auto handler = integer_arg(args, "handler", key);
    if (!handler) return std::unexpected(handler.error());
    if (key == "event:listen") {
      window.listens[*event].insert(*handler);
    } else if (const auto it = window.listens.find(*event); it != window.listens.end()) {
      it->second.erase(*handler);
      if (it->second.empty()) window.listens.erase(it);
    }
    return nullptr;
  }
  const auto payload = args.find("payload");
  const nlohmann::ordered_json value = payload == args.end() ? json(nullptr) : *payload;
  if (key == "event:emit") {
    deliver(*event, value, event_dispatch_script(*event, value), std::nullopt, true);
    return nullptr;
  }
  if (key == "event:emit_to") {
    auto target = string_arg(args, "target", key);
    if (!target) return std::unexpected(target.error());
    deliver(*event, value, event_dispatch_script(*event, value), *target, false);
    return nullptr;
  }
  return std::unexpected(command_not_found(key));
}

// Window operations act on the calling window only.
Result<nlohmann::ordered_json> Bridge::window_operation(WebWindow& window, std::string_view key) {
  const auto operation = window_operation_named(key.substr(key.find(':') + 1));
  if (!operation) return std::unexpected(command_not_found(key));
  if (!ends_window(*operation)) return perform(window, *operation);
  // Answered before the window goes, so the reply does not outlive its web view.
  dispatcher_.post([&windows = windows_, label = window.label, operation = *operation] {
    if (auto* target = windows.find(label)) perform(*target, operation);
  });
  return nullptr;
}

Result<nlohmann::ordered_json> Bridge::toolkit_operation(WebWindow& window, std::string_view key,
                                                         const json& args) {
  if (key.starts_with("app:")) return app_operation(config_, key);
  if (key.starts_with("event:")) return event_operation(window, key, args);
  if (key.starts_with("window:")) return window_operation(window, key);
  return std::unexpected(command_not_found(key));
}

void Bridge::dispatch(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  // Trust comes from the window and the page its last load committed, never from the message (it comes
  // from the untrusted web process and any frame in it) nor from the web view's current address (it
  // names a requested page before that page is there).
  const std::string& page = window.committed_url;
  const Caller caller{.window = window.label, .local = is_local_page(config_, page), .url = page};
  const auto answer = [&](const std::string& text) {
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  };

  if (!jsc_value_is_object(message)) return answer(reply_error("invalid call: expected an object"));
  const auto command = string_property(message, "cmd");
  if (!command) return answer(reply_error("invalid call: no command name"));
  // Refused without the page's address: a frame or a forged post must not read it, nor the redirect
  // targets of a pending navigation.
  const Caller unnamed{.window = window.label};
  const auto token = string_property(message, "token");
  if (!token || window.committed_token.empty() || *token != window.committed_token) {
    return answer(reply_error(refusal(*command, unnamed, "not called by the window's top-level page")));
  }
  if (auto admitted = access_.check(*command, caller); !admitted) {
    return answer(reply_error(admitted.error().message()));
  }

  auto args = parse_call_args(*command, string_property(message, "args").value_or(""));
  if (!args) return answer(reply_error(args.error().message()));

  if (command->find(':') != std::string::npos) {
    auto result = toolkit_operation(window, *command, *args);
    return answer(result ? reply_ok(*result) : reply_error(result.error().message()));
  }
  // The shell's command table refuses the names it lacks; without a table nothing is a command.
  if (!run_command_) {
    return answer(reply_error(command_not_found(*command).message()));
  }
  startup_trace("first_call");
  auto handle = std::make_shared<ReplyHandle>();
  handle->dispatcher = &dispatcher_;
  handle->pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), *command);
  CommandReply respond = [handle](CommandAnswer result) {
    handle->send(result ? reply_ok(*result) : reply_error(result.error().message()));
  };
  run_command_(window.label, *command, std::move(*args), std::move(respond));
}

}  // namespace korvanta::webview
