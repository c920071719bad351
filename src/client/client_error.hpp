#pragma once
// What the outgoing HTTP client reports when a call fails: its own text, its
// debug form, the texts of the errors underneath it and how the failure is
// classed. No libcurl type appears here: the code above the client sees only these values.

#include <string>
#include <vector>

namespace lorvanta::client {

struct ClientError {
  std::string message;              // the client's own text of the failure, without its causes
  std::string debug;                // the client's debug form of the failure
  std::vector<std::string> causes;  // texts of the underlying errors, nearest cause first
  bool connect = false;             // failed while connecting (resolve, TCP, TLS, proxy tunnel)
  bool timeout = false;             // a time limit ended the call
  bool body = false;                // a request or response body error
  bool decode = false;              // a response body could not be decoded

  friend bool operator==(const ClientError&, const ClientError&) = default;
};

// The cause text of the failure log lines: the error's own text, then " → " and
// the text of each cause in turn, nearest cause first.
std::string error_chain_text(const ClientError& error);

}  // namespace lorvanta::client
