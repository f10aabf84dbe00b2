// The libcurl functions the program calls, loaded from libcurl.so.4 on the first call.
//
// libcurl brings about thirty shared libraries with it (TLS, LDAP, Kerberos, SSH, ...); loading
// and relocating them costs several milliseconds at every start. Commands that never talk HTTP
// (--version, help, config show) should not pay for that, so the program does not link libcurl:
// these definitions stand in for its functions and forward each call to the real one.
//
// When the library cannot be loaded, every function returns what libcurl returns for a failure
// (a null handle, CURLE_FAILED_INIT, ...) and the reason is on standard error once.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

// Every libcurl function the program calls, the one list to extend when it calls another:
//   FIXED(result, name, (parameters), (arguments), result when libcurl is not loaded)
//   VARIADIC(result, name, handle type, option type, how the option's value is read,
//            result when libcurl is not loaded)
// The parameters must be those of the declaration in curl.h (the compiler compares them).
#define ZORVA_CURL_FUNCTIONS(FIXED, VARIADIC)                                                      \
  FIXED(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)                      \
  FIXED(CURL*, curl_easy_init, (), (), nullptr)                                                    \
  VARIADIC(CURLcode, curl_easy_setopt, CURL*, CURLoption, with_option_value, CURLE_FAILED_INIT)    \
  VARIADIC(CURLcode, curl_easy_getinfo, CURL*, CURLINFO, with_pointer_value, CURLE_FAILED_INIT)    \
  FIXED(void, curl_easy_cleanup, (CURL * handle), (handle), void())                                \
  FIXED(CURLcode, curl_easy_pause, (CURL * handle, int bitmask), (handle, bitmask),                \
        CURLE_FAILED_INIT)                                                                         \
  FIXED(const char*, curl_easy_strerror, (CURLcode code), (code), "libcurl could not be loaded")   \
  FIXED(char*, curl_easy_escape, (CURL * handle, const char* text, int length),                    \
        (handle, text, length), nullptr)                                                           \
  FIXED(void, curl_free, (void* pointer), (pointer), void())                                       \
  FIXED(time_t, curl_getdate, (const char* text, const time_t* unused), (text, unused), -1)        \
  FIXED(curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text),       \
        nullptr)                                                                                   \
  FIXED(void, curl_slist_free_all, (curl_slist * list), (list), void())                            \
  FIXED(CURLU*, curl_url, (), (), nullptr)                                                         \
  FIXED(void, curl_url_cleanup, (CURLU * url), (url), void())                                      \
  FIXED(CURLUcode, curl_url_set,                                                                   \
        (CURLU * url, CURLUPart part, const char* content, unsigned int flags),                    \
        (url, part, content, flags), CURLUE_BAD_HANDLE)                                            \
  FIXED(CURLUcode, curl_url_get,                                                                   \
        (CURLU * url, CURLUPart part, char** content, unsigned int flags),                         \
        (url, part, content, flags), CURLUE_BAD_HANDLE)                                            \
  FIXED(CURLM*, curl_multi_init, (), (), nullptr)                                                  \
  FIXED(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL * handle), (multi, handle),         \
        CURLM_BAD_HANDLE)                                                                          \
  FIXED(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL * handle), (multi, handle),      \
        CURLM_BAD_HANDLE)                                                                          \
  FIXED(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running),            \
        CURLM_BAD_HANDLE)                                                                          \
  FIXED(CURLMcode, curl_multi_poll,                                                                \
        (CURLM * multi, curl_waitfd * extra, unsigned int count, int timeout_ms, int* ready),      \
        (multi, extra, count, timeout_ms, ready), CURLM_BAD_HANDLE)                                \
  FIXED(CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi), CURLM_BAD_HANDLE)                  \
  FIXED(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left), nullptr)        \
  FIXED(const char*, curl_multi_strerror, (CURLMcode code), (code), "libcurl could not be loaded") \
  FIXED(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi), CURLM_BAD_HANDLE)

namespace {

// The loaded library's functions, one pointer of curl.h's own type per function of the list.
struct Functions {
  bool loaded = false;
#define ZORVA_CURL_FIELD(result, name, ...) decltype(&::name) name = nullptr;
  ZORVA_CURL_FUNCTIONS(ZORVA_CURL_FIELD, ZORVA_CURL_FIELD)
#undef ZORVA_CURL_FIELD
};

template <class F>
bool resolve(void* library, const char* name, F*& function) {
  function = reinterpret_cast<F*>(dlsym(library, name));
  if (function) return true;
  std::fprintf(stderr, "zorva: libcurl.so.4 lacks %s\n", name);
  return false;
}

const Functions& curl() {
  static Functions functions;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "zorva: cannot load libcurl.so.4: %s\n", dlerror());
      return;
    }
    Functions& f = functions;
#define ZORVA_CURL_RESOLVE(result, name, ...) &&resolve(library, #name, f.name)
    f.loaded = true ZORVA_CURL_FUNCTIONS(ZORVA_CURL_RESOLVE, ZORVA_CURL_RESOLVE);
#undef ZORVA_CURL_RESOLVE
  });
  return functions;
}

// An option's value, read with the type its number announces (see CURLOPTTYPE_* in curl.h).
template <class Call>
auto with_option_value(int option, va_list& args, Call call) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return call(va_arg(args, long));
  if (option < CURLOPTTYPE_FUNCTIONPOINT) return call(va_arg(args, void*));
  if (option < CURLOPTTYPE_OFF_T) return call(va_arg(args, void (*)()));
  if (option < CURLOPTTYPE_BLOB) return call(va_arg(args, curl_off_t));
  return call(va_arg(args, void*));
}

// An information's destination: always a pointer.
template <class Call>
auto with_pointer_value(int, va_list& args, Call call) {
  return call(va_arg(args, void*));
}

}  // namespace

// The options and info names are enumerations passed where va_start wants the last named
// parameter; every ABI the program builds for passes them as int, which is what they promote to.
#pragma GCC diagnostic ignored "-Wvarargs"

#define ZORVA_CURL_FORWARD(result, name, parameters, arguments, unloaded) \
  result name parameters {                                                \
    const Functions& f = curl();                                          \
    return f.loaded ? f.name arguments : unloaded;                        \
  }
#define ZORVA_CURL_FORWARD_VARIADIC(result, name, Handle, Option, read_value, unloaded)      \
  result name(Handle handle, Option option, ...) {                                           \
    const Functions& f = curl();                                                             \
    if (!f.loaded) return unloaded;                                                          \
    va_list args;                                                                            \
    va_start(args, option);                                                                  \
    result code =                                                                            \
        read_value(option, args, [&](auto value) { return f.name(handle, option, value); }); \
    va_end(args);                                                                            \
    return code;                                                                             \
  }

extern "C" {
ZORVA_CURL_FUNCTIONS(ZORVA_CURL_FORWARD, ZORVA_CURL_FORWARD_VARIADIC)
}  // extern "C"
