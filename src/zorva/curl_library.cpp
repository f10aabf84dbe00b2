// The libcurl functions the program calls, loaded from libcurl.so.4 on the first call.
//
// libcurl brings about thirty shared libraries with it (TLS, LDAP, Kerberos, SSH, ...); loading
// and relocating them costs several milliseconds at every start. Commands that never talk HTTP
// (--version, help, config show) should not pay for that, so the program does not link libcurl:
// these definitions stand in for its functions and forward each call to the real one.
//
// When the library cannot be loaded, the calls that create handles fail as libcurl reports
// failures (a null handle, CURLE_FAILED_INIT) and the reason is on standard error once.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

struct Functions {
  bool loaded = false;
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_pause)(CURL*, int);
  const char* (*easy_strerror)(CURLcode);
  char* (*easy_escape)(CURL*, const char*, int);
  void (*free)(void*);
  time_t (*getdate)(const char*, const time_t*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  CURLM* (*multi_init)();
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  const char* (*multi_strerror)(CURLMcode);
  CURLMcode (*multi_cleanup)(CURLM*);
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
    f.loaded = resolve(library, "curl_global_init", f.global_init) &&
               resolve(library, "curl_easy_init", f.easy_init) &&
               resolve(library, "curl_easy_setopt", f.easy_setopt) &&
               resolve(library, "curl_easy_perform", f.easy_perform) &&
               resolve(library, "curl_easy_getinfo", f.easy_getinfo) &&
               resolve(library, "curl_easy_cleanup", f.easy_cleanup) &&
               resolve(library, "curl_easy_pause", f.easy_pause) &&
               resolve(library, "curl_easy_strerror", f.easy_strerror) &&
               resolve(library, "curl_easy_escape", f.easy_escape) &&
               resolve(library, "curl_free", f.free) &&
               resolve(library, "curl_getdate", f.getdate) &&
               resolve(library, "curl_slist_append", f.slist_append) &&
               resolve(library, "curl_slist_free_all", f.slist_free_all) &&
               resolve(library, "curl_url", f.url) &&
               resolve(library, "curl_url_cleanup", f.url_cleanup) &&
               resolve(library, "curl_url_set", f.url_set) &&
               resolve(library, "curl_url_get", f.url_get) &&
               resolve(library, "curl_multi_init", f.multi_init) &&
               resolve(library, "curl_multi_setopt", f.multi_setopt) &&
               resolve(library, "curl_multi_add_handle", f.multi_add_handle) &&
               resolve(library, "curl_multi_remove_handle", f.multi_remove_handle) &&
               resolve(library, "curl_multi_perform", f.multi_perform) &&
               resolve(library, "curl_multi_poll", f.multi_poll) &&
               resolve(library, "curl_multi_wakeup", f.multi_wakeup) &&
               resolve(library, "curl_multi_info_read", f.multi_info_read) &&
               resolve(library, "curl_multi_strerror", f.multi_strerror) &&
               resolve(library, "curl_multi_cleanup", f.multi_cleanup);
  });
  return functions;
}

// Only handles made by the loaded library reach the functions that take one, so those
// functions need no test of `loaded`.

// An option's value, read with the type its number announces (see CURLOPTTYPE_* in curl.h).
template <class Call>
auto with_option_value(int option, va_list& args, Call call) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return call(va_arg(args, long));
  if (option < CURLOPTTYPE_FUNCTIONPOINT) return call(va_arg(args, void*));
  if (option < CURLOPTTYPE_OFF_T) return call(va_arg(args, void (*)()));
  if (option < CURLOPTTYPE_BLOB) return call(va_arg(args, curl_off_t));
  return call(va_arg(args, void*));
}

}  // namespace

// The options and info names are enumerations passed where va_start wants the last named
// parameter; every ABI the program builds for passes them as int, which is what they promote to.
#pragma GCC diagnostic ignored "-Wvarargs"

extern "C" {

CURLcode curl_global_init(long flags) {
  return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() { return curl().loaded ? curl().easy_init() : nullptr; }

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode code = with_option_value(
      option, args, [&](auto value) { return curl().easy_setopt(handle, option, value); });
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* handle) { return curl().easy_perform(handle); }

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return curl().easy_getinfo(handle, info, out);
}

void curl_easy_cleanup(CURL* handle) {
  if (handle) curl().easy_cleanup(handle);
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) { return curl().easy_pause(handle, bitmask); }

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded ? curl().easy_strerror(code) : "libcurl could not be loaded";
}

char* curl_easy_escape(CURL* handle, const char* text, int length) {
  return curl().loaded ? curl().easy_escape(handle, text, length) : nullptr;
}

void curl_free(void* pointer) {
  if (pointer) curl().free(pointer);
}

time_t curl_getdate(const char* text, const time_t* unused) {
  return curl().loaded ? curl().getdate(text, unused) : -1;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list) curl().slist_free_all(list);
}

CURLU* curl_url() { return curl().loaded ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU* url) {
  if (url) curl().url_cleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  return curl().url_set(url, part, content, flags);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  return curl().url_get(url, part, content, flags);
}

CURLM* curl_multi_init() { return curl().loaded ? curl().multi_init() : nullptr; }

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLMcode code = with_option_value(
      option, args, [&](auto value) { return curl().multi_setopt(multi, option, value); });
  va_end(args);
  return code;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return curl().multi_add_handle(multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return curl().multi_remove_handle(multi, handle);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return curl().multi_perform(multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeout_ms,
                          int* ready) {
  return curl().multi_poll(multi, extra, count, timeout_ms, ready);
}

CURLMcode curl_multi_wakeup(CURLM* multi) { return curl().multi_wakeup(multi); }

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return curl().multi_info_read(multi, left);
}

const char* curl_multi_strerror(CURLMcode code) {
  return curl().loaded ? curl().multi_strerror(code) : "libcurl could not be loaded";
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return multi ? curl().multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

}  // extern "C"
