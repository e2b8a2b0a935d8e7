// The web engine, loaded when the first web view is made rather than with
// the program: WebKitGTK and the hundred-odd libraries below it take longer
// to map and relocate than everything else the program loads together, and
// nothing before the first page needs them. The window shell calls the
// engine only through the objects below, which find each function in the
// loaded library; the engine's headers still give every call its types.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "base/result.hpp"

namespace quorvel::platform::gtk {

// Every engine function the window shell calls. One missing here fails the
// link: the library is not linked, so nothing else could provide it.
#define QUORVEL_WEBKIT_FUNCTIONS(X) \
    X(jsc_value_get_context) \
    X(jsc_value_is_string) \
    X(jsc_value_new_string) \
    X(jsc_value_new_undefined) \
    X(jsc_value_to_string) \
    X(soup_message_headers_append) \
    X(soup_message_headers_new) \
    X(webkit_download_cancel) \
    X(webkit_download_set_allow_overwrite) \
    X(webkit_download_set_destination) \
    X(webkit_file_chooser_request_cancel) \
    X(webkit_file_chooser_request_get_mime_types_filter) \
    X(webkit_file_chooser_request_get_select_multiple) \
    X(webkit_file_chooser_request_select_files) \
    X(webkit_hit_test_result_context_is_editable) \
    X(webkit_hit_test_result_context_is_selection) \
    X(webkit_memory_pressure_settings_free) \
    X(webkit_memory_pressure_settings_new) \
    X(webkit_memory_pressure_settings_set_memory_limit) \
    X(webkit_memory_pressure_settings_set_poll_interval) \
    X(webkit_navigation_action_get_request) \
    X(webkit_navigation_policy_decision_get_navigation_action) \
    X(webkit_navigation_policy_decision_get_type) \
    X(webkit_policy_decision_download) \
    X(webkit_policy_decision_ignore) \
    X(webkit_policy_decision_use) \
    X(webkit_script_message_reply_ref) \
    X(webkit_script_message_reply_return_value) \
    X(webkit_script_message_reply_unref) \
    X(webkit_security_manager_register_uri_scheme_as_cors_enabled) \
    X(webkit_security_manager_register_uri_scheme_as_secure) \
    X(webkit_settings_new) \
    X(webkit_settings_set_enable_developer_extras) \
    X(webkit_settings_set_hardware_acceleration_policy) \
    X(webkit_settings_set_javascript_can_open_windows_automatically) \
    X(webkit_uri_request_get_uri) \
    X(webkit_uri_scheme_request_finish_with_response) \
    X(webkit_uri_scheme_request_get_http_method) \
    X(webkit_uri_scheme_request_get_uri) \
    X(webkit_uri_scheme_request_get_web_view) \
    X(webkit_uri_scheme_response_new) \
    X(webkit_uri_scheme_response_set_content_type) \
    X(webkit_uri_scheme_response_set_http_headers) \
    X(webkit_uri_scheme_response_set_status) \
    X(webkit_user_content_manager_add_script) \
    X(webkit_user_content_manager_new) \
    X(webkit_user_content_manager_register_script_message_handler_with_reply) \
    X(webkit_user_script_new) \
    X(webkit_user_script_unref) \
    X(webkit_web_context_get_security_manager) \
    X(webkit_web_context_get_type) \
    X(webkit_web_context_register_uri_scheme) \
    X(webkit_web_context_set_cache_model) \
    X(webkit_web_view_evaluate_javascript) \
    X(webkit_web_view_get_type) \
    X(webkit_web_view_get_uri) \
    X(webkit_web_view_load_uri) \
    X(webkit_web_view_reload) \
    X(webkit_website_data_manager_new)

struct WebKitFunctions {
#define QUORVEL_WEBKIT_POINTER(name) decltype(&::name) name = nullptr;
    QUORVEL_WEBKIT_FUNCTIONS(QUORVEL_WEBKIT_POINTER)
#undef QUORVEL_WEBKIT_POINTER
};

// The full path of the engine's library in the folder the system installs
// it to, as found when the program was built.
std::string system_webkit_library();

// Loads the engine from `library`, a full path, once (main thread); later
// calls give the first answer, whatever they name. When no file lies at that
// path, the first file of its name in the dynamic loader's own folders
// (LD_LIBRARY_PATH, the system's library folders) is loaded instead; a
// folder relative to the working directory is never searched. The error text
// names what could not be loaded.
Status load_webkit(const std::string& library = system_webkit_library());

// The loaded functions. Calling one before load_webkit succeeded is a fault
// of the caller: the process ends with a message.
const WebKitFunctions& webkit_functions();

// One object per function, named like it: an unqualified call in this
// namespace finds the object, and, an object being no function, the call
// does not look for the engine's own declaration by its arguments either, so
// no reference to the library is left for the linker.
#define QUORVEL_WEBKIT_CALLER(name)                                                                          \
    struct name##_caller {                                                                                   \
        template <typename... A>                                                                             \
        auto operator()(A&&... a) const -> decltype(std::declval<decltype(&::name)>()(std::forward<A>(a)...)) { \
            return webkit_functions().name(std::forward<A>(a)...);                                           \
        }                                                                                                    \
    };                                                                                                       \
    inline constexpr name##_caller name{};
QUORVEL_WEBKIT_FUNCTIONS(QUORVEL_WEBKIT_CALLER)
#undef QUORVEL_WEBKIT_CALLER

}  // namespace quorvel::platform::gtk
