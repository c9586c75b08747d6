// Sets an environment variable for the lifetime of a test object (for example
// the model download endpoint) and removes it again afterwards.
#pragma once

#include <cstdlib>
#include <string>

namespace app_lib::test {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
};

}  // namespace app_lib::test
