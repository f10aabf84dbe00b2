#pragma once

// HTTP plumbing shared by the cluster programs: server set-up and the small JSON calls they
// make to each other.

#include <httplib.h>

#include <memory>
#include <string>

#include "common/address.h"

namespace zorva_cluster {

struct HttpReply {
  int status = 0;  // 0 when no answer arrived
  std::string body;
  std::string error;  // why no answer arrived
};

HttpReply post_json(const Address& to, const std::string& path, const std::string& body,
                    int timeout_seconds);

// Thread pool and time-outs for servers that hold long-lived streams and slow uploads.
void configure_server(httplib::Server& server, size_t threads);

// Binds to ip:port; on failure returns false with the reason in `error`.
bool bind_server(httplib::Server& server, const std::string& ip, int port, std::string* error);

// Answers with an already built JSON text without copying it per request and without
// compressing it (a sized body is sent as it is).
void serve_json(httplib::Response& res, std::shared_ptr<const std::string> text);

// A 4xx/5xx answer with a plain-text message.
void serve_error(httplib::Response& res, int status, const std::string& message);

}  // namespace zorva_cluster
