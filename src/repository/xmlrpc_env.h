#pragma once
// A scoped xmlrpc_env for calls into xmlrpc-c: check() turns a fault into
// ExXmlRpcFault carrying the library's fault code and text.

#include <xmlrpc-c/util.h>

#include "repository/xmlrpc_fault.h"

namespace kelmar {
namespace key {

class XmlRpcEnv {
  public:
    XmlRpcEnv() { xmlrpc_env_init(&env_); }
    ~XmlRpcEnv() { xmlrpc_env_clean(&env_); }
    XmlRpcEnv(const XmlRpcEnv&) = delete;
    XmlRpcEnv& operator=(const XmlRpcEnv&) = delete;

    xmlrpc_env* get() { return &env_; }
    bool failed() const { return env_.fault_occurred; }

    void check() const {
        if (env_.fault_occurred) {
            throw ExXmlRpcFault(env_.fault_code, env_.fault_string ? env_.fault_string : "");
        }
    }

  private:
    xmlrpc_env env_;
};

}  // namespace key
}  // namespace kelmar
