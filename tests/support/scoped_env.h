// Sets (or unsets) an environment variable for the lifetime of a test object
// (for example the model download endpoint) and restores its earlier value
// afterwards (removes it when it had none); and the local time zone likewise.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace app_lib::test {

class ScopedEnv {
  public:
    // Sets the variable to `value`; none: unsets it.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* earlier = std::getenv(name)) earlier_ = earlier;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ScopedEnv(const char* name, const std::string& value)
        : ScopedEnv(name, std::optional<std::string>(value)) {}
    ScopedEnv(const char* name, const char* value) : ScopedEnv(name, std::string(value)) {}
    ~ScopedEnv() {
        if (earlier_) {
            setenv(name_, earlier_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> earlier_;
};

// Local times read in `zone` ("UTC") while the object lives.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const std::string& zone) {
        zone_.emplace("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone() {
        zone_.reset();
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::optional<ScopedEnv> zone_;
};

}  // namespace app_lib::test
